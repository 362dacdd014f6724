// --info's measurement: the ring that init of each format takes from the pool at the
// current settings, measured on the pool rather than computed by the host.
#ifndef QOVA_HOST_FORMAT_RINGS_H
#define QOVA_HOST_FORMAT_RINGS_H

#include <string>
#include <vector>

#include "common/host_settings.h"
#include "common/plugin_instance.h"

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

// Calls init and close on `instance` for every format, measuring what each takes
// from `pool`, the pool the instance's globals name.
std::vector<FormatRing> measureFormatRings(PluginInstance *instance, const MemPool &pool,
                                           const HostSettings &settings);

} // namespace QOVA

#endif
