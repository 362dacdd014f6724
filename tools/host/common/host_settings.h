// The settings of one use of qova-host, as the command line gives them
// (host_options.h): every default is here, and every part of the program reads its
// setting from one HostSettings, so that each has one source.
#ifndef QOVA_HOST_HOST_SETTINGS_H
#define QOVA_HOST_HOST_SETTINGS_H

#include <string>
#include <vector>

#include "common/plugin_instance.h"

namespace QOVA
{

// The header of a recording (--wav-header). Auto: plain for 8- and 16-bit integer
// PCM of one or two channels, extensible otherwise. Plain: format 1 (3 for float), as
// readers that know no extensible header need, for at most kPlainWavMaxChannels
// channels. Extensible: format 0xFFFE with the valid bits and the speakers.
enum WavHeaderKind
{
    WAV_HEADER_AUTO,
    WAV_HEADER_PLAIN,
    WAV_HEADER_EXTENSIBLE
};

// A plain header states no speaker positions: one or two channels mean the same
// without them, more do not.
const int kPlainWavMaxChannels = 2;

enum HostPoolMode
{
    HOST_POOL_HEAP, // the pool as constructed: every allocation from the heap
    HOST_POOL_BLOCK // a pool over a memory area of the host's own, callbacks cleared
};

// A change made on purpose at a time into a run (either clock): the time of day the
// plug-in reads stepped (--clock-step-at T:S), or the host's loop stalled
// (--stall-at T:MS).
enum ClockEventKind
{
    EVENT_CLOCK_STEP,
    EVENT_STALL
};

struct ClockEvent
{
    ClockEventKind kind = EVENT_CLOCK_STEP;
    double atSeconds = 0;     // after the run's first reading
    double stepSeconds = 0;   // EVENT_CLOCK_STEP: either sign, not 0
    unsigned int stallMs = 0; // EVENT_STALL: above 0
};

// Everything the command line sets; the defaults here are the only ones (--help and
// the manual page print them from a default-constructed value).
struct HostSettings
{
    QOVA_SOUND_FORMAT format = QOVA_SOUND_FORMAT_BITS16;
    unsigned int rate = 48000; // sample frames per second, above 0
    int channels = 2;        // above 0
    int bufferFrames = 1024; // above 0
    int buffers = 4;         // above 0
    unsigned int periodMs = 10; // above 0
    double seconds = 10.0;   // 0 runs until interrupted; fractions allowed (see runDurationNs)
    unsigned int frames = 0; // above 0: the run's length instead of seconds (see runLengthNs)
    HostPoolMode pool = HOST_POOL_HEAP;
    std::string plugin;      // empty: the library beside the executable; else a path
    std::string wav;         // empty: no recording; "-": standard output
    WavHeaderKind wavHeader = WAV_HEADER_AUTO;
    std::string trace;       // empty: no per-period CSV
    std::string chart;       // empty: no SVG chart
    int driver = 0;          // 0 or more; checked against the plug-in's count
    bool info = false;       // describe the plug-in and its ring sizes, run nothing
    bool json = false;
    bool quiet = false;
    bool verbose = false;    // the progress line on standard error, terminal or not
    bool check = false;      // run the conformance checks, no timed run
    std::string junit;       // empty: no JUnit XML of the checks or the run
    bool strict = false;     // --check: init may refuse a setting only when the pool does
    double checkTimeoutSeconds = 120; // the longest one check may take, above 0
    bool checkList = false;  // list the checks instead of running them
    std::vector<std::string> onlyChecks; // the checks to run (and what they need); empty: all

    // The clock of a run: real, or simulated (see simulated_clock.h).
    bool simulatedClock = false;
    double speed = 0;               // simulated seconds per real second; 0: as fast as it goes
    double clockStartSeconds = 0;   // the simulated clock starts this far after the plug-in's first reading
    double jitterMs = 0;            // each simulated wake-up up to this much late

    // What the host does to the plug-in's time on purpose, on either clock (see
    // time_of_day_shift.h).
    double driftPpm = 0;            // the time of day runs this fast against the host's clock; below 0: slow
    std::vector<ClockEvent> events; // in the order of their times (of one time: as given)

    // Limits a run is judged by (see run/verdict.h).
    int maxUnderruns = 0;         // outside the first period
    double maxDriftPpm = -1;      // below 0: the bound the millisecond clock allows
    int maxResyncs = -1;          // below 0: those the run explains (the clock's wraps, the steps reached)
    double maxCpuPercent = -1;    // of one core; below 0: not checked

    // The ring's length in sample frames.
    unsigned long long ringFrames() const
    {
        return static_cast<unsigned long long>(bufferFrames) * static_cast<unsigned long long>(buffers);
    }
    // True when an output takes standard output, so the report goes to standard error.
    bool outputOnStandardOutput() const { return wav == "-" || trace == "-" || chart == "-"; }
};

// What the command line asks for: a run of the settings (or --info, --check), or a
// command instead.
enum HostCommand
{
    HOST_RUN,
    HOST_HELP,
    HOST_VERSION,
    HOST_LIST_FORMATS,
    HOST_USAGE_ERROR
};

// What init is called with for `format` at these settings.
DriverSettings driverSettings(const HostSettings &settings, QOVA_SOUND_FORMAT format);

// The bytes of the ring init takes at these settings, by the host's sample layout.
unsigned long long ringBytes(const HostSettings &settings);

// The nanoseconds a run of `seconds` lasts, to the nearest one: 0 for 0 (until
// interrupted), and at least 1 for any time above 0, so that a tiny time still ends.
unsigned long long runDurationNs(double seconds);

// The time the run is planned to last: --seconds, or with --frames the time those
// frames take at the rate, rounded up to a whole nanosecond. A run of frames still
// ends only once they have been played (the position lags the clock by up to a
// millisecond).
unsigned long long runLengthNs(const HostSettings &settings);

} // namespace QOVA

#endif
