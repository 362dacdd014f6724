// JUnit XML as CI systems read it, for the reports of both --check and a run: one
// <testsuites> of test suites, each with its properties and test cases; a case that
// failed holds its detail in <failure> (as the message and as the text), one that did
// not finish (a crash, a time-out) in <error>, a skipped one in <skipped>, a passed
// one in <system-out>. Every text is escaped for XML.
#ifndef QOVA_HOST_JUNIT_XML_H
#define QOVA_HOST_JUNIT_XML_H

#include <string>
#include <utility>
#include <vector>

namespace QOVA
{

enum JunitOutcome
{
    JUNIT_PASSED,
    JUNIT_FAILED,
    JUNIT_SKIPPED,
    JUNIT_ERROR
};

struct JunitCase
{
    std::string className;
    std::string name;
    JunitOutcome outcome = JUNIT_PASSED;
    std::string detail; // what was seen, or why it failed or was skipped
    double seconds = 0;
};

struct JunitSuite
{
    std::string name;
    std::vector<std::pair<std::string, std::string>> properties; // name, value
    std::vector<JunitCase> cases;
    double seconds = 0;
};

// The document: `name` and `seconds` on <testsuites>, the counts of cases, failures,
// errors and skipped ones summed over the suites.
std::string junitXml(const std::string &name, double seconds, const std::vector<JunitSuite> &suites);

} // namespace QOVA

#endif
