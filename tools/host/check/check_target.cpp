// Loading the plug-in for the checks, step by step.
#include "check/check_target.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include "check/process_figures.h"
#include "check/tracking_heap.h"
#include "common/elf_length.h"
#include "common/plugin_loader.h"
#include "common/time_of_day.h"

namespace QOVA
{

namespace
{

// Takes the plug-in from a path to the record its entry point returns, in three steps that checks
// can call singly or through prepare. Each step keeps its result in a member and does no work
// again once that member is set. The order matters: findEntry uses the handle open stored, and
// describe calls the entry point findEntry stored. unload clears all three, so the next prepare
// starts afresh.
std::string absolutePath(const std::string &path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// True when the loader holds the file already; the look does not load it.
bool loaded(const std::string &path)
{
    // A successful RTLD_NOLOAD still adds a reference, so the handle has to be closed again, or
    // the library could not be unloaded later.
    void *held = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (held)
        dlclose(held);
    return held != nullptr;
}

} // namespace

// The members initialise in the order the class declares them: loadPath must stay declared before
// loadedBefore, which reads it.
CheckTarget::CheckTarget(const std::string &pluginPath, const CheckOptions &checkOptions)
    : path(pluginPath), options(checkOptions), loadPath(absolutePath(pluginPath)), loadedBefore(loaded(loadPath)),
      clock(SimulatedClockSettings())
{
    trackingheap::install(&pool);
    followSimulatedClock(&clock);
}

CheckTarget::~CheckTarget()
{
    unload();
    followSimulatedClock(nullptr);
}

bool CheckTarget::open(std::string *why)
{
    if (library)
        return true;
    if (!elfLengthIsWhole(loadPath, why))
        return false;
    // Taken right before dlopen, so that whatever the library's own initialisers start or change
    // shows up as a difference.
    threadsBeforeLoad = processFigures().threads;
    stateBeforeLoad = processState();
    // Clears an older error, so that the text read below belongs to this dlopen.
    dlerror();
    library = dlopen(loadPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
    {
        const char *reason = dlerror();
        const std::string otherClass = otherElfClassReason(loadPath);
        *why = otherClass.empty() ? std::string("cannot be loaded with every symbol bound: ") +
                                        (reason ? reason : "no reason given")
                                  : otherClass;
        return false;
    }
    return true;
}

bool CheckTarget::findEntry(std::string *why)
{
    if (entry)
        return true;
    void *address = dlsym(library, kEntryPointName);
    if (!address)
    {
        *why = std::string("the entry point ") + kEntryPointName + " is not exported";
        return false;
    }
    entry = reinterpret_cast<QOVA_OUTPUT_DESCRIPTION_EX *(*)()>(address);
    return true;
}

bool CheckTarget::describe(std::string *why)
{
    if (!desc)
        desc = entry();
    if (!desc)
        *why = std::string(kEntryPointName) + " returned no record";
    return desc != nullptr;
}

void CheckTarget::unload()
{
    if (library)
        dlclose(library);
    library = nullptr;
    entry = nullptr;
    desc = nullptr;
}

bool CheckTarget::prepare(std::string *why)
{
    return open(why) && findEntry(why) && describe(why);
}

} // namespace QOVA
