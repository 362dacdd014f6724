// The checks of loading and of the record: the file loads with every symbol bound, the
// entry point gives one record, its name, sizes and callbacks.
#include "check/checks.h"

#include <string.h>

#include "check/check_support.h"
#include "common/text_format.h"

namespace QOVA
{

namespace
{

const unsigned int kMaxInstanceBytes = 1u << 20;
const int kMaxOutputType = 255;

} // namespace

bool checkSymbols(CheckTarget &target, std::string *detail)
{
    if (!target.open(detail))
        return false;
    *detail = "loaded with every symbol bound";
    return true;
}

bool checkEntryPoint(CheckTarget &target, std::string *detail)
{
    if (!target.open(detail) || !target.findEntry(detail) || !target.describe(detail))
        return false;
    *detail = std::string(kEntryPointName) + " exported, a record returned";
    return true;
}

// The record the runner's first call gave, against two calls more.
bool checkSameAddress(CheckTarget &target, std::string *detail)
{
    const QOVA_OUTPUT_DESCRIPTION_EX *first = target.desc;
    for (int call = 2; call <= 3; ++call)
    {
        const QOVA_OUTPUT_DESCRIPTION_EX *again = target.entry();
        if (again != first)
        {
            *detail = formatText("call %d returned %p, call 1 %p; the interface requires the same record each time",
                                 call, static_cast<const void *>(again), static_cast<const void *>(first));
            return false;
        }
    }
    *detail = "the same record on every call";
    return true;
}

bool checkName(CheckTarget &target, std::string *detail)
{
    const char *name = target.desc->name;
    if (!name)
    {
        *detail = "the name is null; the interface requires a terminated text";
        return false;
    }
    if (memchr(name, '\0', kLongestName) == nullptr)
    {
        *detail = formatText("no terminator within %zu bytes of the name", kLongestName);
        return false;
    }
    *detail = escapedText(name);
    return true;
}

bool checkSizes(CheckTarget &target, std::string *detail)
{
    const QOVA_OUTPUT_DESCRIPTION_EX *desc = target.desc;
    *detail = formatText("output type %d, instance %u bytes", desc->outputType, desc->instanceSize);
    if (desc->outputType <= 0 || desc->outputType > kMaxOutputType)
    {
        *detail += formatText("; the output type must lie between 1 and %d", kMaxOutputType);
        return false;
    }
    if (desc->instanceSize < sizeof(QOVA_OUTPUT_HOST_PART) || desc->instanceSize > kMaxInstanceBytes)
    {
        *detail += formatText("; the instance must hold the host's %zu bytes and at most %u", sizeof(QOVA_OUTPUT_HOST_PART),
                              kMaxInstanceBytes);
        return false;
    }
    return true;
}

bool checkCallbacks(CheckTarget &target, std::string *detail)
{
    const QOVA_OUTPUT_DESCRIPTION_EX *desc = target.desc;
    const struct
    {
        const char *name;
        bool present;
    } needed[] = {
        {"getNumDrivers", desc->getNumDrivers != nullptr}, {"getDriverName", desc->getDriverName != nullptr},
        {"getDriverCaps", desc->getDriverCaps != nullptr}, {"init", desc->init != nullptr},
        {"close", desc->close != nullptr},                 {"getPosition", desc->getPosition != nullptr},
        {"lock", desc->lock != nullptr},
    };
    std::string missing;
    for (const auto &callback : needed)
        if (!callback.present)
            missing += std::string(missing.empty() ? "" : ", ") + callback.name;
    const void *unused[] = {reinterpret_cast<const void *>(desc->unused1), reinterpret_cast<const void *>(desc->unused2),
                            reinterpret_cast<const void *>(desc->unused3)};
    std::string slots;
    for (int i = 0; i < 3; ++i)
        slots += std::string(i ? ", " : "") + (unused[i] ? formatText("%p", unused[i]) : "null");
    if (!missing.empty())
    {
        *detail = "missing: " + missing + "; the host calls all seven";
        return false;
    }
    *detail = "all seven present; the three empty slots: " + slots;
    return true;
}

} // namespace QOVA
