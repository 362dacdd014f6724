// qova-host's command line: the settings of one run, and the one table of options
// that gives their parsing, the --help text and the manual page.
#ifndef QOVA_HOST_OPTIONS_H
#define QOVA_HOST_OPTIONS_H

#include <string>

#include "qova_output.h"

namespace QOVA
{

enum HostPoolMode
{
    HOST_POOL_HEAP, // the pool as constructed: every allocation from the heap
    HOST_POOL_BLOCK // a pool over a memory area of the host's own, callbacks cleared
};

// Everything the command line sets; the defaults here are the only ones (--help and
// the manual page print them from a default-constructed value).
struct HostSettings
{
    QOVA_SOUND_FORMAT format = QOVA_SOUND_FORMAT_BITS16;
    int rate = 48000;        // sample frames per second, above 0
    int channels = 2;        // above 0
    int bufferFrames = 1024; // above 0
    int buffers = 4;         // above 0
    int periodMs = 10;       // above 0
    double seconds = 10.0;   // 0 runs until interrupted; fractions allowed (see runDurationNs)
    HostPoolMode pool = HOST_POOL_HEAP;
    std::string plugin;      // empty: the library beside the executable; else a path
    std::string wav;         // empty: no recording; "-": standard output
    std::string trace;       // empty: no per-period CSV
    std::string chart;       // empty: no SVG chart
    int driver = 0;          // 0 or more; checked against the plug-in's count
    bool info = false;       // describe the plug-in and its ring sizes, run nothing
    bool json = false;
    bool quiet = false;
    bool verbose = false;    // the progress line on standard error, terminal or not
    bool check = false;      // run the conformance checks, no timed run
    std::string junit;       // empty: no JUnit XML of the checks

    // The clock of a run: real, or simulated (see simulated_clock.h).
    bool simulatedClock = false;
    double speed = 0;               // simulated seconds per real second; 0: as fast as it goes
    double clockStartSeconds = 0;   // the simulated clock starts this far after the plug-in's first reading
    double jitterMs = 0;            // each simulated wake-up up to this much late

    // Limits a run is judged by (see verdict.h).
    int maxUnderruns = 0;         // outside the first period
    double maxDriftPpm = -1;      // below 0: the bound the millisecond clock allows
    double maxCpuPercent = -1;    // of one core; below 0: not checked

    // The ring's length in sample frames.
    unsigned long long ringFrames() const
    {
        return static_cast<unsigned long long>(bufferFrames) * static_cast<unsigned long long>(buffers);
    }
    // True when an output takes standard output, so the report goes to standard error.
    bool outputOnStandardOutput() const { return wav == "-" || trace == "-" || chart == "-"; }
};

enum HostCommand
{
    HOST_RUN,
    HOST_HELP,
    HOST_VERSION,
    HOST_USAGE_ERROR
};

// The options are one table in host_options.cpp: a row gives an option's name,
// value, help text, the field it sets (whose default --help shows) and the modes it
// acts in; the parser, --help and the manual page all read it.

// Parses the command line into *settings, which starts from the defaults above.
// HOST_USAGE_ERROR: *message holds one line saying what is wrong (no program name,
// no line end): an unknown option, a missing value, an unknown format or pool, a
// number that does not parse or lies out of range, a stray argument, an empty file
// name (--plugin, --wav, --trace, --chart), --wav with a format that has no PCM
// samples, more than one output on standard output (-), two outputs naming one file,
// or an option that does nothing in the chosen mode (--wav with --info, --verbose
// with --quiet).
// Numbers are decimal only: counts are digits, --seconds digits with an optional
// fraction and exponent; a leading space or plus sign, hexadecimal, "inf" and "nan"
// are refused (a minus is read, to be refused as out of range). --help and --version
// win over everything after them.
// Uses getopt_long and resets its state first, so it may be called again.
HostCommand parseHostOptions(int argc, char **argv, HostSettings *settings, std::string *message);

// The nanoseconds a run of `seconds` lasts, to the nearest one: 0 for 0 (until
// interrupted), and at least 1 for any time above 0, so that a tiny time still ends.
unsigned long long runDurationNs(double seconds);

// The usage text printed by --help.
std::string hostUsage(const char *program);

// The manual page, qova-host.1, in man(7) markup: the same options, defaults and
// paragraphs as --help.
std::string hostManPage(const char *program, const char *version);

} // namespace QOVA

#endif
