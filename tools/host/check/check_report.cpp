// Text, JSON and JUnit XML of a conformance run.
#include "check/check_report.h"

#include "common/text_format.h"

namespace QOVA
{

namespace
{

// The version of the JSON object's shape: raised when a key changes meaning or goes.
const int kCheckJsonSchema = 2;
// By CheckOutcome.
const char *const kOutcomeWord[] = {"pass", "fail", "skip", "error"};
const char *const kOutcomeLabel[] = {"pass", "FAIL", "skip", "ERR "};

struct Counts
{
    int passed = 0;
    int failed = 0;
    int skipped = 0;
    int errors = 0;
    double seconds = 0;
    int total() const { return passed + failed + skipped + errors; }
    void add(const CheckResult &result)
    {
        passed += result.outcome == CHECK_PASSED;
        failed += result.outcome == CHECK_FAILED;
        skipped += result.outcome == CHECK_SKIPPED;
        errors += result.outcome == CHECK_ERROR;
        seconds += result.seconds;
    }
};

Counts countsOf(const ConformanceRun &run)
{
    Counts counts;
    for (const CheckResult &result : run.results)
        counts.add(result);
    return counts;
}

const char *verdictText(const ConformanceRun &run)
{
    if (conformanceCannotLoad(run))
        return "cannot be loaded";
    if (!run.outputFailure.empty())
        return "output failed";
    if (run.interrupted)
        return "interrupted";
    return conformanceStatus(run) == 0 ? "ok" : "checks failed";
}

// The counts of a testsuites or testsuite element, as attributes.
std::string junitCounts(const Counts &counts, double seconds)
{
    return formatText(" tests=\"%d\" failures=\"%d\" errors=\"%d\" skipped=\"%d\" time=\"%.3f\"", counts.total(),
                      counts.failed, counts.errors, counts.skipped, seconds);
}

// A check as a testcase: a failure, an error (the check did not finish), skipped, or
// passed with its detail as its output.
std::string junitCase(const CheckResult &result)
{
    const std::string detail = xmlText(result.detail);
    std::string xml = "    <testcase classname=\"qova-host.check." + xmlText(result.group) + "\" name=\"" +
                      xmlText(result.name) + "\"" + formatText(" time=\"%.3f\">\n", result.seconds);
    switch (result.outcome)
    {
    case CHECK_FAILED: xml += "      <failure message=\"" + detail + "\">" + detail + "</failure>\n"; break;
    case CHECK_ERROR: xml += "      <error message=\"" + detail + "\">" + detail + "</error>\n"; break;
    case CHECK_SKIPPED: xml += "      <skipped message=\"" + detail + "\"/>\n"; break;
    case CHECK_PASSED: xml += "      <system-out>" + detail + "</system-out>\n"; break;
    }
    return xml + "    </testcase>\n";
}

// The group of the results [first, end) as a testsuite.
std::string junitSuite(const ConformanceRun &run, size_t first, size_t end)
{
    Counts counts;
    for (size_t i = first; i < end; ++i)
        counts.add(run.results[i]);
    std::string xml = "  <testsuite name=\"" + xmlText(run.results[first].group) + "\"" +
                      junitCounts(counts, counts.seconds) + ">\n" + "    <properties><property name=\"plugin\" value=\"" +
                      xmlText(run.plugin) + "\"/></properties>\n";
    for (size_t i = first; i < end; ++i)
        xml += junitCase(run.results[i]);
    return xml + "  </testsuite>\n";
}

} // namespace

std::string checkText(const ConformanceRun &run)
{
    std::string text = "plug-in   " + run.plugin + "\n";
    size_t width = 0;
    for (const CheckResult &result : run.results)
        width = result.name.size() > width ? result.name.size() : width;
    for (const CheckResult &result : run.results)
        text += std::string(kOutcomeLabel[result.outcome]) + "  " + result.name +
                std::string(width - result.name.size() + 2, ' ') + result.detail + "\n";
    const Counts counts = countsOf(run);
    text += formatText("checks    %d: %d passed, %d failed, %d in error, %d skipped\n", counts.total(), counts.passed,
                       counts.failed, counts.errors, counts.skipped);
    text += "verdict   " + std::string(verdictText(run)) + "\n";
    return run.outputFailure.empty() ? text : text + "  " + run.outputFailure + "\n";
}

std::string checkJson(const ConformanceRun &run)
{
    const Counts counts = countsOf(run);
    const int status = conformanceStatus(run);
    std::string json = formatText("{\"schema\": %d, \"plugin\": ", kCheckJsonSchema) + jsonString(run.plugin);
    json += formatText(", \"ok\": %s, \"status\": %d, \"verdict\": ", status == 0 ? "true" : "false", status) +
            jsonString(verdictText(run));
    json += ", \"output_failure\": " + (run.outputFailure.empty() ? "null" : jsonString(run.outputFailure));
    json += formatText(", \"passed\": %d, \"failed\": %d, \"errors\": %d, \"skipped\": %d, \"seconds\": %.3f, "
                       "\"checks\": [",
                       counts.passed, counts.failed, counts.errors, counts.skipped, run.seconds);
    for (size_t i = 0; i < run.results.size(); ++i)
    {
        const CheckResult &result = run.results[i];
        json += std::string(i ? ", " : "") + "{\"name\": " + jsonString(result.name) +
                ", \"group\": " + jsonString(result.group) + ", \"result\": \"" + kOutcomeWord[result.outcome] +
                "\", \"detail\": " + jsonString(result.detail) + formatText(", \"seconds\": %.3f}", result.seconds);
    }
    return json + "]}\n";
}

std::string checkJunit(const ConformanceRun &run)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<testsuites name=\"qova-host --check\"" + junitCounts(countsOf(run), run.seconds) + ">\n";
    for (size_t first = 0; first < run.results.size();)
    {
        size_t end = first;
        while (end < run.results.size() && run.results[end].group == run.results[first].group)
            ++end;
        xml += junitSuite(run, first, end);
        first = end;
    }
    return xml + "</testsuites>\n";
}

} // namespace QOVA
