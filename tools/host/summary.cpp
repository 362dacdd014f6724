// qova-host's output.
#include "summary.h"

#include <stdarg.h>
#include <stdio.h>

namespace QOVA
{

namespace
{

std::string format(const char *pattern, ...) __attribute__((format(printf, 1, 2)));

std::string format(const char *pattern, ...)
{
    char text[512];
    va_list args;
    va_start(args, pattern);
    vsnprintf(text, sizeof(text), pattern, args);
    va_end(args);
    return text;
}

std::string jsonString(const std::string &text)
{
    std::string out = "\"";
    for (unsigned char c : text)
    {
        if (c == '"' || c == '\\')
            out += std::string("\\") + static_cast<char>(c);
        else if (c < 0x20)
            out += format("\\u%04x", c);
        else
            out += static_cast<char>(c);
    }
    return out + "\"";
}

std::string settingsLine(const RunSummary &run)
{
    const std::string length = run.runSeconds > 0 ? format("for %g s", run.runSeconds) : "until interrupted";
    return run.format + format(", %d channel%s at %d Hz, ring %d x %d frames (%llu bytes), period %d ms, ",
                               run.channels, run.channels == 1 ? "" : "s", run.rate, run.buffers, run.bufferFrames,
                               run.ringBytes, run.periodMs) +
           length + (run.blockPool ? ", block pool" : ", heap pool");
}

} // namespace

std::string describeRun(const PluginInfo &plugin, const RunSummary &run)
{
    // Texts of unknown length are joined, not formatted.
    return "plug-in   " + plugin.path + "\n" + "output    " + plugin.name +
           format(", version 0x%08x, output type %d, instance %u bytes\n", plugin.version, plugin.outputType,
                  plugin.instanceSize) +
           format("drivers   %d; driver 0: ", plugin.drivers) + plugin.driverName +
           format(", caps 0x%08x\n", plugin.driverCaps) + "settings  " + settingsLine(run) + "\n";
}

std::string progressLine(double seconds, unsigned int position, unsigned long long written, double driftPpm,
                         double cpuPercent)
{
    return format("%8.1f s  position %7u  written %llu frames  drift %+.1f ppm  cpu %.2f %%", seconds, position,
                  written, driftPpm, cpuPercent);
}

std::string summaryText(const RunSummary &run)
{
    std::string text = format("summary: %.2f s%s\n", run.seconds, run.interrupted ? ", interrupted" : "");
    text += format("  position advanced    %llu frames\n", run.framesAdvanced);
    text += format("  real time calls for  %llu frames\n", run.framesExpected);
    text += format("  drift                %+.1f ppm (the millisecond clock allows +-%.1f)\n", run.driftPpm,
                   run.driftBoundPpm);
    text += format("  restarts             %u handled, %u resyncs\n", run.restarts, run.resyncs);
    text += format("  underruns            %u (%llu late periods)\n", run.underruns, run.latePeriods);
    text += format("  frames written       %llu\n", run.framesWritten);
    text += format("  host cpu             %.2f %% of one core\n", run.cpuPercent);
    text += format("  pool                 %d bytes at peak", run.poolBytesPeak);
    if (run.blockPool)
        text += format(", %d of %d blocks of %d bytes at peak", run.poolBlocksPeak, run.poolBlocks,
                       run.poolBlockSize);
    text += "\n";
    if (!run.wavPath.empty())
        text += "  wav                  " + run.wavPath +
                format(", %llu frames%s\n", run.wavFrames, run.wavComplete ? "" : " (incomplete)");
    return text;
}

std::string summaryJson(const PluginInfo &plugin, const RunSummary &run)
{
    std::string json = "{\"plugin\": {";
    json += "\"path\": " + jsonString(plugin.path);
    json += ", \"name\": " + jsonString(plugin.name);
    json += format(", \"version\": \"0x%08x\", \"output_type\": %d, \"instance_size\": %u, \"drivers\": %d",
                   plugin.version, plugin.outputType, plugin.instanceSize, plugin.drivers);
    json += ", \"driver_name\": " + jsonString(plugin.driverName);
    json += format(", \"driver_caps\": \"0x%08x\"}", plugin.driverCaps);
    json += ", \"format\": " + jsonString(run.format);
    json += format(", \"rate\": %d, \"channels\": %d, \"buffer_frames\": %d, \"buffers\": %d, \"period_ms\": %d",
                   run.rate, run.channels, run.bufferFrames, run.buffers, run.periodMs);
    json += format(", \"ring_bytes\": %llu, \"pool\": \"%s\"", run.ringBytes, run.blockPool ? "block" : "heap");
    json += format(", \"seconds\": %.3f, \"interrupted\": %s", run.seconds, run.interrupted ? "true" : "false");
    json += format(", \"frames_advanced\": %llu, \"frames_expected\": %llu, \"frames_written\": %llu",
                   run.framesAdvanced, run.framesExpected, run.framesWritten);
    json += format(", \"drift_ppm\": %.3f, \"drift_bound_ppm\": %.3f", run.driftPpm, run.driftBoundPpm);
    json += format(", \"restarts\": %u, \"resyncs\": %u, \"underruns\": %u, \"late_periods\": %llu", run.restarts,
                   run.resyncs, run.underruns, run.latePeriods);
    json += format(", \"cpu_percent\": %.3f, \"pool_bytes_peak\": %d", run.cpuPercent, run.poolBytesPeak);
    if (run.blockPool)
        json += format(", \"pool_blocks_peak\": %d, \"pool_blocks\": %d, \"pool_block_size\": %d",
                       run.poolBlocksPeak, run.poolBlocks, run.poolBlockSize);
    if (run.wavPath.empty())
        json += ", \"wav\": null";
    else
        json += ", \"wav\": {\"path\": " + jsonString(run.wavPath) +
                format(", \"frames\": %llu, \"complete\": %s}", run.wavFrames, run.wavComplete ? "true" : "false");
    return json + "}\n";
}

} // namespace QOVA
