// Ring layouts by format.
#include "common/sample_format.h"

#include "qova_format_table.h"

namespace QOVA
{

bool isPcmFormat(QOVA_SOUND_FORMAT format)
{
    const FormatLayout *row = formatLayout(format);
    return row && row->bytesPerSample != 0;
}

SampleLayout sampleLayout(QOVA_SOUND_FORMAT format, int channels)
{
    SampleLayout layout;
    layout.channels = channels;
    const FormatLayout &row = *formatLayout(format);
    layout.unitFrames = row.unitFrames;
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

unsigned long long ringUnits(const SampleLayout &layout, unsigned long long frames)
{
    return (frames + layout.unitFrames - 1) / layout.unitFrames;
}

unsigned long long formatRingBytes(QOVA_SOUND_FORMAT format, int channels, unsigned long long frames)
{
    const SampleLayout layout = sampleLayout(format, channels);
    return ringUnits(layout, frames) * layout.unitBytes;
}

} // namespace QOVA
