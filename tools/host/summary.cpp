// qova-host's output.
#include "summary.h"

#include "text_format.h"

namespace QOVA
{

namespace
{

// Renders the plug-in's description, the settings and a run's results as aligned text or as JSON.
// The helpers in the unnamed namespace build fragments that the public functions join, so the same
// plug-in and driver details appear in the run description, the info output and the summary.
// Nothing is printed or kept here: each function returns a string built from its arguments. In
// JSON, the fragments carry their own commas and braces, so the order of joining matters.
std::string settingsLine(const RunSummary &run)
{
    const std::string length = run.runSeconds > 0 ? formatText("for %g s", run.runSeconds) : "until interrupted";
    return run.format + formatText(", %d channel%s at %d Hz, ring %d x %d frames (%llu bytes), period %d ms, ",
                               run.channels, run.channels == 1 ? "" : "s", run.rate, run.buffers, run.bufferFrames,
                               run.ringBytes, run.periodMs) +
           length + (run.blockPool ? ", block pool" : ", heap pool") + (run.simulatedClock ? ", simulated clock" : "");
}

// Returns a complete object without a key, so the caller writes the key first. Versions and caps
// are strings because JSON has no hexadecimal numbers.
std::string pluginJson(const PluginInfo &plugin)
{
    std::string json = "{\"path\": " + jsonString(plugin.path);
    json += ", \"name\": " + jsonString(plugin.name);
    json += formatText(", \"version\": \"0x%08x\", \"output_type\": %d, \"instance_size\": %u, \"drivers\": %d",
                   plugin.version, plugin.outputType, plugin.instanceSize, plugin.drivers);
    json += ", \"driver\": " + std::to_string(plugin.driver);
    // An index at or past the end of the list falls back to a default DriverInfo, so driver_name
    // and driver_caps are still present. Only the upper end is tested: the index must not be
    // negative.
    const DriverInfo opened = plugin.driver < static_cast<int>(plugin.driverList.size())
                                  ? plugin.driverList[static_cast<size_t>(plugin.driver)]
                                  : DriverInfo();
    json += ", \"driver_name\": " + jsonString(opened.name);
    json += formatText(", \"driver_caps\": \"0x%08x\"", opened.caps);
    json += ", \"driver_list\": [";
    // The separator goes before each entry but the first, so no trailing comma is left. Wrapping
    // it in std::string makes the + join text rather than add pointers.
    for (size_t i = 0; i < plugin.driverList.size(); ++i)
        json += std::string(i ? ", " : "") + "{\"index\": " + std::to_string(i) +
                ", \"name\": " + jsonString(plugin.driverList[i].name) +
                formatText(", \"caps\": \"0x%08x\"}", plugin.driverList[i].caps);
    return json + "]}";
}

// Returns members, not an object: the text starts with a comma and has no braces, so it must
// follow at least one member of an object that is still open.
std::string settingsJson(const RunSummary &run)
{
    std::string json = ", \"format\": " + jsonString(run.format);
    json += formatText(", \"rate\": %d, \"channels\": %d, \"buffer_frames\": %d, \"buffers\": %d, \"period_ms\": %d",
                   run.rate, run.channels, run.bufferFrames, run.buffers, run.periodMs);
    json += formatText(", \"ring_bytes\": %llu, \"pool\": \"%s\", \"clock\": \"%s\"", run.ringBytes,
                       run.blockPool ? "block" : "heap", run.simulatedClock ? "simulated" : "real");
    return json;
}

// Puts the whole list on one line: a semicolon follows the count and commas separate the drivers,
// as in "drivers   2; driver 0: ..., driver 1: ...". "(opened)" is added only when there is more
// than one driver to choose from.
std::string driverLines(const PluginInfo &plugin)
{
    std::string text = formatText("drivers   %d", plugin.drivers);
    for (size_t i = 0; i < plugin.driverList.size(); ++i)
        text += formatText("%s driver %zu: ", i ? "," : ";", i) + plugin.driverList[i].name +
                formatText(", caps 0x%08x", plugin.driverList[i].caps) +
                (static_cast<int>(i) == plugin.driver && plugin.driverList.size() > 1 ? " (opened)" : "");
    return text + "\n";
}

} // namespace

// Labels are padded to ten columns so that the values line up; the drivers line and the ring line
// of the info text keep the same width.
std::string describeRun(const PluginInfo &plugin, const RunSummary &run)
{
    // Texts of unknown length are joined, not formatted.
    return "plug-in   " + plugin.path + "\n" + "output    " + plugin.name +
           formatText(", version 0x%08x, output type %d, instance %u bytes\n", plugin.version, plugin.outputType,
                  plugin.instanceSize) +
           driverLines(plugin) + "settings  " + settingsLine(run) + "\n";
}

std::string infoText(const PluginInfo &plugin, const RunSummary &settings, const std::vector<FormatRing> &rings)
{
    std::string text = "plug-in   " + plugin.path + "\n" + "output    " + plugin.name +
                       formatText(", version 0x%08x, output type %d, instance %u bytes\n", plugin.version,
                              plugin.outputType, plugin.instanceSize) +
                       driverLines(plugin);
    text += formatText("ring      %d channel%s, %d x %d frames, as init of driver %d takes it from a heap pool:\n",
                   settings.channels, settings.channels == 1 ? "" : "s", settings.buffers, settings.bufferFrames,
                   plugin.driver);
    // Names are padded to eight columns to align the results. A refused format shows its reason in
    // place of a size.
    for (const FormatRing &ring : rings)
        text += formatText("  %-8s ", ring.format.c_str()) +
                (ring.accepted ? formatText("%llu bytes", ring.ringBytes) : "refused: " + ring.refusal) + "\n";
    return text;
}

std::string infoJson(const PluginInfo &plugin, const RunSummary &settings, const std::vector<FormatRing> &rings)
{
    std::string json = formatText("{\"schema\": %d, \"plugin\": ", kJsonSchema) + pluginJson(plugin);
    json += formatText(", \"channels\": %d, \"buffer_frames\": %d, \"buffers\": %d", settings.channels,
                   settings.bufferFrames, settings.buffers);
    json += ", \"formats\": [";
    for (size_t i = 0; i < rings.size(); ++i)
    {
        json += std::string(i ? ", " : "") + "{\"format\": " + jsonString(rings[i].format);
        // Both keys are written for each format and exactly one is null: a size with "refused"
        // null, or a reason with "ring_bytes" null.
        json += rings[i].accepted ? formatText(", \"ring_bytes\": %llu, \"refused\": null}", rings[i].ringBytes)
                                  : ", \"ring_bytes\": null, \"refused\": " + jsonString(rings[i].refusal) + "}";
    }
    return json + "]}\n";
}

// The time is padded to eight columns, so 12.34 prints as "    12.3" and the fields after it stay
// in place as the run grows. The drift carries its sign even when positive.
std::string progressLine(double seconds, unsigned long long played, unsigned long long written, double driftPpm,
                         double cpuPercent)
{
    return formatText("%8.1f s  played %llu  written %llu frames  drift %+.1f ppm  cpu %.2f %%", seconds, played,
                  written, driftPpm, cpuPercent);
}

std::string summaryText(const RunSummary &run)
{
    std::string text = formatText("summary: %.2f s%s\n", run.seconds, run.interrupted ? ", interrupted" : "");
    // With a simulated clock the wall time says nothing about the run, so only the covered seconds
    // are shown.
    if (run.simulatedClock)
        text += formatText("  clock                simulated, %.2f s of it covered by position readings\n", run.seconds);
    else
        text += formatText("  wall time            %.2f s, %.2f s of it covered by position readings\n", run.wallSeconds,
                           run.seconds);
    text += formatText("  position advanced    %llu frames\n", run.framesAdvanced);
    // Both formats take the same single %llu argument; a change to one must keep that true of the
    // other.
    text += formatText(run.simulatedClock ? "  clock calls for      %llu frames\n" : "  real time calls for  %llu frames\n",
                       run.framesExpected);
    text += formatText("  drift                %+.1f ppm (the millisecond clock allows +-%.1f)\n", run.driftPpm,
                   run.driftBoundPpm);
    text += formatText("  restarts             %u handled, %u resyncs\n", run.restarts, run.resyncs);
    text += formatText("  underruns            %u, %u of them in the first period (%llu late periods)\n",
                   run.underruns, run.firstPeriodUnderruns, run.latePeriods);
    text += formatText("  stale frames         %llu played from a ring not refreshed\n", run.staleFrames);
    text += formatText("  frames written       %llu\n", run.framesWritten);
    // The CPU share is measured against real time, so a simulated run has no such line.
    if (!run.simulatedClock)
        text += formatText("  host cpu             %.2f %% of one core\n", run.cpuPercent);
    // This line is left open: a block pool adds its block figures, and the line end comes after
    // that for both kinds of pool.
    text += formatText("  pool                 %d bytes at peak", run.poolBytesPeak);
    if (run.blockPool)
        text += formatText(", %d of %d blocks of %d bytes at peak", run.poolBlocksPeak, run.poolBlocks,
                       run.poolBlockSize);
    text += "\n";
    // One line gathers the recording's state: path and frame count first, then the missing frames
    // if it is incomplete, then the stale count if it is not 0. An empty path means no recording
    // and no line.
    if (!run.wavPath.empty())
        text += "  wav                  " + run.wavPath + formatText(", %llu frames", run.wavFrames) +
                (run.wavComplete ? "" : formatText(" (incomplete: %llu frames missing)", run.wavMissingFrames)) +
                (run.staleFrames ? formatText(", %llu of them stale", run.staleFrames) : "") + "\n";
    // The verdict is read from the list of broken limits, the same test that sets "ok" in the JSON
    // summary, so the two outputs agree.
    text += run.broken.empty() ? "  verdict              ok\n" : "  verdict              limits broken\n";
    for (const BrokenLimit &broken : run.broken)
        text += "    " + brokenLimitText(broken) + "\n";
    return text;
}

std::string summaryJson(const PluginInfo &plugin, const RunSummary &run)
{
    std::string json = formatText("{\"schema\": %d, \"ok\": %s, \"broken\": [", kJsonSchema,
                              run.broken.empty() ? "true" : "false");
    // An empty list leaves "broken": [], so the key is present on a good run too.
    for (size_t i = 0; i < run.broken.size(); ++i)
        json += std::string(i ? ", " : "") + "{\"limit\": " + jsonString(run.broken[i].name) +
                formatText(", \"value\": %.3f, \"max\": %.3f}", run.broken[i].value, run.broken[i].limit);
    // Closes the list and opens the plug-in's object. settingsJson has to come after it, since its
    // text begins with a comma.
    json += "], \"plugin\": " + pluginJson(plugin);
    json += settingsJson(run);
    // A simulated run keeps this key, with null, so a reader can tell "not measured" from 0. The
    // same is done for cpu_percent below.
    json += (run.simulatedClock ? std::string(", \"wall_seconds\": null") : formatText(", \"wall_seconds\": %.3f", run.wallSeconds)) +
            formatText(", \"seconds\": %.3f, \"interrupted\": %s", run.seconds, run.interrupted ? "true" : "false");
    json += formatText(", \"frames_advanced\": %llu, \"frames_expected\": %llu, \"frames_written\": %llu",
                   run.framesAdvanced, run.framesExpected, run.framesWritten);
    json += formatText(", \"drift_ppm\": %.3f, \"drift_bound_ppm\": %.3f", run.driftPpm, run.driftBoundPpm);
    json += formatText(", \"restarts\": %u, \"resyncs\": %u, \"underruns\": %u, \"first_period_underruns\": %u",
                   run.restarts, run.resyncs, run.underruns, run.firstPeriodUnderruns);
    json += formatText(", \"stale_frames\": %llu, \"late_periods\": %llu", run.staleFrames, run.latePeriods);
    json += (run.simulatedClock ? std::string(", \"cpu_percent\": null") : formatText(", \"cpu_percent\": %.3f", run.cpuPercent)) +
            formatText(", \"pool_bytes_peak\": %d", run.poolBytesPeak);
    // Unlike the null values, these keys are left out altogether for a heap pool, so readers must
    // test that they exist.
    if (run.blockPool)
        json += formatText(", \"pool_blocks_peak\": %d, \"pool_blocks\": %d, \"pool_block_size\": %d",
                       run.poolBlocksPeak, run.poolBlocks, run.poolBlockSize);
    // Without a recording "wav" is null rather than an object with empty fields.
    if (run.wavPath.empty())
        json += ", \"wav\": null";
    else
        json += ", \"wav\": {\"path\": " + jsonString(run.wavPath) +
                formatText(", \"frames\": %llu, \"missing_frames\": %llu, \"complete\": %s}", run.wavFrames,
                       run.wavMissingFrames, run.wavComplete ? "true" : "false");
    return json + "}\n";
}

} // namespace QOVA
