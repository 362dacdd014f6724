// What a plug-in must not write, watched: guard bytes around each out parameter, and
// the host's part of an instance filled with a pattern.
#ifndef QOVA_HOST_GUARDED_MEMORY_H
#define QOVA_HOST_GUARDED_MEMORY_H

#include <stddef.h>
#include <string.h>

#include <string>

#include "common/plugin_instance.h"

namespace QOVA
{

// The byte around every out parameter and in every guard.
const unsigned char kPattern = 0xA5;
// A page each side: an out parameter lives among a host's locals, and a plug-in that
// writes a word well past it must show.
const size_t kGuardBytes = 4096;
// True when each of the `length` bytes at `bytes` is kPattern.
bool onlyPattern(const unsigned char *bytes, size_t length);

// An out parameter with guard bytes on both sides, all of the pattern but the value.
template <typename T> struct Guarded
{
    unsigned char before[kGuardBytes];
    T value;
    unsigned char after[kGuardBytes];

    explicit Guarded(T initial)
    {
        memset(before, kPattern, sizeof(before));
        memset(after, kPattern, sizeof(after));
        value = initial;
    }

    bool intact() const { return onlyPattern(before, kGuardBytes) && onlyPattern(after, kGuardBytes); }
};

// True when `slot`'s guards are intact; else false with "`call` wrote beside its out
// parameter `parameter`" and what the interface allows in *detail.
template <typename T>
bool neighboursIntact(const Guarded<T> &slot, const std::string &call, const char *parameter, std::string *detail)
{
    if (slot.intact())
        return true;
    *detail =
        call + " wrote beside its out parameter " + parameter + "; the interface lets it write the parameter only";
    return false;
}

// The host's part of an instance with every byte but the two pointers the host set
// filled with a pattern, and a copy to compare with after each callback.
class HostPartWatch
{
  public:
    explicit HostPartWatch(PluginInstance &instance);

    // True when the host's part is as the watch filled it; else false with the first
    // byte changed "after `after`" in *detail.
    bool unchanged(const std::string &after, std::string *detail) const;

  private:
    unsigned char *mBytes;
    unsigned char mCopy[sizeof(QOVA_OUTPUT_HOST_PART)];
};

} // namespace QOVA

#endif
