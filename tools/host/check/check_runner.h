// qova-host --check: runs the conformance checks (check_table.h) against one
// plug-in file and collects a result for each. Each group of checks runs in a child
// process of its own, so a plug-in that crashes fails the check it crashed in, with
// the signal's name, and the checks after it still run (in a new child); a check
// whose needs did not pass is skipped.
#ifndef QOVA_HOST_CHECK_RUNNER_H
#define QOVA_HOST_CHECK_RUNNER_H

#include <signal.h>

#include <string>
#include <vector>

#include "check/check_target.h"

namespace QOVA
{

enum CheckOutcome
{
    CHECK_PASSED,
    CHECK_FAILED,
    CHECK_SKIPPED
};

struct CheckResult
{
    std::string name;
    std::string group;
    CheckOutcome outcome = CHECK_SKIPPED;
    std::string detail;  // what was seen; on a failure against what the interface requires
    double seconds = 0;  // real time the check took
};

struct ConformanceRun
{
    std::string plugin;
    std::vector<CheckResult> results; // in the table's order
    double seconds = 0;
    // A signal stopped the run: a check failed as interrupted, the checks not run are
    // skipped.
    bool interrupted = false;
    std::string outputFailure; // why the JUnit file could not be written; empty: it was, or none asked
};

// How long one child may take before it is ended with SIGALRM; the check it was in
// fails.
const unsigned int kCheckGroupSeconds = 120;

// Runs every check against the library at `pluginPath` (which the caller has not
// loaded: each child loads it itself), as `options` ask. `stop`, when set (by a
// signal handler), ends the child in progress at once: its check fails as
// interrupted, the checks not run are skipped.
ConformanceRun runConformance(const std::string &pluginPath, const CheckOptions &options,
                              const volatile sig_atomic_t *stop);

// True when the plug-in could not be loaded or gave no record (a load check failed,
// and not because the run was interrupted).
bool conformanceCannotLoad(const ConformanceRun &run);

// The exit status: 0 every check passed, 1 the plug-in cannot be loaded or the JUnit
// file cannot be written, 3 a check failed (and nothing else did).
int conformanceStatus(const ConformanceRun &run);

} // namespace QOVA

#endif
