// A run's JUnit XML.
#include "run/run_junit.h"

#include "common/junit_xml.h"
#include "common/plugin_loader.h"
#include "common/sample_format.h"
#include "common/text_format.h"

namespace QOVA
{

namespace
{

// Turns a run into one JUnit suite, passed as a single-element list to junitXml(). runSuite() sets
// the properties that depend on the settings alone, so finished and failed runs share them. For a
// finished run, runJunit() then appends the measured properties, the limit cases and the output
// cases, in that order; a failed run gets a single failed case instead.
const char kLimits[] = "qova-host.run.limits";
const char kOutputs[] = "qova-host.run.outputs";

JunitSuite runSuite(const HostSettings &s, const std::string &plugin)
{
    JunitSuite suite;
    suite.name = "run";
    suite.properties = {{"plugin", plugin},
                        {"format", formatName(s.format)},
                        {"rate", std::to_string(s.rate)},
                        {"channels", std::to_string(s.channels)}};
    // The length asked for, as the JSON gives it: frames or seconds.
    if (s.frames != 0)
        suite.properties.push_back({"run_frames", std::to_string(s.frames)});
    else
        suite.properties.push_back({"run_seconds", formatText("%g", s.seconds)});
    suite.properties.push_back({"clock", s.simulatedClock ? "simulated" : "real"});
    return suite;
}

JunitCase limitCase(const JudgedLimit &limit)
{
    return JunitCase{kLimits, limit.name, limit.broken ? JUNIT_FAILED : JUNIT_PASSED, limitText(limit), 0};
}

// What a kept output holds.
std::string outputDetail(const RunReport &report, const std::string &name, const std::string &path)
{
    if (name == "wav")
        return quoted(path) + formatText(" holds %llu frames", report.wav.frames);
    return quoted(path) + " written";
}

// Each name in the table is both the case's name and the key failureOf() looks up, so it has to
// match the name the verdict files the failure under. An empty path means the output was not asked
// for, and it gets no case.
void addOutputCases(const RunReport &report, JunitSuite *suite)
{
    const HostSettings &s = report.settings;
    const struct
    {
        const char *name;
        const std::string *path;
    } outputs[] = {{"wav", &s.wav}, {"trace", &s.trace}, {"chart", &s.chart}};
    for (const auto &o : outputs)
    {
        if (o.path->empty())
            continue;
        const Failure *failure = report.verdict.failureOf(o.name);
        if (failure)
            suite->cases.push_back(JunitCase{kOutputs, o.name, JUNIT_FAILED, failure->reason, 0});
        else
            suite->cases.push_back(JunitCase{kOutputs, o.name, JUNIT_PASSED, outputDetail(report, o.name, *o.path), 0});
    }
}

} // namespace

std::string runJunit(const RunReport &report)
{
    const HostSettings &s = report.settings;
    JunitSuite suite = runSuite(s, report.plugin.path);
    suite.seconds = report.run.counts.elapsedNs / 1e9;
    suite.properties.push_back({"interrupted", report.run.interrupted ? "true" : "false"});
    for (const JudgedLimit &limit : report.limits)
        suite.cases.push_back(limitCase(limit));
    // A negative maxCpuPercent means no limit was set. The skipped case keeps cpu_percent visible
    // in the report, with a reason that depends on the clock.
    if (s.maxCpuPercent < 0)
        suite.cases.push_back(
            JunitCase{kLimits, "cpu_percent", JUNIT_SKIPPED,
                      s.simulatedClock ? "a simulated run measures no real time" : "no --max-cpu given", 0});
    addOutputCases(report, &suite);
    return junitXml("qova-host run", suite.seconds, {suite});
}

std::string failedRunJunit(const HostSettings &settings, const std::string &message)
{
    // There is no RunReport to read here, so the plug-in's path is worked out from the settings,
    // and the suite carries no "interrupted" property.
    JunitSuite suite = runSuite(settings, pluginPath(settings.plugin));
    suite.cases.push_back(JunitCase{"qova-host.run", "run", JUNIT_FAILED, message, 0});
    return junitXml("qova-host run", 0, {suite});
}

} // namespace QOVA
