// qova-host's run: the first reading fills the ring, then one pass every period
// (read the position, record, write ahead) until the run's time is over (with
// --frames: its frames played) or a stop is requested, or an output's write failed.
// Every time is read through the HostClock; every reading goes to the outputs.
#ifndef QOVA_HOST_RUN_LOOP_H
#define QOVA_HOST_RUN_LOOP_H

#include <signal.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "common/host_clock.h"
#include "common/host_options.h"
#include "common/plugin_instance.h"
#include "run/mixer.h"
#include "run/run_output.h"

namespace QOVA
{

class RunLoop
{
  public:
    // All must outlive the loop. `stop`, when set (by a signal handler), ends the run
    // after one more reading.
    RunLoop(const HostSettings &settings, HostClock *clock, PluginInstance *instance, Mixer *mixer,
            const volatile sig_atomic_t *stop);

    void addOutput(RunOutput *output) { mOutputs.push_back(output); }

    // Shows the progress line every quarter second on `to` (null: never), rewritten
    // in place when `inPlace`.
    void showProgress(FILE *to, bool inPlace);

    // Runs. False with *message when the plug-in failed (getPosition, or a lock that
    // handed out the wrong regions); *measures then holds what was measured so far.
    bool run(RunMeasures *measures, std::string *message);

  private:
    bool read(unsigned int *position, unsigned long long *nowNs, std::string *message);
    // True while a run of --frames has not played them all.
    bool framesToPlay() const;
    void emit(const TracePoint &point);

    const HostSettings &mSettings;
    HostClock *mClock;
    PluginInstance *mInstance;
    Mixer *mMixer;
    const volatile sig_atomic_t *mStop;
    std::vector<RunOutput *> mOutputs;
    FILE *mProgress = nullptr;
    bool mInPlace = false;
};

} // namespace QOVA

#endif
