// The run's outputs.
#include "run/run_outputs.h"

#include "common/text_format.h"
#include "run/summary.h"
#include "run/svg_chart.h"

namespace QOVA
{

// Turns what each output wrote, and any write error, into the shared RunReport once the loop has
// ended. Samples reach the WAV file through the mixer's sink rather than add(), so its figures
// come from comparing the writer's bytes with the run's counts. Failures join the verdict the
// chart's title quotes, so an output finished earlier can change that title.
bool WavOutput::open(const std::string &path, const WavShape &shape, std::string *message)
{
    mPath = path;
    mUnitBytes = shape.layout.unitBytes;
    mExtensible = wavIsExtensible(shape);
    return mWriter.open(path, shape, message);
}

void WavOutput::finish(RunReport *report)
{
    // Sampled before close(), so an error that only closing brings up does not suppress the
    // size-limit warning.
    const bool full = mMixer.recordingStopped() && !mWriter.failed();
    const bool closed = mWriter.close();
    WavFigures &wav = report->wav;
    wav.path = mPath;
    wav.header = mExtensible ? "extensible" : "plain";
    // Division drops a partial frame: 4002 bytes at 4 a frame give 1000. mUnitBytes is 0 until
    // open() runs.
    wav.frames = mWriter.dataBytes() / mUnitBytes;
    const RunCounts &counts = report->run.counts;
    // A run of --frames records those and no more.
    const unsigned long long frames = report->settings.frames;
    const unsigned long long wanted = frames != 0 && frames < counts.played ? frames : counts.played;
    // The comparison keeps the unsigned subtraction from wrapping. With 48000 frames asked for,
    // 48480 played and 47900 on file, 100 are missing.
    wav.missingFrames = wanted > wav.frames ? wanted - wav.frames : 0;
    wav.staleFrames = counts.staleRecorded < wav.frames ? counts.staleRecorded : wav.frames;
    if (!closed)
        report->verdict.addOutputFailure("wav", mWriter.error());
    if (full)
        report->warnings.push_back("the WAV file reached the 4 GiB a RIFF file can hold; recording stopped there");
    if (counts.unrecorded != 0)
        report->warnings.push_back("the WAV file leaves out " + std::to_string(counts.unrecorded) +
                                   " frames played while the host was stopped or interrupted");
}

void TraceOutput::finish(RunReport *report)
{
    std::string message;
    if (!mFile.close(&message))
        report->verdict.addOutputFailure("trace", message);
}

void ChartOutput::finish(RunReport *report)
{
    const HostSettings &s = report->settings;
    const RunCounts &c = report->run.counts;
    const std::string title = formatText("qova-host: %.2f s of ", c.elapsedNs / 1e9) + formatName(s.format) +
                              formatText(", %d ch at %u Hz; verdict ", s.channels, s.rate) +
                              verdictWord(report->verdict);
    const std::string subtitle =
        formatText("ring %d x %d frames (%.1f ms), period %u ms; drift %+.1f ppm (limit +-%.1f)", s.buffers,
                   s.bufferFrames, s.ringFrames() * 1000.0 / s.rate, s.periodMs, c.driftPpm, driftLimitPpm(*report));
    // The title is already drawn here, so a failure of this write reaches the verdict but not the
    // chart.
    const std::string failure = mFile.write(chartSvg(mTrace, s.rate, title, subtitle));
    if (!failure.empty())
        report->verdict.addOutputFailure("chart", failure);
}

} // namespace QOVA
