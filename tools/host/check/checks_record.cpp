// The checks of loading and of the record: the file loads with every symbol bound, the
// entry point gives one record, its name, sizes and callbacks, and the callbacks are
// the plug-in's own code.
#include "check/checks.h"

#include <link.h>
#include <string.h>

#include <vector>

#include "check/callback_timing.h"
#include "check/check_support.h"
#include "common/text_format.h"

namespace QOVA
{

namespace
{

const unsigned int kMaxInstanceBytes = 1u << 20;
const int kMaxOutputType = 255;

// A function address the record holds, by the name of its slot.
struct RecordSlot
{
    const char *name;
    const void *address;
    bool called; // one of the seven the host calls; else one of the three empty slots
};

// The seven callbacks and the three empty slots, in the record's order.
std::vector<RecordSlot> recordSlots(const QOVA_OUTPUT_DESCRIPTION_EX *desc)
{
    return {
        {"getNumDrivers", reinterpret_cast<const void *>(desc->getNumDrivers), true},
        {"getDriverName", reinterpret_cast<const void *>(desc->getDriverName), true},
        {"getDriverCaps", reinterpret_cast<const void *>(desc->getDriverCaps), true},
        {"init", reinterpret_cast<const void *>(desc->init), true},
        {"close", reinterpret_cast<const void *>(desc->close), true},
        {"getPosition", reinterpret_cast<const void *>(desc->getPosition), true},
        {"lock", reinterpret_cast<const void *>(desc->lock), true},
        {"empty slot 1", reinterpret_cast<const void *>(desc->unused1), false},
        {"empty slot 2", reinterpret_cast<const void *>(desc->unused2), false},
        {"empty slot 3", reinterpret_cast<const void *>(desc->unused3), false},
    };
}

// The loaded object one of whose segments holds an address.
struct Holder
{
    const void *address;
    bool found;
    std::string file; // as the loader names it: the path it was loaded by; empty for the program
};

int findHolder(struct dl_phdr_info *object, size_t, void *data)
{
    Holder *holder = static_cast<Holder *>(data);
    const ElfW(Addr) at = reinterpret_cast<ElfW(Addr)>(holder->address);
    for (ElfW(Half) i = 0; i < object->dlpi_phnum; ++i)
    {
        const ElfW(Phdr) &segment = object->dlpi_phdr[i];
        const ElfW(Addr) start = object->dlpi_addr + segment.p_vaddr;
        if (segment.p_type == PT_LOAD && at >= start && at - start < segment.p_memsz)
        {
            holder->found = true;
            holder->file = object->dlpi_name ? object->dlpi_name : "";
            return 1;
        }
    }
    return 0;
}

// Found by the loaded objects' segments (dl_iterate_phdr), the oldest of the loader's
// ways to tell where an address lies.
Holder holderOf(const void *address)
{
    Holder holder{address, false, std::string()};
    dl_iterate_phdr(findHolder, &holder);
    return holder;
}

// Where an address outside the plug-in lies: the loaded object's file, or none.
std::string placeOf(const Holder &holder)
{
    if (!holder.found)
        return "no loaded object";
    return holder.file.empty() ? std::string("the program itself") : quoted(holder.file);
}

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

// The record of the first call (describe, as the target was prepared), against two
// calls more.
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
    std::string missing;
    std::string slots;
    for (const RecordSlot &slot : recordSlots(target.desc))
    {
        if (slot.called && !slot.address)
            missing += std::string(missing.empty() ? "" : ", ") + slot.name;
        else if (!slot.called)
            slots += std::string(slots.empty() ? "" : ", ") + (slot.address ? formatText("%p", slot.address) : "null");
    }
    if (!missing.empty())
    {
        *detail = "missing: " + missing + "; the host calls all seven";
        return false;
    }
    if (!callbacksReturnInTime(target, detail))
        return false;
    *detail = "all seven present, each returning in time; the three empty slots: " + slots;
    return true;
}

bool checkOwnCode(CheckTarget &target, std::string *detail)
{
    int held = 0;
    std::string foreign;
    for (const RecordSlot &slot : recordSlots(target.desc))
    {
        if (!slot.address)
            continue;
        ++held;
        // The plug-in is the object the loader names by the path the target loaded it by.
        const Holder holder = holderOf(slot.address);
        if (holder.found && holder.file == target.loadPath)
            continue;
        foreign += std::string(foreign.empty() ? "" : "; ") + slot.name + formatText(" (%p) lies in ", slot.address) +
                   placeOf(holder);
    }
    if (!foreign.empty())
    {
        *detail = foreign + ", not in the plug-in's file: an engine would run that object's code and state, not the "
                            "plug-in's";
        return false;
    }
    *detail = formatText("the %d callbacks of the record lie in the plug-in's own file", held);
    return true;
}

} // namespace QOVA
