// The test signal.
#include "run/test_signal.h"

#include <string.h>

#include <cmath>
#include <numeric>

namespace QOVA
{

namespace
{

// Produces a 440 Hz sine, or one fixed byte for formats without PCM samples, as bytes in the
// stream's sample layout. The constructor encodes one sample per distinct phase into a table if
// there are few enough; write() finds the phase of its first frame and steps on from there, while
// encode() copies from the table or computes the sample. Nothing changes after construction, so
// writes may come in any order.
const unsigned int kToneHz = 440;
const double kAmplitude = 0.5;
const double kTwoPi = 6.283185307179586;

void putLittleEndian(unsigned char *dest, long value, int bytes)
{
    // Conversion to unsigned wraps modulo a power of two, so negative values come out in two's
    // complement: -2 in 2 bytes gives FE FF.
    const unsigned long bits = static_cast<unsigned long>(value);
    for (int i = 0; i < bytes; ++i)
        dest[i] = static_cast<unsigned char>(bits >> (8 * i));
}

void putSample(unsigned char *dest, double v, int bytesPerSample, bool floatSamples)
{
    if (floatSamples)
    {
        const float f = static_cast<float>(v);
        memcpy(dest, &f, sizeof(f));
        return;
    }
    switch (bytesPerSample)
    {
    case 1:
        // 8-bit samples are unsigned around 128: a value of 0 gives 128, and -0.5 rounds -63.5 to
        // -64 and gives 64.
        dest[0] = static_cast<unsigned char>(128 + std::lrint(v * 127.0));
        break;
    case 2:
        putLittleEndian(dest, std::lrint(v * 32767.0), 2);
        break;
    case 3:
        putLittleEndian(dest, std::lrint(v * 8388607.0), 3);
        break;
    default:
        putLittleEndian(dest, std::lrint(v * 2147483647.0), 4);
        break;
    }
}

} // namespace

// Later initialisers use earlier members, so the declaration order in the class matters. At 44,100
// Hz the gcd is 20, which gives 2,205 phases and a step of 22.
TestSignal::TestSignal(const SampleLayout &layout, unsigned int rate)
    : mLayout(layout), mRate(rate), mPhaseUnit(std::gcd(kToneHz, rate)), mPhases(rate / mPhaseUnit),
      mPhaseStep(kToneHz / mPhaseUnit % mPhases)
{
    if (mLayout.bytesPerSample == 0 || mPhases > kMaxTablePhases)
        return;
    const unsigned int bytes = static_cast<unsigned int>(mLayout.bytesPerSample);
    mTable.resize(static_cast<size_t>(mPhases) * bytes);
    for (unsigned int p = 0; p < mPhases; ++p)
        putSample(&mTable[static_cast<size_t>(p) * bytes], valueAtPhase(p * mPhaseUnit), mLayout.bytesPerSample,
                  mLayout.floatSamples);
}

double TestSignal::valueAtPhase(unsigned int phase) const
{
    return kAmplitude * std::sin(kTwoPi * static_cast<double>(phase) / mRate);
}

double TestSignal::value(unsigned long long frame) const
{
    // Whole cycles are dropped exactly, so the tone keeps its precision however long
    // the stream runs.
    return valueAtPhase(static_cast<unsigned int>(kToneHz * (frame % mRate) % mRate));
}

void TestSignal::encode(unsigned int phaseIndex, unsigned char *dest) const
{
    const size_t bytes = static_cast<size_t>(mLayout.bytesPerSample);
    if (!mTable.empty())
        memcpy(dest, &mTable[phaseIndex * bytes], bytes);
    else
        putSample(dest, valueAtPhase(phaseIndex * mPhaseUnit), mLayout.bytesPerSample, mLayout.floatSamples);
}

void TestSignal::write(unsigned long long first, unsigned int units, unsigned char *dest) const
{
    if (mLayout.bytesPerSample == 0)
    {
        memset(dest, kPatternByte, static_cast<size_t>(units * mLayout.unitBytes));
        return;
    }
    const size_t bytes = static_cast<size_t>(mLayout.bytesPerSample);
    // The division is exact, since 440 and the rate are both multiples of mPhaseUnit: at 44,100 Hz
    // frame 3 has phase 1320, index 66.
    unsigned int phaseIndex = static_cast<unsigned int>(kToneHz * (first % mRate) % mRate) / mPhaseUnit;
    for (unsigned int u = 0; u < units; ++u)
    {
        // The first channel's sample is encoded, the others copy it.
        encode(phaseIndex, dest);
        for (int c = 1; c < mLayout.channels; ++c)
            memcpy(dest + c * bytes, dest, bytes);
        dest += mLayout.unitBytes;
        phaseIndex += mPhaseStep;
        // The step is already below mPhases, so one subtraction is enough to wrap.
        if (phaseIndex >= mPhases)
            phaseIndex -= mPhases;
    }
}

} // namespace QOVA
