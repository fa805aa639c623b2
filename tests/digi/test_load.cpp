// Loading samples: the record, raw, WAV and VOC files, the move to signed
// frames, every failure message, allocation and lock failures, and locks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <unistd.h>

#include "digi_support.h"
#include "pipe_feed.h"
#include "platform.h"

using namespace digitest;

namespace {

// Starts each test on a fresh machine with a known text in sb_digi_error, so a test can tell a
// message the loader wrote from a buffer it left alone.
class Load : public ::testing::Test {
protected:
    void SetUp() override
    {
        fresh_machine();
        std::strcpy(sb_digi_error, "untouched");
    }
};

// Loads and checks a successful load's fixed record fields.
sb_sample* load_ok(const std::string& path, int format)
{
    sb_sample* sample = sb_load_sample(path.c_str(), format);
    // A null sample is handed back without a failure here, so each caller must assert on it before
    // using the sample, and can add its own row name to the report.
    if (sample != nullptr) {
        EXPECT_EQ(sample->leftVolume, 32);
        EXPECT_EQ(sample->rightVolume, 32);
        EXPECT_EQ(sample->endCallback, nullptr);
        EXPECT_TRUE(sbsim::is_locked(sample, sizeof *sample));
        // Samples without frames come through here too, from the WAV row of data size 0 and the
        // VOC row with no blocks, so is_locked() has to answer true for a size of 0.
        EXPECT_TRUE(sbsim::is_locked(sample->data, size_t(sample->length)));
    }
    return sample;
}

// The rows take both ends of the byte range and both sides of its middle. Adding 128 and keeping
// eight bits turns 0x7F into 0xFF, which is -1 as a signed byte, and 0x80 into 0, so the unsigned
// midpoint becomes zero.
TEST_F(Load, RawBytesBecomeSignedFrames)
{
    struct Row {
        uint8_t file;
        int8_t frame;
    } rows[] = {{0x00, -128}, {0x01, -127}, {0x7F, -1}, {0x80, 0}, {0x81, 1}, {0xFF, 127}};
    Bytes file;
    for (const Row& r : rows) file.push_back(r.file);
    sb_sample* sample = load_ok(write_file("signed.raw", file), SB_FORMAT_RAW);
    ASSERT_NE(sample, nullptr) << sb_digi_error;
    // A raw file has no header, so the length is the byte count, here six. This must stop the test
    // on a mismatch, or the loop below could index past the frames.
    ASSERT_EQ(sample->length, int32_t(std::size(rows)));
    for (size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(sample->data[i], rows[i].frame) << "file byte 0x" << std::hex << int(rows[i].file);
    EXPECT_STREQ(sb_digi_error, "untouched");
    sb_free_sample(sample);
}

// Each row must be refused with one exact message. The table also fixes the order of the checks: a
// missing file given format 5 reports the missing file, so opening comes before the format is
// judged, and a version 1.20 VOC with a bad check word reports its version, so the version is
// judged first.
TEST_F(Load, FailuresGiveTheirMessages)
{
    // In the VOC rows .length sets the L that a block states. L counts two bytes ahead of a sound
    // block's frames (L 1002 for 1000 frames in VocBlocks), so L 1 and L 0 would leave -1 and -2
    // frames, and the loader answers these with its allocation message.
    struct Row {
        const char* name;
        std::string path;
        int format;
        const char* message;
    } rows[] = {
        {"missing file", temp_dir() + "/none.raw", SB_FORMAT_RAW, "File not found!"},
        {"missing file, bad format", temp_dir() + "/none.raw", 5, "File not found!"},
        {"format 5", write_file("five.raw", ramp(10)), 5, "Invalid file format!"},
        {"format -1", write_file("minus.raw", ramp(10)), -1, "Invalid file format!"},
        {"empty raw", write_file("empty.raw", {}), SB_FORMAT_RAW, "Error reading file!"},
        {"lower-case wave", write_file("lower.wav", Wav{.form = "wave", .data_size = 4, .frames = ramp(4)}.bytes()),
         SB_FORMAT_WAV, "Not a valid .WAV file!"},
        {"wav of 10 bytes", write_file("short.wav", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A'}), SB_FORMAT_WAV,
         "Not a valid .WAV file!"},
        {"wav float", write_file("float.wav", Wav{.tag = 3, .bits = 32, .data_size = 8, .frames = ramp(8)}.bytes()),
         SB_FORMAT_WAV, "Unsupported .WAV encoding!"},
        {"wav A-law", write_file("alaw.wav", Wav{.tag = 6, .data_size = 8, .frames = ramp(8)}.bytes()),
         SB_FORMAT_WAV, "Unsupported .WAV encoding!"},
        {"wav 24-bit", write_file("pcm24.wav", Wav{.bits = 24, .data_size = 6, .frames = ramp(6)}.bytes()),
         SB_FORMAT_WAV, "Unsupported .WAV encoding!"},
        {"wav no channels", write_file("none.wav", Wav{.channels = 0, .data_size = 6, .frames = ramp(6)}.bytes()),
         SB_FORMAT_WAV, "Unsupported .WAV encoding!"},
        {"wav data before format", write_file("order.wav", [] {
             Bytes file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
             Bytes data = chunk("data", ramp(4));
             Bytes wav = Wav{.data_size = 4, .frames = ramp(4)}.bytes();
             file.insert(file.end(), data.begin(), data.end());
             // Leaving out the second image's 12-byte header keeps its format and data chunks, so
             // the file runs header, data, format, data. A good pair does follow, yet the first
             // data chunk comes before any format, and that alone must get the file refused.
             file.insert(file.end(), wav.begin() + 12, wav.end());
             return file;
         }()),
         SB_FORMAT_WAV, "Not a valid .WAV file!"},
        {"wav without data", write_file("nodata.wav", [] {
             Bytes file = Wav{.frames = {}}.bytes();
             file.resize(file.size() - 8);  // no data chunk header
             Bytes list = chunk("LIST", ramp(9));
             // The reader has to pass over this chunk and then meet the end of the file without
             // having seen any data.
             file.insert(file.end(), list.begin(), list.end());
             return file;
         }()),
         SB_FORMAT_WAV, "Not a valid .WAV file!"},
        {"wav chunk longer than the file", write_file("long.wav", Wav{
             .extra_chunk = Bytes{'L', 'I', 'S', 'T', 0xFF, 0xFF, 0xFF, 0x7F, 1, 2}, .data_size = 4, .frames = ramp(4)}.bytes()),
         SB_FORMAT_WAV, "Not a valid .WAV file!"},
        {"voc signature", write_file("sig.voc", Voc{.signature = "Creative Voice Filf", .blocks = {}}.bytes()), SB_FORMAT_VOC,
         "Not a valid .VOC file!"},
        {"voc eof mark", write_file("mark.voc", Voc{.eof_mark = 0x1B, .blocks = {}}.bytes()), SB_FORMAT_VOC,
         "Not a valid .VOC file!"},
        {"voc 1.10 check 0x1128", write_file("check.voc", Voc{.check = 0x1128, .blocks = {}}.bytes()), SB_FORMAT_VOC,
         "Not a valid .VOC file!"},
        {"voc 1.20", write_file("v120.voc", Voc{.version = 0x0114, .blocks = {}}.bytes()), SB_FORMAT_VOC,
         "Unsupported .VOC file version!"},
        {"voc 1.20 bad check", write_file("v120b.voc", Voc{.version = 0x0114, .check = 0, .blocks = {}}.bytes()),
         SB_FORMAT_VOC, "Unsupported .VOC file version!"},
        {"voc packed after a good block",
         write_file("packed.voc", Voc{.blocks = {{.body = ramp(10)}, {.body = ramp(10), .pack = 1}}}.bytes()),
         SB_FORMAT_VOC, "Can't handle packed .VOCs!"},
        {"voc sound block of L 1",
         write_file("l1.voc", Voc{.blocks = {{.body = {}, .length = 1}}}.bytes()), SB_FORMAT_VOC,
         "Out of memory!"},
        {"voc sound block of L 0",
         write_file("l0.voc", Voc{.blocks = {{.body = {}, .length = 0}}}.bytes()), SB_FORMAT_VOC,
         "Out of memory!"},
    };
    for (const Row& r : rows) {
        // A new audit for each row makes live_blocks() speak for this load alone. It matters most
        // where a load fails late: the packed VOC has already gathered ten frames from its good
        // block, and those must be freed as well.
        HeapAudit heap;
        // Neighbouring rows expect the same message, so without this reset a load that wrote
        // nothing could pass on the text left by the row before.
        std::strcpy(sb_digi_error, "untouched");
        EXPECT_EQ(sb_load_sample(r.path.c_str(), r.format), nullptr) << r.name;
        EXPECT_STREQ(sb_digi_error, r.message) << r.name;
        EXPECT_EQ(heap.live_blocks(), 0) << r.name;
    }
}

// A pipe cannot seek: the raw reader's "Seek error!".  ("Tell error!" needs
// a file that seeks but cannot tell its position, which Linux does not have.)
TEST_F(Load, RawFromAPipeCannotSeek)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // Three bytes fit in the pipe's buffer, so the write returns though nobody is reading yet. The
    // writing end stays open until the test is over, so a loader that read on to the end of the
    // file, instead of failing at the seek, would wait for ever.
    ASSERT_EQ(write(ends[1], "abc", 3), 3);
    std::string path = "/proc/self/fd/" + std::to_string(ends[0]);
    HeapAudit heap;
    EXPECT_EQ(sb_load_sample(path.c_str(), SB_FORMAT_RAW), nullptr);
    EXPECT_STREQ(sb_digi_error, "Seek error!");
    EXPECT_EQ(heap.live_blocks(), 0);
    close(ends[0]);
    close(ends[1]);
}

// The first load fails and writes its message; the good load after it must not clear or replace
// that text. The message therefore does not tell whether the latest load worked. Only the returned
// pointer does.
TEST_F(Load, SuccessLeavesAnEarlierMessage)
{
    EXPECT_EQ(sb_load_sample((temp_dir() + "/absent").c_str(), SB_FORMAT_RAW), nullptr);
    sb_sample* sample = load_ok(write_file("ok.raw", ramp(3)), SB_FORMAT_RAW);
    ASSERT_NE(sample, nullptr);
    EXPECT_STREQ(sb_digi_error, "File not found!");
    sb_free_sample(sample);
    // Freeing null must be harmless; the pipe test for a first block inside the header frees its
    // null result in the same way.
    sb_free_sample(nullptr);
}

// Each row pairs a WAV image with the mono frames expected from it. Together they settle which
// chunks are passed over, how 16-bit and stereo frames are reduced, and what happens when the
// stated data size and the bytes present differ: the smaller of the two decides. A size of 2 over
// six bytes gives two frames, and 1000 over ten bytes gives ten.
TEST_F(Load, WavLayouts)
{
    Bytes thousand = ramp(1000, 7);
    Bytes fact = chunk("fact", {0xC3, 0xC2, 0xC1, 0xC0});
    Bytes list = chunk("LIST", ramp(13, 0x40));  // odd: a pad byte follows
    Bytes two = list;
    // The LIST body is 13 bytes, so with its eight-byte header and the pad it takes 22. A reader
    // that moved on by 21 would take the pad for the first letter of the next chunk's name and
    // lose its place.
    two.insert(two.end(), fact.begin(), fact.end());

    // For 16-bit mono the low byte is dropped and the high byte moved to unsigned: 0x1234 gives
    // 0x12 and so 0x92, 0x7FFF gives 0xFF, and 0x8000 gives 0x00. For 8-bit stereo, 0 and 255 have
    // the mean 127.5, kept as 127.
    struct Row {
        const char* name;
        Bytes file;
        // The 16-bit stereo mean is rounded down, not towards zero. 0x1000 and 0x2000 give 0x1800,
        // hence 0x98. -1 and 0 give -0.5, which becomes -1 with the high byte 0xFF, hence 0x7F;
        // rounding towards zero would give 0x80. In the partial-frame row six bytes hold one frame
        // of four, and the two left over make none.
        Bytes frames;  // unsigned mono bytes the sample holds
    } rows[] = {
        {"16-byte format, N 1000", Wav{.data_size = 1000, .frames = thousand}.bytes(), thousand},
        {"18-byte format", Wav{.format_size = 18, .format_bytes = 18, .data_size = 5, .frames = ramp(5, 40)}.bytes(),
         ramp(5, 40)},
        {"any first four bytes", Wav{.riff = "XYZW", .data_size = 3, .frames = ramp(3, 1)}.bytes(), ramp(3, 1)},
        {"a fact chunk before data is passed over",
         Wav{.extra_chunk = fact, .data_size = 2, .frames = ramp(2)}.bytes(), ramp(2)},
        {"an odd LIST chunk and a fact chunk", Wav{.extra_chunk = two, .data_size = 4, .frames = ramp(4, 9)}.bytes(),
         ramp(4, 9)},
        {"format size 300, passed over whole",
         Wav{.format_size = 300, .format_bytes = 300, .data_size = 5, .frames = ramp(5, 0x90)}.bytes(),
         ramp(5, 0x90)},
        {"16-bit mono: the high bytes",
         Wav{.bits = 16, .data_size = 6, .frames = {0x34, 0x12, 0xFF, 0x7F, 0x00, 0x80}}.bytes(),
         Bytes{0x92, 0xFF, 0x00}},
        {"8-bit stereo: the channels' mean, rounded down",
         Wav{.channels = 2, .data_size = 6, .frames = {200, 100, 0, 255, 129, 128}}.bytes(), Bytes{150, 127, 128}},
        {"16-bit stereo: the mean's high byte",
         Wav{.channels = 2, .bits = 16, .data_size = 8, .frames = {0x00, 0x10, 0x00, 0x20, 0xFF, 0xFF, 0, 0}}.bytes(),
         Bytes{0x98, 0x7F}},
        {"16-bit stereo: a partial frame at the end is dropped",
         Wav{.channels = 2, .bits = 16, .data_size = 6, .frames = {0, 0x10, 0, 0x10, 0, 0x10}}.bytes(), Bytes{0x90}},
        {"data size 0x80000000, 8 present", Wav{.data_size = 0x80000000u, .frames = ramp(8)}.bytes(), ramp(8)},
        {"data size 0xFFFFFFFF (streamed), 8 present", Wav{.data_size = 0xFFFFFFFFu, .frames = ramp(8)}.bytes(),
         ramp(8)},
        {"bytes after the data chunk are not read", Wav{.data_size = 2, .frames = ramp(6, 9)}.bytes(), ramp(2, 9)},
        {"data size 0", Wav{.data_size = 0, .frames = {}}.bytes(), {}},
        // The header promises 1000 bytes; the sample holds the 10 present.
        {"data chunk cut short", Wav{.data_size = 1000, .frames = ramp(10, 3)}.bytes(), ramp(10, 3)},
        {"data size 0x7FFFFFFF, 4 present", Wav{.data_size = 0x7FFFFFFF, .frames = ramp(4)}.bytes(), ramp(4)},
    };
    int index = 0;
    for (const Row& r : rows) {
        HeapAudit heap;
        sb_sample* sample = load_ok(write_file("layout" + std::to_string(index++) + ".wav", r.file), SB_FORMAT_WAV);
        ASSERT_NE(sample, nullptr) << r.name << ": " << sb_digi_error;
        EXPECT_EQ(frames_of(sample), signed_from_file(r.frames)) << r.name;
        // No block beyond what the file could fill (plus the record).
        EXPECT_EQ(heap.live_blocks(), 2) << r.name;
        // The row of data size 0 also held two blocks, so an empty WAV sample has a data block
        // where an empty VOC sample has none. One call must give back both the frames and the
        // record.
        sb_free_sample(sample);
        EXPECT_EQ(heap.live_blocks(), 0) << r.name;
    }
}

// A format chunk must hold the sample size, the last of its first 16 bytes.
TEST_F(Load, WavFormatChunkBelowSixteenBytesIsRefused)
{
    // At 14 the chunk ends just before the two-byte sample size. The stated size and the bytes
    // written agree in each case, so the chunk's header is truthful and only its shortness can be
    // the reason for the refusal.
    for (uint32_t size : {0u, 4u, 7u, 8u, 14u}) {
        HeapAudit heap;
        Bytes file = Wav{.format_size = size, .format_bytes = size, .data_size = 2, .frames = ramp(2)}.bytes();
        EXPECT_EQ(sb_load_sample(write_file("small.wav", file).c_str(), SB_FORMAT_WAV), nullptr) << size;
        EXPECT_STREQ(sb_digi_error, "Not a valid .WAV file!") << size;
        EXPECT_EQ(heap.live_blocks(), 0);
    }
    // Sixteen is the smallest size accepted, so this load pins the limit from the other side.
    Bytes file = Wav{.format_size = 16, .format_bytes = 16, .data_size = 2, .frames = ramp(2, 5)}.bytes();
    sb_sample* sample = load_ok(write_file("sixteen.wav", file), SB_FORMAT_WAV);
    ASSERT_NE(sample, nullptr) << sb_digi_error;
    EXPECT_EQ(frames_of(sample), signed_from_file(ramp(2, 5)));
    sb_free_sample(sample);
}

TEST_F(Load, WavEndingBeforeTheDataHeaderIsRefused)
{
    Bytes file = Wav{.data_size = 4, .frames = ramp(4)}.bytes();
    // The RIFF header fills bytes 0 to 11, the format chunk 12 to 35 and the data header 36 to 43.
    // The cuts fall after the RIFF header, after the format chunk's own header, inside the format
    // fields and inside the data header. A file that ends later, among the frames, is not refused
    // but gives a shorter sample, as WavLayouts shows.
    for (size_t cut : {size_t(12), size_t(20), size_t(30), size_t(40)}) {
        HeapAudit heap;
        Bytes head(file.begin(), file.begin() + long(cut));
        EXPECT_EQ(sb_load_sample(write_file("cut.wav", head).c_str(), SB_FORMAT_WAV), nullptr) << cut;
        EXPECT_STREQ(sb_digi_error, "Not a valid .WAV file!") << cut;
        EXPECT_EQ(heap.live_blocks(), 0);
    }
}

// A sound block starts the sample anew, a continuation adds to what is there, and the other types
// are passed over by their length. A terminator ends the sample, and so does the end of the file.
// A block cut short gives the bytes it has.
TEST_F(Load, VocBlocks)
{
    Bytes thousand = ramp(1000, 3);
    Bytes joined = ramp(40, 1);
    Bytes hundred = ramp(100, 50), fifty = ramp(50, 200);
    joined.insert(joined.end(), hundred.begin(), hundred.end());
    // The three pieces make 40 + 100 + 50 = 190 frames. Each starts at a different value, so a
    // piece lost or put in the wrong order shows up in the comparison.
    joined.insert(joined.end(), fifty.begin(), fifty.end());
    Bytes text = {'h', 'i', 0};
    // These bodies must not turn into frames: silence is not written out as quiet frames, and a
    // repeat does not double the block it follows.
    Bytes silence = {0x10, 0x00, 0xA5};
    Bytes repeat = {0x02, 0x00};

    struct Row {
        const char* name;
        // The rows that are cut short state a larger .length than their body has. L 1002 over ten
        // frames promises 1000 and yields ten; the continuation states 500 over three bytes, and
        // the sample ends with 4 + 3 = 7 frames.
        Voc file;
        Bytes frames;    // file bytes the sample holds
        int blocks = 2;  // record and data; an empty VOC sample has no data block
    } rows[] = {
        {"one block of L 1002", {.blocks = {{.body = thousand}}}, thousand},
        {"text block first", {.blocks = {{.type = 5, .body = text}, {.body = ramp(9)}}}, ramp(9)},
        {"silence block first", {.blocks = {{.type = 3, .body = silence}, {.body = ramp(9)}}}, ramp(9)},
        {"silence and repeat add nothing",
         {.blocks = {{.body = ramp(5)}, {.type = 3, .body = silence}, {.type = 6, .body = repeat}, {.type = 7}}},
         ramp(5)},
        {"two continuations", {.blocks = {{.body = ramp(40, 1)}, {.type = 2, .body = hundred}, {.type = 2, .body = fifty}}},
         joined},
        {"two sound blocks keep the second", {.blocks = {{.body = ramp(30)}, {.body = ramp(12, 99)}}}, ramp(12, 99)},
        {"version 1.00", {.version = 0x0100, .blocks = {{.body = ramp(4)}}}, ramp(4)},
        {"first block at 40", {.first_block = 40, .blocks = {{.body = ramp(6)}}}, ramp(6)},
        {"blocks after the terminator are not read",
         {.blocks = {{.body = ramp(3)}, {.type = 0}, {.body = ramp(8)}}}, ramp(3)},
        // Implementer's choices.
        {"no terminator: what was gathered", {.blocks = {{.body = ramp(7)}}, .terminator = false}, ramp(7)},
        {"terminator before sound: empty", {.blocks = {}}, {}, 1},
        {"continuation before sound: its bytes", {.blocks = {{.type = 2, .body = ramp(5, 9)}}}, ramp(5, 9)},
        // Cut short: the header promises more than the file holds.
        {"sound block cut short", {.blocks = {{.body = ramp(10), .length = 1002}}, .terminator = false},
         ramp(10)},
        {"continuation cut short",
         {.blocks = {{.body = ramp(4)}, {.type = 2, .body = ramp(3, 70), .length = 500}}, .terminator = false},
         Bytes{0, 1, 2, 3, 70, 71, 72}},
        {"other block cut short", {.blocks = {{.body = ramp(4)}, {.type = 5, .body = text, .length = 900}},
                                   .terminator = false},
         ramp(4)},
    };
    int index = 0;
    for (const Row& r : rows) {
        HeapAudit heap;
        sb_sample* sample = load_ok(write_file("blocks" + std::to_string(index++) + ".voc", r.file.bytes()), SB_FORMAT_VOC);
        ASSERT_NE(sample, nullptr) << r.name << ": " << sb_digi_error;
        EXPECT_EQ(frames_of(sample), signed_from_file(r.frames)) << r.name;
        EXPECT_EQ(heap.live_blocks(), r.blocks) << r.name;
        sb_free_sample(sample);
    }
}

// Many small continuations load in time linear in the file: the block that
// gathers them grows by doubling, so the bytes allocated, and so copied,
// stay within a few times the sample's length (one block per continuation
// would allocate about 2 GB here).
TEST_F(Load, VocContinuationsAreGatheredInLinearTime)
{
    Voc voc{.blocks = {{.body = ramp(10)}}};
    Bytes expected = ramp(10);
    for (int i = 0; i < 20000; ++i) {
        voc.blocks.push_back({.type = 2, .body = ramp(10, i)});
        // Held in a variable because insert() needs both iterators from one vector; two calls of
        // ramp() would give iterators into two.
        Bytes piece = ramp(10, i);
        expected.insert(expected.end(), piece.begin(), piece.end());
    }
    std::string path = write_file("many.voc", voc.bytes());
    HeapAudit heap;
    sb_sample* sample = load_ok(path, SB_FORMAT_VOC);
    ASSERT_NE(sample, nullptr) << sb_digi_error;
    EXPECT_EQ(frames_of(sample), signed_from_file(expected));
    // Blocks that double add up to less than twice the last one, and the last is less than twice
    // what is needed, which gives the factor of four. The 20001 pieces make 200010 frames, so the
    // limit is 800040 bytes and the record.
    EXPECT_LE(heap.bytes_allocated(), 4 * expected.size() + sizeof *sample);
    EXPECT_EQ(heap.live_blocks(), 2);
    sb_free_sample(sample);
}

TEST_F(Load, VocFirstBlockOffsetCountsFromTheFileStart)
{
    // At 26 the type byte follows the header; at 30 the four bytes between
    // are skipped, even if they look like a block.
    Voc at26{.blocks = {{.body = ramp(3)}}};
    Bytes file = at26.bytes();
    // Type 2, then a length of 1 in three bytes, low byte first. A reader that ignored the offset
    // would take the real block's type byte as a frame and read everything after it out of step.
    Bytes decoy = {2, 1, 0, 0};  // a continuation of one byte, if it were read
    file.insert(file.begin() + 26, decoy.begin(), decoy.end());
    // Byte 20 is the low byte of the header's first-block offset. It was 26 and the high byte is
    // zero, so this one store moves the offset to 30, where the insertion has pushed the real
    // block.
    file[20] = 30;
    sb_sample* sample = load_ok(write_file("offset.voc", file), SB_FORMAT_VOC);
    ASSERT_NE(sample, nullptr) << sb_digi_error;
    EXPECT_EQ(frames_of(sample), signed_from_file(ramp(3)));
    sb_free_sample(sample);
}

// A file that cannot seek (a pipe) loads as from the disk: the VOC reader
// reads forward to its first block and over the blocks it passes by, the
// WAV reader grows its block by the frames that arrive, whatever size the
// header promises.
TEST_F(Load, FromAPipeAsFromTheDisk)
{
    Bytes long_text(100000, 'x');  // more than a pipe holds at once
    long_text.push_back(0);
    // Long enough to make a block that starts at 64 KiB grow twice: 65536 + 131072 + 262144 =
    // 458752 bytes in all, well inside the limit checked below, which is above 800000 for this
    // row.
    Bytes many(200000);
    for (size_t i = 0; i < many.size(); ++i) many[i] = uint8_t(i * 7);
    const uint32_t streamed = 0xFFFFFFFFu;

    struct Row {
        const char* name;
        Bytes file;
        int format;
        // Counted after reduction to mono: the 16-bit stereo row has 64 bytes at four to a frame,
        // so 16. In the silence row only the sound and its continuation count, 5 + 4 = 9.
        size_t frames;
    } rows[] = {
        {"VOC, one block", Voc{}.bytes(), SB_FORMAT_VOC, 64},
        {"VOC, first block at 40", Voc{.first_block = 40, .blocks = {{.body = ramp(6)}}}.bytes(), SB_FORMAT_VOC, 6},
        {"VOC, a long text block before the sound",
         Voc{.blocks = {{.type = 5, .body = long_text}, {.body = ramp(9)}}}.bytes(), SB_FORMAT_VOC, 9},
        {"VOC, silence between sound and continuation",
         Voc{.blocks = {{.body = ramp(5)}, {.type = 3, .body = {0x10, 0x00, 0xA5}}, {.type = 2, .body = ramp(4, 50)}}}
             .bytes(),
         SB_FORMAT_VOC, 9},
        {"VOC, no terminator", Voc{.blocks = {{.body = many}}, .terminator = false}.bytes(), SB_FORMAT_VOC, 200000},
        {"WAV, data size as the frames", Wav{}.bytes(), SB_FORMAT_WAV, 64},
        {"WAV, data size 0x7FFFFFF0, 64 frames", Wav{.data_size = 0x7FFFFFF0}.bytes(), SB_FORMAT_WAV, 64},
        {"WAV, data size 0xFFFFFFFF, 64 frames", Wav{.data_size = streamed}.bytes(), SB_FORMAT_WAV, 64},
        {"WAV, 16-bit stereo, data size 0xFFFFFFFF", Wav{.channels = 2, .bits = 16, .data_size = streamed}.bytes(),
         SB_FORMAT_WAV, 16},
        {"WAV, 200000 frames, data size 0xFFFFFFFF", Wav{.data_size = streamed, .frames = many}.bytes(), SB_FORMAT_WAV,
         200000},
    };
    int index = 0;
    for (const Row& r : rows) {
        // The load from disk is the reference. Its length is checked against the row here, and the
        // load from the pipe then only has to equal it.
        sb_sample* from_disk = load_ok(write_file("disk" + std::to_string(index++), r.file), r.format);
        ASSERT_NE(from_disk, nullptr) << r.name << ": " << sb_digi_error;
        ASSERT_EQ(size_t(from_disk->length), r.frames) << r.name;
        // A pipe gives its bytes once, so each row needs a feed of its own.
        PipeFeed feed(r.file);
        const std::string path = feed.path();
        {
            // The audit begins after the disk sample was loaded and ends before that sample is
            // freed, so the two live blocks expected below belong to the pipe's sample alone.
            HeapAudit heap;
            sb_sample* from_pipe = load_ok(path, r.format);
            ASSERT_NE(from_pipe, nullptr) << r.name << ": " << sb_digi_error;
            EXPECT_EQ(frames_of(from_pipe), frames_of(from_disk)) << r.name;
            // Blocks grow by doubling from 64 KiB: no more than a few times
            // the frames that came.
            EXPECT_LE(heap.bytes_allocated(), 4 * r.frames + 65536 + sizeof(sb_sample)) << r.name;
            EXPECT_EQ(heap.live_blocks(), 2) << r.name;
            sb_free_sample(from_pipe);
        }
        sb_free_sample(from_disk);
    }
}

// A first block inside the header would need the pipe to go back.
TEST_F(Load, VocFromAPipeWithItsFirstBlockInsideTheHeader)
{
    Bytes file = Voc{.blocks = {{.body = ramp(3)}}}.bytes();
    // The header is 26 bytes long, so by the time the reader knows this offset it has already
    // taken byte 20 out of the pipe.
    file[20] = 20;
    PipeFeed feed(file);
    const std::string path = feed.path();
    HeapAudit heap;
    sb_sample* sample = sb_load_sample(path.c_str(), SB_FORMAT_VOC);
    EXPECT_EQ(sample, nullptr);
    EXPECT_STREQ(sb_digi_error, "Seek error!");
    // Null when the checks above hold. Should a load succeed here, this keeps its blocks from
    // adding a second failure below.
    sb_free_sample(sample);
    EXPECT_EQ(heap.live_blocks(), 0);
}

// Every allocation and every lock of a load failing in turn: the message,
// null, and nothing left allocated.
TEST_F(Load, EachAllocationAndLockFailing)
{
    struct Row {
        const char* name;
        std::string path;
        int format;
        // The second block of either VOC costs one allocation more, whether it continues the sound
        // or replaces it, which makes three with the record and the first block.
        int allocations;  // record + data blocks the reader makes
    } rows[] = {
        {"raw", write_file("inject.raw", ramp(50)), SB_FORMAT_RAW, 2},
        {"wav", write_file("inject.wav", Wav{.data_size = 50, .frames = ramp(50)}.bytes()), SB_FORMAT_WAV, 2},
        {"voc sound + continuation",
         write_file("inject.voc", Voc{.blocks = {{.body = ramp(20)}, {.type = 2, .body = ramp(9)}}}.bytes()),
         SB_FORMAT_VOC, 3},
        {"voc two sound blocks",
         write_file("inject2.voc", Voc{.blocks = {{.body = ramp(20)}, {.body = ramp(9)}}}.bytes()), SB_FORMAT_VOC, 3},
    };
    for (const Row& r : rows) {
        {
            // A load without faults confirms the count first, because the loop below relies on it.
            // With more allocations than stated the later ones would never be made to fail, and
            // with fewer the last pass would fail nothing.
            HeapAudit heap;
            sb_sample* sample = sb_load_sample(r.path.c_str(), r.format);
            ASSERT_NE(sample, nullptr) << r.name;
            EXPECT_EQ(heap.allocations(), r.allocations) << r.name;
            sb_free_sample(sample);
        }
        // The later the failure, the more there is to undo: at 3 a VOC load already holds the
        // record and the first block's frames.
        for (int nth = 1; nth <= r.allocations; ++nth) {
            HeapAudit heap;
            heap.fail_allocation(nth);
            std::strcpy(sb_digi_error, "untouched");
            EXPECT_EQ(sb_load_sample(r.path.c_str(), r.format), nullptr) << r.name << ", allocation " << nth;
            EXPECT_STREQ(sb_digi_error, "Out of memory!") << r.name << ", allocation " << nth;
            EXPECT_EQ(heap.live_blocks(), 0) << r.name << ", allocation " << nth;
        }
        for (int nth = 1; nth <= 2; ++nth) {  // the record's lock, the data's lock
            // When the second lock fails, the record is already locked and both the record and the
            // frames are allocated, so the load has to release everything it has built.
            HeapAudit heap;
            sbsim::fail_nth(sbsim::Fault::lock, nth);
            std::strcpy(sb_digi_error, "untouched");
            EXPECT_EQ(sb_load_sample(r.path.c_str(), r.format), nullptr) << r.name << ", lock " << nth;
            EXPECT_STREQ(sb_digi_error, "Could not lock appropriate memory.") << r.name << ", lock " << nth;
            EXPECT_EQ(heap.live_blocks(), 0) << r.name << ", lock " << nth;
            // Takes the fault back, so that one not used up by this load cannot strike the next.
            sbsim::fail_nth(sbsim::Fault::lock, 0);
        }
    }
}

}  // namespace
