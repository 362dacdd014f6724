// The result of one conformance check, as the runner collects it and the reports
// print it.
#ifndef QOVA_HOST_CHECK_RESULT_H
#define QOVA_HOST_CHECK_RESULT_H

#include <string>

namespace QOVA
{

// A check process reports the first three on its channel; an error is the runner's
// finding that a check did not finish (its process crashed, was stopped, took too
// long, broke its channel, or the run was interrupted).
enum CheckOutcome
{
    CHECK_PASSED,
    CHECK_FAILED,
    CHECK_SKIPPED,
    CHECK_ERROR
};

struct CheckResult
{
    std::string name;
    std::string group;
    CheckOutcome outcome = CHECK_SKIPPED;
    std::string detail; // what was seen; on a failure against what the interface requires
    double seconds = 0; // real time from the check's start to its end, as the runner saw them
};

} // namespace QOVA

#endif
