// How qova-host lays sample frames into the plug-in's ring buffer for each format,
// and the test signal it writes there.
//
// The ring is handled in units: a unit is one sample frame for the PCM and byte
// formats and one codec frame (14, 64 or 28 sample frames, every channel) for the
// ADPCM formats. Units never straddle the end of the ring, because the plug-in sizes
// its buffer in whole units.
#ifndef QOVA_HOST_SAMPLE_LAYOUT_H
#define QOVA_HOST_SAMPLE_LAYOUT_H

#include <vector>

#include "qova_output.h"

namespace QOVA
{

// PCM samples are laid out as a WAV file holds them: little-endian, 8-bit unsigned
// (silence at 128), 16-, 24- and 32-bit signed; bits32b is IEEE 754 single precision.
bool isPcmFormat(QOVA_SOUND_FORMAT format);

struct SampleLayout
{
    unsigned int unitFrames = 1;      // sample frames in one unit
    unsigned long long unitBytes = 0; // bytes of one unit, every channel; 0 for the empty format
    int bytesPerSample = 0;           // PCM formats: 1 to 4; 0 otherwise
    bool floatSamples = false;        // bits32b
    int channels = 0;
};

// The layout of a format (0 to 10) with a channel count above 0, from the format
// table the plug-in sizes its ring by.
SampleLayout sampleLayout(QOVA_SOUND_FORMAT format, int channels);

// The command-line name of a format ("bits16"), or null outside 0 to 10.
const char *formatName(QOVA_SOUND_FORMAT format);

// Units in a ring of `frames` sample frames, a partial last unit counted whole.
unsigned long long ringUnits(const SampleLayout &layout, unsigned long long frames);

// A 440 Hz sine at half of full scale for the PCM formats, the same on every channel,
// and the byte kPatternByte everywhere for the other formats. Its value at a frame
// depends on that frame's number alone, so a recording of a correct ring is the
// same sine without a break.
//
// The tone's phase at frame f is (440 f mod rate) / rate of a cycle, so it takes at
// most rate / gcd(440, rate) values (600 at 48 kHz); up to kMaxTablePhases of them
// are encoded once, and writing is a table walk.
class TestSignal
{
  public:
    enum
    {
        kPatternByte = 0xA5,
        kMaxTablePhases = 1 << 16
    };

    TestSignal(const SampleLayout &layout, unsigned int rate);

    // The tone at stream frame `frame`, between -0.5 and 0.5.
    double value(unsigned long long frame) const;

    // Writes `units` units, the first being unit `first` of the stream, to `dest`.
    void write(unsigned long long first, unsigned int units, unsigned char *dest) const;

  private:
    // The tone at (440 f mod rate) = phase.
    double valueAtPhase(unsigned int phase) const;
    void encode(unsigned int phaseIndex, unsigned char *dest) const;

    SampleLayout mLayout;
    unsigned int mRate;
    unsigned int mPhaseUnit;  // gcd(440, rate): every phase is a multiple of it
    unsigned int mPhases;     // distinct phases
    unsigned int mPhaseStep;  // phase index advance per frame
    std::vector<unsigned char> mTable; // one encoded sample per phase index; empty: none
};

} // namespace QOVA

#endif
