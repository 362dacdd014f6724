// Text, JSON and JUnit XML of a conformance run.
#include "check/check_report.h"

#include "common/junit_xml.h"
#include "common/text_format.h"

namespace QOVA
{

namespace
{

// The version of the JSON object's shape: raised when a key changes meaning or goes.
const int kCheckJsonSchema = 2;
// By CheckOutcome.
const char *const kOutcomeWord[] = {"pass", "fail", "skip", "error"};
// Each label is four characters wide, "ERR " by its trailing space, so that the names after it
// start in one column. The order must follow CheckOutcome, which indexes it.
const char *const kOutcomeLabel[] = {"pass", "FAIL", "skip", "ERR "};

struct Counts
{
    int passed = 0;
    int failed = 0;
    int skipped = 0;
    int errors = 0;
    int total() const { return passed + failed + skipped + errors; }
    // Each comparison adds 0 or 1, and a result has one outcome, so exactly one counter goes up
    // and total() equals the number of results added.
    void add(const CheckResult &result)
    {
        passed += result.outcome == CHECK_PASSED;
        failed += result.outcome == CHECK_FAILED;
        skipped += result.outcome == CHECK_SKIPPED;
        errors += result.outcome == CHECK_ERROR;
    }
};

Counts countsOf(const ConformanceRun &run)
{
    Counts counts;
    for (const CheckResult &result : run.results)
        counts.add(result);
    return counts;
}

// The first cause that holds gives the verdict, so the order is a ranking: a plug-in that cannot
// be loaded outranks a JUnit file that could not be written, and that outranks an interruption.
const char *verdictText(const ConformanceRun &run)
{
    if (conformanceCannotLoad(run))
        return "cannot be loaded";
    if (!run.outputFailure.empty())
        return "output failed";
    if (run.interrupted)
        return "interrupted";
    // Loading and output failures have returned above, so a status other than 0 means here that
    // some check did not pass, a skipped one included.
    return conformanceStatus(run) == 0 ? "ok" : "checks failed";
}

} // namespace

std::string checkText(const ConformanceRun &run)
{
    // Paths are bytes; the report stays UTF-8.
    std::string text = "plug-in   " + utf8Escaped(run.plugin) + "\n";
    size_t width = 0;
    // The width must be the longest name's before any line is built: the padding below is an
    // unsigned subtraction that would wrap for a longer name. With 13 as the longest,
    // "drivers.caps" (12) gets 3 spaces and the longest gets 2.
    for (const CheckResult &result : run.results)
        width = result.name.size() > width ? result.name.size() : width;
    for (const CheckResult &result : run.results)
        text += std::string(kOutcomeLabel[result.outcome]) + "  " + result.name +
                std::string(width - result.name.size() + 2, ' ') + result.detail + "\n";
    const Counts counts = countsOf(run);
    text += formatText("checks    %d: %d passed, %d failed, %d in error, %d skipped\n", counts.total(), counts.passed,
                       counts.failed, counts.errors, counts.skipped);
    text += "verdict   " + std::string(verdictText(run)) + "\n";
    return run.outputFailure.empty() ? text : text + "  " + utf8Escaped(run.outputFailure) + "\n";
}

std::string checkJson(const ConformanceRun &run)
{
    const Counts counts = countsOf(run);
    const int status = conformanceStatus(run);
    std::string json = formatText("{\"schema\": %d, \"plugin\": ", kCheckJsonSchema) + jsonString(run.plugin);
    json += formatText(", \"ok\": %s, \"status\": %d, \"verdict\": ", status == 0 ? "true" : "false", status) +
            jsonString(verdictText(run));
    // The key is present in every report, as null when there was no failure, so a reader need not
    // test for it.
    json += ", \"output_failure\": " + (run.outputFailure.empty() ? "null" : jsonString(run.outputFailure));
    json += formatText(", \"passed\": %d, \"failed\": %d, \"errors\": %d, \"skipped\": %d, \"seconds\": %.3f, "
                       "\"checks\": [",
                       counts.passed, counts.failed, counts.errors, counts.skipped, run.seconds);
    for (size_t i = 0; i < run.results.size(); ++i)
    {
        const CheckResult &result = run.results[i];
        // The comma goes before every element but the first, so an empty run gives a valid empty
        // array. The outcome's word is quoted by hand, as it comes from the fixed table above.
        json += std::string(i ? ", " : "") + "{\"name\": " + jsonString(result.name) +
                ", \"group\": " + jsonString(result.group) + ", \"result\": \"" + kOutcomeWord[result.outcome] +
                "\", \"detail\": " + jsonString(result.detail) + formatText(", \"seconds\": %.3f}", result.seconds);
    }
    return json + "]}\n";
}

std::string checkJunit(const ConformanceRun &run)
{
    // By CheckOutcome.
    static const JunitOutcome kOutcome[] = {JUNIT_PASSED, JUNIT_FAILED, JUNIT_SKIPPED, JUNIT_ERROR};
    std::vector<JunitSuite> suites;
    for (const CheckResult &result : run.results)
    {
        // Comparing with the last suite is enough because a group's results are adjacent, in the
        // table's order; a group split in two would give two suites of one name.
        if (suites.empty() || suites.back().name != result.group)
        {
            suites.emplace_back();
            suites.back().name = result.group;
            suites.back().properties.push_back({"plugin", run.plugin});
        }
        // Taken only after the suite may have been added, since growing the vector can move its
        // elements and leave an earlier reference dangling.
        JunitSuite &suite = suites.back();
        suite.cases.push_back(JunitCase{"qova-host.check." + result.group, result.name, kOutcome[result.outcome],
                                        result.detail, result.seconds});
        // The sum of the suite's checks alone. The report's own time is run.seconds, which also
        // covers what passes between checks, so the suites need not add up to it.
        suite.seconds += result.seconds;
    }
    return junitXml("qova-host --check", run.seconds, suites);
}

} // namespace QOVA
