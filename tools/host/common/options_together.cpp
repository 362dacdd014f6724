// The checks of qova-host's options as a whole.
#include "common/options_together.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cmath>

#include "common/sample_format.h"
#include "common/simulated_clock.h"
#include "common/text_format.h"

namespace QOVA
{

namespace
{

// A day: far past any check, and well inside what the watchdog's arithmetic holds.
const double kMaxCheckTimeoutSeconds = 24 * 3600;

// The file a path names, its directory resolved, so that "x.wav" and "./x.wav" are
// one file also before either exists (the outputs create their files only later).
std::string resolvedFile(const std::string &path)
{
    char buffer[PATH_MAX];
    if (realpath(path.c_str(), buffer))
        return buffer;
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (!realpath(dir.c_str(), buffer))
        return path;
    const std::string resolvedDir = buffer;
    return (resolvedDir == "/" ? resolvedDir : resolvedDir + "/") + path.substr(slash + 1);
}

// The same file named by two outputs: one path once resolved, or one existing file
// by two names (a hard link).
bool sameFile(const std::string &a, const std::string &b)
{
    if (a.empty() || b.empty() || a == "-" || b == "-")
        return false;
    if (a == b || resolvedFile(a) == resolvedFile(b))
        return true;
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Every option given acts in the mode chosen, and the clock's only on a simulated
// clock.
bool checkModes(const HostSettings &s, const std::vector<const HostOption *> &given, std::string *message)
{
    if (s.info && s.check)
    {
        *message = "--info and --check are two modes; choose one";
        return false;
    }
    const unsigned int mode = s.info    ? HOST_MODE_INFO
                              : s.check ? (s.checkList ? HOST_MODE_LIST : HOST_MODE_CHECK)
                                        : HOST_MODE_RUN;
    for (const HostOption *o : given)
    {
        if (!(o->modes & mode))
        {
            const bool ofCheck = o->modes & (HOST_MODE_CHECK | HOST_MODE_LIST);
            if (mode != HOST_MODE_RUN)
                *message = dashed(*o) + " does nothing with " +
                           (s.info ? "--info" : s.checkList ? "--check --list" : "--check");
            else
                *message = dashed(*o) + " acts only with " + (ofCheck ? "--check" : "--info");
            return false;
        }
        if (o->group == kGroupClock && o->kind != VALUE_CLOCK && !s.simulatedClock)
        {
            *message = dashed(*o) + " does nothing without --clock simulated";
            return false;
        }
    }
    return true;
}

// One length for the run: --frames or --seconds.
bool checkLength(const HostSettings &s, const std::vector<const HostOption *> &given, std::string *message)
{
    for (const HostOption *o : given)
        if (o->kind == VALUE_SECONDS && s.frames != 0)
        {
            *message = "--frames and --seconds both give the run's length; choose one";
            return false;
        }
    return true;
}

// The recording's header: for a recording, and plain only where it holds the
// channels.
bool checkWavHeader(const HostSettings &s, const std::vector<const HostOption *> &given, std::string *message)
{
    for (const HostOption *o : given)
        if (o->kind == VALUE_WAV_HEADER && s.wav.empty())
        {
            *message = "--wav-header does nothing without --wav";
            return false;
        }
    if (s.wavHeader == WAV_HEADER_PLAIN && s.channels > kPlainWavMaxChannels)
    {
        *message = formatText("--wav-header plain holds at most %d channels (it states no speaker positions), not %d; "
                              "auto and extensible hold them",
                              kPlainWavMaxChannels, s.channels);
        return false;
    }
    return true;
}

// What the clock and the report allow together.
bool checkClockAndReport(const HostSettings &s, std::string *message)
{
    if (s.clockStartSeconds > SimulatedClock::kMaxSkipSeconds)
    {
        *message = formatText("--clock-start must lie between 0 and %.0f s (the simulated time of day stays inside a "
                              "32-bit time_t), not %g",
                              SimulatedClock::kMaxSkipSeconds, s.clockStartSeconds);
        return false;
    }
    if (s.simulatedClock && s.maxCpuPercent >= 0)
    {
        *message = "--max-cpu does nothing with --clock simulated: a simulated run measures no real time";
        return false;
    }
    if (s.quiet && s.verbose)
    {
        *message = "--verbose does nothing with --quiet";
        return false;
    }
    return true;
}

// --check's own settings.
bool checkConformanceOptions(const HostSettings &s, std::string *message)
{
    if (s.checkTimeoutSeconds <= 0 || s.checkTimeoutSeconds > kMaxCheckTimeoutSeconds)
    {
        *message = formatText("--check-timeout must lie above 0 and at most %.0f s, not %g", kMaxCheckTimeoutSeconds,
                              s.checkTimeoutSeconds);
        return false;
    }
    return true;
}

// The time of day the plug-in reads moves forward, and stays inside a 32-bit time_t
// whatever the steps and the drift do to it: the simulated one for sure, the
// system's for decades yet.
bool checkClockEvents(const HostSettings &s, std::string *message)
{
    if (!(std::fabs(s.driftPpm) < 1e6))
    {
        *message = formatText("--drift-ppm must lie between -1000000 and 1000000, not including them (the time of "
                              "day must move forward), not %g",
                              s.driftPpm);
        return false;
    }
    // The run's planned length, --frames' included; until interrupted, a year.
    const unsigned long long lengthNs = runLengthNs(s);
    const double length = lengthNs != 0 ? lengthNs / 1e9 : 366.0 * 24 * 3600;
    double moved = s.clockStartSeconds + std::fabs(s.driftPpm) * 1e-6 * length;
    for (const ClockEvent &e : s.events)
        moved += std::fabs(e.stepSeconds);
    if (moved > SimulatedClock::kMaxSkipSeconds)
    {
        *message = formatText("the clock steps, the drift and --clock-start would move the time of day by up to %.0f "
                              "s; at most %.0f s, so that it stays inside a 32-bit time_t",
                              moved, SimulatedClock::kMaxSkipSeconds);
        return false;
    }
    return true;
}

// The files: a recording of PCM only, standard output for one output at most, and a
// file of its own for each, the plug-in's apart.
bool checkFiles(const HostSettings &s, std::string *message)
{
    if (s.junit == "-")
    {
        *message = "--junit needs a file: standard output takes the report";
        return false;
    }
    if (!s.wav.empty() && !isPcmFormat(s.format))
    {
        *message = "--wav records PCM formats only (bits8 to bits32b), not " + quoted(formatName(s.format));
        return false;
    }
    if ((s.wav == "-") + (s.trace == "-") + (s.chart == "-") > 1)
    {
        *message = "only one of --wav, --trace and --chart can take standard output (-)";
        return false;
    }
    // The plug-in first: an output opened over it would overwrite the library loaded.
    const struct
    {
        const char *name;
        const std::string *path;
    } files[] = {{"--plugin", &s.plugin}, {"--wav", &s.wav},     {"--trace", &s.trace},
                 {"--chart", &s.chart},   {"--junit", &s.junit}};
    const size_t count = sizeof(files) / sizeof(files[0]);
    for (size_t i = 0; i < count; ++i)
        for (size_t j = i + 1; j < count; ++j)
            if (sameFile(*files[i].path, *files[j].path))
            {
                *message =
                    std::string(files[i].name) + " and " + files[j].name + " both name " + quoted(*files[i].path) +
                    (i == 0 ? "; the output would overwrite the plug-in" : "; each output needs a file of its own");
                return false;
            }
    return true;
}

} // namespace

bool checkTogether(const HostSettings &s, const std::vector<const HostOption *> &given, std::string *message)
{
    return checkModes(s, given, message) && checkLength(s, given, message) && checkClockAndReport(s, message) &&
           checkClockEvents(s, message) && checkConformanceOptions(s, message) && checkFiles(s, message) &&
           checkWavHeader(s, given, message);
}

} // namespace QOVA
