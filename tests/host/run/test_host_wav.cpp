// The host's WAV writer: the header a reader needs, the sizes written in at close.
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/sample_format.h"
#include "run/wav_writer.h"

using QOVA::SampleLayout;
using QOVA::WavShape;
using QOVA::WavWriter;

namespace
{

// Checks the exact bytes the WAV writer produces by decoding them with small little-endian readers
// instead of a WAV library. The file tests take a temporary path from the fixture, open a writer
// on a shape, append samples, close it, and only then read the file back, since the final sizes
// are written at close. A pipe and a file size limit stand for outputs that cannot be rewritten or
// cannot take all the data. The channel mask and the bare header are also checked directly, with
// no file.
WavShape shapeOf(QOVA_SOUND_FORMAT format, int channels, unsigned int rate,
                 QOVA::WavHeaderKind header = QOVA::WAV_HEADER_AUTO)
{
    WavShape shape;
    shape.layout = QOVA::sampleLayout(format, channels);
    shape.rate = rate;
    shape.header = header;
    return shape;
}

unsigned int le16(const std::vector<unsigned char> &b, size_t at)
{
    return b[at] | b[at + 1] << 8;
}

// The top byte is made unsigned before its shift: a byte of 0x80 or more shifted by 24 would not
// fit in an int. The bytes FF FF FF FF thus read as 4294967295, which the pipe test's large sizes
// depend on.
unsigned int le32(const std::vector<unsigned char> &b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<unsigned int>(b[at + 3]) << 24;
}

std::string chunkId(const std::vector<unsigned char> &b, size_t at)
{
    return std::string(reinterpret_cast<const char *>(b.data() + at), 4);
}

class WavTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // mkstemp writes the chosen name over the six X's, so this has to be a writable array and
        // not a pointer to a literal. It also creates the file; the descriptor is closed because
        // the writer opens the file again by its path.
        char name[] = "/tmp/qova-wav-XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        path = name;
    }

    void TearDown() override { unlink(path.c_str()); }

    std::vector<unsigned char> contents() const
    {
        std::vector<unsigned char> bytes;
        FILE *f = fopen(path.c_str(), "rb");
        // A function that returns a value cannot use ASSERT, so a failed open is only recorded
        // here and the later uses of f are guarded; the caller then gets no bytes.
        EXPECT_NE(f, nullptr);
        // An int, so that a 0xFF byte in the samples stays distinct from EOF.
        int c;
        while (f && (c = fgetc(f)) != EOF)
            bytes.push_back(static_cast<unsigned char>(c));
        if (f)
            fclose(f);
        return bytes;
    }

    std::string path;
};

} // namespace

TEST_F(WavTest, SixteenBitStereoHasAPlainHeaderAndTheSamplesUnchanged)
{
    WavWriter wav;
    std::string message;
    ASSERT_TRUE(wav.open(path, shapeOf(QOVA_SOUND_FORMAT_BITS16, 2, 44100), &message)) << message;
    EXPECT_FALSE(wav.stream());
    const unsigned char frames[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_TRUE(wav.append(frames, 4));
    ASSERT_TRUE(wav.append(frames + 4, 8));
    EXPECT_EQ(wav.dataBytes(), 12u);
    ASSERT_TRUE(wav.close());

    const std::vector<unsigned char> b = contents();
    // 12 bytes of RIFF and WAVE, 8 + 16 of "fmt " and 8 of the data chunk's head make 44. With 12
    // bytes of samples the file is 56 long, and the RIFF size, which leaves out its own first 8
    // bytes, is 48.
    ASSERT_EQ(b.size(), 44u + 12);
    EXPECT_EQ(chunkId(b, 0), "RIFF");
    EXPECT_EQ(le32(b, 4), b.size() - 8);
    EXPECT_EQ(chunkId(b, 8), "WAVE");
    EXPECT_EQ(chunkId(b, 12), "fmt ");
    EXPECT_EQ(le32(b, 16), 16u);
    EXPECT_EQ(le16(b, 20), 1u); // integer PCM
    EXPECT_EQ(le16(b, 22), 2u);
    EXPECT_EQ(le32(b, 24), 44100u);
    // Bytes per second: the rate times the 4-byte frame of two 16-bit samples.
    EXPECT_EQ(le32(b, 28), 44100u * 4);
    EXPECT_EQ(le16(b, 32), 4u);
    EXPECT_EQ(le16(b, 34), 16u);
    EXPECT_EQ(chunkId(b, 36), "data");
    EXPECT_EQ(le32(b, 40), 12u);
    EXPECT_EQ(std::vector<unsigned char>(b.begin() + 44, b.end()), std::vector<unsigned char>(frames, frames + 12));
}

// More than two channels or more than 16 bits: the extensible header, with the
// valid bits, the speakers and the sub-format; float adds the frame count.
TEST_F(WavTest, WideOrManyChannelsGetTheExtensibleHeader)
{
    // The sub-format is a 16-byte GUID at offset 44: its first two bytes carry the format tag, 1
    // or 3, and these 14 are the same for both.
    const unsigned char guidTail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    struct Case
    {
        QOVA_SOUND_FORMAT format;
        int channels;
        unsigned int bits;
        // One bit per speaker, as many bits as channels: 0x63F has eight. Twenty channels are more
        // than the mask names, so theirs is 0.
        unsigned int mask;
        unsigned int subFormat; // 1 PCM, 3 float
        bool fact;
    } cases[] = {
        {QOVA_SOUND_FORMAT_BITS24, 2, 24, 0x3, 1, false},
        {QOVA_SOUND_FORMAT_BITS16, 6, 16, 0x3F, 1, false},
        {QOVA_SOUND_FORMAT_BITS8, 3, 8, 0x7, 1, false},
        {QOVA_SOUND_FORMAT_BITS32, 8, 32, 0x63F, 1, false},
        {QOVA_SOUND_FORMAT_BITS32B, 1, 32, 0x4, 3, true},
        {QOVA_SOUND_FORMAT_BITS16, 20, 16, 0, 1, false},
    };
    for (const Case &c : cases)
    {
        const SampleLayout layout = QOVA::sampleLayout(c.format, c.channels);
        WavWriter wav;
        std::string message;
        ASSERT_TRUE(wav.open(path, shapeOf(c.format, c.channels, 48000), &message)) << message;
        std::vector<unsigned char> frames(layout.unitBytes * 3, 0x5A);
        ASSERT_TRUE(wav.append(frames.data(), static_cast<unsigned int>(frames.size())));
        ASSERT_TRUE(wav.close());

        const std::vector<unsigned char> b = contents();
        // The 40-byte format chunk makes the header 12 + 8 + 40 + 8 = 68 bytes; a "fact" chunk
        // adds 8 + 4. Three frames of three 8-bit channels are 9 bytes, the odd length here, so
        // that file is 68 + 9 + 1 = 78 long.
        const size_t header = c.fact ? 80 : 68;
        ASSERT_EQ(b.size(), header + frames.size() + frames.size() % 2) << c.channels << " channels"; // and a pad
        EXPECT_EQ(le32(b, 4), b.size() - 8);
        EXPECT_EQ(le32(b, 16), 40u);
        EXPECT_EQ(le16(b, 20), 0xFFFEu);
        EXPECT_EQ(le16(b, 22), static_cast<unsigned int>(c.channels));
        EXPECT_EQ(le16(b, 32), layout.unitBytes);
        EXPECT_EQ(le16(b, 34), c.bits);
        EXPECT_EQ(le16(b, 36), 22u);    // the extension's size
        EXPECT_EQ(le16(b, 38), c.bits); // valid bits
        EXPECT_EQ(le32(b, 40), c.mask) << c.channels << " channels";
        EXPECT_EQ(le16(b, 44), c.subFormat);
        EXPECT_EQ(std::vector<unsigned char>(b.begin() + 46, b.begin() + 60),
                  std::vector<unsigned char>(guidTail, guidTail + 14));
        // Where the chunk after "fmt " starts: 12 + 8 + 40. The "fact" chunk, if there is one,
        // takes bytes 60 to 71 and moves the data chunk to 72.
        size_t data = 60;
        if (c.fact)
        {
            EXPECT_EQ(chunkId(b, 60), "fact");
            EXPECT_EQ(le32(b, 64), 4u);
            EXPECT_EQ(le32(b, 68), 3u); // frames
            data = 72;
        }
        EXPECT_EQ(chunkId(b, data), "data");
        EXPECT_EQ(le32(b, data + 4), frames.size());
    }
}

TEST(WavChannelMask, UsualLayoutsThenUnassigned)
{
    EXPECT_EQ(QOVA::wavChannelMask(1), 0x4u);
    EXPECT_EQ(QOVA::wavChannelMask(2), 0x3u);
    EXPECT_EQ(QOVA::wavChannelMask(4), 0x33u);
    EXPECT_EQ(QOVA::wavChannelMask(6), 0x3Fu);
    // The named speakers end at 18 bits. From 19 channels on the mask is 0 as a whole, not a mask
    // of the first 18.
    EXPECT_EQ(QOVA::wavChannelMask(18), 0x3FFFFu);
    EXPECT_EQ(QOVA::wavChannelMask(19), 0u);
}

// A pipe cannot seek back: the header states the largest sizes from the start and
// the bytes are the header and the samples, nothing rewritten.
TEST_F(WavTest, APipeGetsAStreamHeaderWithTheLargestSizes)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Opening this path gives the writer a descriptor of its own on the pipe's write end, so the
    // test can close fds[1] right after the open. It has to: read reports the end only when no
    // write end is left open.
    const std::string pipePath = "/dev/fd/" + std::to_string(fds[1]);
    WavWriter wav;
    std::string message;
    ASSERT_TRUE(wav.open(pipePath, shapeOf(QOVA_SOUND_FORMAT_BITS16, 2, 48000), &message)) << message;
    close(fds[1]);
    EXPECT_TRUE(wav.stream());
    const unsigned char frames[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(wav.append(frames, 8));
    ASSERT_TRUE(wav.close()) << wav.error();
    // Larger than the 52 bytes expected, so that surplus output would show up in the size check.
    // The pipe holds so few bytes without a reader, which is why reading can wait until after
    // close.
    std::vector<unsigned char> b(256);
    size_t got = 0;
    ssize_t n;
    while ((n = read(fds[0], b.data() + got, b.size() - got)) > 0)
        got += static_cast<size_t>(n);
    close(fds[0]);
    b.resize(got);
    ASSERT_EQ(b.size(), 44u + 8);
    // The largest data size that still leaves room in 32 bits for the 44 header bytes and a pad
    // byte, cut to whole 4-byte frames: 4294967250 becomes 4294967248.
    const unsigned int maxData = (0xFFFFFFFFu - 44 - 1) / 4 * 4;
    EXPECT_EQ(le32(b, 40), maxData);
    EXPECT_EQ(le32(b, 4), 36u + maxData);
    EXPECT_EQ(std::vector<unsigned char>(b.begin() + 44, b.end()), std::vector<unsigned char>(frames, frames + 8));
}

// A write that fails part way (the file size limit here, a full disk alike) still
// leaves a header that states the whole frames the file holds, and close says so.
TEST_F(WavTest, AWriteThatFailsPartWayLeavesAHeaderOfWhatTheFileHolds)
{
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Passing the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
    // write fail with EFBIG, the "File too large" of the message below.
    void (*savedHandler)(int) = signal(SIGXFSZ, SIG_IGN);

    WavWriter wav;
    std::string message;
    // 6-byte frames, extensible
    ASSERT_TRUE(wav.open(path, shapeOf(QOVA_SOUND_FORMAT_BITS24, 2, 48000), &message)) << message;
    // Only the soft limit is lowered. The hard one is kept from the saved copy, so the process may
    // raise the soft limit again afterwards.
    struct rlimit limit = saved;
    limit.rlim_cur = 68 + 10000; // the file may not pass this
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::vector<unsigned char> chunk(6 * 700, 0x33);
    bool refused = false;
    // Three chunks of 4200 bytes already pass the 10000 allowed. The loop goes on to ten because a
    // buffering writer may notice the failure later than the append that caused it.
    for (int i = 0; i < 10 && !refused; ++i)
        refused = !wav.append(chunk.data(), static_cast<unsigned int>(chunk.size()));
    const bool closed = wav.close();
    // The limit and the signal handler belong to the whole process, so both are put back before
    // the checks and before later tests write anything.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, savedHandler);

    EXPECT_FALSE(closed);
    EXPECT_TRUE(wav.failed());
    const std::vector<unsigned char> b = contents();
    ASSERT_EQ(b.size(), 68u + 10000);
    // 1666 whole frames, 9996 bytes. The last 4 bytes in the file are part of a frame, and the
    // header does not count them.
    const unsigned int kept = 10000 / 6 * 6;
    EXPECT_EQ(le32(b, 64), kept); // the data chunk: whole frames that reached the file
    EXPECT_EQ(le32(b, 4), 60u + kept);
    EXPECT_EQ(wav.dataBytes(), kept); // what the summary reports is what the file holds
    EXPECT_EQ(wav.error(), "cannot write '" + path + "': File too large; its header says the " +
                               std::to_string(kept / 6) + " frames it holds");
}

TEST_F(WavTest, AnOddDataLengthIsPaddedOutsideTheDataChunk)
{
    WavWriter wav;
    std::string message;
    ASSERT_TRUE(wav.open(path, shapeOf(QOVA_SOUND_FORMAT_BITS8, 1, 8000), &message)) << message;
    const unsigned char samples[3] = {128, 200, 50};
    ASSERT_TRUE(wav.append(samples, 3));
    ASSERT_TRUE(wav.close());
    const std::vector<unsigned char> b = contents();
    ASSERT_EQ(b.size(), 44u + 4);
    EXPECT_EQ(le32(b, 40), 3u);         // the data chunk says 3
    EXPECT_EQ(le32(b, 4), 36u + 4);     // the RIFF size counts the pad
    // The last sample is 50, so a final zero can only be the pad.
    EXPECT_EQ(b.back(), 0);
    EXPECT_TRUE(wav.close()); // a second close does nothing
    EXPECT_FALSE(wav.append(samples, 1));
}

TEST_F(WavTest, AFileThatCannotBeCreatedIsReportedWithTheReason)
{
    WavWriter wav;
    std::string message;
    EXPECT_FALSE(wav.open("/nonexistent-dir/x.wav", shapeOf(QOVA_SOUND_FORMAT_BITS16, 2, 48000), &message));
    EXPECT_EQ(message, "cannot write '/nonexistent-dir/x.wav': No such file or directory");
    // The path itself can be written here and in the next call: these two are refused for the
    // shape, and each failure replaces the message of the one before.
    EXPECT_FALSE(wav.open(path, shapeOf(QOVA_SOUND_FORMAT_ADPCM14, 2, 48000), &message));
    EXPECT_EQ(message, "a WAV file records PCM samples only");
    EXPECT_FALSE(wav.open(path, shapeOf(QOVA_SOUND_FORMAT_BITS16, 3, 48000, QOVA::WAV_HEADER_PLAIN), &message));
    EXPECT_EQ(message, "a plain WAV header holds at most 2 channels, not 3");
}

// The header asked for, built alone: plain is format 1 (3 for float, in the 18-byte
// form with a "fact" chunk) for any width; extensible for any layout; auto as above.
TEST(WavHeader, EachKindForEachLayout)
{
    using QOVA::WAV_HEADER_AUTO;
    using QOVA::WAV_HEADER_EXTENSIBLE;
    using QOVA::WAV_HEADER_PLAIN;
    struct Case
    {
        QOVA_SOUND_FORMAT format;
        int channels;
        QOVA::WavHeaderKind header;
        unsigned int tag;
        unsigned int fmtBytes;
        bool fact;
    } cases[] = {
        {QOVA_SOUND_FORMAT_BITS24, 2, WAV_HEADER_PLAIN, 1, 16, false},
        {QOVA_SOUND_FORMAT_BITS32, 1, WAV_HEADER_PLAIN, 1, 16, false},
        {QOVA_SOUND_FORMAT_BITS8, 2, WAV_HEADER_PLAIN, 1, 16, false},
        {QOVA_SOUND_FORMAT_BITS32B, 2, WAV_HEADER_PLAIN, 3, 18, true},
        {QOVA_SOUND_FORMAT_BITS16, 2, WAV_HEADER_EXTENSIBLE, 0xFFFE, 40, false},
        {QOVA_SOUND_FORMAT_BITS32B, 1, WAV_HEADER_EXTENSIBLE, 0xFFFE, 40, true},
        {QOVA_SOUND_FORMAT_BITS16, 2, WAV_HEADER_AUTO, 1, 16, false},
        {QOVA_SOUND_FORMAT_BITS24, 2, WAV_HEADER_AUTO, 0xFFFE, 40, false},
        {QOVA_SOUND_FORMAT_BITS16, 6, WAV_HEADER_AUTO, 0xFFFE, 40, false},
    };
    for (const Case &c : cases)
    {
        const WavShape shape = shapeOf(c.format, c.channels, 44100, c.header);
        const unsigned long long data = 7 * shape.layout.unitBytes;
        const std::vector<unsigned char> b = QOVA::wavHeader(shape, data);
        const std::string what = std::string(QOVA::formatName(c.format)) + " x" + std::to_string(c.channels);
        // For example, plain float is 12 + 8 + 18 + 12 + 8 = 58 bytes and plain 24-bit 44. The
        // samples are not part of what wavHeader returns; it is only told their length.
        ASSERT_EQ(b.size(), 12 + 8 + c.fmtBytes + (c.fact ? 12 : 0) + 8) << what;
        EXPECT_EQ(chunkId(b, 0), "RIFF");
        EXPECT_EQ(le32(b, 4), b.size() - 8 + data + (data & 1)) << what;
        EXPECT_EQ(le32(b, 16), c.fmtBytes) << what;
        EXPECT_EQ(le16(b, 20), c.tag) << what;
        EXPECT_EQ(le16(b, 22), static_cast<unsigned int>(c.channels));
        EXPECT_EQ(le32(b, 24), 44100u);
        EXPECT_EQ(le32(b, 28), 44100u * shape.layout.unitBytes);
        EXPECT_EQ(le16(b, 32), shape.layout.unitBytes);
        EXPECT_EQ(le16(b, 34), static_cast<unsigned int>(shape.layout.bytesPerSample) * 8) << what;
        if (c.fmtBytes == 18)
        {
            // The 18-byte form ends with a two-byte extension size, which the 16-byte form does
            // not have.
            EXPECT_EQ(le16(b, 36), 0u) << what; // no extension
        }
        // The first byte past the format chunk: 12 of RIFF and WAVE, 8 of the chunk's head, then
        // its body.
        const size_t after = 20 + c.fmtBytes;
        if (c.fact)
        {
            EXPECT_EQ(chunkId(b, after), "fact") << what;
            // Past the chunk's id and its size stands the frame count, the 7 frames that data was
            // made from.
            EXPECT_EQ(le32(b, after + 8), 7u) << what;
        }
        EXPECT_EQ(chunkId(b, b.size() - 8), "data") << what;
        EXPECT_EQ(le32(b, b.size() - 4), data) << what;
    }
}
