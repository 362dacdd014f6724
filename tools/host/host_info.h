// --info's measurement: the ring that init of each format takes from the pool at the
// current settings, measured on the pool rather than computed by the host.
#ifndef QOVA_HOST_HOST_INFO_H
#define QOVA_HOST_HOST_INFO_H

#include <string>
#include <vector>

#include "host_options.h"
#include "plugin_instance.h"

namespace QOVA
{

// What --info reports of one format: the bytes init took from the pool for its
// ring, or the result it refused with.
struct FormatRing
{
    std::string format;
    bool accepted = false;
    unsigned long long ringBytes = 0;
    std::string refusal; // the result's name when not accepted
};

// What init is called with for `format` at these settings.
DriverSettings driverSettings(const HostSettings &settings, QOVA_SOUND_FORMAT format);

// The bytes of the ring init takes at these settings, by the host's sample layout.
unsigned long long ringBytes(const HostSettings &settings);

// Calls init and close on `instance` for every format, measuring what each takes
// from `pool`, the pool the instance's globals name.
std::vector<FormatRing> measureFormatRings(PluginInstance *instance, const MemPool &pool,
                                           const HostSettings &settings);

} // namespace QOVA

#endif
