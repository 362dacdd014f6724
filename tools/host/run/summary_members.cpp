// The members of a run's JSON summary.
#include "run/summary_members.h"

#include <iterator>

namespace QOVA
{

namespace
{

// Every member, in the order the summary writes them.
const NamedField kMembers[] = {
    {"schema", "the object's version: 4, raised when a member changes meaning or goes"},
    {"host_version", "the program's version"},
    {"ok", "true when the exit status is 0"},
    {"failures", "every way the run failed: kind (limit or output), subject, reason, and for a limit value and "
                 "max"},
    {"warnings", "the warnings printed on standard error, each a line"},
    {"limit_underruns", "the underruns allowed after the first period"},
    {"limit_drift_ppm", "the drift allowed"},
    {"limit_drift_from", "clock (the millisecond clock's bound) or option (--max-drift-ppm)"},
    {"limit_resyncs", "the resyncs allowed"},
    {"limit_resyncs_from", "clock (those the run explains: the engine clock's wraps and the clock steps reached) "
                           "or option (--max-resyncs)"},
    {"limit_cpu_percent", "the CPU share allowed, or null"},
    {"plugin", "path, name, version, output_type, instance_size, drivers, driver, driver_name, driver_caps, "
               "driver_list"},
    {"format", "the sample format's name"},
    {"rate", "frames per second"},
    {"channels", "the channel count"},
    {"buffer_frames", "frames per buffer"},
    {"buffers", "buffers in the ring"},
    {"period_ms", "the mixer's period"},
    {"run_seconds", "the run's length asked for (0: until interrupted), or null with --frames"},
    {"run_frames", "the frames --frames asked for, or null"},
    {"ring_bytes", "the ring's bytes"},
    {"pool", "heap or block"},
    {"clock", "real or simulated"},
    {"wall_seconds", "from the program's start to the summary (null on a simulated clock)"},
    {"seconds", "monotonic time from the first reading to the last"},
    {"interrupted", "ended by SIGINT or SIGTERM"},
    {"ended_by_output", "ended early because an output's write failed"},
    {"frames_advanced", "frames the position advanced"},
    {"frames_expected", "frames the clock calls for"},
    {"frames_written", "frames the host wrote"},
    {"drift_ppm", "(advanced - expected) / expected, in ppm"},
    {"drift_bound_ppm", "the drift the millisecond clock allows over the run"},
    {"drift_bound_wraps", "wraps of the engine clock that bound allows for"},
    {"reading_bracket_ms", "the widest time between the host's clock reads around one position reading, which "
                           "the bound allows for too"},
    {"restarts", "restarts of the position followed"},
    {"resyncs", "resynchronisations on the clock"},
    {"underruns", "passes that found the device past the written"},
    {"first_period_underruns", "of them, those of the first pass"},
    {"stale_frames", "frames played from a ring not refreshed"},
    {"late_periods", "deadlines a pass overran"},
    {"cpu_percent", "host CPU over the run, share of one core (null on a simulated clock)"},
    {"pool_bytes_peak", "the pool's peak"},
    {"pool_blocks_peak", "with --pool block: blocks used at the peak"},
    {"pool_blocks", "with --pool block: the pool's blocks"},
    {"pool_block_size", "with --pool block: bytes a block"},
    {"wav", "null, or path, header, frames, missing_frames, stale_frames_in_file, complete"},
    {"clock_drift_ppm", "the drift --drift-ppm asked of the plug-in's time of day (0: none)"},
    {"events", "each --clock-step-at and --stall-at: kind, at_seconds, step_seconds or stall_ms, and what "
               "followed"},
    {"error", "in the object of a load or usage error only: the message"},
    {"error_kind", "in that object: usage, plugin or output"},
};

} // namespace

// Hands out the table that describes the JSON object for the manual page. The texts are kept by
// hand and nothing here ties them to the code that writes the summary: a member added, renamed or
// moved in summaryJson, or in the helpers it calls, needs the same change in kMembers at the same
// place. The two error entries stay last, because they belong to another object than a run's. The
// pool_blocks_peak, pool_blocks and pool_block_size entries are listed although a run with a heap
// pool leaves them out.
const std::vector<NamedField> &summaryMembers()
{
    // Built on the first call and kept for later ones; the language makes that first construction
    // happen once even if threads call together. The vector holds its own copies of the entries,
    // and its length comes from the array's bounds, so a new row needs no count changed.
    static const std::vector<NamedField> table(std::begin(kMembers), std::end(kMembers));
    // Callers share this one vector by const reference and do not own it. The reference holds
    // until static objects are destroyed at exit, so a destructor that runs after that must not
    // use it.
    return table;
}

} // namespace QOVA
