// The checks of what the plug-in may write: the host's part of the instance and the
// neighbours of every out parameter.
#include "check/checks.h"

#include <stddef.h>
#include <string.h>

#include "check/check_support.h"
#include "common/text_format.h"

namespace QOVA
{

namespace
{

// The host's part of an instance with every byte but the two pointers the host set
// filled with the pattern, and a copy to compare with after each callback.
class HostPartWatch
{
  public:
    explicit HostPartWatch(PluginInstance &instance) : mBytes(instance.bytes())
    {
        const size_t globals = offsetof(QOVA_OUTPUT_HOST_PART, mGlobals);
        const size_t system = offsetof(QOVA_OUTPUT_HOST_PART, mState) + offsetof(QOVA_OUTPUT_STATE, mSystem);
        for (size_t i = 0; i < sizeof(QOVA_OUTPUT_HOST_PART); ++i)
        {
            const bool pointer = (i >= globals && i < globals + sizeof(void *)) || (i >= system && i < system + sizeof(void *));
            if (!pointer)
                mBytes[i] = static_cast<unsigned char>(kPattern ^ i);
        }
        memcpy(mCopy, mBytes, sizeof(mCopy));
    }

    bool unchanged(const char *after, std::string *detail) const
    {
        for (size_t i = 0; i < sizeof(mCopy); ++i)
        {
            if (mBytes[i] != mCopy[i])
            {
                *detail = formatText("after %s, byte %zu of the host's %zu changed from 0x%02x to 0x%02x; the plug-in "
                                     "owns only the bytes after them",
                                     after, i, sizeof(mCopy), mCopy[i], mBytes[i]);
                return false;
            }
        }
        return true;
    }

  private:
    unsigned char *mBytes;
    unsigned char mCopy[sizeof(QOVA_OUTPUT_HOST_PART)];
};

template <typename T> bool guardsIntact(const Guarded<T> &slot, const char *call, const char *parameter, std::string *detail)
{
    if (slot.intact())
        return true;
    *detail = std::string(call) + " wrote beside its out parameter " + parameter +
              "; the interface lets it write the parameter only";
    return false;
}

} // namespace

bool checkHostPart(CheckTarget &target, std::string *detail)
{
    std::unique_ptr<PluginInstance> instance = newInstance(target);
    HostPartWatch watch(*instance);
    if (!callEach(target, *instance, [&](const char *after) { return watch.unchanged(after, detail); }))
        return false;
    *detail = formatText("the host's %zu bytes unchanged after every callback", sizeof(QOVA_OUTPUT_HOST_PART));
    return true;
}

bool checkOutParameters(CheckTarget &target, std::string *detail)
{
    std::unique_ptr<PluginInstance> instance = newInstance(target);
    const QOVA_OUTPUT_DESCRIPTION_EX *desc = target.desc;
    QOVA_OUTPUT_STATE *state = instance->state();

    Guarded<int> count(0);
    desc->getNumDrivers(state, &count.value);
    if (!guardsIntact(count, "getNumDrivers", "count", detail))
        return false;
    Guarded<unsigned int> caps(0);
    desc->getDriverCaps(state, 0, &caps.value);
    if (!guardsIntact(caps, "getDriverCaps", "caps", detail))
        return false;
    Guarded<int> value(0);
    Guarded<QOVA_SOUND_FORMAT> format(QOVA_SOUND_FORMAT_BITS16);
    desc->init(state, 0, 0, &value.value, 2, &format.value, 1024, 4, nullptr);
    if (!guardsIntact(value, "init", "value", detail) || !guardsIntact(format, "init", "format", detail))
        return false;
    Guarded<unsigned int> position(0);
    desc->getPosition(state, &position.value);
    if (!guardsIntact(position, "getPosition", "position", detail))
        return false;
    Guarded<void *> first(nullptr);
    Guarded<void *> second(nullptr);
    Guarded<unsigned int> firstLength(0);
    Guarded<unsigned int> secondLength(0);
    desc->lock(state, 0, 256, &first.value, &second.value, &firstLength.value, &secondLength.value);
    if (!guardsIntact(first, "lock", "ptr1", detail) || !guardsIntact(second, "lock", "ptr2", detail) ||
        !guardsIntact(firstLength, "lock", "len1", detail) || !guardsIntact(secondLength, "lock", "len2", detail))
        return false;
    *detail = "count, caps, init's value and format, the position and lock's four out parameters: no neighbour written";
    return true;
}

} // namespace QOVA
