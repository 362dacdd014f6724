// The WAV file of a recording.
#include "run/wav_writer.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/text_format.h"

namespace QOVA
{

namespace
{

const unsigned int kTagPcm = 1;
const unsigned int kTagExtensible = 0xFFFE;
const unsigned int kSubFormatPcm = 1;
const unsigned int kSubFormatFloat = 3;
const unsigned long kRiffSizeOffset = 4;
const unsigned long long kRiffLimit = 0xFFFFFFFFull;
const unsigned long long kMaxFrameBytes = 0xFFFF; // the 16-bit block alignment
// The rest of the sub-format GUID after its first two bytes, the same for PCM and float.
const unsigned char kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                          0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// Speaker bits for 1 to 8 channels in the usual layouts (mono is the centre).
const unsigned int kMasks[9] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};
const int kSpeakerPositions = 18;

void put16(std::vector<unsigned char> &b, unsigned int value)
{
    b.push_back(static_cast<unsigned char>(value));
    b.push_back(static_cast<unsigned char>(value >> 8));
}

void put32(std::vector<unsigned char> &b, unsigned long long value)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

void putId(std::vector<unsigned char> &b, const char *id)
{
    b.insert(b.end(), id, id + 4);
}

// Written past stdio, at the offset, so a failed flush of buffered samples cannot
// stand in the way.
bool writeAt(int fd, unsigned long offset, unsigned long long value)
{
    unsigned char bytes[4];
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    return pwrite(fd, bytes, 4, static_cast<off_t>(offset)) == 4;
}

} // namespace

unsigned int wavChannelMask(int channels)
{
    if (channels <= 8)
        return channels > 0 ? kMasks[channels] : 0;
    return channels <= kSpeakerPositions ? (1u << channels) - 1 : 0;
}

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
    mPath = path;
    mFrameBytes = static_cast<unsigned int>(layout.unitBytes);
    mDataBytes = 0;
    mDeliveredBytes = 0;
    mErrno = 0;
    mError.clear();

    const unsigned int bits = static_cast<unsigned int>(layout.bytesPerSample) * 8;
    const bool extensible = layout.channels > 2 || bits > 16;
    std::vector<unsigned char> header;
    putId(header, "RIFF");
    put32(header, 0); // sizes: below, once the kind of file is known
    putId(header, "WAVE");
    putId(header, "fmt ");
    put32(header, extensible ? 40 : 16);
    put16(header, extensible ? kTagExtensible : kTagPcm);
    put16(header, static_cast<unsigned int>(layout.channels));
    put32(header, rate);
    put32(header, static_cast<unsigned long long>(rate) * mFrameBytes);
    put16(header, mFrameBytes);
    put16(header, bits);
    if (extensible)
    {
        put16(header, 22);   // the extension's bytes
        put16(header, bits); // valid bits: all
        put32(header, wavChannelMask(layout.channels));
        put16(header, layout.floatSamples ? kSubFormatFloat : kSubFormatPcm);
        header.insert(header.end(), kSubFormatTail, kSubFormatTail + sizeof(kSubFormatTail));
    }
    mFactOffset = 0;
    if (layout.floatSamples)
    {
        putId(header, "fact");
        put32(header, 4);
        mFactOffset = static_cast<unsigned int>(header.size());
        put32(header, 0);
    }
    putId(header, "data");
    put32(header, 0);
    mHeaderBytes = static_cast<unsigned int>(header.size());
    // Room for the header, the data and a pad byte, in whole frames.
    mMaxDataBytes = (kRiffLimit - mHeaderBytes - 1) / mFrameBytes * mFrameBytes;

    mFile = path == "-" ? stdout : fopen(path.c_str(), "wb");
    if (!mFile)
    {
        *message = writeError(path, errno);
        return false;
    }
    struct stat status;
    mStream = fstat(fileno(mFile), &status) != 0 || !S_ISREG(status.st_mode);
    // A stream's header is final from the start: the largest sizes there are.
    const unsigned long long stated = mStream ? mMaxDataBytes : 0;
    const unsigned long long riff = mHeaderBytes - 8 + stated;
    for (int i = 0; i < 4; ++i)
    {
        header[kRiffSizeOffset + i] = static_cast<unsigned char>(riff >> (8 * i));
        header[mHeaderBytes - 4 + i] = static_cast<unsigned char>(stated >> (8 * i));
        if (mFactOffset)
            header[mFactOffset + i] = static_cast<unsigned char>((stated / mFrameBytes) >> (8 * i));
    }
    if (fwrite(header.data(), 1, header.size(), mFile) != header.size())
    {
        *message = writeError(path, errno);
        mErrno = errno;
        close();
        return false;
    }
    return true;
}

bool WavWriter::append(const unsigned char *data, unsigned int bytes)
{
    if (!mFile || mErrno || mDataBytes + bytes > mMaxDataBytes)
        return false;
    const size_t written = fwrite(data, 1, bytes, mFile);
    mDataBytes += written;
    // A stream's bytes are pushed out with each pass, so that after a failure the
    // count of what reached it is known rather than what sat in stdio's buffer.
    if (written != bytes || (mStream && fflush(mFile) != 0))
    {
        mErrno = errno ? errno : EIO;
        return false;
    }
    if (mStream)
        mDeliveredBytes = mDataBytes;
    return true;
}

bool WavWriter::writeSizes(unsigned long long dataBytes)
{
    const int fd = fileno(mFile);
    const unsigned long long padded = dataBytes + (dataBytes & 1);
    bool ok = writeAt(fd, kRiffSizeOffset, mHeaderBytes - 8 + padded);
    if (mFactOffset)
        ok = ok && writeAt(fd, mFactOffset, dataBytes / mFrameBytes);
    return ok && writeAt(fd, mHeaderBytes - 4, dataBytes);
}

bool WavWriter::close()
{
    if (!mFile)
        return true;
    if (!mErrno && !mStream && (mDataBytes & 1))
    {
        const unsigned char pad = 0;
        if (fwrite(&pad, 1, 1, mFile) != 1)
            mErrno = errno ? errno : EIO;
    }
    if (fflush(mFile) != 0 && !mErrno)
        mErrno = errno ? errno : EIO;

    // After a failure, what reached the file in whole frames: the stdio buffer may
    // have been lost with the failed write. The header's bytes exist already, so it
    // can be rewritten on a full disk too.
    unsigned long long kept = mDataBytes;
    if (mErrno && mStream)
        kept = mDeliveredBytes / mFrameBytes * mFrameBytes;
    else if (mErrno)
    {
        struct stat status;
        const unsigned long long size =
            fstat(fileno(mFile), &status) == 0 ? static_cast<unsigned long long>(status.st_size) : 0;
        const unsigned long long onFile = size > mHeaderBytes ? size - mHeaderBytes : 0;
        kept = (onFile < mDataBytes ? onFile : mDataBytes) / mFrameBytes * mFrameBytes;
    }
    const bool headerOk = mStream || writeSizes(kept);
    if (!headerOk && !mErrno)
        mErrno = errno ? errno : EIO;
    if (mFile != stdout && fclose(mFile) != 0 && !mErrno)
        mErrno = errno ? errno : EIO;
    mFile = nullptr;
    mDataBytes = kept;
    if (mErrno)
    {
        const std::string frames = std::to_string(kept / mFrameBytes) + " frames";
        mError = writeError(mPath, mErrno) +
                 (mStream ? "" : headerOk ? "; its header says the " + frames + " it holds"
                                          : "; its header could not be rewritten");
    }
    return mErrno == 0;
}

} // namespace QOVA
