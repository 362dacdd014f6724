// The WAV file of a recording.
#include "wav_writer.h"

#include <errno.h>
#include <string.h>

namespace QOVA
{

namespace
{

const unsigned int kTagPcm = 1;
const unsigned int kTagFloat = 3;
const unsigned long kRiffSizeOffset = 4;
// Header bytes: RIFF and WAVE (12), "fmt " (8 + 16), "data" (8); with float
// samples the "fmt " chunk grows by 2 and a "fact" chunk (12) comes before "data".
const unsigned int kPcmHeaderBytes = 44;
const unsigned int kFloatHeaderBytes = 58;
const unsigned long kFactValueOffset = 46;
const unsigned long long kRiffLimit = 0xFFFFFFFFull;
const unsigned long long kMaxFrameBytes = 0xFFFF; // the 16-bit block alignment

void put16(unsigned char *at, unsigned int value)
{
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

void put32(unsigned char *at, unsigned long long value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}

unsigned int headerBytes(bool floatSamples)
{
    return floatSamples ? kFloatHeaderBytes : kPcmHeaderBytes;
}

} // namespace

bool WavWriter::open(const std::string &path, const SampleLayout &layout, unsigned int rate, std::string *message)
{
    close();
    if (layout.bytesPerSample == 0)
    {
        *message = "a WAV file records PCM samples only";
        return false;
    }
    if (layout.unitBytes > kMaxFrameBytes)
    {
        *message = "a WAV frame holds at most " + std::to_string(kMaxFrameBytes) + " bytes, not " +
                   std::to_string(layout.unitBytes);
        return false;
    }
    mFloat = layout.floatSamples;
    mFrameBytes = static_cast<unsigned int>(layout.unitBytes);
    mDataBytes = 0;
    mFailed = false;
    const unsigned int header = headerBytes(mFloat);
    // Room for the header, the data and a pad byte, in whole frames.
    mMaxDataBytes = (kRiffLimit - header - 1) / mFrameBytes * mFrameBytes;

    mFile = fopen(path.c_str(), "wb");
    if (!mFile)
    {
        *message = "cannot write '" + path + "': " + strerror(errno);
        return false;
    }

    unsigned char bytes[kFloatHeaderBytes] = {};
    const unsigned int bits = static_cast<unsigned int>(layout.bytesPerSample) * 8;
    memcpy(bytes, "RIFF", 4);
    memcpy(bytes + 8, "WAVE", 4);
    memcpy(bytes + 12, "fmt ", 4);
    put32(bytes + 16, mFloat ? 18 : 16);
    put16(bytes + 20, mFloat ? kTagFloat : kTagPcm);
    put16(bytes + 22, static_cast<unsigned int>(layout.channels));
    put32(bytes + 24, rate);
    put32(bytes + 28, static_cast<unsigned long long>(rate) * mFrameBytes);
    put16(bytes + 32, mFrameBytes);
    put16(bytes + 34, bits);
    unsigned char *data = bytes + 36;
    if (mFloat)
    {
        // bytes 36-37: no extension; then "fact" with the frame count.
        memcpy(bytes + 38, "fact", 4);
        put32(bytes + 42, 4);
        data = bytes + 50;
    }
    memcpy(data, "data", 4);
    if (fwrite(bytes, 1, header, mFile) != header || !writeSizes())
    {
        *message = "cannot write '" + path + "': " + strerror(errno);
        close();
        return false;
    }
    return true;
}

bool WavWriter::append(const unsigned char *data, unsigned int bytes)
{
    if (!mFile || mFailed || mDataBytes + bytes > mMaxDataBytes)
        return false;
    if (fwrite(data, 1, bytes, mFile) != bytes)
    {
        mFailed = true;
        return false;
    }
    mDataBytes += bytes;
    return true;
}

bool WavWriter::writeSizes()
{
    const unsigned int header = headerBytes(mFloat);
    const unsigned long long padded = mDataBytes + (mDataBytes & 1);
    unsigned char size[4];
    bool ok = fseek(mFile, kRiffSizeOffset, SEEK_SET) == 0;
    put32(size, header - 8 + padded);
    ok = ok && fwrite(size, 1, 4, mFile) == 4;
    if (mFloat)
    {
        put32(size, mDataBytes / mFrameBytes);
        ok = ok && fseek(mFile, kFactValueOffset, SEEK_SET) == 0 && fwrite(size, 1, 4, mFile) == 4;
    }
    put32(size, mDataBytes);
    ok = ok && fseek(mFile, header - 4, SEEK_SET) == 0 && fwrite(size, 1, 4, mFile) == 4;
    return ok && fseek(mFile, 0, SEEK_END) == 0;
}

bool WavWriter::close()
{
    if (!mFile)
        return true;
    bool ok = !mFailed;
    if (ok && (mDataBytes & 1))
    {
        const unsigned char pad = 0;
        ok = fwrite(&pad, 1, 1, mFile) == 1;
    }
    ok = ok && writeSizes();
    ok = fclose(mFile) == 0 && ok;
    mFile = nullptr;
    return ok;
}

} // namespace QOVA
