// The rows of qova-host's option table.
#include "common/option_table.h"

#include "common/sample_format.h"
#include "common/text_format.h"

namespace QOVA
{

// The index is the value: readOptionValue stores the position of the matched word as the
// WavHeaderKind, and shownDefault looks the word up by it. The order must therefore follow that
// enum; "plain" is stored as 1.
const char *const kWavHeaderNames[3] = {"auto", "plain", "extensible"};

// The extern declaration in the header gives this array external linkage, which a const array at
// namespace scope would otherwise lack. That is why it stands outside the unnamed namespace,
// unlike the other headings.
const char kGroupClock[] = "Clock (a simulated run repeats its summary, trace, chart and WAV exactly)";

namespace
{

// The help and the manual page tell headings apart by address, so each row of a group has to name
// the same array. A second array with equal words would print the heading again.
const char kGroupOptions[] = "Run, plug-in and report";
const char kGroupEvents[] = "Drift, steps and stalls on purpose (either clock; T: seconds after the first reading)";
const char kGroupOutputs[] = "Outputs (FILE - is standard output; one of them at most)";
const char kGroupLimits[] = "Limits (a run that breaks one ends with status 3 and says which)";
const char kGroupCheck[] = "Conformance checks (exit 0 passed, 3 failed or in error, 1 not loaded or no JUnit file)";
const char kGroupOther[] = "Other";

// The other builders start from this one: it leaves the field pointers null, and they set the one
// that the row's kind needs. Rows such as --format, --seconds, --pool and --clock keep them all
// null, because readOptionValue picks their setting by kind.
HostOption option(const char *name, char shortName, const char *valueName, const char *help, const char *group,
                  unsigned int modes, ValueKind kind)
{
    // The values are positional and must follow the member order of HostOption: the seven
    // arguments, six null field pointers, a null fixedDefault, the command and a null alias. A
    // member added to the middle of the struct needs its value at the same place here. HOST_RUN
    // only fills the slot for rows that are not commands.
    return HostOption{name,    shortName, valueName, help,    group,   modes,   kind,    nullptr,
                      nullptr, nullptr,   nullptr,   nullptr, nullptr, nullptr, HOST_RUN, nullptr};
}

// `o` with its default in words, where the field's value would say nothing.
HostOption withDefault(HostOption o, const char *fixedDefault)
{
    // The row keeps the pointer, not a copy of the words, so they must live as long as the table;
    // the callers pass string literals.
    o.fixedDefault = fixedDefault;
    return o;
}

// `o` also under aplay's names for the same setting, so that a command line written
// for aplay runs here: its short letter and, where aplay has one, its long name.
HostOption aplayNames(HostOption o, char shortName, const char *alias = nullptr)
{
    // Both members are overwritten, so a short letter or alias already on the row would be lost.
    // The rows wrapped below are built with 0 as their letter for that reason.
    o.shortName = shortName;
    o.alias = alias;
    return o;
}

// Reading such a row can only set the bool to true, so the field has to start out false for the
// option to change something.
HostOption flag(const char *name, char shortName, const char *help, const char *group, unsigned int modes,
                bool HostSettings::*field)
{
    HostOption o = option(name, shortName, nullptr, help, group, modes, VALUE_FLAG);
    o.flag = field;
    return o;
}

// The type of the field pointer selects the overload, so a row sets either `integer` or `natural`,
// not both. The readers test `integer` first and take `natural` when it is null.
HostOption whole(const char *name, ValueKind kind, const char *help, const char *group, unsigned int modes,
                 int HostSettings::*field)
{
    HostOption o = option(name, 0, "N", help, group, modes, kind);
    o.integer = field;
    return o;
}

// The value is still parsed as an int, at least 0 or 1 by its kind, and cast afterwards. An
// unsigned field therefore takes nothing above INT_MAX.
HostOption whole(const char *name, ValueKind kind, const char *help, const char *group, unsigned int modes,
                 unsigned int HostSettings::*field)
{
    HostOption o = option(name, 0, "N", help, group, modes, kind);
    o.natural = field;
    return o;
}

// The heading, the mode and the kind are fixed here, so a row from this builder acts in a timed
// run alone and refuses a negative number when it is read.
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
    // Starting from a limit gives the row the same reading and the run mode; only the heading is
    // replaced.
    HostOption o = limit(name, valueName, help, fixedDefault, field);
    o.group = group;
    return o;
}

// shownDefault has no case for VALUE_FILE, so a file row shows a default only when words are
// passed here. --plugin passes them; --wav, --trace, --chart and --junit show none.
HostOption file(const char *name, const char *valueName, const char *help, const char *group, unsigned int modes,
                std::string HostSettings::*field, const char *fixedDefault = nullptr)
{
    HostOption o = option(name, 0, valueName, help, group, modes, VALUE_FILE);
    o.text = field;
    o.fixedDefault = fixedDefault;
    return o;
}

// readOptionValue stores nothing for this kind, so the code that meets the row has to act on
// `command` itself.
HostOption command(const char *name, char shortName, const char *help, HostCommand what)
{
    HostOption o = option(name, shortName, nullptr, help, kGroupOther, 0, VALUE_COMMAND);
    o.command = what;
    return o;
}

// What a run is and how it reports.
std::vector<HostOption> runOptions()
{
    // HOST_MODE_ANY covers a run and --info only, 1 | 2 = 3. Rows that also act under --check,
    // here --plugin and --json, have to add its bit, which makes 7.
    return {
        aplayNames(option("format", 0, "NAME",
                          "sample format: empty, bits8, bits16, bits24, bits32, bits32b (float), adpcm14, adpcm64, "
                          "adpcm28, bytes9, bytes10, or the ALSA name of the same layout (U8, S16_LE, S24_3LE, "
                          "S32_LE, FLOAT_LE); --list-formats lists them",
                          kGroupOptions, HOST_MODE_RUN, VALUE_FORMAT),
                   'f'),
        aplayNames(whole("rate", VALUE_POSITIVE, "output rate, frames per second", kGroupOptions, HOST_MODE_RUN,
                         &HostSettings::rate),
                   'r'),
        aplayNames(whole("channels", VALUE_POSITIVE, "channel count", kGroupOptions, HOST_MODE_ANY,
                         &HostSettings::channels),
                   'c'),
        whole("buffer-frames", VALUE_POSITIVE, "frames per buffer", kGroupOptions, HOST_MODE_ANY,
              &HostSettings::bufferFrames),
        whole("buffers", VALUE_POSITIVE, "buffers in the ring", kGroupOptions, HOST_MODE_ANY, &HostSettings::buffers),
        whole("period-ms", VALUE_POSITIVE, "mixer period in milliseconds", kGroupOptions, HOST_MODE_RUN,
              &HostSettings::periodMs),
        withDefault(whole("frames", VALUE_POSITIVE,
                          "run until N frames have been played, and record exactly those N with --wav (instead of "
                          "--seconds)",
                          kGroupOptions, HOST_MODE_RUN, &HostSettings::frames),
                    "none: --seconds"),
        aplayNames(option("seconds", 0, "S",
                          "run time in decimal, fractions and exponents allowed; 0 runs until interrupted, a time "
                          "above 0 runs for at least 1 ns",
                          kGroupOptions, HOST_MODE_RUN, VALUE_SECONDS),
                   'd', "duration"),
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
        aplayNames(flag("quiet", 0,
                        "print nothing when the run passes, and only the reasons when it does not (the exit status "
                        "says the rest); with --json, the object and the reasons",
                        kGroupOptions, HOST_MODE_RUN, &HostSettings::quiet),
                   'q'),
        flag("verbose", 'v', "the progress line on standard error, also when standard output is not a terminal",
             kGroupOptions, HOST_MODE_RUN, &HostSettings::verbose),
    };
}

// The clock a run reads.
std::vector<HostOption> clockOptions()
{
    // The "0" of the three amounts is written by hand and shown in place of the field's value. If
    // one of these defaults changes in HostSettings, its words here have to change with it.
    return {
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
        amount("jitter-ms", "MS",
               "each simulated wake-up is late by up to this, in a sequence that repeats on every run", kGroupClock,
               "0", &HostSettings::jitterMs),
    };
}

HostOption checkTimeout()
{
    HostOption o = option("check-timeout", 0, "S",
                          "the longest one check may take, in seconds, fractions allowed (at most a day); then its "
                          "check process is ended and the check ends in error",
                          kGroupCheck, HOST_MODE_CHECK, VALUE_LIMIT);
    // With no fixed words given, the help shows this field's own default, so a change in
    // HostSettings reaches the help by itself.
    o.real = &HostSettings::checkTimeoutSeconds;
    return o;
}

// Each use of the option adds to the list and replaces nothing: "--only a,b --only c" leaves a, b
// and c. Duplicates are kept when the value is read.
HostOption onlyChecks()
{
    HostOption o = option("only", 0, "NAME",
                          "with --check: run the checks named (several separated by commas, or the option repeated) "
                          "and the checks they need",
                          kGroupCheck, HOST_MODE_CHECK | HOST_MODE_LIST, VALUE_NAMES);
    o.names = &HostSettings::onlyChecks;
    // Words are needed for a default to appear at all, since shownDefault answers an empty string
    // for VALUE_NAMES.
    o.fixedDefault = "every check";
    return o;
}

// What the host does to the plug-in's time on purpose.
std::vector<HostOption> eventOptions()
{
    // This row is built by hand because limit() and amount() use VALUE_LIMIT, which refuses a
    // value below 0, while VALUE_SIGNED takes -50 as well as 50. The two rows after it need no
    // field pointer: their kinds insert into the settings' events, in order of time.
    HostOption drift = option("drift-ppm", 0, "X",
                              "the plug-in's time of day runs X ppm fast against the host's clock (below 0: slow) "
                              "from the first reading on, as an engine pacing itself by its own clock would see it",
                              kGroupEvents, HOST_MODE_RUN, VALUE_SIGNED);
    drift.real = &HostSettings::driftPpm;
    drift.fixedDefault = "0";
    return {
        drift,
        option("clock-step-at", 0, "T:S",
               "step the plug-in's time of day by S seconds (either sign) at T, as setting the clock does; give it "
               "again for more steps",
               kGroupEvents, HOST_MODE_RUN, VALUE_CLOCK_STEP),
        option("stall-at", 0, "T:MS",
               "stall the host's loop for MS milliseconds at its first wake-up from T on; give it again for more "
               "stalls",
               kGroupEvents, HOST_MODE_RUN, VALUE_STALL),
    };
}

// The conformance checks.
std::vector<HostOption> checkOptions()
{
    // A listing is asked for with --check and --list together, so --check carries both bits, 4 | 8
    // = 12. --junit acts in a run as well, 1 | 4 = 5, while --strict and --check-timeout act only
    // when checks are run.
    return {
        flag("check", 0,
             "run the conformance checks of the interface against the plug-in, one line each (its position checks "
             "always run on a simulated clock), then exit",
             kGroupCheck, HOST_MODE_CHECK | HOST_MODE_LIST, &HostSettings::check),
        flag("list", 0,
             "with --check: list the checks, each with what it requires and the checks it needs, and run none",
             kGroupCheck, HOST_MODE_LIST, &HostSettings::checkList),
        onlyChecks(),
        file("junit", "FILE",
             "also write the results as JUnit XML: each check's, or a run's limits and outputs, one test case each",
             kGroupCheck, HOST_MODE_RUN | HOST_MODE_CHECK, &HostSettings::junit),
        flag("strict", 0,
             "fail init.formats when init refuses a setting the pool would serve, as an output that plays nothing "
             "may not; without it such a refusal passes, named in the detail",
             kGroupCheck, HOST_MODE_CHECK, &HostSettings::strict),
        checkTimeout(),
    };
}

// The files a run writes.
std::vector<HostOption> outputOptions()
{
    // These rows act in a timed run alone. The header's default is not written here: shownDefault
    // finds its word in kWavHeaderNames.
    return {
        file("wav", "FILE",
             "record what a device would have played (PCM formats); a pipe or FIFO works too, written as a stream",
             kGroupOutputs, HOST_MODE_RUN, &HostSettings::wav),
        option("wav-header", 0, "auto|plain|extensible",
               "the recording's header: auto is plain for 8- and 16-bit PCM of one or two channels, extensible "
               "otherwise; plain (format 1, 3 for float) is what readers that know no other need, for one or two "
               "channels",
               kGroupOutputs, HOST_MODE_RUN, VALUE_WAV_HEADER),
        file("trace", "FILE",
             "one CSV line per period: time, position, frames played, written ahead, wake-up lateness, restarts, "
             "underruns, stale frames, margin, steps and stalls",
             kGroupOutputs, HOST_MODE_RUN, &HostSettings::trace),
        file("chart", "FILE",
             "an SVG chart of the position error, the margin written ahead and the wake-up lateness over the run, "
             "restarts, steps, stalls and underruns marked",
             kGroupOutputs, HOST_MODE_RUN, &HostSettings::chart),
    };
}

// What a run is judged by.
std::vector<HostOption> limitOptions()
{
    // --max-underruns shows its default from HostSettings; the other three give theirs in words.
    // Both whole-number limits are VALUE_COUNT, so 0 is accepted and allows none.
    return {
        whole("max-underruns", VALUE_COUNT, "underruns allowed after the first period", kGroupLimits, HOST_MODE_RUN,
              &HostSettings::maxUnderruns),
        limit("max-drift-ppm", "X", "drift allowed",
              "the bound the millisecond clock allows over the run's length, 0.704 ms more for each wrap of the "
              "engine clock it may span, and the widest bracket of a reading more",
              &HostSettings::maxDriftPpm),
        withDefault(whole("max-resyncs", VALUE_COUNT,
                          "resyncs allowed: steps of the position that its cycle does not explain, which the host "
                          "resyncs on its clock",
                          kGroupLimits, HOST_MODE_RUN, &HostSettings::maxResyncs),
                    "one for each wrap of the engine clock the run may span and each clock step it reached"),
        limit("max-cpu", "PERCENT", "host CPU allowed, share of one core", "no limit", &HostSettings::maxCpuPercent),
    };
}

// Commands instead of a run.
std::vector<HostOption> otherOptions()
{
    // These are the only rows that set `command` to something other than HOST_RUN.
    return {
        command("list-formats", 0,
                "list every sample format: its name here and in ALSA, its bytes per frame and its samples, then exit",
                HOST_LIST_FORMATS),
        command("help", 'h', "show this text and exit", HOST_HELP),
        command("version", 0, "show the version and exit", HOST_VERSION),
    };
}

// The table: each group's rows, in the order --help lists the groups.
std::vector<HostOption> makeOptions()
{
    // Appending whole groups keeps the rows of one heading adjacent, which the help and the manual
    // page rely on. A new group appears only once its function is in the list below, and its place
    // there is its place in both texts.
    std::vector<HostOption> table;
    for (std::vector<HostOption> (*group)() :
         {runOptions, clockOptions, eventOptions, checkOptions, outputOptions, limitOptions, otherOptions})
    {
        // The rows are held in one local so that begin() and end() belong to the same vector;
        // calling group() once for each would pair iterators of two different ones.
        const std::vector<HostOption> rows = group();
        table.insert(table.end(), rows.begin(), rows.end());
    }
    return table;
}

} // namespace

const std::vector<HostOption> &optionTable()
{
    // The table is built on the first call and then stays unchanged until the program ends, so
    // references and pointers to its rows remain valid.
    static const std::vector<HostOption> table = makeOptions();
    return table;
}

std::string dashed(const HostOption &option)
{
    // The long name is used whatever the user typed, so a bad value after -r is reported under
    // --rate.
    return std::string("--") + option.name;
}

std::string shownDefault(const HostOption &o)
{
    // One default-constructed HostSettings serves all calls; the member pointers of a row are
    // applied to it to read the initial value.
    static const HostSettings d;
    if (o.fixedDefault)
        return o.fixedDefault;
    switch (o.kind)
    {
    case VALUE_POSITIVE:
    case VALUE_COUNT:
        // Only one of the two pointers is set, so the test is what keeps a null member pointer
        // from being applied.
        return o.integer ? std::to_string(d.*o.integer) : std::to_string(d.*o.natural);
    case VALUE_SECONDS:
        return formatText("%g", d.seconds);
    case VALUE_LIMIT:
        // "%g" drops trailing zeros, so a value of 2.5 shows as 2.5 and not 2.500000; it keeps six
        // significant digits.
        return formatText("%g", d.*o.real);
    case VALUE_FORMAT:
        return formatName(d.format);
    case VALUE_POOL:
        // The words here and for the clock below must match those readOptionValue accepts, or the
        // help would show a default that cannot be typed back.
        return d.pool == HOST_POOL_BLOCK ? "block" : "heap";
    case VALUE_CLOCK:
        return d.simulatedClock ? "simulated" : "real";
    case VALUE_WAV_HEADER:
        return kWavHeaderNames[d.wavHeader];
    default:
        // Flags, files, names, signed numbers, events and commands end here: without fixed words
        // they have no default to show.
        return std::string();
    }
}

} // namespace QOVA
