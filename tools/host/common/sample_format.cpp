// Ring layouts by format.
#include "common/sample_format.h"

#include <strings.h>

#include "qova_format_table.h"

namespace QOVA
{

namespace
{

// What the host's names say of each format, in the format table's order. The ALSA
// names are those of the same bytes: 8-bit unsigned, packed 3-byte 24-bit, IEEE
// float, all little-endian (see isPcmFormat).
struct FormatWords
{
    const char *alsaName; // null: ALSA has no format of this layout
    const char *samples;
};

// Indexed directly by the format's value, so the rows must stay in that order. A row left out at
// the end would still compile and give null for both texts.
const FormatWords kFormatWords[QOVA_SOUND_FORMAT_MAX + 1] = {
    {nullptr, "no sample data"},
    {"U8", "8-bit unsigned PCM"},
    {"S16_LE", "16-bit signed PCM"},
    {"S24_3LE", "24-bit signed PCM in 3 bytes"},
    {"S32_LE", "32-bit signed PCM"},
    {"FLOAT_LE", "32-bit IEEE float PCM"},
    {nullptr, "ADPCM codec frames, written as a fixed pattern"},
    {nullptr, "ADPCM codec frames, written as a fixed pattern"},
    {nullptr, "ADPCM codec frames, written as a fixed pattern"},
    {nullptr, "one byte a frame whatever the channels, a fixed pattern"},
    {nullptr, "one byte a frame whatever the channels, a fixed pattern"},
};

} // namespace

bool isPcmFormat(QOVA_SOUND_FORMAT format)
{
    // A format the table does not hold has no row and counts as not PCM, just like one whose
    // samples have no byte size.
    const FormatLayout *row = formatLayout(format);
    return row && row->bytesPerSample != 0;
}

SampleLayout sampleLayout(QOVA_SOUND_FORMAT format, int channels)
{
    SampleLayout layout;
    layout.channels = channels;
    // The row is used without a null check, so callers must pass a format the table holds.
    const FormatLayout &row = *formatLayout(format);
    layout.unitFrames = row.unitFrames;
    // Widened before multiplying, so the product is computed in 64 bits. A row of 2 bytes per
    // channel gives 4 for stereo; a row not counted per channel keeps its size at any channel
    // count.
    layout.unitBytes = static_cast<unsigned long long>(row.unitBytes) *
                       (row.perChannel ? static_cast<unsigned long long>(channels) : 1ull);
    layout.bytesPerSample = static_cast<int>(row.bytesPerSample);
    layout.floatSamples = row.floatSamples;
    return layout;
}

const char *formatName(QOVA_SOUND_FORMAT format)
{
    const FormatLayout *row = formatLayout(format);
    return row ? row->name : nullptr;
}

const char *alsaFormatName(QOVA_SOUND_FORMAT format)
{
    // The table lookup doubles as the range check that must come before indexing kFormatWords.
    return formatLayout(format) ? kFormatWords[format].alsaName : nullptr;
}

const char *formatSamples(QOVA_SOUND_FORMAT format)
{
    return formatLayout(format) ? kFormatWords[format].samples : nullptr;
}

bool formatNamed(const char *text, QOVA_SOUND_FORMAT *format)
{
    // Tries the formats in ascending order and takes the first match; *format is left untouched
    // when nothing matches.
    for (int f = 0; f <= QOVA_SOUND_FORMAT_MAX; ++f)
    {
        const QOVA_SOUND_FORMAT candidate = static_cast<QOVA_SOUND_FORMAT>(f);
        // Null for formats ALSA does not have, and strcasecmp must not be given null, hence the
        // test before the second comparison.
        const char *alsa = alsaFormatName(candidate);
        if (strcasecmp(text, formatName(candidate)) == 0 || (alsa && strcasecmp(text, alsa) == 0))
        {
            *format = candidate;
            return true;
        }
    }
    return false;
}

unsigned long long ringUnits(const SampleLayout &layout, unsigned long long frames)
{
    // Rounds up: with 14-frame units, 100 frames give 113 / 14 = 8 units, and 112 frames give 125
    // / 14 = 8 as well, since they fill the units exactly.
    return (frames + layout.unitFrames - 1) / layout.unitFrames;
}

unsigned long long formatRingBytes(QOVA_SOUND_FORMAT format, int channels, unsigned long long frames)
{
    const SampleLayout layout = sampleLayout(format, channels);
    return ringUnits(layout, frames) * layout.unitBytes;
}

} // namespace QOVA
