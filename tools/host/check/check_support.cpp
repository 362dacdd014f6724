// What the conformance checks share.
#include "check/check_support.h"

#include <algorithm>
#include <vector>

#include "check/tracking_heap.h"
#include "common/result_name.h"
#include "common/sample_format.h"
#include "common/text_format.h"

namespace QOVA
{

bool onlyPattern(const unsigned char *bytes, size_t length)
{
    static const std::vector<unsigned char> pattern(kGuardBytes, kPattern);
    for (size_t at = 0; at < length; at += kGuardBytes)
        if (memcmp(bytes + at, pattern.data(), std::min(kGuardBytes, length - at)) != 0)
            return false;
    return true;
}

HostPartWatch::HostPartWatch(PluginInstance &instance) : mBytes(instance.bytes())
{
    const size_t globals = offsetof(QOVA_OUTPUT_HOST_PART, mGlobals);
    const size_t system = offsetof(QOVA_OUTPUT_HOST_PART, mState) + offsetof(QOVA_OUTPUT_STATE, mSystem);
    for (size_t i = 0; i < sizeof(QOVA_OUTPUT_HOST_PART); ++i)
    {
        const bool pointer =
            (i >= globals && i < globals + sizeof(void *)) || (i >= system && i < system + sizeof(void *));
        if (!pointer)
            mBytes[i] = static_cast<unsigned char>(kPattern ^ i);
    }
    memcpy(mCopy, mBytes, sizeof(mCopy));
}

bool HostPartWatch::unchanged(const std::string &after, std::string *detail) const
{
    if (memcmp(mBytes, mCopy, sizeof(mCopy)) == 0)
        return true;
    size_t i = 0;
    while (mBytes[i] == mCopy[i])
        ++i;
    *detail = "after " + after +
              formatText(", byte %zu of the host's %zu changed from 0x%02x to 0x%02x; the plug-in owns only the "
                         "bytes after them",
                         i, sizeof(mCopy), mCopy[i], mBytes[i]);
    return false;
}

std::string hex(unsigned int value)
{
    return formatText("0x%08x", value);
}

std::string escapedText(const std::string &text)
{
    std::string out = "\"";
    for (unsigned char c : text)
        out += c >= 0x20 && c < 0x7f && c != '\\' ? std::string(1, static_cast<char>(c)) : formatText("\\x%02x", c);
    return out + "\"";
}

std::string settingsText(const DriverSettings &settings)
{
    const char *format = formatName(settings.format);
    return std::string(format ? format : "?") + ", " + std::to_string(settings.channels) + " ch, " +
           std::to_string(settings.bufferFrames) + " x " + std::to_string(settings.buffers) + " frames";
}

std::string initText(const DriverSettings &settings, unsigned int rate)
{
    return "init(" + settingsText(settings) + ", " + std::to_string(rate) + " Hz)";
}

unsigned long long requiredRingBytes(const DriverSettings &settings)
{
    const unsigned long long frames =
        static_cast<unsigned long long>(settings.bufferFrames) * static_cast<unsigned long long>(settings.buffers);
    return formatRingBytes(settings.format, settings.channels, frames);
}

bool findRing(CheckTarget &target, PluginInstance &instance, const DriverSettings &settings, FoundRing *ring,
              std::string *why)
{
    *ring = FoundRing();
    ring->bytes = static_cast<unsigned int>(requiredRingBytes(settings));
    if (ring->bytes == 0)
        return true;
    void *first = nullptr;
    void *second = nullptr;
    unsigned int firstLength = 0;
    unsigned int secondLength = 0;
    const QOVA_RESULT result = target.desc->lock(instance.state(), 0, 1, &first, &second, &firstLength, &secondLength);
    if (result != QOVA_OK)
        *why = " lock(0, 1) returned " + resultName(result);
    else if (!first || firstLength != 1 || second || secondLength != 0)
        *why = formatText(" lock(0, 1) gave regions of %u and %u bytes (%s and %s), not the ring's first byte; the "
                          "ring must hold the %u bytes the format, channels and frames need",
                          firstLength, secondLength, first ? "set" : "null", second ? "set" : "null", ring->bytes);
    else
        ring->start = static_cast<unsigned char *>(first);
    return ring->start != nullptr;
}

long long firstNonZero(const unsigned char *bytes, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (bytes[i] != 0)
            return static_cast<long long>(i);
    return -1;
}

std::unique_ptr<PluginInstance> newInstance(CheckTarget &target, unsigned int rate)
{
    return std::unique_ptr<PluginInstance>(new PluginInstance(target.desc, &target.pool, rate));
}

bool poolAsBefore(CheckTarget &target, int bytes, size_t blocks, const std::string &after, std::string *detail)
{
    if (target.pool.mBytesCurrent == bytes && trackingheap::liveBlocks() == blocks)
        return true;
    *detail = "after " + after +
              formatText(", %d bytes in %zu blocks stay allocated in the host's pool; the interface requires close to "
                         "give everything back",
                         target.pool.mBytesCurrent - bytes, trackingheap::liveBlocks() - blocks);
    return false;
}

bool callEach(CheckTarget &target, PluginInstance &instance, const std::function<bool(const char *)> &judge)
{
    const QOVA_OUTPUT_DESCRIPTION_EX *desc = target.desc;
    QOVA_OUTPUT_STATE *state = instance.state();
    int count = 0;
    char name[64];
    Guarded<unsigned int> caps(0); // a plug-in that writes past it is the out-parameter check's
    unsigned int position = 0;
    void *first = nullptr;
    void *second = nullptr;
    unsigned int firstLength = 0;
    unsigned int secondLength = 0;
    const char *const callbacks[] = {"getNumDrivers", "getDriverName", "getDriverCaps", "init",
                                     "getPosition",   "lock",          "close"};
    for (int step = 0; step < 7; ++step)
    {
        switch (step)
        {
        case 0: desc->getNumDrivers(state, &count); break;
        case 1: desc->getDriverName(state, 0, name, sizeof(name)); break;
        case 2: desc->getDriverCaps(state, 0, &caps.value); break;
        case 3: instance.init(kPlainSettings); break;
        case 4: instance.position(&position); break;
        case 5: desc->lock(state, 0, 256, &first, &second, &firstLength, &secondLength); break;
        default: instance.close(); break;
        }
        if (!judge(callbacks[step]))
            return false;
    }
    return true;
}

} // namespace QOVA
