// qova-host --check: runs the conformance checks (check_table.h) against one plug-in
// file and collects a result for each. Each group of checks runs in a check process
// of its own (check_process.h), which loads the plug-in itself, so a plug-in that
// crashes, stops, hangs or breaks the report channel ends the check it did so in with
// an error, and the checks after it still run, in a new process; a check whose needs
// did not pass is skipped.
#ifndef QOVA_HOST_CHECK_RUNNER_H
#define QOVA_HOST_CHECK_RUNNER_H

#include <signal.h>

#include <string>
#include <vector>

#include "check/check_result.h"
#include "check/check_target.h"

namespace QOVA
{

struct ConformanceRequest
{
    std::string plugin;         // the library's path, which the runner does not load: each check process does
    std::vector<bool> selected; // a flag a row of the table: the checks to run, with all they need
    double checkTimeoutSeconds = 120; // the longest one check may take before its process is ended
    CheckOptions options;             // what the command line asks of the checks themselves (--strict)
};

struct ConformanceRun
{
    std::string plugin;
    std::vector<CheckResult> results; // of the selected checks, in the table's order
    double seconds = 0;
    // A signal stopped the run: a check ended in error as interrupted, the checks not
    // run are skipped.
    bool interrupted = false;
    std::string outputFailure; // why the JUnit file could not be written; empty: it was, or none asked
};

// Runs the selected checks. `stop`, when set (by a signal handler), ends the check
// process in progress at once: its check ends in error as interrupted (stopped between
// two processes, the first check not run does), and the checks not run are skipped.
ConformanceRun runConformance(const ConformanceRequest &request, const volatile sig_atomic_t *stop);

// True when the plug-in could not be loaded or gave no record (a load check did not
// pass, and not because the run was interrupted).
bool conformanceCannotLoad(const ConformanceRun &run);

// The exit status: 0 every check passed, 1 the plug-in cannot be loaded or the JUnit
// file cannot be written, 3 a check did not pass (and nothing else failed).
int conformanceStatus(const ConformanceRun &run);

} // namespace QOVA

#endif
