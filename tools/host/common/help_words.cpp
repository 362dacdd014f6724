// The words --help and the manual page share.
#include "common/help_words.h"

namespace QOVA
{

// Holds the paragraphs as constant text and builds an option's description from its table row.
// optionHead extends what optionNames returns, while optionText adds the default and the alias to
// the row's help. The header must stay included here: its extern declarations give these constants
// the external linkage that const objects at namespace scope otherwise lack.
const char kHelpSummary[] = "drive an output plug-in as a sound engine would (a timed run), describe it (--info) or "
                            "check it against the interface (--check)";

// The comma after a paragraph, not the line end, separates the entries: without one, two
// paragraphs would join and the last of the three pointers would be null.
const char *const kHelpModes[3] = {
    "A timed run loads the output plug-in and drives it in real time, as a sound engine's mixer would: every period "
    "it reads the play position, records what was played (with --wav) and writes a test tone into the ring buffer "
    "ahead of it. The summary compares the frames the position advanced with what the monotonic clock calls for, "
    "counts restarts, underruns and stale frames, and ends with the verdict.",
    "--info describes the plug-in and its drivers, and the ring that init takes from the pool for each format at "
    "the channels and ring given, then exits.",
    "--check runs the conformance checks of the interface against any output plug-in, each group in a child "
    "process of its own, one line a check, and exits with the verdict; --junit writes them as JUnit XML.",
};

// At the default settings the ring is 1024 x 4 = 4096 frames, about 85 ms at 48 kHz, against a
// period of 10 ms.
const char kHelpRingNote[] = "The ring buffer (buffer frames x buffers) must hold more than one period, or the "
                             "device plays past what was written (an underrun) on every pass.";

// The numbers are typed out here, not taken from exit_status.h, so a change to those constants
// needs the same change in this text.
const char kHelpExitStatus[] =
    "0 on success (also when ended by SIGINT or SIGTERM); 1 when the plug-in cannot be loaded or refuses, or an "
    "output (the WAV file, the trace, the chart, the JUnit file or standard output) cannot be written, is cut short "
    "or loses its reader (SIGPIPE and SIGXFSZ end that output, not the program: the summary is still printed); 2 "
    "for bad usage; 3 when the run broke a limit and nothing else failed. With --check: 0 when every check passed, "
    "3 when one failed, did not finish or was skipped, 1 when the plug-in cannot be loaded or the JUnit file cannot "
    "be written.";

const std::vector<HelpExample> &helpExamples()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<HelpExample> examples = {
        {"qova-host --seconds 3", "a 3 s run of 16-bit stereo at 48 kHz, then the summary"},
        {"qova-host -f S24_3LE -r 96000 -c 6 -d 10", "aplay's options: 24-bit, 96 kHz, six channels, 10 s"},
        {"qova-host --frames 48000 --wav tone.wav", "a run of exactly 48000 frames, all of them recorded"},
        {"qova-host --clock simulated --seconds 7200 -q",
         "two hours on the simulated clock in seconds; nothing printed when it passes"},
        {"qova-host --seconds 60 --trace run.csv --chart run.svg", "a minute, each period in the CSV, and a chart"},
        {"qova-host --info --channels 6", "the plug-in, its drivers and each format's ring at six channels"},
        {"qova-host --check --plugin ./libmy_output.so --junit check.xml",
         "another plug-in checked against the interface, the results also as JUnit XML"},
        {"faketime -f '+0 x10' env -u FAKETIME_SHARED qova-host --seconds 20",
         "20 s of output in about 2 s under libfaketime, which speeds up the time of day, the monotonic clock and "
         "the sleeps alike"},
    };
    return examples;
}

std::string optionNames(const HostOption &o)
{
    // Starting from a std::string makes the + append the character; on a bare literal it would
    // move the pointer.
    return (o.shortName ? std::string("-") + o.shortName + ", " : std::string()) + dashed(o);
}

std::string optionHead(const HostOption &o)
{
    return optionNames(o) + (o.valueName ? std::string(" ") + o.valueName : std::string());
}

std::string optionText(const HostOption &o)
{
    const std::string value = shownDefault(o);
    // With a default of 5 and an alias "x", the help is followed by " (default 5); also --x"; an
    // empty default leaves out the brackets.
    return std::string(o.help) + (value.empty() ? "" : " (default " + value + ")") +
           (o.alias ? std::string("; also --") + o.alias : std::string());
}

} // namespace QOVA
