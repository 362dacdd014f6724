// Ring layouts and the test signal.
#include "sample_layout.h"

#include <string.h>

#include <cmath>

namespace QOVA
{

namespace
{

// Describes how each sound format packs frames into units and fills a ring with a test signal.
// sampleLayout gives the sizes that ringUnits and TestSignal then work from. For PCM formats one
// unit is one frame, so write computes the tone once per frame and encodes it for each channel. A
// layout with bytesPerSample 0 gets a constant byte instead.
const unsigned long long kToneHz = 440;
const double kAmplitude = 0.5;
const double kTwoPi = 6.283185307179586;

void putLittleEndian(unsigned char *dest, long value, int bytes)
{
    const unsigned long bits = static_cast<unsigned long>(value);
    for (int i = 0; i < bytes; ++i)
        dest[i] = static_cast<unsigned char>(bits >> (8 * i));
}

// Values must stay within -1 to 1. lrint rounds to nearest, halves to even by default: 0.5 in 16
// bits is 16383.5, stored as 16384, bytes 00 40.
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

bool isPcmFormat(QOVA_SOUND_FORMAT format)
{
    // Relies on the PCM formats being consecutive in the enumeration.
    return format >= QOVA_SOUND_FORMAT_BITS8 && format <= QOVA_SOUND_FORMAT_BITS32B;
}

SampleLayout sampleLayout(QOVA_SOUND_FORMAT format, int channels)
{
    SampleLayout layout;
    layout.channels = channels;
    const unsigned int perChannel = static_cast<unsigned int>(channels);
    switch (format)
    {
    case QOVA_SOUND_FORMAT_BITS8:
    case QOVA_SOUND_FORMAT_BITS16:
    case QOVA_SOUND_FORMAT_BITS24:
    case QOVA_SOUND_FORMAT_BITS32:
        // The enumerator's own value serves as the byte count, so these four must keep the values
        // 1 to 4.
        layout.bytesPerSample = static_cast<int>(format);
        layout.unitBytes = static_cast<unsigned int>(layout.bytesPerSample) * perChannel;
        break;
    case QOVA_SOUND_FORMAT_BITS32B:
        layout.bytesPerSample = 4;
        layout.floatSamples = true;
        layout.unitBytes = 4 * perChannel;
        break;
    case QOVA_SOUND_FORMAT_ADPCM14:
        layout.unitFrames = 14;
        layout.unitBytes = 8 * perChannel;
        break;
    case QOVA_SOUND_FORMAT_ADPCM64:
        layout.unitFrames = 64;
        layout.unitBytes = 36 * perChannel;
        break;
    case QOVA_SOUND_FORMAT_ADPCM28:
        layout.unitFrames = 28;
        layout.unitBytes = 16 * perChannel;
        break;
    case QOVA_SOUND_FORMAT_BYTES9:
    case QOVA_SOUND_FORMAT_BYTES10:
        layout.unitBytes = 1; // one byte per frame, whatever the channel count
        break;
    default: // the empty format holds no sample data
        break;
    }
    return layout;
}

unsigned long long ringUnits(const SampleLayout &layout, unsigned long long frames)
{
    // Rounds up: 1000 frames in units of 14 give 1013 / 14 = 72 units, room for 1008 frames.
    return (frames + layout.unitFrames - 1) / layout.unitFrames;
}

TestSignal::TestSignal(const SampleLayout &layout, unsigned int rate) : mLayout(layout), mRate(rate) {}

// The rate must not be 0. In `rate` frames the tone makes exactly 440 cycles, so reducing the
// frame number first changes nothing and keeps the product small.
double TestSignal::value(unsigned long long frame) const
{
    // The phase in whole cycles is dropped exactly, so the tone keeps its precision
    // however long the stream runs.
    const unsigned long long phase = kToneHz * (frame % mRate) % mRate;
    return kAmplitude * std::sin(kTwoPi * static_cast<double>(phase) / mRate);
}

void TestSignal::write(unsigned long long first, unsigned int units, unsigned char *dest) const
{
    if (mLayout.bytesPerSample == 0)
    {
        // The empty format has unitBytes 0, so nothing is written for it.
        memset(dest, kPatternByte, static_cast<size_t>(units) * mLayout.unitBytes);
        return;
    }
    const int bytes = mLayout.bytesPerSample;
    for (unsigned int u = 0; u < units; ++u)
    {
        const double v = value(first + u);
        for (int c = 0; c < mLayout.channels; ++c)
        {
            putSample(dest, v, bytes, mLayout.floatSamples);
            dest += bytes;
        }
    }
}

} // namespace QOVA
