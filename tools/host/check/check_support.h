// What the conformance checks share: the settings they open a driver with, instances
// on the target's pool, texts of what was seen, the pool compared with before, and
// one call of every callback.
#ifndef QOVA_HOST_CHECK_SUPPORT_H
#define QOVA_HOST_CHECK_SUPPORT_H

#include <stddef.h>

#include <functional>
#include <memory>
#include <string>

#include "check/check_target.h"
#include "common/plugin_instance.h"

namespace QOVA
{

// A record or driver name longer than this is not terminated.
const size_t kLongestName = 256;

// The settings most checks open a driver with: bits16, 2 channels, 4 x 1024 frames.
inline constexpr DriverSettings kPlainSettings{0, QOVA_SOUND_FORMAT_BITS16, 2, 1024, 4};

// "0x000000fc".
std::string hex(unsigned int value);

// "bits16, 2 ch, 1024 x 4 frames".
std::string settingsText(const DriverSettings &settings);

// "init(bits16, 2 ch, 1024 x 4 frames, 48000 Hz)".
std::string initText(const DriverSettings &settings, unsigned int rate);

// A new instance of the target's plug-in over the target's pool.
std::unique_ptr<PluginInstance> newInstance(CheckTarget &target, unsigned int rate = 48000);

// True when the pool holds `bytes` in `blocks` live blocks, as before `after`; else
// false with what stays in *detail.
bool poolAsBefore(CheckTarget &target, int bytes, size_t blocks, const std::string &after, std::string *detail);

// The callbacks callEach calls, in its order.
const int kCallbackCount = 7;
const char *const kCallbackOrder[kCallbackCount] = {"getNumDrivers", "getDriverName", "getDriverCaps", "init",
                                                    "getPosition",   "lock",          "close"};

// Calls every callback once on `instance`, in a host's order (kCallbackOrder: the
// driver queries, init, getPosition, lock and close), and `judge` after each with the
// callback's name; stops at the first false.
bool callEach(CheckTarget &target, PluginInstance &instance, const std::function<bool(const char *)> &judge);

} // namespace QOVA

#endif
