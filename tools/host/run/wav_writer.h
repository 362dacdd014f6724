// Writes what the mixer records into a WAV file: RIFF, a "fmt " chunk and one "data"
// chunk, the sizes written in when the file is closed.
//
// The header is built by wavHeader() alone, from the recording's shape and its data
// length; WavWriter opens the file, writes the header, appends the samples and, at
// close, writes the header again with the real sizes. Which header (see
// WavHeaderKind): auto gives 8- and 16-bit integer PCM of one or two channels the
// plain one (format tag 1, a 16-byte "fmt " chunk), and more channels or more bits
// per sample the extensible one (tag 0xFFFE, a 40-byte "fmt " chunk with the valid
// bits, a channel mask and the PCM or IEEE-float sub-format); plain gives float tag 3
// (an 18-byte "fmt " chunk). Float samples (bits32b) add a "fact" chunk with the frame
// count. The samples are the ring's bytes unchanged (see sample_format.h). A RIFF
// file cannot exceed 4 GiB: once the data would pass that, append refuses.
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

#include "common/host_settings.h"
#include "common/sample_format.h"
#include "run/mixer.h"

namespace QOVA
{

// The speaker positions of `channels` channels in the usual order (front left and
// right, centre, low frequency, back left and right, side left and right); 0 past
// the 18 positions there are.
unsigned int wavChannelMask(int channels);

// What a WAV header describes: a PCM layout (see sampleLayout), its rate and the
// header asked for.
struct WavShape
{
    SampleLayout layout;
    unsigned int rate = 0;
    WavHeaderKind header = WAV_HEADER_AUTO;
};

// True when `shape` gets the extensible header: asked for, or by auto for more than
// two channels or more than 16 bits a sample.
bool wavIsExtensible(const WavShape &shape);

// The header of a recording of `shape` whose data chunk holds `dataBytes`: RIFF (its
// size counting the pad byte an odd length takes), "fmt ", "fact" for float, and the
// head of the "data" chunk, ready to be followed by the samples. The shape must be
// PCM with a frame of at most 65,535 bytes and, for a plain header, of at most
// kPlainWavMaxChannels channels; `dataBytes` at most what a RIFF file holds after the
// header. Depends on nothing else.
std::vector<unsigned char> wavHeader(const WavShape &shape, unsigned long long dataBytes);

class WavWriter : public FrameSink
{
  public:
    WavWriter() {}
    WavWriter(const WavWriter &) = delete;
    WavWriter &operator=(const WavWriter &) = delete;
    ~WavWriter() override { close(); }

    // Creates (or truncates) the file, "-" being standard output, and writes the
    // header of `shape`. False with the reason in *message when the layout is not PCM,
    // its frame passes the 65,535 bytes a WAV header can state, a plain header cannot
    // hold its channels, or the file cannot be written.
    bool open(const std::string &path, const WavShape &shape, std::string *message);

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
    // Sets the writer up for a recording of `shape` into `path`.
    void prepare(const std::string &path, const WavShape &shape);
    // The header again, with `dataBytes`, over the one at the file's start.
    bool writeSizes(unsigned long long dataBytes);

    FILE *mFile = nullptr;
    std::string mPath;
    WavShape mShape;
    bool mStream = false;
    int mErrno = 0;
    std::string mError;
    unsigned int mFrameBytes = 0;
    unsigned long long mDataBytes = 0;
    unsigned long long mDeliveredBytes = 0; // a stream's bytes its last flush delivered
    unsigned long long mMaxDataBytes = 0;
};

} // namespace QOVA

#endif
