// What the settings call for: init's arguments, the ring's bytes, the run's length.
#include "common/host_settings.h"

#include <cmath>

#include "common/sample_format.h"

namespace QOVA
{

DriverSettings driverSettings(const HostSettings &settings, QOVA_SOUND_FORMAT format)
{
    return DriverSettings{settings.driver, format, settings.channels, settings.bufferFrames, settings.buffers};
}

unsigned long long ringBytes(const HostSettings &settings)
{
    return formatRingBytes(settings.format, settings.channels, settings.ringFrames());
}

unsigned long long runDurationNs(double seconds)
{
    if (!(seconds > 0))
        return 0;
    const double ns = std::round(seconds * 1e9);
    return ns < 1 ? 1 : static_cast<unsigned long long>(ns);
}

unsigned long long runLengthNs(const HostSettings &settings)
{
    if (settings.frames == 0)
        return runDurationNs(settings.seconds);
    // Below 2^31 frames, at a rate above 0: the product fits 64 bits.
    return (settings.frames * 1000000000ull + settings.rate - 1) / settings.rate;
}

} // namespace QOVA
