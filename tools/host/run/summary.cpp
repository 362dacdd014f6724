// What a run prints.
#include "run/summary.h"

#include "common/exit_status.h"
#include "common/host_json.h"
#include "common/plugin_report.h"
#include "common/sample_format.h"
#include "common/text_format.h"

namespace QOVA
{

namespace
{

// The length is picked in order: a frame count wins over seconds, and with both at zero the run
// goes on until interrupted. So frames 48000 gives "for 48000 frames" whatever seconds holds,
// while frames 0 and seconds 2.5 give "for 2.5 s". The text has no line end; describeRun adds it.
std::string settingsLine(const HostSettings &s)
{
    const std::string length = s.frames != 0 ? formatText("for %u frames", s.frames)
                               : s.seconds > 0 ? formatText("for %g s", s.seconds)
                                               : "until interrupted";
    return formatName(s.format) +
           formatText(", %d channel%s at %u Hz, ring %d x %d frames (%llu bytes), period %u ms, ", s.channels,
                      s.channels == 1 ? "" : "s", s.rate, s.buffers, s.bufferFrames, ringBytes(s), s.periodMs) +
           length + (s.pool == HOST_POOL_BLOCK ? ", block pool" : ", heap pool") +
           (s.simulatedClock ? ", simulated clock" : "");
}

// A figure that is a count: an integer in JSON.
bool isCount(const Failure &f)
{
    // Matched by exact name, so a new failure that is a count has to be added here, or its figures
    // are written with three decimals.
    return f.name == "underruns" || f.name == "resyncs";
}

// The limit `name` the run was held to; 0 when it was not.
double limitOf(const RunReport &report, const char *name)
{
    // The first limit with this exact name wins. A caller cannot tell a limit of 0 from no limit
    // at all, since both come back as 0.
    for (const JudgedLimit &l : report.limits)
        if (l.name == name)
            return l.limit;
    return 0;
}

// A fragment, not an object: it opens with a comma and has no braces, so it has to follow at least
// one member of an object that is already open.
std::string settingsJson(const HostSettings &s)
{
    std::string json = ", \"format\": " + jsonString(formatName(s.format));
    json += formatText(", \"rate\": %u, \"channels\": %d, \"buffer_frames\": %d, \"buffers\": %d, \"period_ms\": %u",
                       s.rate, s.channels, s.bufferFrames, s.buffers, s.periodMs);
    // Both members are written in every case and exactly one is null. Frames 48000 gives null and
    // 48000; frames 0 with seconds 10 gives 10 and null; with both at zero run_seconds is 0, the
    // run without a set end.
    json += s.frames != 0 ? formatText(", \"run_seconds\": null, \"run_frames\": %u", s.frames)
                          : formatText(", \"run_seconds\": %.9g, \"run_frames\": null", s.seconds);
    json += formatText(", \"ring_bytes\": %llu, \"pool\": \"%s\", \"clock\": \"%s\"", ringBytes(s),
                       s.pool == HOST_POOL_BLOCK ? "block" : "heap", s.simulatedClock ? "simulated" : "real");
    return json;
}

// Returns a complete array, brackets included, so that the caller supplies only the member's name.
// Without failures it is "[]".
std::string failuresJson(const Verdict &verdict)
{
    std::string json = "[";
    const std::vector<Failure> &failures = verdict.failures();
    for (size_t i = 0; i < failures.size(); ++i)
    {
        const Failure &f = failures[i];
        json += std::string(i ? ", " : "") + "{\"kind\": " + (f.kind == FAILURE_LIMIT ? "\"limit\"" : "\"output\"") +
                ", \"subject\": " + jsonString(f.name) + ", \"reason\": " + jsonString(f.reason);
        // Only a limit has figures; an output failure's object ends after its reason, so a reader
        // has to look at kind before value and max. A count of 3 against 0 is written as 3 and 0,
        // another figure of 12.3456 as 12.346.
        if (f.kind == FAILURE_LIMIT)
            json += isCount(f) ? formatText(", \"value\": %.0f, \"max\": %.0f", f.value, f.limit)
                               : formatText(", \"value\": %.3f, \"max\": %.3f", f.value, f.limit);
        json += "}";
    }
    return json + "]";
}

// The drift asked of the time of day and each step and stall with what followed it.
std::string eventsText(const HostSettings &s, const std::vector<EventRecord> &events)
{
    std::string text;
    // A drift of zero leaves the line out, so with no events either the whole text is empty and
    // the summary shows nothing here.
    if (s.driftPpm != 0)
        text += formatText("  time of day          %+.1f ppm against the host's clock, as asked\n", s.driftPpm);
    for (const EventRecord &r : events)
    {
        const ClockEvent &e = r.event;
        text += e.kind == EVENT_CLOCK_STEP ? formatText("  clock step           %+.3f s at %.3f s", e.stepSeconds,
                                                        e.atSeconds)
                                           : formatText("  stall                %u ms at %.3f s", e.stallMs,
                                                        e.atSeconds);
        // An event the run ended before has no figures to show, so its line stops at "not
        // reached". For the others nanoseconds are scaled by a floating divisor, which keeps the
        // fraction: a readingNs of 2500000000 prints as 2.500 s.
        if (!r.reached)
            text += ", not reached\n";
        else
            text += formatText(", read at %.3f s; the next second: %u resyncs, %u underruns, %u restarts, lateness "
                               "to %.1f ms\n",
                               r.readingNs / 1e9, r.resyncs, r.underruns, r.restarts, r.latenessMaxNs / 1e6);
    }
    return text;
}

// Like settingsJson this opens with a comma and continues an open object. The array is closed
// here, the object around it is not.
std::string eventsJson(const HostSettings &s, const std::vector<EventRecord> &events)
{
    std::string json = formatText(", \"clock_drift_ppm\": %.3f, \"events\": [", s.driftPpm);
    for (size_t i = 0; i < events.size(); ++i)
    {
        const EventRecord &r = events[i];
        const ClockEvent &e = r.event;
        json += std::string(i ? ", " : "") +
                (e.kind == EVENT_CLOCK_STEP
                     ? formatText("{\"kind\": \"clock_step\", \"at_seconds\": %.6f, \"step_seconds\": %.6f",
                                  e.atSeconds, e.stepSeconds)
                     : formatText("{\"kind\": \"stall\", \"at_seconds\": %.6f, \"stall_ms\": %u", e.atSeconds,
                                  e.stallMs));
        // An event not reached keeps the same members, with reading_seconds null. The counts below
        // are written either way, so reached has to be read before them. The event's object,
        // opened above, is closed by the brace that ends the next format.
        json += r.reached ? formatText(", \"reached\": true, \"reading_seconds\": %.6f", r.readingNs / 1e9)
                          : std::string(", \"reached\": false, \"reading_seconds\": null");
        json += formatText(", \"resyncs\": %u, \"underruns\": %u, \"restarts\": %u, \"lateness_max_ms\": %.3f}",
                           r.resyncs, r.underruns, r.restarts, r.latenessMaxNs / 1e6);
    }
    return json + "]";
}

} // namespace

std::string describeRun(const PluginInfo &plugin, const HostSettings &settings)
{
    // The plug-in's text is joined to "settings" with nothing between them, so it has to bring its
    // own line end.
    return pluginLines(plugin) + "settings  " + settingsLine(settings) + "\n";
}

std::string verdictWord(const Verdict &verdict)
{
    // Success is tested first, then the one exit status that stands for broken limits; every other
    // status reads "failed".
    return verdict.ok() ? "ok" : verdict.exitStatus() == kExitNotPassed ? "limits broken" : "failed";
}

double driftLimitPpm(const RunReport &report)
{
    // This calls the overload that takes the settings and a bound, not itself. The bound passed is
    // the one in this run's counts, so the limit is known only once there is a report.
    return driftLimitPpm(report.settings, report.run.counts.driftBoundPpm);
}

std::string summaryText(const RunReport &report)
{
    const RunMeasures &run = report.run;
    const RunCounts &c = run.counts;
    std::string text = formatText("summary: %.2f s%s%s\n", c.elapsedNs / 1e9, run.interrupted ? ", interrupted" : "",
                                  run.outputFailed ? ", ended early: an output failed" : "");
    // A simulated run reports nothing of real time, so that it gives the same summary
    // every time.
    const bool simulated = report.settings.simulatedClock;
    if (simulated)
        text += formatText("  clock                simulated, %.2f s of it covered by position readings\n",
                           c.elapsedNs / 1e9);
    else
        text += formatText("  wall time            %.2f s, %.2f s of it covered by position readings\n",
                           report.wallSeconds, c.elapsedNs / 1e9);
    text += formatText("  position advanced    %llu frames\n", c.played);
    // The two formats differ in wording alone. Each has to keep the single %llu that the argument
    // after them fills.
    text += formatText(simulated ? "  clock calls for      %llu frames\n" : "  real time calls for  %llu frames\n",
                       c.expected);
    // Empty without a wrap, so the drift line below can append it unconditionally. With a drift of
    // 3.2, a bound of 16.7, one wrap and no bracket that line reads "+3.2 ppm (the millisecond
    // clock allows +-16.7 over 1 wrap of the engine clock)".
    const std::string wraps = c.clockWraps == 0 ? ""
                                                : formatText(" over %u wrap%s of the engine clock", c.clockWraps,
                                                             c.clockWraps == 1 ? "" : "s");
    const std::string allows =
        c.widestBracketNs == 0 ? std::string("the millisecond clock allows")
                               : formatText("the millisecond clock and the widest reading bracket, %.3f ms, allow",
                                            c.widestBracketNs / 1e6);
    text += formatText("  drift                %+.1f ppm (%s +-%.1f%s)\n", c.driftPpm, allows.c_str(), c.driftBoundPpm,
                       wraps.c_str());
    text += eventsText(report.settings, run.events);
    // The limit is held as a double, hence %.0f for what is a count.
    text += formatText("  restarts             %u handled, %u resyncs (%.0f allowed)\n", c.restarts, c.resyncs,
                       limitOf(report, "resyncs"));
    text += formatText("  underruns            %u, %u of them in the first period (%llu late periods)\n",
                       c.underruns, run.firstPeriodUnderruns, run.latePeriods);
    text += formatText("  stale frames         %llu played from a ring not refreshed\n", c.staleFrames);
    text += formatText("  frames written       %llu\n", c.written);
    if (!simulated)
        text += formatText("  host cpu             %.2f %% of one core\n", run.cpuPercent);
    // The line is left open for the block figures and ended by the separate "\n" below, so both
    // kinds of pool give one line.
    text += formatText("  pool                 %d bytes at peak", report.pool.bytesPeak);
    if (report.settings.pool == HOST_POOL_BLOCK)
        text += formatText(", %d of %d blocks of %d bytes at peak", report.pool.blocksPeak, report.pool.blocks,
                           report.pool.blockSize);
    text += "\n";
    const WavFigures &wav = report.wav;
    // An empty path means there is no WAV to report and drops the line. The two remarks in it
    // appear only for counts above zero.
    if (!wav.path.empty())
        text += "  wav                  " + wav.path + formatText(", %llu frames", wav.frames) +
                (wav.missingFrames ? formatText(" (incomplete: %llu frames missing)", wav.missingFrames) : "") +
                (wav.staleFrames ? formatText(", %llu of them stale", wav.staleFrames) : "") + "\n";
    const Verdict &verdict = report.verdict;
    text += "  verdict              " + verdictWord(verdict) + "\n";
    for (const Failure &f : verdict.failures())
        text += "    " + f.reason + "\n";
    return text;
}

// The object is built by appending: jsonHead starts it, each later piece brings its own leading
// comma, and the closing brace comes with the return. A new member has to keep to that pattern,
// and summaryMembers describes the members in this same order.
std::string summaryJson(const RunReport &report)
{
    const HostSettings &s = report.settings;
    const RunMeasures &run = report.run;
    const RunCounts &c = run.counts;
    std::string json = jsonHead(report.verdict.ok()) + ", \"failures\": " + failuresJson(report.verdict);
    json += ", \"warnings\": " + jsonStringList(report.warnings);
    // A negative setting means the option was not given, so zero counts as a limit the user chose
    // and gives "option".
    json += formatText(", \"limit_underruns\": %d, \"limit_drift_ppm\": %.3f, \"limit_drift_from\": \"%s\"",
                       s.maxUnderruns, driftLimitPpm(report), s.maxDriftPpm >= 0 ? "option" : "clock");
    json += formatText(", \"limit_resyncs\": %.0f, \"limit_resyncs_from\": \"%s\"", limitOf(report, "resyncs"),
                       s.maxResyncs >= 0 ? "option" : "clock");
    // Without the option there is no CPU limit to fall back on, so the member is null where the
    // drift and resync limits name the clock as their source.
    json += s.maxCpuPercent >= 0 ? formatText(", \"limit_cpu_percent\": %.3f", s.maxCpuPercent)
                                 : std::string(", \"limit_cpu_percent\": null");
    json += ", \"plugin\": " + pluginJson(report.plugin);
    json += settingsJson(s);
    const bool simulated = s.simulatedClock; // then nothing of real time, as in the text
    json += (simulated ? std::string(", \"wall_seconds\": null")
                       : formatText(", \"wall_seconds\": %.3f", report.wallSeconds)) +
            formatText(", \"seconds\": %.3f, \"interrupted\": %s, \"ended_by_output\": %s", c.elapsedNs / 1e9,
                       run.interrupted ? "true" : "false", run.outputFailed ? "true" : "false");
    json += formatText(", \"frames_advanced\": %llu, \"frames_expected\": %llu, \"frames_written\": %llu",
                       c.played, c.expected, c.written);
    json += formatText(", \"drift_ppm\": %.3f, \"drift_bound_ppm\": %.3f, \"drift_bound_wraps\": %u", c.driftPpm,
                       c.driftBoundPpm, c.clockWraps);
    json += formatText(", \"reading_bracket_ms\": %.6f", c.widestBracketNs / 1e6);
    json += formatText(", \"restarts\": %u, \"resyncs\": %u, \"underruns\": %u, \"first_period_underruns\": %u",
                       c.restarts, c.resyncs, c.underruns, run.firstPeriodUnderruns);
    json += formatText(", \"stale_frames\": %llu, \"late_periods\": %llu", c.staleFrames, run.latePeriods);
    json +=
        (simulated ? std::string(", \"cpu_percent\": null") : formatText(", \"cpu_percent\": %.3f", run.cpuPercent)) +
        formatText(", \"pool_bytes_peak\": %d", report.pool.bytesPeak);
    // With a heap pool these three members are absent rather than null, so a reader has to test
    // for them or look at pool first.
    if (s.pool == HOST_POOL_BLOCK)
        json += formatText(", \"pool_blocks_peak\": %d, \"pool_blocks\": %d, \"pool_block_size\": %d",
                           report.pool.blocksPeak, report.pool.blocks, report.pool.blockSize);
    // The member is there in either case, null without a path. Its complete flag is derived from
    // missing_frames alone; stale frames do not clear it.
    const WavFigures &wav = report.wav;
    if (wav.path.empty())
        json += ", \"wav\": null";
    else
        json += ", \"wav\": {\"path\": " + jsonString(wav.path) + ", \"header\": " + jsonString(wav.header) +
                formatText(", \"frames\": %llu, \"missing_frames\": %llu, \"stale_frames_in_file\": %llu, "
                           "\"complete\": %s}",
                           wav.frames, wav.missingFrames, wav.staleFrames, wav.missingFrames == 0 ? "true" : "false");
    // Last: the events' members repeat names of the run's own.
    return json + eventsJson(s, run.events) + "}\n";
}

} // namespace QOVA
