// The checks of what stays behind: threads, and the pool and the process across init and
// close and across unload and reload.
#include "check/checks.h"

#include <dlfcn.h>

#include "check/check_support.h"
#include "check/process_figures.h"
#include "check/tracking_heap.h"
#include "common/text_format.h"

namespace QOVA
{

namespace
{

bool figuresAsBefore(const ProcessFigures &before, const std::string &after, std::string *detail)
{
    const ProcessFigures now = processFigures();
    if (now == before)
        return true;
    *detail = "after " + after + ": " + processFiguresText(now) + ", before " + processFiguresText(before) +
              "; they must be as they were";
    return false;
}

// One init, a lock and a close, as every cycle does; through the instance's own
// record, which may be of a library loaded again.
void initLockClose(PluginInstance &instance)
{
    void *first = nullptr;
    void *second = nullptr;
    unsigned int firstLength = 0;
    unsigned int secondLength = 0;
    instance.init(kPlainSettings);
    instance.description()->lock(instance.state(), 0, 256, &first, &second, &firstLength, &secondLength);
    instance.close();
}

// Loads the library once more, makes an instance, runs one cycle and unloads it.
bool reloadOnce(CheckTarget &target, std::string *detail)
{
    void *library = dlopen(target.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
    {
        const char *reason = dlerror();
        *detail = std::string("loading again failed: ") + (reason ? reason : "no reason given");
        return false;
    }
    void *entry = dlsym(library, kEntryPointName);
    const QOVA_OUTPUT_DESCRIPTION_EX *desc =
        entry ? reinterpret_cast<QOVA_OUTPUT_DESCRIPTION_EX *(*)()>(entry)() : nullptr;
    if (!desc)
    {
        dlclose(library);
        *detail = "after loading again the entry point gave no record";
        return false;
    }
    {
        PluginInstance instance(desc, &target.pool, 48000);
        if (instance.made())
            initLockClose(instance);
    }
    dlclose(library);
    return true;
}

} // namespace

bool checkNoThreads(CheckTarget &target, std::string *detail)
{
    const int before = processFigures().threads;
    if (before != target.threadsBeforeLoad)
    {
        *detail = formatText("after loading the library the process has %d threads, %d before; the plug-in may start "
                             "none",
                             before, target.threadsBeforeLoad);
        return false;
    }
    std::unique_ptr<PluginInstance> instance = newInstance(target);
    const bool none = callEach(target, *instance, [&](const char *after) {
        const int now = processFigures().threads;
        if (now != before)
            *detail = formatText("after %s the process has %d threads, %d before; the plug-in may start none", after,
                                 now, before);
        return now == before;
    });
    if (!none)
        return false;
    *detail = formatText("%d thread%s before loading and after every callback", before, before == 1 ? "" : "s");
    return true;
}

bool checkInitCloseCycles(CheckTarget &target, std::string *detail)
{
    const int kCycles = 1000;
    std::unique_ptr<PluginInstance> instance = newInstance(target);
    initLockClose(*instance); // whatever is made once, on first use, is made now
    const int bytes = target.pool.mBytesCurrent;
    const int blocksUsed = target.pool.mBlocksUsed;
    const size_t blocks = trackingheap::liveBlocks();
    const ProcessFigures before = processFigures();
    for (int i = 0; i < kCycles; ++i)
        initLockClose(*instance);
    const std::string after = std::to_string(kCycles) + " init and close cycles";
    if (!poolAsBefore(target, bytes, blocks, after, detail) || !figuresAsBefore(before, after, detail))
        return false;
    if (target.pool.mBlocksUsed != blocksUsed)
    {
        *detail = "after " + after + formatText(" the pool counts %d blocks used, %d before", target.pool.mBlocksUsed,
                                                blocksUsed);
        return false;
    }
    *detail = after + ": the pool's figures, " + processFiguresText(before) + " as they were";
    return true;
}

bool checkReloadCycles(CheckTarget &target, std::string *detail)
{
    const int kCycles = 100;
    target.unload(); // else each cycle's load finds the library still loaded
    if (!reloadOnce(target, detail))
        return false;
    const int bytes = target.pool.mBytesCurrent;
    const size_t blocks = trackingheap::liveBlocks();
    const ProcessFigures before = processFigures();
    for (int i = 0; i < kCycles; ++i)
        if (!reloadOnce(target, detail))
            return false;
    const std::string after = std::to_string(kCycles) + " unload and reload cycles";
    if (!poolAsBefore(target, bytes, blocks, after, detail) || !figuresAsBefore(before, after, detail))
        return false;
    *detail = after + ": the pool's figures, " + processFiguresText(before) + " as they were";
    return true;
}

} // namespace QOVA
