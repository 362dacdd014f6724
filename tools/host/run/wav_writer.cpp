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
const unsigned int kTagFloat = 3;
const unsigned int kTagExtensible = 0xFFFE;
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

// A byte at a time: GCC 12 at -O3 takes the range insert of a 4-byte literal for an
// overflow (-Wstringop-overflow), which -Werror makes a failed release build.
void putId(std::vector<unsigned char> &b, const char *id)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<unsigned char>(id[i]));
}

// The "fmt " chunk, whole.
void putFormat(std::vector<unsigned char> &b, const WavShape &shape)
{
    const SampleLayout &layout = shape.layout;
    const unsigned int frameBytes = static_cast<unsigned int>(layout.unitBytes);
    const unsigned int bits = static_cast<unsigned int>(layout.bytesPerSample) * 8;
    const bool extensible = wavIsExtensible(shape);
    // A plain float header is the 18-byte form, its extension empty.
    const unsigned int tag = extensible ? kTagExtensible : layout.floatSamples ? kTagFloat : kTagPcm;
    putId(b, "fmt ");
    put32(b, extensible ? 40 : tag == kTagFloat ? 18 : 16);
    put16(b, tag);
    put16(b, static_cast<unsigned int>(layout.channels));
    put32(b, shape.rate);
    put32(b, static_cast<unsigned long long>(shape.rate) * frameBytes);
    put16(b, frameBytes);
    put16(b, bits);
    if (tag == kTagFloat)
        put16(b, 0);
    if (!extensible)
        return;
    put16(b, 22);   // the extension's bytes
    put16(b, bits); // valid bits: all
    put32(b, wavChannelMask(layout.channels));
    put16(b, layout.floatSamples ? kTagFloat : kTagPcm);
    b.insert(b.end(), kSubFormatTail, kSubFormatTail + sizeof(kSubFormatTail));
}

// Why a recording of `shape` cannot be written, or empty.
std::string refusalOf(const WavShape &shape)
{
    const SampleLayout &layout = shape.layout;
    if (layout.bytesPerSample == 0)
        return "a WAV file records PCM samples only";
    if (layout.unitBytes > kMaxFrameBytes)
        return "a WAV frame holds at most " + std::to_string(kMaxFrameBytes) + " bytes, not " +
               std::to_string(layout.unitBytes);
    if (shape.header == WAV_HEADER_PLAIN && layout.channels > kPlainWavMaxChannels)
        return "a plain WAV header holds at most " + std::to_string(kPlainWavMaxChannels) + " channels, not " +
               std::to_string(layout.channels);
    return std::string();
}

// Written past stdio, at the file's start, so a failed flush of buffered samples
// cannot stand in the way.
bool writeAtStart(int fd, const std::vector<unsigned char> &bytes)
{
    return pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
}

} // namespace

unsigned int wavChannelMask(int channels)
{
    if (channels <= 8)
        return channels > 0 ? kMasks[channels] : 0;
    return channels <= kSpeakerPositions ? (1u << channels) - 1 : 0;
}

bool wavIsExtensible(const WavShape &shape)
{
    if (shape.header != WAV_HEADER_AUTO)
        return shape.header == WAV_HEADER_EXTENSIBLE;
    return shape.layout.channels > kPlainWavMaxChannels || shape.layout.bytesPerSample > 2;
}

std::vector<unsigned char> wavHeader(const WavShape &shape, unsigned long long dataBytes)
{
    std::vector<unsigned char> chunks;
    putFormat(chunks, shape);
    if (shape.layout.floatSamples)
    {
        putId(chunks, "fact");
        put32(chunks, 4);
        put32(chunks, dataBytes / shape.layout.unitBytes);
    }
    std::vector<unsigned char> header;
    putId(header, "RIFF");
    // "WAVE", the chunks, the data chunk's head, the data and its pad.
    put32(header, 4 + chunks.size() + 8 + dataBytes + (dataBytes & 1));
    putId(header, "WAVE");
    header.insert(header.end(), chunks.begin(), chunks.end());
    putId(header, "data");
    put32(header, dataBytes);
    return header;
}

void WavWriter::prepare(const std::string &path, const WavShape &shape)
{
    mPath = path;
    mShape = shape;
    mFrameBytes = static_cast<unsigned int>(shape.layout.unitBytes);
    mDataBytes = 0;
    mDeliveredBytes = 0;
    mErrno = 0;
    mError.clear();
    // Room for the header, the data and a pad byte, in whole frames.
    mMaxDataBytes = (kRiffLimit - wavHeader(shape, 0).size() - 1) / mFrameBytes * mFrameBytes;
}

bool WavWriter::open(const std::string &path, const WavShape &shape, std::string *message)
{
    close();
    const std::string refusal = refusalOf(shape);
    if (!refusal.empty())
    {
        *message = refusal;
        return false;
    }
    prepare(path, shape);
    mFile = path == "-" ? stdout : fopen(path.c_str(), "wb");
    if (!mFile)
    {
        *message = writeError(path, errno);
        return false;
    }
    struct stat status;
    mStream = fstat(fileno(mFile), &status) != 0 || !S_ISREG(status.st_mode);
    // A stream's header is final from the start: the largest sizes there are.
    const std::vector<unsigned char> header = wavHeader(mShape, mStream ? mMaxDataBytes : 0);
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
    return writeAtStart(fileno(mFile), wavHeader(mShape, dataBytes));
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
        const unsigned long long headerBytes = wavHeader(mShape, 0).size();
        const unsigned long long onFile = size > headerBytes ? size - headerBytes : 0;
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
