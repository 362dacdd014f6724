// The ring an init took, as a host finds it: through lock, and by the bytes the
// settings need.
#ifndef QOVA_HOST_FOUND_RING_H
#define QOVA_HOST_FOUND_RING_H

#include <string>

#include "check/check_target.h"
#include "common/plugin_instance.h"

namespace QOVA
{

// The bytes of the ring init must take for these settings: whole units of the
// format's layout (src/qova_format_table.h) for every frame and channel asked for.
unsigned long long requiredRingBytes(const DriverSettings &settings);

// The ring of an instance after a successful init, as lock hands it out: a host sees
// the ring only through lock, so the ring starts where lock(0, 1) puts its one byte
// (no ring to find for 0 bytes: start null). Whether the bytes the settings need lie
// in the pool from there, and how lock treats other offsets, the checks judge.
struct FoundRing
{
    unsigned char *start = nullptr;
    unsigned int bytes = 0; // requiredRingBytes
};

// True with the ring in *ring when lock(0, 1) returns OK with that one byte in the
// first region and no second; else false with what lock gave in *why (after
// "init(...) returned OK, but").
bool findRing(CheckTarget &target, PluginInstance &instance, const DriverSettings &settings, FoundRing *ring,
              std::string *why);

// True when every byte of the ring is 0, as init must leave it; else false with
// "`accepted`, but byte N of its ring is 0xNN" and the requirement in *detail.
bool zeroFilled(const FoundRing &ring, const std::string &accepted, std::string *detail);

} // namespace QOVA

#endif
