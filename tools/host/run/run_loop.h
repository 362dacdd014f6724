// qova-host's run: the first reading fills the ring, then one pass every period
// (read the position, record, write ahead) until the run's time is over (with
// --frames: its frames played, or its drift past its limit), a stop is requested or
// an output's write failed. Every time is read through the HostClock; every reading
// goes to the outputs. The shift of the time of day starts at the first reading,
// the stalls asked for are made at the wake-ups they are due at, and each reading is
// marked with the steps and stalls that took effect at it.
#ifndef QOVA_HOST_RUN_LOOP_H
#define QOVA_HOST_RUN_LOOP_H

#include <signal.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "common/host_clock.h"
#include "common/host_settings.h"
#include "common/plugin_instance.h"
#include "common/time_of_day_shift.h"
#include "run/mixer.h"
#include "run/period_schedule.h"
#include "run/run_events.h"
#include "run/run_output.h"

namespace QOVA
{

class RunLoop
{
  public:
    // All must outlive the loop. `shift` is the time of day's (null: none). `stop`,
    // when set (by a signal handler), ends the run after one more reading.
    RunLoop(const HostSettings &settings, HostClock *clock, PluginInstance *instance, Mixer *mixer,
            TimeOfDayShift *shift, const volatile sig_atomic_t *stop);

    void addOutput(RunOutput *output) { mOutputs.push_back(output); }

    // Shows the progress line every quarter second on `to` (null: never), rewritten
    // in place when `inPlace`.
    void showProgress(FILE *to, bool inPlace);

    // Runs, once. False with *message when the plug-in failed (getPosition, or a lock
    // that handed out the wrong regions); *measures then holds what was measured so
    // far.
    bool run(RunMeasures *measures, std::string *message);

  private:
    enum PassOutcome
    {
        PASS_AGAIN, // the run goes on
        PASS_LAST,  // the run is over: its time, a stop request or an output's failure
        PASS_FAILED // the plug-in failed; the message says how
    };

    // The first reading and the ring's first fill.
    bool begin(std::string *message);
    // One pass: the wait for its deadline, the reading, the mixer, the outputs.
    PassOutcome pass(std::string *message);
    // Sleeps until the next deadline, unless the schedule has finished, and makes the
    // stalls due then. Returns the wake-up's lateness, the stalls' included: 0 without
    // a wait, or when a stop request cut it short.
    long long waitForDeadline();
    // Reads the position, dated halfway between the clock's reads before and after
    // the call; *bracketNs is how far apart they were.
    bool read(unsigned int *position, unsigned long long *nowNs, unsigned long long *bracketNs, std::string *message);
    // True while a run of --frames has not played them all and its drift is within
    // its limit; the run reads on past its time only while this holds.
    bool framesToPlay() const;
    void emit(const TracePoint &point);
    void showProgressLine(const RunCounts &counts, unsigned long long nowNs);
    // CPU use as a share of one core from the first reading to `nowNs`.
    double cpuPercent(unsigned long long nowNs);
    void end(RunMeasures *measures);

    const HostSettings &mSettings;
    HostClock *mClock;
    PluginInstance *mInstance;
    Mixer *mMixer;
    TimeOfDayShift *mShift;
    const volatile sig_atomic_t *mStop;
    std::vector<RunOutput *> mOutputs;
    FILE *mProgress = nullptr;
    bool mInPlace = false;

    // The run's state, from begin() on.
    std::unique_ptr<PeriodSchedule> mSchedule;
    RunEvents mEvents;
    RunMeasures *mMeasures = nullptr;
    RunCounts mBefore;                // at the previous reading
    unsigned long long mPasses = 0;   // after the first reading
    unsigned long long mStartNs = 0;  // the first reading
    unsigned long long mLastNs = 0;   // the last reading
    unsigned long long mProgressNs = 0; // the last progress line
    double mCpuStart = 0;
};

} // namespace QOVA

#endif
