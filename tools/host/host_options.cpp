// qova-host's command line: one table of options, read by the parser, --help and
// the manual page.
#include "host_options.h"

#include <errno.h>
#include <float.h>
#include <getopt.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <cmath>

#include "sample_layout.h"
#include "simulated_clock.h"
#include "text_format.h"

namespace QOVA
{

namespace
{

// Longest run --seconds accepts: a year, far inside what nanosecond counts hold.
const double kMaxSeconds = 366.0 * 24 * 3600;
// getopt_long's value of the table's row i, above every short option's character.
const int kFirstLongId = 256;
// Where help text starts. An option's head shares the line with it when it has at most 21
// characters, which leaves one blank between them.
const size_t kHelpColumn = 22;
// Help text beside the options gets 79 - 22 = 57 characters a line; paragraphs without indent get
// all 79.
const size_t kHelpWidth = 79;

// Groups are told apart by the address of these arrays, not by their text: checkTogether compares
// with kGroupClock, and --help and the manual page start a heading when the pointer changes. A row
// must therefore name the array itself, not a copy of its words.
const char kGroupOptions[] = "Options";
const char kGroupOutputs[] = "Outputs (FILE - is standard output; one of them at most)";
const char kGroupLimits[] = "Limits (a run that breaks one ends with status 3 and says which)";
const char kGroupClock[] = "Clock (a simulated run repeats its summary, trace, chart and WAV exactly)";
const char kGroupCheck[] = "Conformance checks (exit 0 passed, 3 failed, 1 not loaded or no JUnit file)";
const char kGroupOther[] = "Other";

// The paragraphs around the options, shared by --help and the manual page.
const char kSummary[] = "drive the no-sound output plug-in in real time, as a sound engine would";
const char kDescription[] =
    "Loads the no-sound output plug-in and drives it in real time, as a sound engine's mixer would: every period "
    "it reads the play position, records what was played (with --wav) and writes a test tone into the ring buffer "
    "ahead of it. The summary compares the frames the position advanced with what the monotonic clock calls for, "
    "counts restarts, underruns and stale frames, and ends with the verdict.";
const char kRingNote[] = "The ring buffer (buffer frames x buffers) must hold more than one period, or the device "
                         "plays past what was written (an underrun) on every pass.";
const char kExitStatus[] =
    "0 on success (also when ended by SIGINT or SIGTERM); 1 when the plug-in cannot be loaded or refuses, or an "
    "output (the WAV file, the trace, the chart or standard output) cannot be written, is cut short or loses its "
    "reader (SIGPIPE and SIGXFSZ end that output, not the program: the summary is still printed); 2 for bad usage; "
    "3 when the run broke a limit and nothing else failed. With --check: 0 when every check passed, 3 when one "
    "failed, 1 when the plug-in cannot be loaded or the JUnit file cannot be written.";

// What the program does with the settings; an option names the modes it acts in.
enum HostMode
{
    // Single bits, so that a row can name several modes and checkTogether can test them with one
    // AND.
    HOST_MODE_RUN = 1,  // a timed run
    HOST_MODE_INFO = 2, // --info
    HOST_MODE_CHECK = 4, // --check
    // Leaves out --check. A row that acts there as well has to add HOST_MODE_CHECK, as --plugin
    // and --json do.
    HOST_MODE_ANY = HOST_MODE_RUN | HOST_MODE_INFO
};

// How an option's value is read, and into which kind of field.
enum ValueKind
{
    VALUE_FLAG,     // no value: sets a bool
    VALUE_POSITIVE, // a whole number above 0
    VALUE_COUNT,    // a whole number of 0 or more
    VALUE_LIMIT,    // a number of 0 or more, fractions allowed
    VALUE_FILE,     // a file name, not empty
    VALUE_SECONDS,  // see parseSeconds
    VALUE_FORMAT,   // a format's name
    VALUE_POOL,     // heap or block
    VALUE_CLOCK,    // real or simulated
    VALUE_COMMAND   // no value: a command instead of a run
};

// One row of the table.
struct HostOption
{
    const char *name;      // the long name, without "--"
    char shortName;        // 0: none
    const char *valueName; // null: takes no value
    const char *help;      // one paragraph, no line ends
    const char *group;     // the heading it is listed under
    unsigned int modes;    // HostMode bits where it has an effect; 0 for commands
    ValueKind kind;
    // The field it sets, of the kind's type; the others null.
    int HostSettings::*integer;
    double HostSettings::*real;
    std::string HostSettings::*text;
    bool HostSettings::*flag;
    const char *fixedDefault; // the default in words, where the field's value says nothing
    HostCommand command;      // VALUE_COMMAND: what it asks for
};

// The base of every row: no field, no default in words, no command. The helpers below add the one
// member their kind needs. Rows for the format, seconds, pool and clock kinds stay as they are
// here, because apply writes those settings by name and not through a member pointer.
HostOption option(const char *name, char shortName, const char *valueName, const char *help, const char *group,
                  unsigned int modes, ValueKind kind)
{
    // Filled by position: the five nulls are integer, real, text, flag and fixedDefault. A member
    // added to HostOption needs its value at the same place here.
    return HostOption{name,    shortName, valueName, help,    group,   modes,
                      kind,    nullptr,   nullptr,   nullptr, nullptr, nullptr,
                      HOST_RUN};
}

// The null value name is what makes getoptTable register the option as taking no argument.
HostOption flag(const char *name, char shortName, const char *help, const char *group, unsigned int modes,
                bool HostSettings::*field)
{
    HostOption o = option(name, shortName, nullptr, help, group, modes, VALUE_FLAG);
    o.flag = field;
    return o;
}

// `kind` must be VALUE_POSITIVE or VALUE_COUNT, the two kinds that apply and shownDefault read
// through `integer`.
HostOption whole(const char *name, ValueKind kind, const char *help, const char *group, unsigned int modes,
                 int HostSettings::*field)
{
    HostOption o = option(name, 0, "N", help, group, modes, kind);
    o.integer = field;
    return o;
}

// The default has to be given in words, since shownDefault has no case that prints a VALUE_LIMIT
// field. Those words are not tied to the field's initial value; a change to one needs a change to
// the other.
HostOption limit(const char *name, const char *valueName, const char *help, const char *fixedDefault,
                 double HostSettings::*field)
{
    HostOption o = option(name, 0, valueName, help, kGroupLimits, HOST_MODE_RUN, VALUE_LIMIT);
    o.real = field;
    o.fixedDefault = fixedDefault;
    return o;
}

// A number of 0 or more, fractions allowed, that is not a limit.
HostOption amount(const char *name, const char *valueName, const char *help, const char *group,
                  const char *fixedDefault, double HostSettings::*field)
{
    // Keeps the kind and the run-only mode that limit sets; the heading is all that differs.
    HostOption o = limit(name, valueName, help, fixedDefault, field);
    o.group = group;
    return o;
}

// Without `fixedDefault` the help shows no default for the file.
HostOption file(const char *name, const char *valueName, const char *help, const char *group, unsigned int modes,
                std::string HostSettings::*field, const char *fixedDefault = nullptr)
{
    HostOption o = option(name, 0, valueName, help, group, modes, VALUE_FILE);
    o.text = field;
    o.fixedDefault = fixedDefault;
    return o;
}

// The mode mask is 0, which checkTogether would refuse in every mode. It does not get that far:
// parseAll returns the command as soon as it meets the option.
HostOption command(const char *name, char shortName, const char *help, HostCommand what)
{
    HostOption o = option(name, shortName, nullptr, help, kGroupOther, 0, VALUE_COMMAND);
    o.command = what;
    return o;
}

std::string dashed(const HostOption &option)
{
    return std::string("--") + option.name;
}

std::string quoted(const char *text)
{
    return std::string("'") + text + "'";
}

bool isDigit(char c)
{
    // Compared directly rather than with isdigit, whose argument must lie in the range of unsigned
    // char; a plain char may be negative.
    return c >= '0' && c <= '9';
}

// Skips a run of decimal digits; false when there is none.
bool skipDigits(const char **p)
{
    // The caller's pointer is moved, so that it can go on with whatever follows the digits. The
    // terminating null is no digit and ends the loop.
    const char *start = *p;
    while (isDigit(**p))
        ++*p;
    return *p != start;
}

// Digits with an optional leading minus: no spaces, no plus sign, no other base.
bool isWholeDecimal(const char *text)
{
    if (*text == '-')
        ++text;
    // "-5" passes, so that parseWhole can answer it with a message about the range. "", "-", "1e3"
    // and "0x10" fail: no digits, or something left after them.
    return skipDigits(&text) && *text == '\0';
}

// A decimal fraction with an optional exponent ("2", "0.5", ".5", "1e-3") and an
// optional leading minus; strtod would also take spaces, a plus sign, hexadecimal,
// "inf" and "nan".
bool isDecimalFraction(const char *text)
{
    if (*text == '-')
        ++text;
    // Digits may be missing on one side of the point but not on both: "5." and ".5" pass, "." does
    // not.
    const bool whole = skipDigits(&text);
    bool fraction = false;
    if (*text == '.')
    {
        ++text;
        fraction = skipDigits(&text);
    }
    if (!whole && !fraction)
        return false;
    if (*text == 'e' || *text == 'E')
    {
        ++text;
        if (*text == '-' || *text == '+')
            ++text;
        // An exponent mark needs digits after it, so "1e" and "1e-" are refused, where strtod
        // would read the 1 and stop.
        if (!skipDigits(&text))
            return false;
    }
    return *text == '\0';
}

// A whole decimal number of at least `least` (0 or 1) that fits an int.
bool parseWhole(const HostOption &option, const char *text, int least, int *out, std::string *message)
{
    if (!isWholeDecimal(text))
    {
        *message = dashed(option) + ": " + quoted(text) + " is not a whole number";
        return false;
    }
    // strtol sets errno on failure but does not clear it on success; a stale ERANGE would refuse a
    // good number.
    errno = 0;
    const long value = strtol(text, nullptr, 10);
    // Where long has 64 bits, 3000000000 converts without ERANGE and the INT_MAX test is what
    // stops it. No test against INT_MIN is needed: a negative value fails the `least` test below,
    // before the cast.
    if (errno == ERANGE || value > INT_MAX)
    {
        *message = dashed(option) + ": " + quoted(text) + " is out of range";
        return false;
    }
    if (value < least)
    {
        *message = dashed(option) + (least ? " must be above 0, not " : " must be 0 or more, not ") +
                   quoted(text);
        return false;
    }
    *out = static_cast<int>(value);
    return true;
}

// A number of 0 or more, fractions allowed: a limit in ppm or percent.
bool parseLimit(const HostOption &option, const char *text, double *out, std::string *message)
{
    // Cleared for the same reason as in parseWhole: a leftover ERANGE would count against this
    // number.
    errno = 0;
    // Malformed text becomes -1, so that the one test below refuses it together with real
    // negatives. "-0" passes, as -0.0 is not below 0. A number too small for a double, reported as
    // ERANGE, is refused here, unlike in parseSeconds.
    const double value = isDecimalFraction(text) ? strtod(text, nullptr) : -1;
    if (errno == ERANGE || !std::isfinite(value) || value < 0)
    {
        *message = dashed(option) + ": " + quoted(text) + " is not a number of 0 or more";
        return false;
    }
    *out = value;
    return true;
}

// A file name: empty would mean "not asked for" (or, for --plugin, the default),
// so it is refused.
bool parseFileName(const HostOption &option, const char *text, std::string *out, std::string *message)
{
    // "-" is accepted as a name here; what it means for each option is settled in checkTogether.
    if (*text == '\0')
    {
        *message = dashed(option) + " needs a file name";
        return false;
    }
    *out = text;
    return true;
}

// Stores a run time from 0 to 31622400 s (366 days). 0 is kept as it is and becomes the run
// without an end in runDurationNs. The output is written only on success.
bool parseSeconds(const char *text, double *out, std::string *message)
{
    if (!isDecimalFraction(text))
    {
        *message = "--seconds: " + quoted(text) + " is not a number of seconds";
        return false;
    }
    errno = 0;
    double value = strtod(text, nullptr);
    // ERANGE reports numbers both too large and too small. The size of the result tells them
    // apart: "1e999" gives a huge value, "1e-400" one next to 0.
    const bool underflow = errno == ERANGE && std::fabs(value) < 1;
    // "-1e-400" may come back as -0.0, which is not below 0, so the underflow itself has to count
    // as negative. "-0" is neither and is accepted as 0.
    const bool negative = text[0] == '-' && (value < 0 || underflow);
    if (negative || (errno == ERANGE && !underflow) || value > kMaxSeconds)
    {
        *message = "--seconds must lie between 0 and one year, not " + quoted(text);
        return false;
    }
    // A time above 0 too small for a double still is one: it runs for 1 ns.
    *out = underflow ? DBL_MIN : value;
    return true;
}

// The names come from formatName, for the comparison and for the list in the error alike, so a
// format added to the enum is covered by both. The --format row of the table spells its names out
// by hand and has to follow. The match is exact, including case.
bool parseFormat(const char *text, QOVA_SOUND_FORMAT *out, std::string *message)
{
    for (int f = 0; f <= QOVA_SOUND_FORMAT_MAX; ++f)
    {
        if (strcmp(text, formatName(static_cast<QOVA_SOUND_FORMAT>(f))) == 0)
        {
            *out = static_cast<QOVA_SOUND_FORMAT>(f);
            return true;
        }
    }
    *message = "unknown format " + quoted(text) + " (one of";
    // The first name follows a space, the later ones a comma.
    for (int f = 0; f <= QOVA_SOUND_FORMAT_MAX; ++f)
        *message += std::string(f ? ", " : " ") + formatName(static_cast<QOVA_SOUND_FORMAT>(f));
    *message += ")";
    return false;
}

// The table. A row's group names the heading --help lists it under.
std::vector<HostOption> makeOptions()
{
    // A row's place decides its getopt id (kFirstLongId plus its index) and its place in --help.
    // Rows of one group must stay next to each other, because the printers compare a row's group
    // with that of the row before and would print a split group's heading twice.
    std::vector<HostOption> t = {
        option("format", 0, "NAME",
               "sample format: empty, bits8, bits16, bits24, bits32, bits32b (float), adpcm14, adpcm64, adpcm28, "
               "bytes9, bytes10",
               kGroupOptions, HOST_MODE_RUN, VALUE_FORMAT),
        whole("rate", VALUE_POSITIVE, "output rate, frames per second", kGroupOptions, HOST_MODE_RUN,
              &HostSettings::rate),
        whole("channels", VALUE_POSITIVE, "channel count", kGroupOptions, HOST_MODE_ANY, &HostSettings::channels),
        whole("buffer-frames", VALUE_POSITIVE, "frames per buffer", kGroupOptions, HOST_MODE_ANY,
              &HostSettings::bufferFrames),
        whole("buffers", VALUE_POSITIVE, "buffers in the ring", kGroupOptions, HOST_MODE_ANY, &HostSettings::buffers),
        whole("period-ms", VALUE_POSITIVE, "mixer period in milliseconds", kGroupOptions, HOST_MODE_RUN,
              &HostSettings::periodMs),
        option("seconds", 0, "S",
               "run time in decimal, fractions and exponents allowed; 0 runs until interrupted, a time above 0 "
               "runs for at least 1 ns",
               kGroupOptions, HOST_MODE_RUN, VALUE_SECONDS),
        option("pool", 0, "heap|block", "the pool's mode", kGroupOptions, HOST_MODE_RUN, VALUE_POOL),
        file("plugin", "PATH",
             "the plug-in library, a path as for every file (a bare name is a file in the current directory)",
             kGroupOptions, HOST_MODE_ANY | HOST_MODE_CHECK, &HostSettings::plugin,
             "libqova_output_nosound.so beside this program, or in the library directory of its prefix"),
        whole("driver", VALUE_COUNT, "the driver to open", kGroupOptions, HOST_MODE_ANY, &HostSettings::driver),
        flag("info", 0, "describe the plug-in, its drivers and the ring each format takes at these settings, then exit",
             kGroupOptions, HOST_MODE_ANY, &HostSettings::info),
        flag("json", 0, "print the summary (or --info, --check, or the error) as one JSON object", kGroupOptions,
             HOST_MODE_ANY | HOST_MODE_CHECK, &HostSettings::json),
        flag("quiet", 0, "no description and no progress line", kGroupOptions, HOST_MODE_RUN, &HostSettings::quiet),
        flag("verbose", 'v', "the progress line on standard error, also when standard output is not a terminal",
             kGroupOptions, HOST_MODE_RUN, &HostSettings::verbose),
        option("clock", 0, "real|simulated",
               "the time the plug-in reads: the system's, or a clock the host advances by one period each pass, so "
               "that hours run in seconds",
               kGroupClock, HOST_MODE_RUN, VALUE_CLOCK),
        amount("speed", "X", "simulated seconds per real second; 0 as fast as the host runs", kGroupClock, "0",
               &HostSettings::speed),
        amount("clock-start", "S",
               "start the simulated clock S seconds after the plug-in's first reading (4294.9 reaches the engine "
               "clock's wrap at once)",
               kGroupClock, "0", &HostSettings::clockStartSeconds),
        amount("jitter-ms", "MS", "each simulated wake-up is late by up to this, in a sequence that repeats on every run",
               kGroupClock, "0", &HostSettings::jitterMs),
        flag("check", 0,
             "run the conformance checks of the interface against the plug-in, one line each (its position checks "
             "always run on a simulated clock), then exit",
             kGroupCheck, HOST_MODE_CHECK, &HostSettings::check),
        file("junit", "FILE", "also write the checks' results as JUnit XML", kGroupCheck, HOST_MODE_CHECK,
             &HostSettings::junit),
        file("wav", "FILE",
             "record what a device would have played (PCM formats); a pipe or FIFO works too, written as a stream",
             kGroupOutputs, HOST_MODE_RUN, &HostSettings::wav),
        file("trace", "FILE",
             "one CSV line per period: time, position, frames played, written ahead, wake-up lateness, restarts, "
             "underruns, stale frames, margin",
             kGroupOutputs, HOST_MODE_RUN, &HostSettings::trace),
        file("chart", "FILE",
             "an SVG chart of the position error, the margin written ahead and the wake-up lateness over the run, "
             "restarts and underruns marked",
             kGroupOutputs, HOST_MODE_RUN, &HostSettings::chart),
        whole("max-underruns", VALUE_COUNT, "underruns allowed after the first period", kGroupLimits, HOST_MODE_RUN,
              &HostSettings::maxUnderruns),
        limit("max-drift-ppm", "X", "drift allowed",
              "the bound the millisecond clock allows over the run's length, 0.704 ms more for each wrap of the "
              "engine clock it may span",
              &HostSettings::maxDriftPpm),
        limit("max-cpu", "PERCENT", "host CPU allowed, share of one core", "no limit", &HostSettings::maxCpuPercent),
        command("help", 'h', "show this text and exit", HOST_HELP),
        command("version", 0, "show the version and exit", HOST_VERSION),
    };
    return t;
}

// Stays unchanged once built: optionById returns pointers into it, parseAll collects them, and
// getoptTable derives its ids from the row indexes.
const std::vector<HostOption> kOptions = makeOptions();

// Reads `value` into the field of `o`.
bool apply(const HostOption &o, const char *value, HostSettings *s, std::string *message)
{
    // A value that is refused leaves the field as it was and sets the message. An option given
    // twice is applied twice, so the last value stands.
    switch (o.kind)
    {
    case VALUE_FLAG:
        // `value` is null here, because getopt has no argument to hand over for a flag.
        s->*o.flag = true;
        return true;
    case VALUE_POSITIVE:
        return parseWhole(o, value, 1, &(s->*o.integer), message);
    case VALUE_COUNT:
        return parseWhole(o, value, 0, &(s->*o.integer), message);
    case VALUE_LIMIT:
        return parseLimit(o, value, &(s->*o.real), message);
    case VALUE_FILE:
        return parseFileName(o, value, &(s->*o.text), message);
    case VALUE_SECONDS:
        return parseSeconds(value, &s->seconds, message);
    case VALUE_FORMAT:
        return parseFormat(value, &s->format, message);
    case VALUE_POOL:
        if (strcmp(value, "heap") == 0 || strcmp(value, "block") == 0)
        {
            // The test above let just two words through, so whatever is not "block" is "heap".
            s->pool = strcmp(value, "block") == 0 ? HOST_POOL_BLOCK : HOST_POOL_HEAP;
            return true;
        }
        *message = dashed(o) + " is heap or block, not " + quoted(value);
        return false;
    case VALUE_CLOCK:
        if (strcmp(value, "real") == 0 || strcmp(value, "simulated") == 0)
        {
            s->simulatedClock = strcmp(value, "simulated") == 0;
            return true;
        }
        *message = dashed(o) + " is real or simulated, not " + quoted(value);
        return false;
    // parseAll returns before it calls apply for a command; the case is here to complete the
    // switch.
    case VALUE_COMMAND:
        break;
    }
    return true;
}

// The default --help shows for `o`, from a default HostSettings; empty: none.
std::string shownDefault(const HostOption &o)
{
    static const HostSettings d;
    // Words win over the field's value, which for a file, a limit or an amount would not be
    // printed below in any case.
    if (o.fixedDefault)
        return o.fixedDefault;
    switch (o.kind)
    {
    case VALUE_POSITIVE:
    case VALUE_COUNT:
        return std::to_string(d.*o.integer);
    case VALUE_SECONDS:
        // %g drops trailing zeros, so a whole number of seconds shows without a decimal point.
        return formatText("%g", d.seconds);
    case VALUE_FORMAT:
        return formatName(d.format);
    case VALUE_POOL:
        return d.pool == HOST_POOL_BLOCK ? "block" : "heap";
    case VALUE_CLOCK:
        return d.simulatedClock ? "simulated" : "real";
    // Flags, files, limits and commands come here: without a default in words they show none.
    default:
        return std::string();
    }
}

// Takes what getopt_long returns or leaves in optopt. Ids from 256 are row indexes, so 257 is row
// 1, --rate; smaller ones are characters, so 'v' is --verbose. The result is null for '?', ':' and
// 0, which parseAll and offendingOption rely on to recognise errors.
const HostOption *optionById(int id)
{
    if (id >= kFirstLongId && static_cast<size_t>(id - kFirstLongId) < kOptions.size())
        return &kOptions[static_cast<size_t>(id - kFirstLongId)];
    // Rows without a short name hold 0 there. The loop tests for that first, or an optopt of 0,
    // left by an unknown long option, would match the first such row.
    for (const HostOption &o : kOptions)
        if (o.shortName && o.shortName == id)
            return &o;
    return nullptr;
}

// getopt_long's view of the table, built once.
const std::vector<struct option> &getoptTable()
{
    // `struct option` is getopt's own type; the bare name would find the function option above.
    // The null flag pointer in each entry makes getopt_long return the id instead of storing it
    // and returning 0.
    static const std::vector<struct option> table = [] {
        std::vector<struct option> t;
        for (size_t i = 0; i < kOptions.size(); ++i)
            t.push_back({kOptions[i].name, kOptions[i].valueName ? required_argument : no_argument, nullptr,
                         kFirstLongId + static_cast<int>(i)});
        // getopt_long finds the end of the table by this entry of zeros.
        t.push_back({nullptr, 0, nullptr, 0});
        return t;
    }();
    return table;
}

// Gives ":vh" for the present table. A short option with a value would get a colon after its
// letter.
std::string shortOptions()
{
    std::string text = ":"; // a missing value is reported as ':'
    for (const HostOption &o : kOptions)
        if (o.shortName)
            text += std::string(1, o.shortName) + (o.valueName ? ":" : "");
    return text;
}

// What getopt_long stopped at, as the user wrote it.
std::string offendingOption(char **argv)
{
    // getopt leaves one of three things in optopt: the id of a known option whose value is missing
    // or unwanted, the character of an unknown short option, or 0 for an unknown long one.
    const HostOption *option = optionById(optopt);
    if (option && optopt < kFirstLongId)
        return std::string("-") + option->shortName;
    if (option)
        return dashed(*option);
    // A short option that is in no row. It may stand inside a cluster such as -vx, so the
    // character is named and not the whole word.
    if (optopt)
        return std::string("-") + static_cast<char>(optopt);
    // For an unknown long option getopt has already stepped past the word, which puts it just
    // before optind.
    return argv[optind - 1];
}

// The file a path names, its directory resolved, so that "x.wav" and "./x.wav" are
// one file also before either exists (the outputs create their files only later).
std::string resolvedFile(const std::string &path)
{
    char buffer[PATH_MAX];
    // realpath needs the whole path to exist. An output not yet created fails here, and its
    // directory is resolved instead.
    if (realpath(path.c_str(), buffer))
        return buffer;
    const size_t slash = path.rfind('/');
    // "x.wav" lies in ".", "/x.wav" in "/" and "out/x.wav" in "out".
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    // With no such directory there is nothing to resolve, and the path is compared as it was
    // written.
    if (!realpath(dir.c_str(), buffer))
        return path;
    const std::string resolvedDir = buffer;
    // Without a slash, npos + 1 wraps round to 0 and substr takes the whole name. The root is kept
    // apart because adding a slash to it would give "//x.wav", which equals no path realpath
    // returns.
    return (resolvedDir == "/" ? resolvedDir : resolvedDir + "/") + path.substr(slash + 1);
}

// The same file named by two outputs: one path once resolved, or one existing file
// by two names (a hard link).
bool sameFile(const std::string &a, const std::string &b)
{
    // An empty path is an option not given and "-" is standard output; neither names a file that
    // could be shared. Several uses of "-" are counted in checkTogether.
    if (a.empty() || b.empty() || a == "-" || b == "-")
        return false;
    if (a == b || resolvedFile(a) == resolvedFile(b))
        return true;
    struct stat sa, sb;
    // Both files must exist for this. Device and inode together identify a file; an inode number
    // alone can recur on another file system.
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The checks of the options as a whole, after each was read alone.
bool checkTogether(const HostSettings &s, const std::vector<const HostOption *> &given, std::string *message)
{
    // Settled first, since the mode picked below could stand for just one of the two.
    if (s.info && s.check)
    {
        *message = "--info and --check are two modes; choose one";
        return false;
    }
    // Exactly one bit, tested against the mask of each option given.
    const unsigned int mode = s.info ? HOST_MODE_INFO : s.check ? HOST_MODE_CHECK : HOST_MODE_RUN;
    for (const HostOption *o : given)
    {
        // With --info, --rate has mask 1 against mode 2 and is refused, while --channels has mask
        // 3 and passes. The test covers options given on the command line, not settings left at
        // their defaults.
        if (!(o->modes & mode))
        {
            if (mode != HOST_MODE_RUN)
                *message = dashed(*o) + " does nothing with " + (s.info ? "--info" : "--check");
            else
                *message = dashed(*o) + " acts only with " + (o->modes & HOST_MODE_CHECK ? "--check" : "--info");
            return false;
        }
        // --clock is in this group too but has to be let through, since it is what turns the
        // simulated clock on. As the test runs after all options are read, "--speed 2 --clock
        // simulated" works in either order.
        if (o->group == kGroupClock && o->kind != VALUE_CLOCK && !s.simulatedClock)
        {
            *message = dashed(*o) + " does nothing without --clock simulated";
            return false;
        }
    }
    if (s.clockStartSeconds > SimulatedClock::kMaxSkipSeconds)
    {
        *message = formatText("--clock-start must lie between 0 and %.0f s (the simulated time of day stays inside a "
                              "32-bit time_t), not %g",
                              SimulatedClock::kMaxSkipSeconds, s.clockStartSeconds);
        return false;
    }
    // parseLimit stores no negative number, so a negative value here means that no limit was
    // given. --max-cpu 0 counts as one.
    if (s.simulatedClock && s.maxCpuPercent >= 0)
    {
        *message = "--max-cpu does nothing with --clock simulated: a simulated run measures no real time";
        return false;
    }
    if (s.junit == "-")
    {
        *message = "--junit needs a file: standard output takes the report";
        return false;
    }
    if (s.quiet && s.verbose)
    {
        *message = "--verbose does nothing with --quiet";
        return false;
    }
    // Tested on the final settings, so --format may come before or after --wav.
    if (!s.wav.empty() && !isPcmFormat(s.format))
    {
        *message = "--wav records PCM formats only (bits8 to bits32b), not " + quoted(formatName(s.format));
        return false;
    }
    // Each comparison adds 1 when true; a sum of 2 or 3 means that outputs would mix in one
    // stream.
    if ((s.wav == "-") + (s.trace == "-") + (s.chart == "-") > 1)
    {
        *message = "only one of --wav, --trace and --chart can take standard output (-)";
        return false;
    }
    // The plug-in first: an output opened over it would overwrite the library loaded.
    const struct
    {
        // The name is for the message. The plug-in must stay at index 0, because the message for a
        // clash picks its ending by i == 0.
        const char *name;
        const std::string *path;
    } files[] = {{"--plugin", &s.plugin}, {"--wav", &s.wav},     {"--trace", &s.trace},
                 {"--chart", &s.chart},   {"--junit", &s.junit}};
    const size_t count = sizeof(files) / sizeof(files[0]);
    // Each pair is compared once: five paths make ten pairs. Options not given have empty paths,
    // which sameFile passes over.
    for (size_t i = 0; i < count; ++i)
        for (size_t j = i + 1; j < count; ++j)
            if (sameFile(*files[i].path, *files[j].path))
            {
                *message = std::string(files[i].name) + " and " + files[j].name + " both name " +
                           quoted(files[i].path->c_str()) +
                           (i == 0 ? "; the output would overwrite the plug-in" : "; each output needs a file of its own");
                return false;
            }
    return true;
}

// `text` broken into lines of at most `width` characters at spaces.
std::vector<std::string> wrap(const std::string &text, size_t width)
{
    // Words are added to a line while they fit. With width 6, "aa bbb cccc" gives "aa bbb" and
    // "cccc". A word longer than the width is not split but gets a line of its own, and an empty
    // text gives no lines at all.
    std::vector<std::string> lines;
    std::string line;
    size_t at = 0;
    while (at < text.size())
    {
        size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(at, end - at);
        // The 1 is the space that would join the word to the line: 2 + 1 + 3 = 6 still fits a
        // width of 6.
        if (!line.empty() && line.size() + 1 + word.size() > width)
        {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        // After the last word this lies past the end of the text and stops the loop.
        at = end + 1;
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// The indent is taken off the width, so the lines end within kHelpWidth whatever the indent. Each
// line ends with a line feed, the last one too.
std::string paragraph(const std::string &text, size_t indent)
{
    std::string out;
    for (const std::string &line : wrap(text, kHelpWidth - indent))
        out += std::string(indent, ' ') + line + "\n";
    return out;
}

// The help text of an option with its default.
std::string optionText(const HostOption &o)
{
    // Shared by --help and the manual page, so both state the same default.
    const std::string value = shownDefault(o);
    return std::string(o.help) + (value.empty() ? "" : " (default " + value + ")");
}

// "-v, --verbose", "--rate".
std::string optionNames(const HostOption &o)
{
    return (o.shortName ? std::string("-") + o.shortName + ", " : std::string()) + dashed(o);
}

// For --help alone. The manual page starts from optionNames and adds the value's name itself,
// because it sets the two in different fonts.
std::string optionHead(const HostOption &o)
{
    return optionNames(o) + (o.valueName ? std::string(" ") + o.valueName : std::string());
}

// man(7) text: backslashes and minus signs escaped, no line starting with a control
// character.
std::string roff(const std::string &text)
{
    // `text` must be free of line ends: the check for a control character looks at the first
    // character alone. Double quotes pass unchanged, so a text put inside a quoted macro argument
    // must not contain one.
    std::string out;
    for (char c : text)
    {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    // A leading period or apostrophe would make man read the line as a request. "\&" prints
    // nothing but takes the first place: ".5" becomes "\&.5".
    if (!out.empty() && (out[0] == '.' || out[0] == '\''))
        out = "\\&" + out;
    return out;
}

} // namespace

namespace
{

// Reads the options in order and stops at the first error or command. The tests of the options
// against each other wait until the whole line has been read, so their result does not depend on
// the order. On an error `settings` keeps what was read up to that point.
HostCommand parseAll(int argc, char **argv, HostSettings *settings, std::string *message)
{
    *settings = HostSettings();
    message->clear();
    optind = 0; // a full re-initialisation of getopt's state
    opterr = 0; // the messages are ours

    // Held in a variable because getopt_long is given its characters on each pass of the loop.
    const std::string shortText = shortOptions();
    // The rows met so far, for checkTogether: the settings alone cannot tell a default from the
    // same value typed by the user.
    std::vector<const HostOption *> given;
    int id;
    while ((id = getopt_long(argc, argv, shortText.c_str(), getoptTable().data(), nullptr)) != -1)
    {
        const HostOption *option = optionById(id);
        // Has to come before the test for a null option, since ':' matches no row either and would
        // be reported as an unknown option.
        if (id == ':')
        {
            *message = "option " + quoted(offendingOption(argv).c_str()) + " needs a value";
            return HOST_USAGE_ERROR;
        }
        if (!option)
        {
            // getopt_long names a known option in optopt when it was given a value
            // it does not take.
            *message = (optionById(optopt) ? "option " : "unknown option ") + quoted(offendingOption(argv).c_str()) +
                       (optionById(optopt) ? " takes no value" : "");
            return HOST_USAGE_ERROR;
        }
        // Whatever follows a command is not read: "--help --rate x" shows the help, while "--rate
        // x --help" fails at the rate.
        if (option->kind == VALUE_COMMAND)
            return option->command;
        if (!apply(*option, optarg, settings, message))
            return HOST_USAGE_ERROR;
        given.push_back(option);
    }
    // getopt_long normally moves words that are not options to the end of argv, so one typed
    // between options is still found here.
    if (optind < argc)
    {
        *message = "unexpected argument " + quoted(argv[optind]);
        return HOST_USAGE_ERROR;
    }
    // HOST_RUN also stands for --info and --check, which are flags in the settings and not
    // commands.
    return checkTogether(*settings, given, message) ? HOST_RUN : HOST_USAGE_ERROR;
}

} // namespace

// Wraps parseAll so that an error can be reported in the form the user asked for. parseAll stops
// at the first mistake and may not have reached --json, so on an error the words themselves are
// searched, up to a "--" that ends the options.
HostCommand parseHostOptions(int argc, char **argv, HostSettings *settings, std::string *message)
{
    const HostCommand command = parseAll(argc, argv, settings, message);
    // --json anywhere asks for the error as JSON too, also after the option that failed.
    if (command == HOST_USAGE_ERROR)
        for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; ++i)
            settings->json = settings->json || strcmp(argv[i], "--json") == 0;
    return command;
}

// Builds the text of --help from the table: usage line, description, the options under their
// headings, the note on the ring and the exit statuses. A row prints through the lines of its help
// text, so an option with neither help nor default would not appear.
std::string hostUsage(const char *program)
{
    std::string text = std::string("Usage: ") + program + " [OPTION]...\n" + paragraph(kDescription, 0);
    const char *group = nullptr;
    for (const HostOption &o : kOptions)
    {
        // Compares addresses; the null start value makes the first row print its heading.
        if (group != o.group)
        {
            group = o.group;
            text += std::string("\n") + group + ":\n";
        }
        const std::string head = "  " + optionHead(o);
        const std::vector<std::string> lines = wrap(optionText(o), kHelpWidth - kHelpColumn);
        for (size_t i = 0; i < lines.size(); ++i)
        {
            const std::string left = i == 0 ? head : std::string();
            // "  --buffer-frames N" has 19 characters and is followed by 3 blanks and its help. "
            // --clock real|simulated" has 24, so it takes a line alone and its help starts on the
            // next.
            const bool ownLine = i == 0 && left.size() + 1 > kHelpColumn;
            if (ownLine)
                text += left + "\n";
            // The padding is computed when the head fits; for a longer one the unsigned
            // subtraction would wrap to a huge count. Lines after the first have an empty head and
            // so get the full 22 blanks.
            text += (ownLine ? std::string(kHelpColumn, ' ') : left + std::string(kHelpColumn - left.size(), ' ')) +
                    lines[i] + "\n";
        }
    }
    return text + "\n" + paragraph(kRingNote, 0) + "\n" + paragraph(std::string("Exit status: ") + kExitStatus, 0);
}

// Builds the manual page from the same table and paragraphs as hostUsage, as man(7) source. The
// result depends on the two arguments and the table alone. Text from the table goes through roff,
// while the macros and font changes around it are written directly, or their backslashes would be
// escaped as well.
std::string hostManPage(const char *program, const char *version)
{
    std::string upper = program;
    for (char &c : upper)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    // The empty argument is the date. `version` is put in as given, without roff.
    std::string page = ".TH " + roff(upper) + " 1 \"\" \"" + roff(program) + " " + version + "\" \"User Commands\"\n";
    page += ".nh\n.ad l\n"; // no hyphenation, no justification: options stay whole
    // Name, escaped minus and summary on one line is the form that tools which index manual pages
    // look for.
    page += ".SH NAME\n" + roff(program) + " \\- " + roff(kSummary) + "\n";
    page += ".SH SYNOPSIS\n.B " + roff(program) + "\n[\\fIOPTION\\fR]...\n";
    page += ".SH DESCRIPTION\n" + roff(kDescription) + "\n";
    page += ".SH OPTIONS\n";
    const char *group = nullptr;
    for (const HostOption &o : kOptions)
    {
        if (group != o.group)
        {
            group = o.group;
            // The quotes keep a heading of several words together as one argument of .SS.
            page += ".SS \"" + roff(group) + "\"\n";
        }
        // .TP takes the next line as the tag and what follows as its indented text. Names and
        // value must therefore share one line, and the line feed comes after both.
        page += ".TP\n\\fB" + roff(optionNames(o)) + "\\fR";
        if (o.valueName)
            page += " \\fI" + roff(o.valueName) + "\\fR";
        page += "\n" + roff(optionText(o)) + "\n";
    }
    page += ".SH NOTES\n" + roff(kRingNote) + "\n";
    page += ".SH \"EXIT STATUS\"\n" + roff(kExitStatus) + "\n";
    return page;
}

// Turns the seconds of the settings into the run's length, where 0 stands for no end. A year's
// 31622400 s make about 3.2e16 ns, well inside 64 bits.
unsigned long long runDurationNs(double seconds)
{
    // Written as a negation so that a NaN, for which every comparison is false, gives 0 too
    // instead of reaching the cast.
    if (!(seconds > 0))
        return 0;
    const double ns = std::round(seconds * 1e9);
    // A time above 0 must not round down to 0, which would turn the shortest run into an endless
    // one: 0.4 ns rounds to 0 and is raised to 1, and so is the DBL_MIN that parseSeconds stores.
    return ns < 1 ? 1 : static_cast<unsigned long long>(ns);
}

} // namespace QOVA
