// The outputs a run can have, each behind RunOutput: the WAV recording (--wav), the
// per-period CSV (--trace) and the SVG chart (--chart). Each opens its file before
// the run, so a path that cannot be written fails at once rather than after a long
// run, and reports into the run's failures when it finishes.
#ifndef QOVA_HOST_RUN_OUTPUTS_H
#define QOVA_HOST_RUN_OUTPUTS_H

#include <string>

#include "common/report_file.h"
#include "common/sample_format.h"
#include "run/chart_trace.h"
#include "run/mixer.h"
#include "run/run_output.h"
#include "run/run_trace.h"
#include "run/wav_writer.h"

namespace QOVA
{

// The recording: the mixer's sink, finished into the report's WAV figures.
class WavOutput : public RunOutput
{
  public:
    // `mixer` records into sink() and must outlive the output.
    explicit WavOutput(const Mixer &mixer) : mMixer(mixer) {}

    // Opens the file (see WavWriter::open). False with *message.
    bool open(const std::string &path, const WavShape &shape, std::string *message);

    FrameSink *sink() { return &mWriter; }

    void add(const TracePoint &) override {}
    bool failed() const override { return mWriter.failed(); }

    // Closes the file (the header rewritten with the frames it holds) and fills
    // report->wav; a failed write is a failure, frames left out while the host was
    // stopped and a file that reached the RIFF limit are warnings.
    void finish(RunReport *report) override;

  private:
    const Mixer &mMixer;
    WavWriter mWriter;
    std::string mPath;
    unsigned long long mUnitBytes = 0;
    bool mExtensible = false;
};

// The CSV, one line a reading as the run goes.
class TraceOutput : public RunOutput
{
  public:
    bool open(const std::string &path, std::string *message) { return mFile.open(path, message); }
    void add(const TracePoint &point) override { mFile.append(point); }
    bool failed() const override { return mFile.failed(); }
    void finish(RunReport *report) override;

  private:
    TraceFile mFile;
};

// The chart: the readings kept (their extremes, see chart_trace.h) during the run,
// drawn after it.
class ChartOutput : public RunOutput
{
  public:
    // Opens the file ("-": standard output). False with *message.
    bool open(const std::string &path, std::string *message) { return mFile.open(path, message); }
    void add(const TracePoint &point) override { mTrace.add(point); }
    bool failed() const override { return false; } // written after the run
    // Draws the chart with the report in its title (the verdict as far as it is in).
    void finish(RunReport *report) override;

  private:
    ChartTrace mTrace;
    ReportFile mFile;
};

} // namespace QOVA

#endif
