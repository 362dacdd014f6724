// The checks of the process the plug-in runs in: the state it must leave alone, and
// the memory its init takes outside the host's pool.
#include "check/checks.h"

#include <limits.h>

#include "check/check_support.h"
#include "check/process_figures.h"
#include "check/process_state.h"
#include "check/tracking_heap.h"
#include "common/text_format.h"

namespace QOVA
{

namespace
{

const long long kMaxOutsidePoolBytes = 1ll << 20;
// The memory of one init is taken this often, and the least counts: an allocator that
// maps a region for its own books as it goes does so for one of them at most.
const int kMemoryRounds = 3;

// The memory init with the plain settings takes outside the pool: what the process
// holds more after it (heap and mappings), less what the pool took from the heap.
long long takenOutsidePool(CheckTarget &target)
{
    std::unique_ptr<PluginInstance> instance = newInstance(target);
    const unsigned long long poolBefore = trackingheap::liveBytes();
    const ProcessFigures before = processFigures();
    instance->init(kPlainSettings);
    const ProcessFigures after = processFigures();
    const long long pool = static_cast<long long>(trackingheap::liveBytes() - poolBefore);
    instance->close();
    return memoryInUse(after) - memoryInUse(before) - pool;
}

std::string bytesText(long long bytes)
{
    return bytes >= kMaxOutsidePoolBytes ? formatText("%.1f MiB", bytes / 1048576.0) : formatText("%lld KiB", bytes / 1024);
}

} // namespace

bool checkProcessState(CheckTarget &target, std::string *detail)
{
    const std::string byLoading = processStateChanges(target.stateBeforeLoad, processState());
    if (!byLoading.empty())
    {
        *detail = "loading the library changed " + byLoading + "; a plug-in must leave the process's state alone";
        return false;
    }
    std::unique_ptr<PluginInstance> instance = newInstance(target);
    const bool unchanged = callEach(target, *instance, [&](const char *after) {
        const std::string changes = processStateChanges(target.stateBeforeLoad, processState());
        if (!changes.empty())
            *detail = std::string(after) + " changed " + changes + "; a plug-in must leave the process's state alone";
        return changes.empty();
    });
    if (!unchanged)
        return false;
    *detail = "working directory, umask, environment, signal dispositions and blocked signals, floating-point "
              "control: as before loading, after loading and after every callback";
    return true;
}

bool checkMemoryOutsidePool(CheckTarget &target, std::string *detail)
{
    long long least = LLONG_MAX;
    for (int round = 0; round < kMemoryRounds; ++round)
    {
        const long long taken = takenOutsidePool(target);
        least = taken < least ? taken : least;
    }
    least = least < 0 ? 0 : least;
    *detail = "init takes " + bytesText(least) + " outside the host's pool (heap and mappings), ";
    if (least <= kMaxOutsidePoolBytes)
    {
        *detail += "at most 1 MiB";
        return true;
    }
    *detail += "more than 1 MiB: an engine's memory budget is its pool";
    return false;
}

} // namespace QOVA
