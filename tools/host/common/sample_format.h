// How qova-host lays sample frames into the plug-in's ring buffer for each format,
// from the format table the plug-in sizes its ring by, and the formats' names.
//
// The ring is handled in units: a unit is one sample frame for the PCM and byte
// formats and one codec frame (14, 64 or 28 sample frames, every channel) for the
// ADPCM formats. Units never straddle the end of the ring, because the plug-in sizes
// its buffer in whole units.
#ifndef QOVA_HOST_SAMPLE_FORMAT_H
#define QOVA_HOST_SAMPLE_FORMAT_H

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

// The ALSA name of the format whose samples are laid out byte for byte as the host
// lays out this one (U8, S16_LE, S24_3LE, S32_LE, FLOAT_LE), or null where ALSA has
// none: the empty, ADPCM and byte formats. Not S24_LE, which pads 24 bits to 4 bytes.
const char *alsaFormatName(QOVA_SOUND_FORMAT format);

// What a format's samples are, in a few words ("16-bit signed PCM"); null outside 0
// to 10.
const char *formatSamples(QOVA_SOUND_FORMAT format);

// The format named `text`, by its command-line or its ALSA name, either without
// regard to case (as aplay reads its names). False when none is.
bool formatNamed(const char *text, QOVA_SOUND_FORMAT *format);

// Units in a ring of `frames` sample frames, a partial last unit counted whole.
unsigned long long ringUnits(const SampleLayout &layout, unsigned long long frames);

// The bytes of a ring of `frames` sample frames in a format (0 to 10) at a channel
// count above 0: whole units, as the interface sizes the ring init takes.
unsigned long long formatRingBytes(QOVA_SOUND_FORMAT format, int channels, unsigned long long frames);

} // namespace QOVA

#endif
