// The conformance run: the groups of checks, each in check processes of its own.
#include "check/check_runner.h"

#include <string.h>

#include "check/check_group.h"
#include "check/check_ledger.h"
#include "check/check_process.h"
#include "check/check_progress.h"
#include "check/check_target.h"
#include "common/exit_status.h"
#include "common/monotonic_time.h"

namespace QOVA
{

namespace
{

const char kLoadGroup[] = "load";

// Runs what is left of the group that starts at `first`, a check process at a time:
// one that ends a check early leaves the rest to the next. True when a check ended
// as interrupted.
bool runGroup(const ConformanceRequest &request, CheckLedger &ledger, size_t first, const volatile sig_atomic_t *stop)
{
    const size_t end = ledger.groupEnd(first);
    while (!*stop && ledger.firstPending(first, end) < end)
    {
        ProcessProgress progress(&ledger, first, end, request.checkTimeoutSeconds);
        // The check process runs on its own copy of the ledger, made as it starts.
        const CheckProcessEnd ended = runCheckProcess(
            [&](int channel) { runGroupChecks(request.plugin, request.options, first, end, ledger, channel); }, ledger.size(),
            [&](const ChannelMessage &message, double seconds, std::string *violation) {
                return progress.take(message, seconds, violation);
            },
            request.checkTimeoutSeconds, stop);
        if (progress.finish(ended))
            return true;
    }
    return false;
}

// After a stop: unless a check ended as interrupted, the first check not run does, so
// that no report of a cut-short run reads as passed; the rest are skipped. True when
// the run was cut short.
bool finishInterrupted(CheckLedger &ledger, bool interruptionRecorded)
{
    const size_t next = ledger.firstPending(0, ledger.size());
    if (next == ledger.size())
        return interruptionRecorded;
    if (!interruptionRecorded)
        ledger.record(next, CHECK_ERROR, "interrupted before this check began", 0);
    ledger.recordPending(0, ledger.size(), CHECK_SKIPPED, "not run: the check run was interrupted");
    return true;
}

} // namespace

ConformanceRun runConformance(const ConformanceRequest &request, const volatile sig_atomic_t *stop)
{
    const double start = monotonicSeconds();
    CheckLedger ledger(request.selected);
    bool interruptionRecorded = false;
    for (size_t first = 0; first < ledger.size() && !*stop; first = ledger.groupEnd(first))
        interruptionRecorded = runGroup(request, ledger, first, stop) || interruptionRecorded;
    ConformanceRun run;
    run.plugin = request.plugin;
    run.interrupted = finishInterrupted(ledger, interruptionRecorded);
    run.results = ledger.results();
    run.seconds = monotonicSeconds() - start;
    return run;
}

bool conformanceCannotLoad(const ConformanceRun &run)
{
    if (run.interrupted)
        return false; // a load check stopped by a signal says nothing of the plug-in
    for (const CheckResult &result : run.results)
        if (result.group == kLoadGroup && result.name.compare(0, strlen(kLoadingChecks), kLoadingChecks) == 0 &&
            result.outcome != CHECK_PASSED)
            return true;
    return false;
}

int conformanceStatus(const ConformanceRun &run)
{
    if (conformanceCannotLoad(run) || !run.outputFailure.empty())
        return kExitFailure;
    for (const CheckResult &result : run.results)
        if (result.outcome != CHECK_PASSED)
            return kExitNotPassed;
    return kExitOk;
}

} // namespace QOVA
