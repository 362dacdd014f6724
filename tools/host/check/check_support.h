// What the conformance checks share: the guard pattern and guarded out parameters,
// the settings they open a driver with, instances on the target's pool, texts of
// what was seen, the pool compared with before, and one call of every callback.
#ifndef QOVA_HOST_CHECK_SUPPORT_H
#define QOVA_HOST_CHECK_SUPPORT_H

#include <stddef.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>

#include "check/check_target.h"
#include "common/plugin_instance.h"

namespace QOVA
{

// The byte around every out parameter and in every guard.
const unsigned char kPattern = 0xA5;
// A page each side: an out parameter lives among a host's locals, and a plug-in that
// writes a word well past it must show.
const size_t kGuardBytes = 4096;
// A record or driver name longer than this is not terminated.
const size_t kLongestName = 256;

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

// The settings most checks open a driver with: bits16, 2 channels, 4 x 1024 frames.
inline constexpr DriverSettings kPlainSettings{0, QOVA_SOUND_FORMAT_BITS16, 2, 1024, 4};

// "0x000000fc".
std::string hex(unsigned int value);

// A text the plug-in gave, in double quotes, with every byte outside printable ASCII
// (and the backslash) as \xNN: the reports stay valid UTF-8, JSON and XML whatever
// bytes the plug-in's names hold.
std::string escapedText(const std::string &text);

// "bits16, 2 ch, 1024 x 4 frames".
std::string settingsText(const DriverSettings &settings);

// "init(bits16, 2 ch, 1024 x 4 frames, 48000 Hz)".
std::string initText(const DriverSettings &settings, unsigned int rate);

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

// The offset of the first byte of [bytes, bytes + length) that is not 0, or -1.
long long firstNonZero(const unsigned char *bytes, size_t length);

// A new instance of the target's plug-in over the target's pool.
std::unique_ptr<PluginInstance> newInstance(CheckTarget &target, unsigned int rate = 48000);

// True when the pool holds `bytes` in `blocks` live blocks, as before `after`; else
// false with what stays in *detail.
bool poolAsBefore(CheckTarget &target, int bytes, size_t blocks, const std::string &after, std::string *detail);

// Calls every callback once on `instance`, in a host's order (the driver queries,
// init, getPosition, lock and close), and `judge` after each with the callback's
// name; stops at the first false.
bool callEach(CheckTarget &target, PluginInstance &instance, const std::function<bool(const char *)> &judge);

} // namespace QOVA

#endif
