// JUnit XML.
#include "common/junit_xml.h"

#include "common/text_format.h"

namespace QOVA
{

namespace
{

// Turns suites of finished cases into one XML string, built from the outside in: junitXml calls
// suiteXml for each suite, which calls caseXml for each case. The totals are attributes of an
// opening tag, so the cases are counted in a pass of their own before any are written. The same
// tally serves a single suite and the whole document.
struct Counts
{
    int tests = 0;
    int failures = 0;
    int errors = 0;
    int skipped = 0;

    // Adds to the tally without resetting it, so calls for suites of 3 and 4 cases leave tests at
    // 7.
    void add(const std::vector<JunitCase> &cases)
    {
        for (const JunitCase &c : cases)
        {
            ++tests;
            // Each comparison adds 0 or 1; a passed case raises tests alone.
            failures += c.outcome == JUNIT_FAILED;
            errors += c.outcome == JUNIT_ERROR;
            skipped += c.outcome == JUNIT_SKIPPED;
        }
    }

    std::string attributes(double seconds) const
    {
        return formatText(" tests=\"%d\" failures=\"%d\" errors=\"%d\" skipped=\"%d\" time=\"%.3f\"", tests,
                          failures, errors, skipped, seconds);
    }
};

std::string caseXml(const JunitCase &c)
{
    const std::string detail = xmlText(c.detail);
    // The names are joined outside formatText, so a percent sign in one is never read as a
    // conversion.
    std::string xml = "    <testcase classname=\"" + xmlText(c.className) + "\" name=\"" + xmlText(c.name) + "\"" +
                      formatText(" time=\"%.3f\">\n", c.seconds);
    if (c.outcome == JUNIT_FAILED)
        xml += "      <failure message=\"" + detail + "\">" + detail + "</failure>\n";
    else if (c.outcome == JUNIT_ERROR)
        xml += "      <error message=\"" + detail + "\">" + detail + "</error>\n";
    else if (c.outcome == JUNIT_SKIPPED)
        xml += "      <skipped message=\"" + detail + "\"/>\n";
    else
        xml += "      <system-out>" + detail + "</system-out>\n";
    return xml + "    </testcase>\n";
}

std::string suiteXml(const JunitSuite &suite)
{
    // A fresh tally for each suite keeps its counts apart from the document's.
    Counts counts;
    counts.add(suite.cases);
    std::string xml = "  <testsuite name=\"" + xmlText(suite.name) + "\"" + counts.attributes(suite.seconds) + ">\n";
    xml += "    <properties>";
    for (const auto &property : suite.properties)
        xml += "<property name=\"" + xmlText(property.first) + "\" value=\"" + xmlText(property.second) + "\"/>";
    xml += "</properties>\n";
    for (const JunitCase &c : suite.cases)
        xml += caseXml(c);
    return xml + "  </testsuite>\n";
}

} // namespace

std::string junitXml(const std::string &name, double seconds, const std::vector<JunitSuite> &suites)
{
    Counts all;
    for (const JunitSuite &suite : suites)
        all.add(suite.cases);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // The time is the caller's figure, not a sum over the suites.
    xml += "<testsuites name=\"" + xmlText(name) + "\"" + all.attributes(seconds) + ">\n";
    for (const JunitSuite &suite : suites)
        xml += suiteXml(suite);
    return xml + "</testsuites>\n";
}

} // namespace QOVA
