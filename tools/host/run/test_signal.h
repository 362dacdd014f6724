// The test signal qova-host writes into the ring: what the mixer writes ahead of
// the play position, and what a clean recording holds.
#ifndef QOVA_HOST_TEST_SIGNAL_H
#define QOVA_HOST_TEST_SIGNAL_H

#include <vector>

#include "common/sample_format.h"

namespace QOVA
{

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
