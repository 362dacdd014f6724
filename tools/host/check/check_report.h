// The report of a conformance run (check_runner.h): one line a check as text, one JSON
// object, or JUnit XML as CI systems read it (a test suite per group, a test case per
// check with a failure, error or skipped element holding the detail). Every text from
// elsewhere (the plug-in's path, the details) is escaped for its format (text_format.h).
#ifndef QOVA_HOST_CHECK_REPORT_H
#define QOVA_HOST_CHECK_REPORT_H

#include <string>

#include "check/check_runner.h"

namespace QOVA
{

// "pass  name  detail" per check, then the counts and the verdict, and why the JUnit
// file could not be written when it could not.
std::string checkText(const ConformanceRun &run);

// {"schema", "plugin", "ok", "status", "verdict", "output_failure", "passed", "failed",
//  "errors", "skipped", "seconds",
//  "checks": [{"name", "group", "result": "pass"|"fail"|"error"|"skip", "detail", "seconds"}]}
std::string checkJson(const ConformanceRun &run);

std::string checkJunit(const ConformanceRun &run);

} // namespace QOVA

#endif
