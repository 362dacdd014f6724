// --info's ring measurement.
#include "host_info.h"

#include "result_name.h"
#include "sample_layout.h"

namespace QOVA
{

// Finds what ring each format costs by letting the plug-in allocate it: measureFormatRings runs
// init with driverSettings for one format, reads how far the pool grew, and closes before the
// next. ringBytes instead computes a size from the host's own sample layout, for the format the
// settings name.
DriverSettings driverSettings(const HostSettings &settings, QOVA_SOUND_FORMAT format)
{
    DriverSettings driver;
    driver.driver = settings.driver;
    driver.format = format;
    driver.channels = settings.channels;
    driver.bufferFrames = settings.bufferFrames;
    driver.buffers = settings.buffers;
    return driver;
}

unsigned long long ringBytes(const HostSettings &settings)
{
    const SampleLayout layout = sampleLayout(settings.format, settings.channels);
    return ringUnits(layout, settings.ringFrames()) * layout.unitBytes;
}

std::vector<FormatRing> measureFormatRings(PluginInstance *instance, const MemPool &pool,
                                           const HostSettings &settings)
{
    std::vector<FormatRing> rings;
    for (int f = 0; f <= QOVA_SOUND_FORMAT_MAX; ++f)
    {
        const QOVA_SOUND_FORMAT format = static_cast<QOVA_SOUND_FORMAT>(f);
        FormatRing ring;
        ring.format = formatName(format);
        // Read anew for each format, so bytes still held from an earlier round are not counted
        // again.
        const int before = pool.mBytesCurrent;
        const QOVA_RESULT result = instance->init(driverSettings(settings, format));
        ring.accepted = result == QOVA_OK;
        ring.ringBytes = static_cast<unsigned long long>(pool.mBytesCurrent - before);
        if (!ring.accepted)
            ring.refusal = resultName(result);
        // Runs after a refused init too.
        instance->close();
        rings.push_back(ring);
    }
    return rings;
}

} // namespace QOVA
