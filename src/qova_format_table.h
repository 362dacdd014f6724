// The sample formats as data: how a ring of sample frames is laid out in each one.
// The plug-in sizes its ring from this table and qova-host lays its samples out by
// it, so the two cannot disagree. Private: nothing of it is exported (the table has
// internal linkage in every file that includes it).
//
// A ring is a whole number of units: a unit is one sample frame for the PCM and byte
// formats and one codec frame for the ADPCM formats. A ring of n sample frames holds
// ceil(n / unitFrames) units of unitBytes bytes per channel (or in all, for the
// formats whose length ignores the channel count).
#ifndef QOVA_FORMAT_TABLE_H
#define QOVA_FORMAT_TABLE_H

#include "qova_output.h"

namespace QOVA
{

struct FormatLayout
{
    const char *name;            // the host's command-line name
    unsigned int unitFrames;     // sample frames in one unit
    unsigned int unitBytes;      // bytes of one unit: per channel, or in all (below)
    bool perChannel;             // the length is multiplied by the channel count
    unsigned int bytesPerSample; // PCM: the bytes of one sample; 0 for the others
    bool floatSamples;           // PCM held as IEEE 754 single precision
};

constexpr FormatLayout kFormatTable[QOVA_SOUND_FORMAT_MAX + 1] = {
    {"empty", 1, 0, false, 0, false},   // no sample data, no argument enters the length
    {"bits8", 1, 1, true, 1, false},    //
    {"bits16", 1, 2, true, 2, false},   //
    {"bits24", 1, 3, true, 3, false},   //
    {"bits32", 1, 4, true, 4, false},   //
    {"bits32b", 1, 4, true, 4, true},   // the 32-bit layout the host writes as float
    {"adpcm14", 14, 8, true, 0, false}, //
    {"adpcm64", 64, 36, true, 0, false},
    {"adpcm28", 28, 16, true, 0, false},
    {"bytes9", 1, 1, false, 0, false}, // one byte per frame, whatever the channels
    {"bytes10", 1, 1, false, 0, false},
};

// The table's row of a format, or null outside 0 to QOVA_SOUND_FORMAT_MAX.
constexpr const FormatLayout *formatLayout(int format)
{
    return format >= QOVA_SOUND_FORMAT_EMPTY && format <= QOVA_SOUND_FORMAT_MAX ? &kFormatTable[format] : nullptr;
}

} // namespace QOVA

#endif
