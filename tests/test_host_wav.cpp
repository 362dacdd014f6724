// The host's WAV writer: the header a reader needs, the sizes written in at close.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sample_layout.h"
#include "wav_writer.h"

using QOVA::SampleLayout;
using QOVA::WavWriter;

namespace
{

// The bytes are put together by hand, low byte first as WAV stores them, so the result does not
// depend on the machine's byte order. The index is not checked, so each test asserts the file's
// size before it reads fields.
unsigned int le16(const std::vector<unsigned char> &b, size_t at)
{
    return b[at] | b[at + 1] << 8;
}

unsigned int le32(const std::vector<unsigned char> &b, size_t at)
{
    // A byte is promoted to int before a shift, so the top one is made unsigned first; a value of
    // 128 or more shifted by 24 would not fit a signed int. The bytes 44 AC 00 00 (hex) give
    // 44100.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<unsigned int>(b[at + 3]) << 24;
}

std::string chunkId(const std::vector<unsigned char> &b, size_t at)
{
    // The length is given because a chunk id has no terminating zero.
    return std::string(reinterpret_cast<const char *>(b.data() + at), 4);
}

class WavTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // mkstemp writes the chosen name over the X's, so this must be a writable array and not a
        // literal.
        char name[] = "/tmp/qova-wav-XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        // Only the name is needed from here on: the writer opens the file by path, and TearDown
        // removes it.
        close(fd);
        path = name;
    }

    void TearDown() override { unlink(path.c_str()); }

    std::vector<unsigned char> contents() const
    {
        std::vector<unsigned char> bytes;
        FILE *f = fopen(path.c_str(), "rb");
        // A fatal ASSERT cannot be used in a function that returns a value, so the code below has
        // to cope with a null file itself.
        EXPECT_NE(f, nullptr);
        // An int, so that a data byte of 255 is not taken for EOF.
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

TEST_F(WavTest, IntegerPcmHasAPlainHeaderAndTheSamplesUnchanged)
{
    const SampleLayout layout = QOVA::sampleLayout(QOVA_SOUND_FORMAT_BITS24, 2);
    WavWriter wav;
    std::string message;
    ASSERT_TRUE(wav.open(path, layout, 44100, &message)) << message;
    const unsigned char frames[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Each append is one frame, 2 channels of 3 bytes; two of them show that the sizes add up over
    // calls.
    ASSERT_TRUE(wav.append(frames, 6));
    ASSERT_TRUE(wav.append(frames + 6, 6));
    EXPECT_EQ(wav.dataBytes(), 12u);
    ASSERT_TRUE(wav.close());

    const std::vector<unsigned char> b = contents();
    // 12 bytes of RIFF header, 24 of fmt chunk and 8 of data chunk header come before the samples.
    ASSERT_EQ(b.size(), 44u + 12);
    EXPECT_EQ(chunkId(b, 0), "RIFF");
    // The RIFF size leaves out its own id and size field: 56 - 8 = 48.
    EXPECT_EQ(le32(b, 4), b.size() - 8);
    EXPECT_EQ(chunkId(b, 8), "WAVE");
    EXPECT_EQ(chunkId(b, 12), "fmt ");
    EXPECT_EQ(le32(b, 16), 16u);
    EXPECT_EQ(le16(b, 20), 1u); // integer PCM
    EXPECT_EQ(le16(b, 22), 2u);
    EXPECT_EQ(le32(b, 24), 44100u);
    EXPECT_EQ(le32(b, 28), 44100u * 6);
    EXPECT_EQ(le16(b, 32), 6u);
    EXPECT_EQ(le16(b, 34), 24u);
    EXPECT_EQ(chunkId(b, 36), "data");
    EXPECT_EQ(le32(b, 40), 12u);
    EXPECT_EQ(std::vector<unsigned char>(b.begin() + 44, b.end()), std::vector<unsigned char>(frames, frames + 12));
}

TEST_F(WavTest, FloatSamplesGetTheFloatTagAndAFrameCount)
{
    const SampleLayout layout = QOVA::sampleLayout(QOVA_SOUND_FORMAT_BITS32B, 1);
    WavWriter wav;
    std::string message;
    ASSERT_TRUE(wav.open(path, layout, 48000, &message)) << message;
    const float samples[3] = {0.25f, -0.5f, 0.0f};
    ASSERT_TRUE(wav.append(reinterpret_cast<const unsigned char *>(samples), sizeof(samples)));
    ASSERT_TRUE(wav.close());

    const std::vector<unsigned char> b = contents();
    // The header grows from 44 to 58 bytes: 2 more in the fmt chunk for the extension length, and
    // 12 for the fact chunk.
    ASSERT_EQ(b.size(), 58u + 12);
    EXPECT_EQ(le32(b, 4), b.size() - 8);
    EXPECT_EQ(le32(b, 16), 18u);
    EXPECT_EQ(le16(b, 20), 3u); // IEEE float
    EXPECT_EQ(le16(b, 34), 32u);
    EXPECT_EQ(le16(b, 36), 0u); // no extension
    EXPECT_EQ(chunkId(b, 38), "fact");
    EXPECT_EQ(le32(b, 42), 4u);
    // 12 bytes at 4 bytes a frame.
    EXPECT_EQ(le32(b, 46), 3u); // frames
    EXPECT_EQ(chunkId(b, 50), "data");
    EXPECT_EQ(le32(b, 54), 12u);
    float back[3];
    // Copied, since offset 58 is not aligned for a float. -0.5 has an exact binary form, so plain
    // equality holds.
    memcpy(back, b.data() + 58, sizeof(back));
    EXPECT_EQ(back[1], -0.5f);
}

TEST_F(WavTest, AnOddDataLengthIsPaddedOutsideTheDataChunk)
{
    const SampleLayout layout = QOVA::sampleLayout(QOVA_SOUND_FORMAT_BITS8, 1);
    WavWriter wav;
    std::string message;
    ASSERT_TRUE(wav.open(path, layout, 8000, &message)) << message;
    const unsigned char samples[3] = {128, 200, 50};
    ASSERT_TRUE(wav.append(samples, 3));
    ASSERT_TRUE(wav.close());
    const std::vector<unsigned char> b = contents();
    ASSERT_EQ(b.size(), 44u + 4);
    EXPECT_EQ(le32(b, 40), 3u);         // the data chunk says 3
    // 36 is the 44-byte header less the first 8 bytes; 4 is three samples and one pad byte.
    EXPECT_EQ(le32(b, 4), 36u + 4);     // the RIFF size counts the pad
    EXPECT_EQ(b.back(), 0);
    EXPECT_TRUE(wav.close()); // a second close does nothing
    EXPECT_FALSE(wav.append(samples, 1));
}

TEST_F(WavTest, AFileThatCannotBeCreatedIsReportedWithTheReason)
{
    WavWriter wav;
    std::string message;
    EXPECT_FALSE(wav.open("/nonexistent-dir/x.wav", QOVA::sampleLayout(QOVA_SOUND_FORMAT_BITS16, 2), 48000,
                          &message));
    EXPECT_EQ(message, "cannot write '/nonexistent-dir/x.wav': No such file or directory");
    // This path can be written, so the refusal comes from the format and not from the file system.
    EXPECT_FALSE(wav.open(path, QOVA::sampleLayout(QOVA_SOUND_FORMAT_ADPCM14, 2), 48000, &message));
}
