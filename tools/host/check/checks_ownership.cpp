// The checks of what the plug-in may write: the host's part of the instance and the
// neighbours of every out parameter.
#include "check/checks.h"

#include "check/check_support.h"
#include "check/guarded_memory.h"
#include "common/text_format.h"

namespace QOVA
{

// The watch is set up before the first callback runs, and the lambda consults it with the name of
// the callback just made, so a failure's detail can say which one changed the host's bytes.
bool checkHostPart(CheckTarget &target, std::string *detail)
{
    std::unique_ptr<PluginInstance> instance = newInstance(target);
    HostPartWatch watch(*instance);
    if (!callEach(target, *instance, [&](const char *after) { return watch.unchanged(after, detail); }))
        return false;
    *detail = formatText("the host's %zu bytes unchanged after every callback", sizeof(QOVA_OUTPUT_HOST_PART));
    return true;
}

// Calls the descriptor's functions directly, so that each out pointer leads into a Guarded value
// of its own. Results and written values are not judged here, only the memory beside them.
bool checkOutParameters(CheckTarget &target, std::string *detail)
{
    std::unique_ptr<PluginInstance> instance = newInstance(target);
    const QOVA_OUTPUT_DESCRIPTION_EX *desc = target.desc;
    QOVA_OUTPUT_STATE *state = instance->state();

    Guarded<int> count(0);
    desc->getNumDrivers(state, &count.value);
    if (!neighboursIntact(count, "getNumDrivers", "count", detail))
        return false;
    // An 8-byte write through this 4-byte parameter, for example, would spill 4 bytes into its
    // neighbourhood.
    Guarded<unsigned int> caps(0);
    desc->getDriverCaps(state, 0, &caps.value);
    if (!neighboursIntact(caps, "getDriverCaps", "caps", detail))
        return false;
    Guarded<int> value(0);
    Guarded<QOVA_SOUND_FORMAT> format(QOVA_SOUND_FORMAT_BITS16);
    // Must come before lock, which needs the ring opened here: 1024 x 4 frames of 2 channels at 2
    // bytes a sample, 16384 bytes.
    desc->init(state, 0, 0, &value.value, 2, &format.value, 1024, 4, nullptr);
    if (!neighboursIntact(value, "init", "value", detail) || !neighboursIntact(format, "init", "format", detail))
        return false;
    Guarded<unsigned int> position(0);
    desc->getPosition(state, &position.value);
    if (!neighboursIntact(position, "getPosition", "position", detail))
        return false;
    Guarded<void *> first(nullptr);
    Guarded<void *> second(nullptr);
    Guarded<unsigned int> firstLength(0);
    Guarded<unsigned int> secondLength(0);
    // 256 bytes from offset 0 fit before the ring's end, so nothing wraps; the second pointer and
    // length are still watched.
    desc->lock(state, 0, 256, &first.value, &second.value, &firstLength.value, &secondLength.value);
    // The chain stops at the first damaged neighbourhood, so the detail names one parameter.
    if (!neighboursIntact(first, "lock", "ptr1", detail) || !neighboursIntact(second, "lock", "ptr2", detail) ||
        !neighboursIntact(firstLength, "lock", "len1", detail) ||
        !neighboursIntact(secondLength, "lock", "len2", detail))
        return false;
    *detail = "count, caps, init's value and format, the position and lock's four out parameters: no neighbour written";
    return true;
}

} // namespace QOVA
