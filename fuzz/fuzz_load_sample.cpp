// sb_load_sample on arbitrary bytes in one format (FUZZ_FORMAT: 0 raw,
// 1 WAV, 2 VOC).  A load gives a locked record of locked frames, the file's
// frames made signed, volumes 32 and no callback; a refusal gives one of
// the loader's own messages.  Loaded samples are also resampled both ways.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "fuzz_support.h"

namespace {

const char* const messages[] = {
    "File not found!", "Out of memory!", "Could not lock appropriate memory.", "Invalid file format!",
    "Seek error!", "Tell error!", "Error reading file!", "Not a valid .WAV file!",
    "Not a valid .VOC file!", "Unsupported .VOC file version!", "Can't handle packed .VOCs!",
    "Unsupported .WAV encoding!", nullptr,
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

// The RIFF chunk list read afresh, the same way: chunks padded to even
// lengths, a format chunk of at least 16 bytes (PCM, 8 or 16 bits, or the
// extensible form naming PCM) before the data chunk, every other chunk
// passed over whole; the data's frames brought to 8-bit mono.
struct WavExpectation {
    const char* message = nullptr;  // null: loads
    std::vector<uint8_t> frames;
};

WavExpectation read_wav(const uint8_t* d, size_t size)
{
    WavExpectation e;
    auto le16 = [&](size_t i) { return unsigned(d[i] | d[i + 1] << 8); };
    auto le32 = [&](size_t i) { return uint32_t(le16(i)) | uint32_t(le16(i + 2)) << 16; };
    e.message = "Not a valid .WAV file!";
    if (size < 12 || memcmp(d + 8, "WAVE", 4) != 0) return e;
    unsigned channels = 0, bytes = 0;
    bool have_format = false;
    for (size_t pos = 12; pos + 8 <= size;) {
        const uint64_t length = le32(pos + 4), body = pos + 8;
        const uint64_t next = body + length + (length & 1);
        if (memcmp(d + pos, "data", 4) == 0) {
            if (!have_format) return e;
            const size_t present = size_t(std::min<uint64_t>(length, size - body)), frame = channels * bytes;
            for (size_t f = body; f + frame <= body + present; f += frame) {
                long sum = 0;
                for (unsigned c = 0; c < channels; ++c)
                    sum += bytes == 1 ? long(d[f + c]) - 128 : long(int16_t(le16(f + 2 * c)));
                double mean = std::floor(double(sum) / channels);
                if (bytes == 2) mean = std::floor(mean / 256);
                e.frames.push_back(uint8_t(long(mean) + 128));
            }
            e.message = nullptr;
            return e;
        }
        if (next > size) return e;
        if (memcmp(d + pos, "fmt ", 4) == 0) {
            if (length < 16) return e;
            unsigned tag = le16(body);
            if (tag == 0xFFFE && length >= 26) tag = le16(body + 24);
            channels = le16(body + 2);
            const unsigned bits = le16(body + 14);
            bytes = bits / 8;
            if (tag != 1 || (bits != 8 && bits != 16) || channels == 0 || channels * bytes > 4096) {
                e.message = "Unsupported .WAV encoding!";
                return e;
            }
            have_format = true;
        }
        pos = size_t(next);
    }
    return e;
}

// The same bytes through a pipe load alike, or fail with the same message:
// the readers read forward only.  The one exception is a VOC whose first
// block lies inside its 26-byte header, which a pipe cannot go back to.
void check_through_pipe(const uint8_t* data, size_t size, const sb_sample* from_file, const char* file_message)
{
    if (FUZZ_FORMAT == SB_FORMAT_RAW) return;  // a raw file must seek: "Seek error!"
    const char* path = fuzz::input_pipe(data, size);
    if (path == nullptr) return;
    const bool back = FUZZ_FORMAT == SB_FORMAT_VOC && size >= 22 && (data[20] | data[21] << 8) < 26;
    sb_sample* s = sb_load_sample(path, FUZZ_FORMAT);
    if (back) {
        FUZZ_CHECK(s == nullptr);
        FUZZ_CHECK(strcmp(sb_digi_error, "Seek error!") == 0 ||
                   (from_file == nullptr && strcmp(sb_digi_error, file_message) == 0));
        return;
    }
    if (from_file == nullptr) {
        FUZZ_CHECK(s == nullptr);
        FUZZ_CHECK(strcmp(sb_digi_error, file_message) == 0);
        return;
    }
    FUZZ_CHECK(s != nullptr);
    FUZZ_CHECK(s->length == from_file->length);
    FUZZ_CHECK(s->length == 0 || memcmp(s->data, from_file->data, static_cast<size_t>(s->length)) == 0);
    sb_free_sample(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quiet_machine();
    const char* path = fuzz::input_file(data, size);
    memset(sb_digi_error, 0, sizeof sb_digi_error);

    sb_sample* s = sb_load_sample(path, FUZZ_FORMAT);
    char file_message[sizeof sb_digi_error];
    memcpy(file_message, sb_digi_error, sizeof file_message);
    check_through_pipe(data, size, s, file_message);
    memcpy(sb_digi_error, file_message, sizeof file_message);
    VocExpectation voc;
    if (FUZZ_FORMAT == SB_FORMAT_VOC) voc = read_voc(data, size);
    WavExpectation wav;
    if (FUZZ_FORMAT == SB_FORMAT_WAV) wav = read_wav(data, size);
    if (s == nullptr) {
        FUZZ_CHECK(fuzz::is_one_of(sb_digi_error, sizeof sb_digi_error, messages));
        if (FUZZ_FORMAT == SB_FORMAT_VOC) FUZZ_CHECK(voc.message && strcmp(voc.message, sb_digi_error) == 0);
        if (FUZZ_FORMAT == SB_FORMAT_WAV) FUZZ_CHECK(wav.message && strcmp(wav.message, sb_digi_error) == 0);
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
        FUZZ_CHECK(wav.message == nullptr);
        FUZZ_CHECK(static_cast<size_t>(s->length) == wav.frames.size());
        for (size_t i = 0; i < wav.frames.size(); ++i)
            FUZZ_CHECK(static_cast<uint8_t>(s->data[i]) == static_cast<uint8_t>(wav.frames[i] + 128));
    }
    if (s->length <= 1 << 16) {
        check_conversion(s, 22050, 11025);
        check_conversion(s, 8000, 11025);
    }
    sb_free_sample(s);
    return 0;
}
