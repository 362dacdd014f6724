// qova-host's option parsing: what each accepted option sets. The refusals, with the
// program's exit codes and messages, are in test_host_cli.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/host_options.h"
#include "common/option_table.h"
#include "common/sample_format.h"

using QOVA::HostSettings;

namespace
{

// Runs the parser on a command line as main would receive it, less the program's own name, which
// is put in front here. The list is taken by value because it is changed and because argv points
// into its strings; those pointers end with this call, so nothing that outlives it may keep them.
QOVA::HostCommand parse(std::vector<std::string> args, HostSettings *settings, std::string *message)
{
    // Must come before the pointers are taken: inserting at the front moves the strings, and a
    // short string carries its characters with it.
    args.insert(args.begin(), "qova-host");
    std::vector<char *> argv;
    // By reference, since a copy would leave argv pointing at a string already gone. &a[0] gives
    // the writable char * that argv calls for, and for an empty argument it points at the
    // terminating null.
    for (std::string &a : args)
        argv.push_back(&a[0]);
    // The null that ends argv is not counted: argc comes from args.size(), so argv[argc] is null,
    // as the language has it for main.
    argv.push_back(nullptr);
    return QOVA::parseHostOptions(static_cast<int>(args.size()), argv.data(), settings, message);
}

} // namespace

TEST(HostOptions, DefaultsWithoutArguments)
{
    HostSettings s;
    s.rate = 1; // overwritten by the defaults
    std::string message;
    ASSERT_EQ(parse({}, &s, &message), QOVA::HOST_RUN);
    EXPECT_EQ(s.format, QOVA_SOUND_FORMAT_BITS16);
    EXPECT_EQ(s.rate, 48000);
    EXPECT_EQ(s.channels, 2);
    EXPECT_EQ(s.bufferFrames, 1024);
    EXPECT_EQ(s.buffers, 4);
    EXPECT_EQ(s.periodMs, 10);
    EXPECT_EQ(s.seconds, 10.0);
    EXPECT_EQ(s.pool, QOVA::HOST_POOL_HEAP);
    EXPECT_TRUE(s.plugin.empty());
    EXPECT_TRUE(s.wav.empty());
    EXPECT_FALSE(s.json);
    EXPECT_FALSE(s.quiet);
}

// The values given all differ from the defaults checked above, so an option that is parsed but not
// stored shows. Both spellings of a value occur: --rate=1000000 in one argument, the others in
// two.
TEST(HostOptions, EveryOptionSetsItsField)
{
    HostSettings s;
    std::string message;
    ASSERT_EQ(parse({"--format", "bits32b", "--rate=1000000", "--channels", "6", "--buffer-frames", "333",
                     "--buffers", "7", "--period-ms", "3", "--seconds", "0.35", "--pool", "block", "--plugin",
                     "/x/lib.so", "--wav", "out.wav", "--json", "--quiet"},
                    &s, &message),
              QOVA::HOST_RUN)
        << message;
    EXPECT_EQ(s.format, QOVA_SOUND_FORMAT_BITS32B);
    EXPECT_EQ(s.rate, 1000000);
    EXPECT_EQ(s.channels, 6);
    EXPECT_EQ(s.bufferFrames, 333);
    EXPECT_EQ(s.buffers, 7);
    EXPECT_EQ(s.periodMs, 3);
    EXPECT_DOUBLE_EQ(s.seconds, 0.35);
    EXPECT_EQ(s.pool, QOVA::HOST_POOL_BLOCK);
    EXPECT_EQ(s.plugin, "/x/lib.so");
    EXPECT_EQ(s.wav, "out.wav");
    EXPECT_TRUE(s.json);
    EXPECT_TRUE(s.quiet);
}

TEST(HostOptions, EveryFormatByName)
{
    // Goes there and back: the name formatName gives for a format must be one --format takes for
    // the same format, so the two cannot drift apart. The bound is inclusive, as
    // QOVA_SOUND_FORMAT_MAX is itself a format with a name.
    for (int f = 0; f <= QOVA_SOUND_FORMAT_MAX; ++f)
    {
        const QOVA_SOUND_FORMAT format = static_cast<QOVA_SOUND_FORMAT>(f);
        HostSettings s;
        std::string message;
        ASSERT_EQ(parse({"--format", QOVA::formatName(format)}, &s, &message), QOVA::HOST_RUN) << message;
        EXPECT_EQ(s.format, format);
    }
    // A number past the last format has no name and yields null.
    EXPECT_EQ(QOVA::formatName(static_cast<QOVA_SOUND_FORMAT>(11)), nullptr);
}

TEST(HostOptions, ZeroSecondsRunsUntilInterruptedAndTheLastValueWins)
{
    HostSettings s;
    std::string message;
    // The values that come last are 0 and heap, the ones before them 5 and block, so keeping the
    // first of either would fail below.
    ASSERT_EQ(parse({"--seconds", "5", "--seconds", "0", "--pool", "block", "--pool", "heap"}, &s, &message),
              QOVA::HOST_RUN);
    // Zero is kept as given; it is not taken for "not set" and replaced by the default of 10.
    EXPECT_EQ(s.seconds, 0.0);
    EXPECT_EQ(s.pool, QOVA::HOST_POOL_HEAP);
}

// Arguments are taken from left to right and a command such as --help ends the parse, so the
// unknown --bogus and the bad rate of 0 after it go unreported.
TEST(HostOptions, HelpAndVersionWinOverWhatFollows)
{
    HostSettings s;
    std::string message;
    EXPECT_EQ(parse({"--rate", "8000", "--help", "--bogus"}, &s, &message), QOVA::HOST_HELP);
    EXPECT_EQ(parse({"-h"}, &s, &message), QOVA::HOST_HELP);
    EXPECT_EQ(parse({"--version", "--rate", "0"}, &s, &message), QOVA::HOST_VERSION);
    // A refusal before them still counts.
    EXPECT_EQ(parse({"--rate", "0", "--help"}, &s, &message), QOVA::HOST_USAGE_ERROR);
}

// The same settings and message go through both calls: the second must drop the first one's
// refusal text and put the rate back to its default.
TEST(HostOptions, ParsingAgainStartsFromAClearState)
{
    HostSettings s;
    std::string message;
    ASSERT_EQ(parse({"--rate", "0"}, &s, &message), QOVA::HOST_USAGE_ERROR);
    ASSERT_EQ(parse({"--channels", "1"}, &s, &message), QOVA::HOST_RUN) << message;
    EXPECT_TRUE(message.empty());
    EXPECT_EQ(s.channels, 1);
    EXPECT_EQ(s.rate, 48000);
}

TEST(HostOptions, SecondsAreDecimalAndAnyTimeAboveZeroLastsAtLeastANanosecond)
{
    struct Case
    {
        const char *text;
        // The run's length in nanoseconds, where 0 stands for no end. Other times round to the
        // nearest, 1.4e-9 to 1 and 1.6e-9 to 2, but not below 1.
        unsigned long long ns;
    } cases[] = {
        {"0", 0},
        {"-0", 0},
        {"0.0e7", 0},
        {"10", 10000000000ull},
        {"0.35", 350000000},
        {".5", 500000000},
        {"5.", 5000000000ull},
        {"1E3", 1000000000000ull},
        {"2.5e-3", 2500000},
        {"1e-9", 1},
        {"1.4e-9", 1},
        {"1.6e-9", 2},
        // Once these ran until interrupted: they round to 0 ns.
        {"1e-10", 1},
        {"4e-10", 1},
        {"1e-400", 1}, // below the smallest double
        {"31622400", 31622400000000000ull}, // a year of 366 days
    };
    for (const Case &c : cases)
    {
        HostSettings s;
        std::string message;
        ASSERT_EQ(parse({"--seconds", c.text}, &s, &message), QOVA::HOST_RUN) << c.text << ": " << message;
        // runDurationNs sees s.seconds and not the text, so for 1e-400 the parse itself must have
        // stored something above zero; a plain conversion gives 0, which would mean a run without
        // end.
        EXPECT_EQ(QOVA::runDurationNs(s.seconds), c.ns) << c.text;
    }
}

// A command line written for aplay: its letters and long names set the same fields.
TEST(HostOptions, AplaysNamesSetTheSameSettings)
{
    HostSettings s;
    std::string message;
    ASSERT_EQ(parse({"-r", "44100", "-c", "1", "-f", "S24_3LE", "-d", "1.5", "-q"}, &s, &message), QOVA::HOST_RUN)
        << message;
    EXPECT_EQ(s.rate, 44100u);
    EXPECT_EQ(s.channels, 1);
    EXPECT_EQ(s.format, QOVA_SOUND_FORMAT_BITS24);
    EXPECT_DOUBLE_EQ(s.seconds, 1.5);
    EXPECT_TRUE(s.quiet);

    // The long alias, and a letter with its value joined on.
    ASSERT_EQ(parse({"--duration", "2", "-r44100"}, &s, &message), QOVA::HOST_RUN) << message;
    EXPECT_DOUBLE_EQ(s.seconds, 2);
    EXPECT_EQ(s.rate, 44100u);
}

// ALSA's names stand for the formats of the same bytes only, matched as aplay matches
// them, without regard to case; the layouts ALSA pads or orders otherwise are none of
// ours.
TEST(HostOptions, AlsaFormatNamesOfTheSameLayout)
{
    struct Case
    {
        const char *name;
        int format; // -1: refused
    } cases[] = {
        {"U8", QOVA_SOUND_FORMAT_BITS8},
        {"S16_LE", QOVA_SOUND_FORMAT_BITS16},
        {"s16_le", QOVA_SOUND_FORMAT_BITS16},
        {"S24_3LE", QOVA_SOUND_FORMAT_BITS24},
        {"S32_LE", QOVA_SOUND_FORMAT_BITS32},
        {"FLOAT_LE", QOVA_SOUND_FORMAT_BITS32B},
        {"Bits16", QOVA_SOUND_FORMAT_BITS16},
        {"S8", -1},     // signed, where bits8 is unsigned
        {"S24_LE", -1}, // 24 bits in 4 bytes
        {"S16_BE", -1},
        {"U16_LE", -1},
        {"FLOAT64_LE", -1},
        {"IMA_ADPCM", -1},
    };
    for (const Case &c : cases)
    {
        HostSettings s;
        std::string message;
        const QOVA::HostCommand command = parse({"-f", c.name}, &s, &message);
        // A refused name ends its case here; the settings left behind are not compared.
        if (c.format < 0)
        {
            EXPECT_EQ(command, QOVA::HOST_USAGE_ERROR) << c.name;
            continue;
        }
        ASSERT_EQ(command, QOVA::HOST_RUN) << c.name << ": " << message;
        EXPECT_EQ(s.format, c.format) << c.name;
    }
}

// Ends the parse as --help does, so --bogus after it is not refused.
TEST(HostOptions, ListFormatsIsACommand)
{
    HostSettings s;
    std::string message;
    EXPECT_EQ(parse({"--rate", "8000", "--list-formats", "--bogus"}, &s, &message), QOVA::HOST_LIST_FORMATS);
}

// Each letter and each long name means one option: aplay's letters sit beside -v
// (--verbose) and -h (--help), which mean the same there.
TEST(HostOptions, NoLetterOrNameStandsForTwoOptions)
{
    std::set<char> letters;
    // Names and aliases share one set, so an alias equal to another option's name fails as well.
    std::set<std::string> names;
    for (const QOVA::HostOption &o : QOVA::optionTable())
    {
        // Options without a letter hold 0 here; inserting it would make the second of them look
        // like a duplicate.
        if (o.shortName)
        {
            EXPECT_TRUE(letters.insert(o.shortName).second) << "-" << o.shortName;
        }
        EXPECT_TRUE(names.insert(o.name).second) << o.name;
        if (o.alias)
        {
            EXPECT_TRUE(names.insert(o.alias).second) << o.alias;
        }
    }
    // The exact set: adding a letter to the table, or dropping one, means changing this line too.
    EXPECT_EQ(letters, (std::set<char>{'c', 'd', 'f', 'h', 'q', 'r', 'v'}));
}

// Steps and stalls may each be given again; they are kept in the order of their
// times, those of one time as given.
TEST(HostOptions, StepsAndStallsAreKeptInTheOrderOfTheirTimes)
{
    HostSettings s;
    std::string message;
    // Given at 10, 5, 10, 0 and 0.5 s. At 10 s the stall was given before the step and must stay
    // before it, so the sort has to be stable. The -12.5 after --drift-ppm is its value, although
    // it begins with a dash.
    ASSERT_EQ(parse({"--stall-at", "10:200", "--clock-step-at", "5:-2.5", "--drift-ppm", "-12.5", "--clock-step-at",
                     "10:1e-3", "--stall-at", "0:1", "--clock-step-at=.5:3600"},
                    &s, &message),
              QOVA::HOST_RUN)
        << message;
    EXPECT_DOUBLE_EQ(s.driftPpm, -12.5);
    const struct
    {
        // The field that does not belong to an event's kind stays 0: the step of a stall, the
        // milliseconds of a clock step.
        QOVA::ClockEventKind kind;
        double at, step;
        unsigned int ms;
    } want[] = {
        {QOVA::EVENT_STALL, 0, 0, 1},         {QOVA::EVENT_CLOCK_STEP, 0.5, 3600, 0},
        {QOVA::EVENT_CLOCK_STEP, 5, -2.5, 0}, {QOVA::EVENT_STALL, 10, 0, 200},
        {QOVA::EVENT_CLOCK_STEP, 10, 1e-3, 0},
    };
    // Stops the test on a wrong count, since the loop would otherwise index past the end of want.
    ASSERT_EQ(s.events.size(), sizeof(want) / sizeof(want[0]));
    for (size_t i = 0; i < s.events.size(); ++i)
    {
        EXPECT_EQ(s.events[i].kind, want[i].kind) << i;
        EXPECT_DOUBLE_EQ(s.events[i].atSeconds, want[i].at) << i;
        EXPECT_DOUBLE_EQ(s.events[i].stepSeconds, want[i].step) << i;
        EXPECT_EQ(s.events[i].stallMs, want[i].ms) << i;
    }
}

TEST(HostOptions, StepsStallsAndDriftOutsideTheirRangesAreRefused)
{
    // The bounds on the time of day add up sizes without sign: 399999999 and a step of -5 make
    // 400000004, and thirteen steps of 31622400 make 411091200 though they cancel in pairs and the
    // last three lie past the default 10 s. With --seconds 0 the drift is counted over 31622400 s:
    // at 40000 ppm that is 1264896 s, on top of 399000000. With --frames, 96000000 at 48000 a
    // second are 2000 s.
    const struct
    {
        std::vector<std::string> args;
        // How the message must begin; what follows it is left open.
        const char *message;
    } cases[] = {
        {{"--clock-step-at", "5"}, "--clock-step-at takes T:S"},
        {{"--clock-step-at", "5:0"}, "--clock-step-at takes T:S"},
        {{"--clock-step-at", "-1:2"}, "--clock-step-at takes T:S"},
        {{"--clock-step-at", "5:+2"}, "--clock-step-at takes T:S"},
        {{"--clock-step-at", "5:31622401"}, "--clock-step-at takes T:S"},
        {{"--clock-step-at", "31622401:1"}, "--clock-step-at takes T:S"},
        {{"--stall-at", "5:0"}, "--stall-at takes T:MS"},
        {{"--stall-at", "5:1.5"}, "--stall-at takes T:MS"},
        {{"--stall-at", "x:3"}, "--stall-at takes T:MS"},
        {{"--stall-at", ":3"}, "--stall-at takes T:MS"},
        {{"--drift-ppm", "abc"}, "--drift-ppm: 'abc' is not a number"},
        {{"--drift-ppm", "+5"}, "--drift-ppm: '+5' is not a number"},
        {{"--drift-ppm", "-1000000"}, "--drift-ppm must lie between -1000000 and 1000000"},
        {{"--drift-ppm", "1e6"}, "--drift-ppm must lie between -1000000 and 1000000"},
        // The time of day moved past a 32-bit time_t.
        {{"--clock", "simulated", "--clock-start", "399999999", "--clock-step-at", "1:-5"},
         "the clock steps, the drift and --clock-start would move the time of day by up to 400000004 s"},
        {{"--clock", "simulated", "--clock-start", "399000000", "--seconds", "0", "--drift-ppm", "40000"},
         "the clock steps, the drift and --clock-start would move the time of day by up to 400264896 s"},
        // Over the time --frames takes (2,000 s), not the default --seconds it replaces.
        {{"--clock", "simulated", "--clock-start", "399999000", "--frames", "96000000", "--drift-ppm", "999999"},
         "the clock steps, the drift and --clock-start would move the time of day by up to 400001000 s"},
        {{"--clock-step-at", "1:31622400", "--clock-step-at", "2:-31622400", "--clock-step-at", "3:31622400",
          "--clock-step-at", "4:-31622400", "--clock-step-at", "5:31622400", "--clock-step-at", "6:-31622400",
          "--clock-step-at", "7:31622400", "--clock-step-at", "8:-31622400", "--clock-step-at", "9:31622400",
          "--clock-step-at", "10:-31622400", "--clock-step-at", "11:31622400", "--clock-step-at", "12:-31622400",
          "--clock-step-at", "13:31622400"},
         "the clock steps, the drift and --clock-start would move the time of day by up to 411091200 s"},
    };
    for (const auto &c : cases)
    {
        HostSettings s;
        std::string message;
        EXPECT_EQ(parse(c.args, &s, &message), QOVA::HOST_USAGE_ERROR) << c.message;
        // rfind from position 0 can match at the very start alone, which makes this a prefix test.
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    }
}
