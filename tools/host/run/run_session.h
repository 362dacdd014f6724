// A timed run of the plug-in, from opening it to the summary and the exit status:
// the plug-in opened and its ring initialised, the outputs opened before the first
// reading (so a path that cannot be written fails at once), the run loop, then the
// verdict on the limits and the outputs, the summary and the failures on standard
// error. Quiet (--quiet), it prints the failures alone, and no warnings: nothing at
// all when the run passes (the JSON object still, when it is asked for).
#ifndef QOVA_HOST_RUN_SESSION_H
#define QOVA_HOST_RUN_SESSION_H

#include <signal.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "common/host_clock.h"
#include "common/host_settings.h"
#include "common/opened_plugin.h"
#include "common/report_file.h"
#include "common/simulated_host_clock.h"
#include "common/time_of_day_shift.h"
#include "run/mixer.h"
#include "run/run_loop.h"
#include "run/run_output.h"
#include "run/run_report.h"

namespace QOVA
{

class RunSession
{
  public:
    // `clock` times the run; `simulated` is the same clock when it is the simulated
    // one, else null. `shift`, the time of day's (null: none), starts with the run.
    // `stop`, when set (by a signal handler), ends the run after one more reading.
    // All must outlive the session.
    RunSession(const HostSettings &settings, HostClock *clock, SimulatedHostClock *simulated, TimeOfDayShift *shift,
               const volatile sig_atomic_t *stop);

    // Runs and reports. `wallSeconds` gives the wall time of the whole program when
    // the summary is written. Returns the exit status: kExitOk, kExitNotPassed (only
    // limits broke), kExitFailure (the plug-in cannot be loaded or driven, or an
    // output failed).
    int run(double (*wallSeconds)());

  private:
    // Opens the plug-in and initialises its ring; prints the description.
    bool start(std::string *message);
    // Opens the outputs the settings ask for and hands them to the loop. False with
    // *message when one cannot be opened (a FIFO interrupted while it waited for its
    // reader is a failure of the run instead).
    bool openOutputs(RunLoop &loop, std::string *message);
    void showProgress(RunLoop &loop);
    // The plug-in's first reading at the simulated clock's start, then the clock
    // moved on to --clock-start.
    void skipToClockStart();
    // After the loop: warns of a position that follows no simulated clock, or that
    // fell so far behind that a run of --frames ended short of them.
    void warnOfThePosition();
    // After the loop: the verdict, the outputs finished (the JUnit file last), the
    // summary printed.
    int finish(double (*wallSeconds)());
    // A run that could not start or go on: the message (and the JUnit file, when
    // asked, says the same). Returns kExitFailure.
    int fail(const char *kind, const std::string &message);
    void warn(const std::string &message);

    const HostSettings &mSettings;
    HostClock *mClock;
    SimulatedHostClock *mSimulated;
    TimeOfDayShift *mShift;
    const volatile sig_atomic_t *mStop;
    FILE *mReportStream; // the description and summary: standard error when an output takes standard output
    RunReport mReport;
    OpenedPlugin mPlugin;
    std::unique_ptr<Mixer> mMixer;
    // In the order they are finished: the chart last, as its title carries the verdict.
    std::vector<std::unique_ptr<RunOutput>> mOutputs;
    // --junit: opened first, written after every other output.
    ReportFile mJunit;
};

} // namespace QOVA

#endif
