// Writes what the mixer records into a WAV file: RIFF, a "fmt " chunk and one "data"
// chunk, the sizes written in when the file is closed.
//
// The integer PCM formats get format tag 1 with 8, 16, 24 or 32 bits per sample;
// bits32b gets tag 3 (IEEE float) with an 18-byte "fmt " chunk and a "fact" chunk.
// The samples are the ring's bytes unchanged (see sample_layout.h). A RIFF file
// cannot exceed 4 GiB: once the data would pass that, append refuses.
#ifndef QOVA_HOST_WAV_WRITER_H
#define QOVA_HOST_WAV_WRITER_H

#include <stdio.h>

#include <string>

#include "mixer.h"
#include "sample_layout.h"

namespace QOVA
{

class WavWriter : public FrameSink
{
  public:
    WavWriter() {}
    WavWriter(const WavWriter &) = delete;
    WavWriter &operator=(const WavWriter &) = delete;
    ~WavWriter() override { close(); }

    // Creates (or truncates) the file and writes the header for a PCM layout.
    // False with the reason in *message when the layout is not PCM, its frame passes
    // the 65,535 bytes a WAV header can state, or the file cannot be written.
    bool open(const std::string &path, const SampleLayout &layout, unsigned int rate, std::string *message);

    // Appends sample bytes. False, with nothing written, when the file would pass
    // the RIFF limit or after a failed write.
    bool append(const unsigned char *data, unsigned int bytes) override;

    // Pads the data to an even length, writes the sizes into the header and closes
    // the file. False when any write failed. Does nothing when no file is open.
    bool close();

    unsigned long long dataBytes() const { return mDataBytes; }

    // True once a write of the system failed (as opposed to the file being full).
    bool failed() const { return mFailed; }

  private:
    bool writeSizes();

    FILE *mFile = nullptr;
    bool mFailed = false;
    bool mFloat = false;
    unsigned int mFrameBytes = 0;
    unsigned long long mDataBytes = 0;
    unsigned long long mMaxDataBytes = 0;
};

} // namespace QOVA

#endif
