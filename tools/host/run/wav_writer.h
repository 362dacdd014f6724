// Writes what the mixer records into a WAV file: RIFF, a "fmt " chunk and one "data"
// chunk, the sizes written in when the file is closed.
//
// 8- and 16-bit integer PCM of one or two channels gets the plain header (format
// tag 1, a 16-byte "fmt " chunk). More channels or more bits per sample get the
// extensible header (tag 0xFFFE, a 40-byte "fmt " chunk with the valid bits, a
// channel mask and the PCM or IEEE-float sub-format); float samples (bits32b) add a
// "fact" chunk with the frame count. The samples are the ring's bytes unchanged (see
// sample_format.h). A RIFF file cannot exceed 4 GiB: once the data would pass that,
// append refuses.
//
// A file that cannot seek back (standard output, a pipe, a FIFO) is a stream: its
// header states the largest sizes a RIFF file allows, as stream readers expect, and
// is never rewritten. After a failed write, close still rewrites the header of a
// seekable file with the whole frames the file holds, so what was recorded stays
// readable, and says so.
#ifndef QOVA_HOST_WAV_WRITER_H
#define QOVA_HOST_WAV_WRITER_H

#include <stdio.h>

#include <string>
#include <vector>

#include "common/sample_format.h"
#include "run/mixer.h"

namespace QOVA
{

// The speaker positions of `channels` channels in the usual order (front left and
// right, centre, low frequency, back left and right, side left and right); 0 past
// the 18 positions there are.
unsigned int wavChannelMask(int channels);

class WavWriter : public FrameSink
{
  public:
    WavWriter() {}
    WavWriter(const WavWriter &) = delete;
    WavWriter &operator=(const WavWriter &) = delete;
    ~WavWriter() override { close(); }

    // Creates (or truncates) the file, "-" being standard output, and writes the
    // header for a PCM layout. False with the reason in *message when the layout is
    // not PCM, its frame passes the 65,535 bytes a WAV header can state, or the file
    // cannot be written.
    bool open(const std::string &path, const SampleLayout &layout, unsigned int rate, std::string *message);

    // Appends sample bytes. False, with nothing written, when the file would pass
    // the RIFF limit or after a failed write.
    bool append(const unsigned char *data, unsigned int bytes) override;

    // Pads the data to an even length and writes the sizes into the header (not for a
    // stream), then closes the file (standard output is flushed, not closed). False
    // when any write failed; error() then says what failed and what the header says.
    // Does nothing when no file is open.
    bool close();

    // Sample bytes written; after close() following a failed write, the whole frames
    // that reached the file (what its header says) or the stream (what its last
    // successful flush delivered; a reader may have dropped some of them unread).
    unsigned long long dataBytes() const { return mDataBytes; }

    // True once a write of the system failed (as opposed to the file being full).
    bool failed() const { return mErrno != 0; }

    // A stream: the header was not rewritten with the real sizes.
    bool stream() const { return mStream; }

    // What went wrong, after a close that returned false.
    const std::string &error() const { return mError; }

  private:
    bool writeSizes(unsigned long long dataBytes);

    FILE *mFile = nullptr;
    std::string mPath;
    bool mStream = false;
    int mErrno = 0;
    std::string mError;
    unsigned int mFrameBytes = 0;
    unsigned int mFactOffset = 0; // 0: no "fact" chunk
    unsigned int mHeaderBytes = 0;
    unsigned long long mDataBytes = 0;
    unsigned long long mDeliveredBytes = 0; // a stream's bytes its last flush delivered
    unsigned long long mMaxDataBytes = 0;
};

} // namespace QOVA

#endif
