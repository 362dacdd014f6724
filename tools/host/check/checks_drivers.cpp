// The checks of the drivers: how many, their names within every length, their caps set
// beside the host's bits.
#include "check/checks.h"

#include <vector>

#include "check/check_support.h"
#include "check/guarded_memory.h"
#include "common/result_name.h"
#include "common/text_format.h"

namespace QOVA
{

namespace
{

// Makes a new instance for each check, asks it for its driver count, and then judges the count
// itself or each driver's name or caps. The names and caps are probed by repeated calls: a
// reference answer is taken first, from a large buffer or a word of 0, and further calls with
// other lengths or host bits are compared with it. The loops over the drivers stop after 64, so a
// huge count cannot keep a check running; an early failure leaves its reason in the detail.
const int kMaxDrivers = 64;

// A new instance and the drivers it reports.
bool drivers(CheckTarget &target, std::unique_ptr<PluginInstance> *instance, int *count, std::string *detail)
{
    *instance = newInstance(target);
    *count = -1;
    // The count goes in as -1, so a plug-in that returns OK without writing it is seen as having
    // fewer than one driver, and the loops over the drivers run zero times.
    const QOVA_RESULT result = target.desc->getNumDrivers((*instance)->state(), count);
    if (result != QOVA_OK)
    {
        *detail = "getNumDrivers returned " + resultName(result);
        return false;
    }
    return true;
}

// One call of getDriverName into a buffer of `length` bytes between guards.
bool nameWithin(CheckTarget &target, PluginInstance &instance, int driver, int length, const std::string &full,
                std::string *detail)
{
    // Guard, name, guard, all filled with kPattern. With length 0 the name pointer lands on the
    // first byte of the rear guard, so even a lone terminator written there is found.
    std::vector<unsigned char> buffer(kGuardBytes + static_cast<size_t>(length) + kGuardBytes, kPattern);
    char *name = reinterpret_cast<char *>(buffer.data() + kGuardBytes);
    const QOVA_RESULT result = target.desc->getDriverName(instance.state(), driver, name, length);
    const std::string call = formatText("getDriverName(%d, length %d)", driver, length);
    if (result != QOVA_OK)
    {
        *detail = call + " returned " + resultName(result);
        return false;
    }
    for (size_t i = 0; i < buffer.size(); ++i)
    {
        const bool inside = i >= kGuardBytes && i < kGuardBytes + static_cast<size_t>(length);
        if (!inside && buffer[i] != kPattern)
        {
            // The offset counts from the start of the name: -1 is the byte just before it, and
            // with length 5 byte 5 is the first one past the end.
            const long at = static_cast<long>(i) - static_cast<long>(kGuardBytes);
            *detail = call + formatText(" wrote byte %ld, outside the %d bytes given", at, length);
            return false;
        }
    }
    // Compared only when the name and its terminator fit. At length 5 a name of 4 characters is
    // compared over 5 bytes, while one of 5 characters is not, so how a name is cut short is not
    // judged here.
    if (full.size() < static_cast<size_t>(length) &&
        (memcmp(name, full.c_str(), full.size() + 1) != 0))
    {
        *detail = call + " did not write the name " + escapedText(full) + " and its terminator, which fit";
        return false;
    }
    return true;
}

// One call of getDriverCaps on a word that holds `hostBits` (in a guarded page, which
// is the out-parameter check's to judge): the word it leaves, in *caps.
bool capsOn(CheckTarget &target, PluginInstance &instance, int driver, unsigned int hostBits, unsigned int *caps,
            std::string *detail)
{
    Guarded<unsigned int> value(hostBits);
    const QOVA_RESULT result = target.desc->getDriverCaps(instance.state(), driver, &value.value);
    *caps = value.value;
    if (result == QOVA_OK)
        return true;
    *detail = formatText("getDriverCaps(%d) returned ", driver) + resultName(result);
    return false;
}

// The driver's own bits, as it sets them on a word of 0, in *own; on a word that
// holds the host's bits it must set the same and keep the host's.
bool capsKeepTheHostsBits(CheckTarget &target, PluginInstance &instance, int driver, unsigned int *own,
                          std::string *detail)
{
    if (!capsOn(target, instance, driver, 0, own, detail))
        return false;
    // All ones shows any bit the plug-in clears; the other two are complements, so each bit is
    // tried both set and clear. If the driver's own bits are 0x10, the word 0xA5A5A5A5 must come
    // back as 0xA5A5A5B5; a plug-in that assigns instead of adding its bits would leave 0x10.
    for (unsigned int hostBits : {0xFFFFFFFFu, 0xA5A5A5A5u, 0x5A5A5A5Au})
    {
        unsigned int caps = 0;
        if (!capsOn(target, instance, driver, hostBits, &caps, detail))
            return false;
        if (caps != (hostBits | *own))
        {
            *detail = formatText("getDriverCaps(%d) on a word holding ", driver) + hex(hostBits) + " left " +
                      hex(caps) + "; it must set its own bits (" + hex(*own) + " on a word of 0) and keep the " +
                      "host's: " + hex(hostBits | *own);
            return false;
        }
    }
    return true;
}

} // namespace

bool checkDriverCount(CheckTarget &target, std::string *detail)
{
    std::unique_ptr<PluginInstance> instance;
    int count;
    if (!drivers(target, &instance, &count, detail))
        return false;
    *detail = std::to_string(count) + " driver" + (count == 1 ? "" : "s");
    if (count < 1)
    {
        *detail += "; the host needs at least one";
        return false;
    }
    return true;
}

bool checkDriverNames(CheckTarget &target, std::string *detail)
{
    std::unique_ptr<PluginInstance> instance;
    int count;
    if (!drivers(target, &instance, &count, detail))
        return false;
    std::string names;
    for (int driver = 0; driver < count && driver < kMaxDrivers; ++driver)
    {
        // Filled with zeros, so a plug-in that returns OK and writes nothing yields an empty name,
        // not stray bytes.
        std::vector<char> full(kLongestName, '\0');
        const QOVA_RESULT result =
            target.desc->getDriverName(instance->state(), driver, full.data(), static_cast<int>(kLongestName));
        if (result != QOVA_OK)
        {
            *detail = formatText("getDriverName(%d, length %zu) returned ", driver, kLongestName) + resultName(result);
            return false;
        }
        // Must come before the string is built from the buffer: without a terminator that
        // constructor would read past the end.
        if (memchr(full.data(), '\0', kLongestName) == nullptr)
        {
            *detail = formatText("driver %d's name has no terminator within %zu bytes", driver, kLongestName);
            return false;
        }
        const std::string name(full.data());
        // No room at all, room for the terminator alone, a length that cuts names longer than 4
        // characters, and an ordinary one.
        for (int length : {0, 1, 5, 64})
            if (!nameWithin(target, *instance, driver, length, name, detail))
                return false;
        names += std::string(driver ? ", " : "") + escapedText(name);
    }
    *detail = names + ", each within lengths 0, 1, 5 and 64";
    return true;
}

bool checkDriverCaps(CheckTarget &target, std::string *detail)
{
    std::unique_ptr<PluginInstance> instance;
    int count;
    if (!drivers(target, &instance, &count, detail))
        return false;
    std::string caps;
    for (int driver = 0; driver < count && driver < kMaxDrivers; ++driver)
    {
        unsigned int own = 0;
        if (!capsKeepTheHostsBits(target, *instance, driver, &own, detail))
            return false;
        caps += std::string(driver ? ", " : "") + formatText("driver %d sets ", driver) + hex(own);
    }
    *detail = "caps: " + caps + "; the host's bits kept";
    return true;
}

} // namespace QOVA
