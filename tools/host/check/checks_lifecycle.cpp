// The checks of what stays behind: threads, and the pool and the process across
// cycles of init and close (refused and failed ones among them) and of unload and
// reload, the library's mappings gone at each unload.
#include "check/checks.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include "check/check_support.h"
#include "check/process_figures.h"
#include "check/stay_loaded.h"
#include "check/tracking_heap.h"
#include "common/text_format.h"

namespace QOVA
{

namespace
{

// Cycles run before the figures are taken: whatever is made on first use is made by
// then, and the heap's caches of freed blocks are as full as the cycles keep them.
const int kWarmUpCycles = 10;

// A setting no ring can be made for: a negative count of buffers.
inline constexpr DriverSettings kRefusedSettings{0, QOVA_SOUND_FORMAT_BITS16, 2, 1024, -1};

bool figuresAsBefore(const ProcessFigures &before, const ProcessFigures &now, bool acrossLoads,
                     const std::string &after, std::string *detail)
{
    const std::string changes = processFiguresChanges(before, now, acrossLoads);
    if (changes.empty())
        return true;
    *detail = "after " + after + ": " + changes + "; they must be as they were";
    return false;
}

// One cycle of what a host does to an instance across device changes, through the
// instance's own record (which may be of a library loaded again): an init, a lock and
// a close; an init of a setting the plug-in refuses, and a close; an init under a pool
// that refuses, and a close.
void cycleOnce(PluginInstance &instance)
{
    void *first = nullptr;
    void *second = nullptr;
    unsigned int firstLength = 0;
    unsigned int secondLength = 0;
    instance.init(kPlainSettings);
    instance.description()->lock(instance.state(), 0, 256, &first, &second, &firstLength, &secondLength);
    instance.close();
    instance.init(kRefusedSettings);
    instance.close();
    trackingheap::refuse(true);
    instance.init(kPlainSettings);
    instance.close();
    trackingheap::refuse(false);
}

// After the library's last dlclose: true when the loader unloaded it and no mapping
// of its file is left, or when it stays loaded for a reason its file or the process
// gives (said in *stays). False with the detail otherwise.
bool unloadedWhole(const CheckTarget &target, std::string *stays, std::string *detail)
{
    struct stat file;
    if (stat(target.loadPath.c_str(), &file) != 0)
        return true; // the file is gone: nothing to compare its mappings with
    void *held = dlopen(target.loadPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (held)
    {
        dlclose(held);
        *stays = target.loadedBefore ? "it was loaded before the checks loaded it" : whyItStaysLoaded(target.loadPath);
        if (stays->empty())
            *detail = "after its last dlclose the library stays loaded, and nothing in its file marks it to: "
                      "something holds a reference to it (a dlopen of its own file, a thread-local destructor not "
                      "yet run); an engine's rescan of its plug-ins must be able to unload it";
        return !stays->empty();
    }
    const int left = mappingsOfFile(file.st_dev, file.st_ino);
    if (left == 0)
        return true;
    *detail = formatText("after its last dlclose the loader unloaded the library, but %d mapping%s of its file stay%s: "
                         "the plug-in mapped its own file and never unmapped it",
                         left, left == 1 ? "" : "s", left == 1 ? "s" : "");
    return false;
}

// Loads the library once more, makes an instance, runs one cycle, unloads it and sees
// it go (or stay, for the reason in *stays).
bool reloadOnce(CheckTarget &target, std::string *stays, std::string *detail)
{
    void *library = dlopen(target.loadPath.c_str(), RTLD_NOW | RTLD_LOCAL);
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
            cycleOnce(instance);
    }
    dlclose(library);
    return unloadedWhole(target, stays, detail);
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
    for (int i = 0; i < kWarmUpCycles; ++i)
        cycleOnce(*instance);
    const int bytes = target.pool.mBytesCurrent;
    const int blocksUsed = target.pool.mBlocksUsed;
    const size_t blocks = trackingheap::liveBlocks();
    const ProcessFigures before = processFigures();
    for (int i = 0; i < kCycles; ++i)
        cycleOnce(*instance);
    const ProcessFigures now = processFigures(); // before the texts below take heap
    const std::string after = std::to_string(kCycles) + " cycles of init and close (a refused and a failed init in each)";
    if (!poolAsBefore(target, bytes, blocks, after, detail) || !figuresAsBefore(before, now, false, after, detail))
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
    std::string stays;
    target.unload(); // else each cycle's load finds the library still loaded
    if (!unloadedWhole(target, &stays, detail))
        return false;
    for (int i = 0; i < kWarmUpCycles; ++i)
        if (!reloadOnce(target, &stays, detail))
            return false;
    const int bytes = target.pool.mBytesCurrent;
    const size_t blocks = trackingheap::liveBlocks();
    const ProcessFigures before = processFigures();
    for (int i = 0; i < kCycles; ++i)
        if (!reloadOnce(target, &stays, detail))
            return false;
    const ProcessFigures now = processFigures(); // before the texts below take heap
    const std::string after = std::to_string(kCycles) + " unload and reload cycles";
    if (!poolAsBefore(target, bytes, blocks, after, detail) || !figuresAsBefore(before, now, true, after, detail))
        return false;
    *detail = after +
              (stays.empty() ? ", the library's mappings gone at each unload" : " (it stays loaded at unload: " + stays + ")") +
              ": the pool's figures, " + processFiguresText(before) + " as they were";
    return true;
}

} // namespace QOVA
