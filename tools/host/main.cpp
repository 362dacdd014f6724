// qova-host: loads an output plug-in as a sound engine does and drives it (a timed
// run), describes it (--info) or checks it against the interface (--check). The
// rooms do the work: common/ (loading, options, clocks), run/ and check/. This file
// wires them together, handles the signals and standard streams, and hands back the
// exit status.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "check/check_command.h"
#include "check/check_selection.h"
#include "common/exit_status.h"
#include "common/format_list.h"
#include "common/format_rings.h"
#include "common/host_clock.h"
#include "common/host_json.h"
#include "common/host_options.h"
#include "common/opened_plugin.h"
#include "common/option_help.h"
#include "common/plugin_loader.h"
#include "common/plugin_report.h"
#include "common/program_messages.h"
#include "common/simulated_host_clock.h"
#include "common/standard_output.h"
#include "common/time_of_day.h"
#include "common/time_of_day_shift.h"
#include "run/run_session.h"

using namespace QOVA;

namespace
{

volatile sig_atomic_t gStopRequested = 0;
SystemClock gSystemClock;
unsigned long long gProgramStartNs = 0;

void requestStop(int)
{
    gStopRequested = 1;
}

void installSignalHandlers()
{
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a signal cuts the sleep short
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A reader that closed its pipe and a file size limit fail the write instead of
    // ending the program: the output ends cleanly and the summary says why.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

// Run at exit, once the session is gone: output that could not be written fails the
// program, whatever it was about to return.
void finishStandardOutput()
{
    std::string message;
    if (!closeStandardOutput(&message))
    {
        printMessage("", message);
        _exit(kExitFailure);
    }
}

double wallSeconds()
{
    return (gSystemClock.nowNs() - gProgramStartNs) / 1e9;
}

int usageError(const HostSettings &settings, const std::string &message)
{
    fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgramName, message.c_str(), kProgramName);
    if (settings.json)
        fputs(errorJson("usage", message).c_str(), settings.outputOnStandardOutput() ? stderr : stdout);
    return kExitUsage;
}

// --info: the plug-in, its drivers and the ring init takes for each format.
int showInfo(const HostSettings &settings)
{
    OpenedPlugin plugin;
    std::string message;
    if (!plugin.open(settings, &message))
        return reportFailure(settings.json, stdout, "plugin", message);
    const std::vector<FormatRing> rings = measureFormatRings(&plugin.instance(), plugin.pool(), settings);
    writeStandardOutput(settings.json ? infoJson(plugin.info(), settings, rings)
                                      : infoText(plugin.info(), settings, rings));
    flushStandardOutput();
    return kExitOk;
}

// The time of day shifted for as long as it lives, when the shift moves it at all.
class ShiftedTimeOfDay
{
  public:
    explicit ShiftedTimeOfDay(const HostSettings &settings) : mShift(settings.driftPpm, settings.events)
    {
        if (mShift.moves())
            shiftTimeOfDay(&mShift);
    }
    ~ShiftedTimeOfDay() { shiftTimeOfDay(nullptr); }
    ShiftedTimeOfDay(const ShiftedTimeOfDay &) = delete;
    ShiftedTimeOfDay &operator=(const ShiftedTimeOfDay &) = delete;

    TimeOfDayShift *shift() { return mShift.moves() ? &mShift : nullptr; }

  private:
    TimeOfDayShift mShift;
};

// A timed run on the clock the settings choose.
int run(const HostSettings &settings)
{
    SimulatedClockSettings simulated;
    simulated.speed = settings.speed;
    simulated.jitterNs = static_cast<unsigned long long>(settings.jitterMs * 1e6 + 0.5);
    std::unique_ptr<SimulatedHostClock> simulatedClock(settings.simulatedClock ? new SimulatedHostClock(simulated)
                                                                               : nullptr);
    HostClock *clock = simulatedClock ? static_cast<HostClock *>(simulatedClock.get()) : &gSystemClock;
    ShiftedTimeOfDay shifted(settings);
    RunSession session(settings, clock, simulatedClock.get(), shifted.shift(), &gStopRequested);
    return session.run(wallSeconds);
}

} // namespace

int main(int argc, char **argv)
{
    gProgramStartNs = gSystemClock.nowNs();
    installSignalHandlers();
    reserveStandardStreams();
    atexit(finishStandardOutput);
    HostSettings settings;
    std::string message;
    switch (parseHostOptions(argc, argv, &settings, &message))
    {
    case HOST_HELP:
        writeStandardOutput(hostUsage(kProgramName));
        return kExitOk;
    case HOST_VERSION:
        printf("%s %s\n", kProgramName, QOVA_HOST_VERSION);
        return kExitOk;
    case HOST_LIST_FORMATS:
        writeStandardOutput(formatListText());
        return kExitOk;
    case HOST_USAGE_ERROR:
        return usageError(settings, message);
    case HOST_RUN:
        break;
    }

    // A plug-in of the other ELF class is run by that architecture's program of this
    // prefix, with the same arguments; without one, loading it says what to do.
    const std::string other = hostForPlugin(settings.plugin);
    if (!other.empty())
        execv(other.c_str(), argv);

    if (settings.check)
    {
        std::vector<bool> selected;
        if (!selectChecks(settings.onlyChecks, &selected, &message))
            return usageError(settings, message);
        return runCheckCommand(settings, selected, &gStopRequested);
    }
    return settings.info ? showInfo(settings) : run(settings);
}
