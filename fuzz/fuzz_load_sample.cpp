// sb_load_sample on arbitrary bytes in one format (FUZZ_FORMAT: 0 raw,
// 1 WAV, 2 VOC).  A load gives a locked record of locked frames, the file's
// bytes made signed, volumes 32 and no callback; a refusal gives one of the
// loader's own messages.  Loaded samples are also resampled both ways.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_support.h"

namespace {

const char* const messages[] = {
    "File not found!", "Out of memory!", "Could not lock appropriate memory.", "Invalid file format!",
    "Seek error!", "Tell error!", "Error reading file!", "Not a valid .WAV file!",
    "Not a valid .VOC file!", "Unsupported .VOC file version!", "Can't handle packed .VOCs!",
    nullptr,
};

void check_record(const sb_sample* s)
{
    FUZZ_CHECK(s->length >= 0);
    FUZZ_CHECK(s->data != nullptr || s->length == 0);  // an empty VOC has no block
    FUZZ_CHECK(s->leftVolume == 32 && s->rightVolume == 32);
    FUZZ_CHECK(s->endCallback == nullptr);
    FUZZ_CHECK(sbsim::is_locked(s, sizeof *s));
    FUZZ_CHECK(s->length == 0 || sbsim::is_locked(s->data, static_cast<size_t>(s->length)));
}

void check_conversion(sb_sample* s, int from, int to)
{
    sb_sample* c = sb_convert_frequency(s, from, to);
    FUZZ_CHECK(c != nullptr);
    FUZZ_CHECK(c->length == static_cast<int32_t>(static_cast<double>(s->length) / (static_cast<double>(from) / to)) ||
               c->length + 1 == static_cast<int32_t>(static_cast<double>(s->length) / (static_cast<double>(from) / to)));
    volatile int sum = 0;
    for (int32_t i = 0; i < c->length; ++i) sum = sum + c->data[i];
    sb_free_sample(c);
}

// The VOC block list read afresh: what a load must give, or which message.
// Sound data replaces what was gathered, continuations append, other
// blocks are passed over; the list ends at a terminator or where the file
// ends; no frame comes from beyond the file.
struct VocExpectation {
    const char* message = nullptr;  // null: loads
    std::vector<uint8_t> frames;
};

VocExpectation read_voc(const uint8_t* d, size_t size)
{
    VocExpectation e;
    auto le16 = [&](size_t i) { return unsigned(d[i] | d[i + 1] << 8); };
    if (size < 24 || memcmp(d, "Creative Voice File", 19) != 0 || d[19] != 0x1A) {
        e.message = "Not a valid .VOC file!";
        return e;
    }
    unsigned version = le16(22);
    if (version > 0x010A) {
        e.message = "Unsupported .VOC file version!";
        return e;
    }
    if (size < 26 || le16(24) != ((0x1233 - version) & 0xFFFF)) {
        e.message = "Not a valid .VOC file!";
        return e;
    }
    size_t pos = le16(20);
    for (;;) {
        if (pos >= size) return e;
        int type = d[pos++];
        if (type == 0 || pos + 3 > size) return e;
        size_t length = d[pos] | d[pos + 1] << 8 | d[pos + 2] << 16;
        pos += 3;
        if (type == 1) {
            if (pos + 2 > size) return e;
            int pack = d[pos + 1];
            pos += 2;
            if (pack != 0) {
                e.message = "Can't handle packed .VOCs!";
                return e;
            }
            if (length < 2) {
                e.message = "Out of memory!";
                return e;
            }
            size_t n = std::min(length - 2, size - pos);
            e.frames.assign(d + pos, d + pos + n);
            pos += n;
        } else if (type == 2) {
            size_t n = std::min(length, size - pos);
            e.frames.insert(e.frames.end(), d + pos, d + pos + n);
            pos += n;
        } else {
            pos += length;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quiet_machine();
    const char* path = fuzz::input_file(data, size);
    memset(sb_digi_error, 0, sizeof sb_digi_error);

    sb_sample* s = sb_load_sample(path, FUZZ_FORMAT);
    VocExpectation voc;
    if (FUZZ_FORMAT == SB_FORMAT_VOC) voc = read_voc(data, size);
    if (s == nullptr) {
        FUZZ_CHECK(fuzz::is_one_of(sb_digi_error, sizeof sb_digi_error, messages));
        if (FUZZ_FORMAT == SB_FORMAT_VOC) FUZZ_CHECK(voc.message && strcmp(voc.message, sb_digi_error) == 0);
        return 0;
    }
    if (FUZZ_FORMAT == SB_FORMAT_VOC) {
        FUZZ_CHECK(voc.message == nullptr);
        FUZZ_CHECK(static_cast<size_t>(s->length) == voc.frames.size());
        for (size_t i = 0; i < voc.frames.size(); ++i)
            FUZZ_CHECK(static_cast<uint8_t>(s->data[i]) == static_cast<uint8_t>(voc.frames[i] + 128));
    }
    check_record(s);
    FUZZ_CHECK(static_cast<size_t>(s->length) <= size);
    if (FUZZ_FORMAT == SB_FORMAT_RAW) {
        FUZZ_CHECK(static_cast<size_t>(s->length) == size);
        for (size_t i = 0; i < size; ++i)
            FUZZ_CHECK(static_cast<uint8_t>(s->data[i]) == static_cast<uint8_t>(data[i] + 128));
    }
    if (FUZZ_FORMAT == SB_FORMAT_WAV) {
        // The layout read afresh: the format chunk's size (at most 240)
        // places the data chunk; its frames are those the file holds.
        auto le32 = [&](size_t i) {
            return uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16 | uint32_t(data[i + 3]) << 24;
        };
        FUZZ_CHECK(size >= 28 && memcmp(data + 8, "WAVE", 4) == 0);
        uint32_t format = le32(16) > 240 ? 240 : le32(16);
        FUZZ_CHECK(size >= 28 + format);
        size_t frames = size - (28 + format);
        if (le32(24 + format) < frames) frames = le32(24 + format);
        FUZZ_CHECK(static_cast<size_t>(s->length) == frames);
        for (size_t i = 0; i < frames; ++i)
            FUZZ_CHECK(static_cast<uint8_t>(s->data[i]) == static_cast<uint8_t>(data[28 + format + i] + 128));
    }
    if (s->length <= 1 << 16) {
        check_conversion(s, 22050, 11025);
        check_conversion(s, 8000, 11025);
    }
    sb_free_sample(s);
    return 0;
}
