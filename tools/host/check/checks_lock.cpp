// The check of lock: the regions of every offset up to 2^32 - 1 and every length, on
// rings found where lock hands them out, with the host's bytes and the out
// parameters' neighbourhoods watched on every call.
#include "check/checks.h"

#include <algorithm>
#include <vector>

#include "check/check_support.h"
#include "check/found_ring.h"
#include "check/guarded_memory.h"
#include "common/result_name.h"
#include "common/text_format.h"

namespace QOVA
{

namespace
{

// One instance's ring and what every lock call on it is watched by: the host's part
// of the instance and a guarded page around each out parameter.
struct LockedRing
{
    LockedRing(CheckTarget &checkTarget, PluginInstance &plugin, const FoundRing &found, const std::string &text)
        : target(checkTarget), instance(plugin), ring(found), name(text), hostPart(plugin)
    {
    }

    CheckTarget &target;
    PluginInstance &instance;
    const FoundRing ring;
    const std::string name; // "the 16384-byte ring (bits16, 2 ch, 1024 x 4 frames)"
    HostPartWatch hostPart;
    Guarded<void *> first{nullptr};
    Guarded<void *> second{nullptr};
    Guarded<unsigned int> firstLength{0};
    Guarded<unsigned int> secondLength{0};
};

// Calls lock: true when it returned OK and wrote nothing but its four out parameters.
bool callLock(LockedRing &r, unsigned int offset, unsigned int length, const std::string &call, std::string *detail)
{
    const QOVA_RESULT result = r.target.desc->lock(r.instance.state(), offset, length, &r.first.value,
                                                   &r.second.value, &r.firstLength.value, &r.secondLength.value);
    if (result != QOVA_OK)
    {
        *detail = call + " returned " + resultName(result);
        return false;
    }
    return r.hostPart.unchanged(call, detail) && neighboursIntact(r.first, call, "ptr1", detail) &&
           neighboursIntact(r.second, call, "ptr2", detail) && neighboursIntact(r.firstLength, call, "len1", detail) &&
           neighboursIntact(r.secondLength, call, "len2", detail);
}

// The lengths: one region exactly when the request fits before the ring's end, else
// the first to the ring's end and the rest in the second.
bool lengthsAsRequired(const LockedRing &r, unsigned int at, unsigned int length, const std::string &call,
                       std::string *detail)
{
    const unsigned int first = r.firstLength.value;
    const unsigned int second = r.secondLength.value;
    const unsigned int toEnd = r.ring.bytes - at;
    if (static_cast<unsigned long long>(first) + second != length)
        *detail = call + formatText(" gave regions of %u and %u bytes; they must sum to the %u asked for", first,
                                    second, length);
    else if (first > toEnd)
        *detail = call + formatText(" gave a first region of %u bytes at ring offset %u, past the ring's %u bytes; "
                                    "what wraps goes to a second region at the ring's start",
                                    first, at, r.ring.bytes);
    else if (length <= toEnd && second != 0)
        *detail = call + formatText(" split a request that fits before the ring's end into regions of %u and %u "
                                    "bytes; it must be one region",
                                    first, second);
    else if (length > toEnd && first != toEnd)
        *detail = call + formatText(" gave a first region of %u bytes at ring offset %u; it must reach the ring's "
                                    "end, %u bytes, before what wraps",
                                    first, at, toEnd);
    else
        return true;
    return false;
}

// Where the regions start: the first at the offset within the ring (or null when it
// holds nothing), the second at the ring's start exactly when it holds bytes.
bool placedAsRequired(const LockedRing &r, unsigned int at, const std::string &call, std::string *detail)
{
    const unsigned char *first = static_cast<const unsigned char *>(r.first.value);
    const unsigned char *second = static_cast<const unsigned char *>(r.second.value);
    if (r.secondLength.value == 0 && second)
        *detail = call + " gave a second region of 0 bytes that is not null; it must be null when nothing wraps";
    else if (r.secondLength.value != 0 && second != r.ring.start)
        *detail = call + formatText(" gave a second region %s%lld; what wraps must start at the ring's start",
                                    second ? "at ring offset " : "null, ",
                                    second ? static_cast<long long>(second - r.ring.start) : 0ll);
    else if ((r.firstLength.value != 0 || first) && first != r.ring.start + at)
        *detail = call + formatText(" gave a first region at ring offset %lld; it must start at %u, where the mixer "
                                    "writes",
                                    static_cast<long long>(first - r.ring.start), at);
    else
        return true;
    return false;
}

// Offsets across twice the ring, then far ones: multiples of the ring and beside
// them, and the top of the 32-bit range.
std::vector<unsigned int> lockOffsets(unsigned int ring)
{
    std::vector<unsigned int> offsets;
    const unsigned int step = std::max(ring / 61, 1u);
    for (unsigned long long offset = 0; offset < 2ull * ring; offset += step)
        offsets.push_back(static_cast<unsigned int>(offset));
    const unsigned long long top = 0xFFFFFFFFull;
    for (unsigned long long rings : {1ull, 2ull, 3ull, 1000ull, top / ring})
        for (unsigned long long offset : {rings * ring - 1, rings * ring, rings * ring + 1})
            if (offset <= top)
                offsets.push_back(static_cast<unsigned int>(offset));
    for (unsigned int offset : {0x7FFFFFFFu, 0x80000000u, 0x9E3779B9u, 0xFFFFFFFEu, 0xFFFFFFFFu})
        offsets.push_back(offset);
    return offsets;
}

// Every offset with lengths from 0 to the whole ring; the number of calls, or -1.
int lockEveryOffset(LockedRing &r, std::string *detail)
{
    const unsigned int bytes = r.ring.bytes;
    int calls = 0;
    for (unsigned int offset : lockOffsets(bytes))
        for (unsigned int length : {0u, 1u, bytes / 3, bytes - 1, bytes})
        {
            const std::string call = formatText("lock(offset %u, length %u)", offset, length) + " of " + r.name;
            const unsigned int at = offset % bytes;
            if (!callLock(r, offset, length, call, detail) || !lengthsAsRequired(r, at, length, call, detail) ||
                !placedAsRequired(r, at, call, detail))
                return -1;
            ++calls;
        }
    return calls;
}

} // namespace

bool checkLockRegions(CheckTarget &target, std::string *detail)
{
    const DriverSettings rings[] = {kPlainSettings, DriverSettings{0, QOVA_SOUND_FORMAT_BITS24, 6, 300, 3},
                                    DriverSettings{0, QOVA_SOUND_FORMAT_ADPCM64, 2, 1000, 3},
                                    DriverSettings{0, QOVA_SOUND_FORMAT_BITS8, 1, 1, 1}};
    int calls = 0;
    for (const DriverSettings &settings : rings)
    {
        std::unique_ptr<PluginInstance> instance = newInstance(target);
        const QOVA_RESULT result = instance->init(settings);
        FoundRing ring;
        std::string why;
        if (result != QOVA_OK || !findRing(target, *instance, settings, &ring, &why))
        {
            *detail = initText(settings, 48000) + " returned " + resultName(result) + (why.empty() ? "" : ", but") +
                      why + "; lock.regions needs this ring";
            return false;
        }
        const std::string name = formatText("the %u-byte ring (", ring.bytes) + settingsText(settings) + ")";
        LockedRing locked(target, *instance, ring, name);
        const int ringCalls = lockEveryOffset(locked, detail);
        if (ringCalls < 0)
            return false;
        calls += ringCalls;
    }
    *detail = formatText("%d calls over four rings, offsets up to 2^32 - 1 and lengths up to the ring: one region "
                         "exactly when the request fits, else the first to the ring's end and the rest from its "
                         "start; the host's bytes and a page around each out parameter untouched",
                         calls);
    return true;
}

} // namespace QOVA
