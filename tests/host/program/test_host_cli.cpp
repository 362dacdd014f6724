// The qova-host program from outside: its refusals (exit code and message), and
// short real runs of each format family, with the WAV recording checked.
#include <math.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doc_example.h"
#include "host_process.h"
#include "json_fields.h"

namespace
{

const char kHint[] = "Try 'qova-host --help' for more information.\n";

// The C library of the other word size, which multiarch installs beside ours.
#if defined(__i386__)
const char kOtherClassLibrary[] = "/lib/x86_64-linux-gnu/libc.so.6";
const char kOtherClass[] = "ELFCLASS64";
const char kOtherBits[] = "64-bit";
const char kOtherArch[] = "x86_64";
const char kOwnClass[] = "ELFCLASS32";
const char kOwnBits[] = "32-bit";
#else
const char kOtherClassLibrary[] = "/lib/i386-linux-gnu/libc.so.6";
const char kOtherClass[] = "ELFCLASS32";
const char kOtherBits[] = "32-bit";
const char kOtherArch[] = "i386";
const char kOwnClass[] = "ELFCLASS64";
const char kOwnBits[] = "64-bit";
#endif

// The object printed for a load or usage error (whose messages hold no character
// that JSON escapes).
std::string errorJson(const std::string &kind, const std::string &message)
{
    return "{\"schema\": 4, \"host_version\": \"" QOVA_PROJECT_VERSION "\", \"ok\": false, \"error_kind\": \"" + kind +
           "\", \"error\": \"" + message + "\"}\n";
}

// Checks what every successful --json run prints: one line, one object, figures that
// agree with each other.
void expectCleanRun(const HostExit &run, double seconds, double rate)
{
    ASSERT_TRUE(run.exited);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << "more than one line on stdout";
    EXPECT_EQ(run.out.front(), '{');
    EXPECT_EQ(run.out[run.out.size() - 2], '}');
    EXPECT_GE(jsonNumber(run.out, "seconds"), seconds);
    EXPECT_EQ(jsonNumber(run.out, "restarts"), 0);
    EXPECT_EQ(jsonNumber(run.out, "resyncs"), 0);
    EXPECT_EQ(jsonNumber(run.out, "underruns"), 0);
    // The position keeps to real time within the millisecond clock's rounding; 5 ms
    // leave room for a reading delayed by the scheduler.
    const double advanced = jsonNumber(run.out, "frames_advanced");
    EXPECT_NEAR(advanced, jsonNumber(run.out, "frames_expected"), rate * 0.005 + 2);
    EXPECT_GE(advanced, seconds * rate - rate * 0.005);
    EXPECT_EQ(jsonText(run.out, "interrupted"), "false");
}

struct Wav
{
    unsigned int tag = 0;
    unsigned int channels = 0;
    unsigned int rate = 0;
    unsigned int bits = 0;
    unsigned int subFormat = 0; // extensible headers only
    unsigned int channelMask = 0;
    std::vector<unsigned char> data;
};

Wav parseWav(const std::vector<unsigned char> &b, bool stream = false);

Wav readWav(const std::string &path)
{
    Wav wav;
    FILE *f = fopen(path.c_str(), "rb");
    EXPECT_NE(f, nullptr) << path;
    if (!f)
        return wav;
    std::vector<unsigned char> b;
    int c;
    while ((c = fgetc(f)) != EOF)
        b.push_back(static_cast<unsigned char>(c));
    fclose(f);
    return parseWav(b);
}

// A stream's header states the largest sizes; its data runs to the end of the bytes.
Wav parseWav(const std::vector<unsigned char> &b, bool stream)
{
    Wav wav;
    auto le = [&](size_t at, int n) {
        unsigned int v = 0;
        for (int i = 0; i < n; ++i)
            v |= static_cast<unsigned int>(b[at + i]) << (8 * i);
        return v;
    };
    if (b.size() < 12)
    {
        ADD_FAILURE() << "no RIFF header in " << b.size() << " bytes";
        return wav;
    }
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    if (!stream)
    {
        EXPECT_EQ(le(4, 4), b.size() - 8);
    }
    // Walk the chunks.
    for (size_t at = 12; at + 8 <= b.size();)
    {
        const std::string id(b.begin() + at, b.begin() + at + 4);
        const unsigned int size = le(at + 4, 4);
        if (id == "fmt ")
        {
            wav.tag = le(at + 8, 2);
            wav.channels = le(at + 10, 2);
            wav.rate = le(at + 12, 4);
            wav.bits = le(at + 22, 2);
            if (wav.tag == 0xFFFE && size >= 40)
            {
                wav.channelMask = le(at + 28, 4);
                wav.subFormat = le(at + 32, 2);
            }
        }
        else if (id == "data")
        {
            const size_t end = stream ? b.size() : at + 8 + size;
            EXPECT_LE(end, b.size());
            wav.data.assign(b.begin() + at + 8, b.begin() + std::min(end, b.size()));
            if (stream)
                break;
        }
        at += 8 + size + (size & 1);
    }
    return wav;
}

std::string tempPath(const char *name)
{
    return std::string("/tmp/qova-host-test-") + std::to_string(getpid()) + "-" + name;
}

} // namespace

TEST(HostCli, BadUsageExitsWithTwoAndOneLinePlusTheHint)
{
    struct Case
    {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"-x"}, "unknown option '-x'"},
        {{"--rate"}, "option '--rate' needs a value"},
        {{"--json=yes"}, "option '--json' takes no value"},
        {{"--rate", "0"}, "--rate must be above 0, not '0'"},
        {{"--rate", "-44100"}, "--rate must be above 0, not '-44100'"},
        {{"--rate", "48k"}, "--rate: '48k' is not a whole number"},
        {{"--rate", "99999999999"}, "--rate: '99999999999' is out of range"},
        {{"--channels", "0"}, "--channels must be above 0, not '0'"},
        {{"--channels", ""}, "--channels: '' is not a whole number"},
        {{"--buffer-frames", "-1"}, "--buffer-frames must be above 0, not '-1'"},
        {{"--buffers", "four"}, "--buffers: 'four' is not a whole number"},
        {{"--period-ms", "0"}, "--period-ms must be above 0, not '0'"},
        {{"--seconds", "-1"}, "--seconds must lie between 0 and one year, not '-1'"},
        {{"--seconds", "abc"}, "--seconds: 'abc' is not a number of seconds"},
        {{"--seconds", "nan"}, "--seconds: 'nan' is not a number of seconds"},
        // Decimal only: once 0x10 ran for 16 s, and spaces and plus signs passed.
        {{"--seconds", "0x10"}, "--seconds: '0x10' is not a number of seconds"},
        {{"--seconds", " 1"}, "--seconds: ' 1' is not a number of seconds"},
        {{"--seconds", "+1"}, "--seconds: '+1' is not a number of seconds"},
        {{"--seconds", "inf"}, "--seconds: 'inf' is not a number of seconds"},
        {{"--seconds", "1e"}, "--seconds: '1e' is not a number of seconds"},
        {{"--seconds", "."}, "--seconds: '.' is not a number of seconds"},
        {{"--seconds", "1 "}, "--seconds: '1 ' is not a number of seconds"},
        {{"--seconds", "1e400"}, "--seconds must lie between 0 and one year, not '1e400'"},
        {{"--seconds", "-1e-400"}, "--seconds must lie between 0 and one year, not '-1e-400'"},
        {{"--seconds", "31622401"}, "--seconds must lie between 0 and one year, not '31622401'"},
        {{"--rate", "0x10"}, "--rate: '0x10' is not a whole number"},
        {{"--rate", " 48000"}, "--rate: ' 48000' is not a whole number"},
        {{"--rate", "+48000"}, "--rate: '+48000' is not a whole number"},
        {{"--buffers", "1e3"}, "--buffers: '1e3' is not a whole number"},
        {{"--period-ms", "-"}, "--period-ms: '-' is not a whole number"},
        {{"--channels", "-0"}, "--channels must be above 0, not '-0'"},
        {{"--wav", ""}, "--wav needs a file name"},
        {{"--format", "bits12"},
         "unknown format 'bits12' (one of empty, bits8, bits16, bits24, bits32, bits32b, adpcm14, adpcm64, adpcm28, "
         "bytes9, bytes10, or the ALSA name of one; --list-formats lists them)"},
        // ALSA's 24 bits in 4 bytes is not the engine's packed bits24.
        {{"-f", "S24_LE"},
         "unknown format 'S24_LE' (one of empty, bits8, bits16, bits24, bits32, bits32b, adpcm14, adpcm64, adpcm28, "
         "bytes9, bytes10, or the ALSA name of one; --list-formats lists them)"},
        {{"-r"}, "option '-r' needs a value"},
        {{"--frames", "0"}, "--frames must be above 0, not '0'"},
        {{"--frames", "100", "-d", "1"}, "--frames and --seconds both give the run's length; choose one"},
        {{"-d", "x"}, "--seconds: 'x' is not a number of seconds"},
        {{"--pool", "stack"}, "--pool is heap or block, not 'stack'"},
        {{"extra"}, "unexpected argument 'extra'"},
        {{"--driver", "-1"}, "--driver must be 0 or more, not '-1'"},
        {{"--max-underruns", "x"}, "--max-underruns: 'x' is not a whole number"},
        {{"--max-drift-ppm", "-5"}, "--max-drift-ppm: '-5' is not a number of 0 or more"},
        {{"--max-cpu", "inf"}, "--max-cpu: 'inf' is not a number of 0 or more"},
        {{"--wav", "-", "--trace", "-"}, "only one of --wav, --trace and --chart can take standard output (-)"},
        {{"--trace", "-", "--chart", "-"}, "only one of --wav, --trace and --chart can take standard output (-)"},
        {{"--trace", ""}, "--trace needs a file name"},
        {{"--chart", ""}, "--chart needs a file name"},
        {{"--wav", "x.wav", "--format", "adpcm14"}, "--wav records PCM formats only (bits8 to bits32b), not 'adpcm14'"},
        {{"--wav", "x.wav", "-c", "6", "--wav-header", "plain"},
         "--wav-header plain holds at most 2 channels (it states no speaker positions), not 6; auto and extensible "
         "hold them"},
        {{"--wav-header", "extensible"}, "--wav-header does nothing without --wav"},
        {{"--wav", "x.wav", "--wav-header", "wave"}, "--wav-header is auto, plain or extensible, not 'wave'"},
        // Once loaded the default library.
        {{"--plugin", ""}, "--plugin needs a file name"},
        // Options the chosen mode does not use: once taken silently.
        {{"--info", "--pool", "block"}, "--pool does nothing with --info"},
        {{"--info", "--wav", "x.wav"}, "--wav does nothing with --info"},
        {{"--trace", "t.csv", "--info"}, "--trace does nothing with --info"},
        {{"--info", "--chart", "c.svg"}, "--chart does nothing with --info"},
        {{"--info", "--seconds", "1"}, "--seconds does nothing with --info"},
        {{"--info", "--max-underruns", "3"}, "--max-underruns does nothing with --info"},
        {{"--info", "--format", "bits8"}, "--format does nothing with --info"},
        {{"--info", "--quiet"}, "--quiet does nothing with --info"},
        {{"--quiet", "-v"}, "--verbose does nothing with --quiet"},
        // Two outputs into one file: once WAV bytes inside the CSV.
        {{"--wav", "x.wav", "--trace", "x.wav"},
         "--wav and --trace both name 'x.wav'; each output needs a file of its own"},
        {{"--trace", "t", "--chart", "t"}, "--trace and --chart both name 't'; each output needs a file of its own"},
        {{"--wav", "/dev/null", "--chart", "/dev/../dev/null"},
         "--wav and --chart both name '/dev/null'; each output needs a file of its own"},
        // One file that does not exist yet, by two names: once both wrote into it.
        {{"--wav", "new.wav", "--trace", "./new.wav"},
         "--wav and --trace both name 'new.wav'; each output needs a file of its own"},
        {{"--trace", "/tmp/../tmp/new.csv", "--chart", "/tmp/new.csv"},
         "--trace and --chart both name '/tmp/../tmp/new.csv'; each output needs a file of its own"},
        // An output over the plug-in: once the library was overwritten by a WAV file
        // and the run said "verdict ok".
        {{"--plugin", "mine.so", "--wav", "./mine.so"},
         "--plugin and --wav both name 'mine.so'; the output would overwrite the plug-in"},
        {{"--chart", QOVA_PLUGIN_PATH, "--plugin", QOVA_PLUGIN_PATH},
         "--plugin and --chart both name '" QOVA_PLUGIN_PATH "'; the output would overwrite the plug-in"},
    };
    for (const Case &c : cases)
    {
        const HostExit run = runHost(c.args);
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.code, 2) << c.message;
        EXPECT_EQ(run.err, "qova-host: " + c.message + "\n" + kHint);
        EXPECT_EQ(run.out, "");

        // With --json, wherever it stands, one object with the error; once nothing.
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "--json");
        const HostExit json = runHost(args);
        EXPECT_EQ(json.code, 2) << c.message;
        // An output on standard output sends the report to standard error.
        bool toStderr = false;
        for (size_t i = 0; i + 1 < args.size(); ++i)
            toStderr = toStderr ||
                       ((args[i] == "--wav" || args[i] == "--trace" || args[i] == "--chart") && args[i + 1] == "-");
        EXPECT_EQ(toStderr ? json.err : json.out,
                  (toStderr ? "qova-host: " + c.message + "\n" + kHint : std::string()) +
                      errorJson("usage", c.message));
    }
}

TEST(HostCli, APlugInThatCannotBeLoadedOrRefusesExitsWithOne)
{
    const std::string wavInMissingDir = "/nonexistent-dir/x.wav";
    struct Case
    {
        std::vector<std::string> args;
        std::string message;
        const char *jsonKind = "plugin";
    } cases[] = {
        // The reason first, the OS layer's result code after.
        {{"--plugin", "/nonexistent/libnothing.so"},
         "cannot load '/nonexistent/libnothing.so': /nonexistent/libnothing.so: cannot open shared object file: No "
         "such file or directory (QOVA_OS_Library_Load returned QOVA_ERR_FILE_NOT_FOUND)"},
        // A bare name is a file in the current directory: once the library path was
        // searched, and the C library loaded.
        {{"--plugin", "libc.so.6"},
         "cannot load './libc.so.6': ./libc.so.6: cannot open shared object file: No such file or directory "
         "(QOVA_OS_Library_Load returned QOVA_ERR_FILE_NOT_FOUND)"},
        // The missing entry point is named.
        {{"--plugin", QOVA_TEST_MODULE_PATH},
         "'" QOVA_TEST_MODULE_PATH "' has no entry point QOVAGetOutputDescriptionEx, so it is no output plug-in "
         "(QOVA_OS_Library_GetProcAddress returned QOVA_ERR_INVALID_ARG)"},
        // Once "returned QOVA_ERR_FILE_NOT_FOUND ... wrong ELF class", of a file that
        // was found: now its class, this host's and the host that runs it.
        {{"--plugin", kOtherClassLibrary}, std::string("'") + kOtherClassLibrary + "' is a " + kOtherBits +
                                                " library (" + kOtherClass + "); this qova-host is " + kOwnBits +
                                                " and loads " + kOwnClass + " only: run it with the " + kOtherArch +
                                                " build's qova-host, or with bin/qova-host of a prefix that holds "
                                                "both (QOVA_OS_Library_Load returned QOVA_ERR_FILE_NOT_FOUND)"},
        {{"--driver", "1"}, "driver 1 does not exist: the plug-in reports 1 driver"},
        {{"--channels", "2000000000"},
         "the plug-in refuses a ring of bits16, 2000000000 channels, 1024 x 4 frames (init returned "
         "QOVA_ERR_INVALID_ARG)"},
        {{"--pool", "block", "--buffer-frames", "1000000000", "--buffers", "2"},
         "a ring of 8000000000 bytes does not fit a block pool"},
        // An output that cannot be opened is no fault of the plug-in's: once "plugin".
        {{"--wav", wavInMissingDir}, "cannot write '/nonexistent-dir/x.wav': No such file or directory", "output"},
        {{"--trace", "/nonexistent-dir/x.csv"}, "cannot write '/nonexistent-dir/x.csv': No such file or directory",
         "output"},
        {{"--chart", "/nonexistent-dir/x.svg"}, "cannot write '/nonexistent-dir/x.svg': No such file or directory",
         "output"},
        {{"--plugin", QOVA_NO_DRIVERS_PLUGIN_PATH}, "the plug-in reports 0 drivers; it has none to open"},
    };
    for (const Case &c : cases)
    {
        std::vector<std::string> args = c.args;
        args.push_back("--quiet");
        const HostExit run = runHost(args);
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.code, 1) << c.message;
        EXPECT_EQ(run.err, "qova-host: " + c.message + "\n");
        EXPECT_EQ(run.out, "");

        // With --json, standard output holds one object saying so; once it was empty.
        args = c.args;
        args.push_back("--json");
        const HostExit json = runHost(args);
        EXPECT_EQ(json.code, 1) << c.message;
        EXPECT_EQ(json.err, "qova-host: " + c.message + "\n");
        EXPECT_EQ(json.out, errorJson(c.jsonKind, c.message));
    }
}

TEST(HostCli, HelpAndVersion)
{
    HostExit run = runHost({"--help"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out.rfind("Usage: qova-host [OPTION]...\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("--buffer-frames N"), std::string::npos);
    EXPECT_EQ(run.err, "");
    // Each option's text stands two spaces after its head at least, or on the lines
    // under it: once "--clock-step-at T:S step the plug-in's..." ran the two together.
    std::stringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
    {
        if (line.rfind("  -", 0) != 0)
            continue;
        // The head: "-x, " perhaps, the long name, and a value perhaps.
        size_t at = line.compare(2, 2, "--") == 0 ? 2 : 6;
        at = line.find_first_not_of("-abcdefghijklmnopqrstuvwxyz", at);
        if (at != std::string::npos && line[at] == ' ' && at + 1 < line.size() && line[at + 1] != ' ')
            at = line.find(' ', at + 1);
        if (at != std::string::npos)
        {
            EXPECT_EQ(line.compare(at, 2, "  "), 0) << line;
        }
    }

    run = runHost({"--version"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "qova-host " QOVA_PROJECT_VERSION "\n");
}

// --help says what the program does: once the resyncs allowed by default left out
// the clock steps the run reached (which it allows for), and the exit status left
// out the run's JUnit file (which fails the run with 1 when it cannot be written).
TEST(HostCli, HelpGivesTheDefaultsAndTheStatusesTheRunKeeps)
{
    const HostExit run = runHost({"--help"});
    ASSERT_EQ(run.code, 0) << run.err;
    // The text as one line: its wrapping is no part of what it says.
    std::string text;
    for (const char c : run.out)
        if (c != ' ' && c != '\n')
            text += c;
        else if (!text.empty() && text.back() != ' ')
            text += ' ';
    EXPECT_NE(text.find("(default one for each wrap of the engine clock the run may span and each clock step it "
                        "reached)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("or an output (the WAV file, the trace, the chart, the JUnit file or standard output) cannot "
                        "be written"),
              std::string::npos)
        << text;
    const HostExit junit = runHost({"--clock", "simulated", "--seconds", "0.1", "--quiet", "--junit", "/dev/full"});
    EXPECT_EQ(junit.code, 1) << junit.err;
    EXPECT_EQ(junit.err, "qova-host: cannot write '/dev/full': No space left on device\n");
    const HostExit step = runHost({"--clock", "simulated", "--seconds", "1", "--clock-step-at", "0.5:1", "--json"});
    EXPECT_EQ(step.code, 0) << step.out;
    EXPECT_EQ(jsonNumber(step.out, "resyncs"), 1) << step.out;
    EXPECT_EQ(jsonNumber(step.out, "limit_resyncs"), 1) << step.out;
}

// aplay's command line runs as it reads: once -r, -c, -f, -d and --duration were
// all unknown options.
TEST(HostCli, AplaysOptionsRunTheSettingsTheyName)
{
    for (const char *duration : {"-d", "--duration"})
    {
        const HostExit run = runHost({"-r", "44100", "-c", "1", "-f", "S16_LE", duration, "0.3", "--json"});
        expectCleanRun(run, 0.3, 44100);
        EXPECT_EQ(jsonNumber(run.out, "rate"), 44100);
        EXPECT_EQ(jsonNumber(run.out, "channels"), 1);
        EXPECT_EQ(jsonText(run.out, "format"), "\"bits16\"");
        EXPECT_EQ(jsonNumber(run.out, "run_seconds"), 0.3);
    }
}

// The page's list is the program's, and each ALSA name it gives selects its row.
TEST(HostCli, ListFormatsNamesEveryFormatAsTheReadmeShows)
{
    const HostExit run = runHost({"--list-formats"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, docExampleOf(QOVA_DOC_PAGE, "build/i386/qova-host --list-formats"));
    std::stringstream lines(run.out);
    std::string line;
    std::getline(lines, line); // the heading
    int rows = 0, alsa = 0;
    while (std::getline(lines, line))
    {
        char engine[16], alsaName[16];
        ASSERT_EQ(sscanf(line.c_str(), "%15s %15s", engine, alsaName), 2) << line;
        ++rows;
        if (std::string(alsaName) == "-")
            continue;
        ++alsa;
        const HostExit info = runHost({"-f", alsaName, "--seconds", "0.01", "--json"});
        EXPECT_EQ(info.code, 0) << alsaName << info.err;
        EXPECT_EQ(jsonText(info.out, "format"), "\"" + std::string(engine) + "\"") << alsaName;
    }
    EXPECT_EQ(rows, 11);
    EXPECT_EQ(alsa, 5);
}

// --frames N: the run ends once N frames have been played, and the recording holds
// exactly N, on either clock (once --seconds 2 gave 96,000 frames in one run and
// 96,048 in another, and nothing asked for a count).
TEST(HostRun, AGivenNumberOfFramesIsRecordedExactly)
{
    const struct
    {
        std::vector<std::string> options;
        unsigned int frames;
        unsigned int frameBytes;
        double rate;
    } cases[] = {
        {{}, 24000, 4, 48000},
        {{"-f", "S24_3LE", "-c", "1", "-r", "44100"}, 22051, 3, 44100},
        {{"--clock", "simulated", "-r", "44100"}, 44101, 4, 44100},
        {{"--clock", "simulated", "--frames", "1"}, 1, 4, 48000},
        // Passes of 700 ms, the last one cut short at the time the frames take.
        {{"--clock", "simulated", "-f", "U8", "--period-ms", "700", "--buffer-frames", "65536"}, 100003, 2, 48000},
    };
    for (const auto &c : cases)
    {
        const std::string path = tempPath("frames.wav");
        std::vector<std::string> args = {"--frames", std::to_string(c.frames), "--wav", path, "--json"};
        args.insert(args.begin(), c.options.begin(), c.options.end());
        const HostExit run = runHost(args);
        const Wav wav = readWav(path);
        unlink(path.c_str());
        const std::string what = std::to_string(c.frames) + " frames, " + run.out;
        ASSERT_EQ(run.code, 0) << what << run.err;
        EXPECT_EQ(wav.data.size(), c.frames * c.frameBytes) << what;
        EXPECT_EQ(jsonNumber(run.out, "frames"), c.frames) << what;
        EXPECT_EQ(jsonNumber(run.out, "missing_frames"), 0) << what;
        EXPECT_EQ(jsonNumber(run.out, "run_frames"), c.frames) << what;
        EXPECT_EQ(jsonText(run.out, "run_seconds"), "null") << what;
        // The position reached them, and the run ended within a few milliseconds of it.
        const double advanced = jsonNumber(run.out, "frames_advanced");
        EXPECT_GE(advanced, c.frames) << what;
        EXPECT_LE(advanced, c.frames + c.rate * 0.005) << what;
    }

    // The text says so too: the settings name the frames, the WAV line holds them.
    const std::string path = tempPath("frames-text.wav");
    const HostExit text = runHost({"--clock", "simulated", "--frames", "48001", "--wav", path});
    unlink(path.c_str());
    ASSERT_EQ(text.code, 0) << text.out << text.err;
    EXPECT_NE(text.out.find(", period 10 ms, for 48001 frames, heap pool"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("\n  wav                  " + path + ", 48001 frames\n"), std::string::npos) << text.out;
}

TEST(HostRun, PcmFamilyRecordsAnUnbrokenSine)
{
    const std::string path = tempPath("bits16.wav");
    const HostExit run = runHost({"--format", "bits16", "--seconds", "0.4", "--buffer-frames", "4096", "--wav", path,
                                  "--json"});
    expectCleanRun(run, 0.4, 48000);
    const Wav wav = readWav(path);
    unlink(path.c_str());
    EXPECT_EQ(wav.tag, 1u);
    EXPECT_EQ(wav.channels, 2u);
    EXPECT_EQ(wav.rate, 48000u);
    EXPECT_EQ(wav.bits, 16u);

    // The recording is every frame the position advanced over, and it is one sine
    // from frame 0 on: any lost, repeated or stale stretch shows as a sample off it.
    const size_t frames = wav.data.size() / 4;
    EXPECT_EQ(static_cast<double>(frames), jsonNumber(run.out, "frames_advanced"));
    EXPECT_EQ(static_cast<double>(frames), jsonNumber(run.out, "frames"));
    ASSERT_GT(frames, 48000u * 3 / 10);
    for (size_t i = 0; i < frames; ++i)
    {
        const int16_t left = static_cast<int16_t>(wav.data[4 * i] | wav.data[4 * i + 1] << 8);
        const int16_t right = static_cast<int16_t>(wav.data[4 * i + 2] | wav.data[4 * i + 3] << 8);
        ASSERT_EQ(left, right) << "frame " << i;
        const double want = 0.5 * 32767 * sin(2 * M_PI * 440.0 * static_cast<double>(i) / 48000);
        ASSERT_NEAR(left, want, 1.0) << "the sine breaks at frame " << i;
    }
}

TEST(HostRun, FloatSamplesRecordAnUnbrokenSineAtAnOddRate)
{
    const std::string path = tempPath("bits32b.wav");
    const HostExit run = runHost({"--format", "bits32b", "--channels", "1", "--rate", "44100", "--seconds", "0.3",
                                  "--buffer-frames", "4096", "--period-ms", "7", "--wav", path, "--json"});
    expectCleanRun(run, 0.3, 44100);
    const Wav wav = readWav(path);
    unlink(path.c_str());
    EXPECT_EQ(wav.tag, 0xFFFEu); // extensible, the IEEE float sub-format
    EXPECT_EQ(wav.subFormat, 3u);
    EXPECT_EQ(wav.bits, 32u);
    const size_t frames = wav.data.size() / 4;
    EXPECT_EQ(static_cast<double>(frames), jsonNumber(run.out, "frames_advanced"));
    for (size_t i = 0; i < frames; ++i)
    {
        float sample;
        memcpy(&sample, wav.data.data() + 4 * i, sizeof(sample));
        const double want = 0.5 * sin(2 * M_PI * 440.0 * static_cast<double>(i) / 44100);
        ASSERT_NEAR(sample, want, 1e-6) << "the sine breaks at frame " << i;
    }
}

TEST(HostRun, CodecFamily)
{
    const HostExit run = runHost({"--format", "adpcm64", "--seconds", "0.3", "--buffer-frames", "4096", "--json"});
    expectCleanRun(run, 0.3, 48000);
    // Whole codec frames of 64 sample frames, 36 bytes per channel.
    EXPECT_EQ(jsonNumber(run.out, "ring_bytes"), 256 * 2 * 36);
    EXPECT_EQ(fmod(jsonNumber(run.out, "frames_written"), 64), 0);
    EXPECT_GE(jsonNumber(run.out, "frames_written"), jsonNumber(run.out, "frames_advanced"));
}

TEST(HostRun, ByteFamilyInABlockPool)
{
    const HostExit run = runHost({"--format", "bytes9", "--channels", "6", "--pool", "block", "--seconds", "0.3",
                                  "--buffer-frames", "4096", "--json"});
    expectCleanRun(run, 0.3, 48000);
    EXPECT_EQ(jsonNumber(run.out, "ring_bytes"), 16384); // one byte per frame whatever the channels
    EXPECT_EQ(jsonText(run.out, "pool"), "\"block\"");
    EXPECT_EQ(jsonNumber(run.out, "pool_bytes_peak"), 16384);
    EXPECT_EQ(jsonNumber(run.out, "pool_blocks_peak"), 65); // the ring and its 16-byte header
    EXPECT_EQ(jsonNumber(run.out, "pool_block_size"), 256);
}

TEST(HostRun, EmptyFamilyFollowsThePositionOnlyWithAPlugInNamedByPath)
{
    const HostExit run = runHost({"--format", "empty", "--seconds", "0.3", "--plugin", QOVA_PLUGIN_PATH, "--json"});
    expectCleanRun(run, 0.3, 48000);
    EXPECT_EQ(jsonText(run.out, "path"), "\"" QOVA_PLUGIN_PATH "\"");
    EXPECT_EQ(jsonNumber(run.out, "ring_bytes"), 0);
    EXPECT_EQ(jsonNumber(run.out, "frames_written"), 0);
}

TEST(HostRun, TextOutputDescribesThePlugInAndShowsNoProgressOffATerminal)
{
    HostExit run = runHost({"--seconds", "0.1"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out.rfind("plug-in   ", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("output    QOVA NoSound Output, version 0x00010100, output type 2"), std::string::npos);
    EXPECT_NE(run.out.find("driver 0: NoSound Driver, caps 0x000000fc"), std::string::npos);
    EXPECT_NE(run.out.find("\nsummary: "), std::string::npos);
    EXPECT_EQ(run.out.find('\r'), std::string::npos);
}

// -q as aplay's: a run that passes prints nothing, one that fails only its reasons
// (once --quiet printed the whole summary), and the exit status says the rest.
TEST(HostRun, QuietPrintsNothingButTheReasonsOfAFailure)
{
    HostExit run = runHost({"--seconds", "0.1", "-q"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");

    // A warning is no reason: the short ring's is left out, its underruns are not.
    run = runHost({"--rate", "1000000", "--seconds", "0.05", "--quiet"});
    EXPECT_EQ(run.code, 3);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("qova-host: limit broken: underruns ", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;

    // An output that fails is a reason too.
    run = runHost({"--seconds", "0.1", "--quiet", "--trace", "/dev/full"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "qova-host: cannot write '/dev/full': No space left on device\n");

    // With --json the object is still printed: it was asked for.
    run = runHost({"--seconds", "0.1", "--quiet", "--json"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out.rfind("{\"schema\": 4", 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
}

TEST(HostRun, AShortRingBreaksTheUnderrunLimitWithItsOwnStatus)
{
    const HostExit run = runHost({"--rate", "1000000", "--seconds", "0.05", "--json"});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.code, 3);
    const double underruns = jsonNumber(run.out, "underruns");
    const double counted = underruns - jsonNumber(run.out, "first_period_underruns");
    EXPECT_GT(counted, 0);
    EXPECT_EQ(jsonText(run.out, "ok"), "false");
    EXPECT_EQ(jsonNumber(run.out, "schema"), 4);
    // One entry for the broken limit, its count an integer.
    const std::string count = std::to_string(static_cast<int>(counted));
    EXPECT_NE(run.out.find("\"failures\": [{\"kind\": \"limit\", \"subject\": \"underruns\", \"reason\": \"underruns " +
                           count + " after the first period, limit 0 (over by " + count + ")\", \"value\": " + count +
                           ", \"max\": 0}]"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\"warnings\": [\"the ring holds 4.1 ms, less than two 10 ms periods: expect underruns\"]"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(jsonNumber(run.out, "limit_underruns"), 0);
    // Every frame the device played past what was written is stale.
    EXPECT_GT(jsonNumber(run.out, "stale_frames"), 0);
    EXPECT_EQ(run.err, "qova-host: warning: the ring holds 4.1 ms, less than two 10 ms periods: expect underruns\n"
                       "qova-host: limit broken: underruns " +
                           std::to_string(static_cast<int>(counted)) + " after the first period, limit 0 (over by " +
                           std::to_string(static_cast<int>(counted)) + ")\n");

    // A limit that allows them passes the same run.
    const HostExit allowed = runHost({"--rate", "1000000", "--seconds", "0.05", "--max-underruns", "1000", "--json"});
    EXPECT_EQ(allowed.code, 0) << allowed.err;
    EXPECT_EQ(jsonText(allowed.out, "ok"), "true");
    EXPECT_NE(allowed.out.find("\"failures\": []"), std::string::npos);
    EXPECT_EQ(jsonNumber(allowed.out, "limit_underruns"), 1000);
}

TEST(HostRun, ACleanRunPassesItsLimitsAndSaysSo)
{
    const HostExit run = runHost({"--seconds", "0.2"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("\n  verdict              ok\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\n  wall time            "), std::string::npos) << run.out;
}

// A reading that the scheduler holds up inside the call is dated up to half its
// bracket off: our plug-in held 40 ms in every reading after its clock's first
// second ends 20 ms ahead of its dates, some 10,000 ppm over 2 s, far past what the
// millisecond clock allows (about 510 ppm), and the bound allows for it, the
// bracket and all.
TEST(HostRun, AReadingHeldUpInsideTheCallWidensTheDriftBoundByItsBracket)
{
    const HostExit run = runHost({"--plugin", QOVA_DESCHEDULED_PLUGIN_PATH, "--seconds", "2", "--json"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_GE(jsonNumber(run.out, "reading_bracket_ms"), 40.0) << run.out;
    EXPECT_GT(jsonNumber(run.out, "drift_ppm"), 5000.0) << run.out;
    EXPECT_LE(jsonNumber(run.out, "drift_ppm"), jsonNumber(run.out, "drift_bound_ppm")) << run.out;
    const HostExit text = runHost({"--plugin", QOVA_DESCHEDULED_PLUGIN_PATH, "--seconds", "1.5"});
    ASSERT_EQ(text.code, 0) << text.out << text.err;
    EXPECT_NE(text.out.find(" ppm (the millisecond clock and the widest reading bracket, 4"), std::string::npos)
        << text.out;
}

// On the real clock as on the simulated one: the system's time of day shifted by
// the drift asked for, and the host's loop stalled for real.
TEST(HostRun, ADriftAndAStallActOnTheRealClockToo)
{
    const HostExit drift = runHost({"--seconds", "1", "--drift-ppm", "5000", "--json"});
    EXPECT_EQ(drift.code, 3) << drift.out;
    EXPECT_NEAR(jsonNumber(drift.out, "drift_ppm"), 5000, jsonNumber(drift.out, "drift_bound_ppm")) << drift.out;
    const HostExit stall = runHost({"--seconds", "0.5", "--stall-at", "0.2:150", "--json"});
    EXPECT_EQ(stall.code, 3) << stall.out; // the ring holds 85 ms
    const std::vector<std::string> events = jsonObjects(stall.out, "events");
    ASSERT_EQ(events.size(), 1u) << stall.out;
    EXPECT_EQ(jsonText(events[0], "reached"), "true");
    EXPECT_GE(jsonNumber(events[0], "reading_seconds"), 0.35) << events[0];
    EXPECT_EQ(jsonNumber(events[0], "underruns"), 1) << events[0];
    EXPECT_GE(jsonNumber(events[0], "lateness_max_ms"), 150) << events[0];
}

TEST(HostRun, TheSummaryCoversTheWholeRun)
{
    const HostExit run = runHost({"--seconds", "0.3", "--json"});
    ASSERT_EQ(run.code, 0) << run.err;
    // The wall time holds the loading and set-up too; the readings cover the run.
    EXPECT_GE(jsonNumber(run.out, "wall_seconds"), jsonNumber(run.out, "seconds"));
    EXPECT_GE(jsonNumber(run.out, "seconds"), 0.3);
    EXPECT_EQ(jsonNumber(run.out, "stale_frames"), 0);
}

TEST(HostInfo, DescribesThePlugInItsDriversAndEachFormatsRingAndExits)
{
    HostExit run = runHost({"--info", "--json"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << "more than one line";
    EXPECT_EQ(
        run.out.rfind("{\"schema\": 4, \"host_version\": \"" QOVA_PROJECT_VERSION "\", \"ok\": true, \"plugin\": {", 0),
        0u)
        << run.out;
    EXPECT_NE(run.out.find("\"driver_list\": [{\"index\": 0, \"name\": \"NoSound Driver\", \"caps\": \"0x000000fc\"}]"),
              std::string::npos);
    EXPECT_EQ(jsonNumber(run.out, "instance_size"), sizeof(void *) == 4 ? 544 : 568); // 544 on the target
    // The bytes init took from the pool at the defaults (2 channels, 1024 x 4 frames).
    for (const char *entry :
         {"{\"format\": \"empty\", \"ring_bytes\": 0,", "{\"format\": \"bits16\", \"ring_bytes\": 16384,",
          "{\"format\": \"bits24\", \"ring_bytes\": 24576,", "{\"format\": \"adpcm14\", \"ring_bytes\": 4688,",
          "{\"format\": \"adpcm64\", \"ring_bytes\": 4608,", "{\"format\": \"bytes10\", \"ring_bytes\": 4096,"})
        EXPECT_NE(run.out.find(entry), std::string::npos) << entry;

    // A format the plug-in refuses at these settings is listed with its result.
    run = runHost({"--info", "--json", "--channels", "2000000000"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("{\"format\": \"bits16\", \"ring_bytes\": null, \"refused\": \"QOVA_ERR_INVALID_ARG\"}"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("{\"format\": \"empty\", \"ring_bytes\": 0, \"refused\": null}"), std::string::npos);

    run = runHost({"--info", "--buffer-frames", "1", "--buffers", "1", "--channels", "1"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("\ndrivers   1; driver 0: NoSound Driver, caps 0x000000fc\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\n  adpcm64  36 bytes\n"), std::string::npos) << run.out; // one whole codec frame
    EXPECT_EQ(run.out.find("summary"), std::string::npos);
}

// Reads a CSV file into rows of fields, the header first.
std::vector<std::vector<std::string>> readCsv(const std::string &path)
{
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
    {
        std::vector<std::string> fields;
        std::stringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, ','))
            fields.push_back(cell);
        rows.push_back(fields);
    }
    return rows;
}

TEST(HostTrace, OneCsvLinePerPeriodFromTheSameReadingsAsTheSummary)
{
    const std::string path = tempPath("trace.csv");
    const HostExit run = runHost({"--seconds", "0.3", "--period-ms", "10", "--trace", path, "--json"});
    ASSERT_EQ(run.code, 0) << run.err;
    const std::vector<std::vector<std::string>> rows = readCsv(path);
    unlink(path.c_str());
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"time_s", "position", "played_frames", "expected_frames",
                                                  "ahead_frames", "lateness_ms", "restart", "resync", "underrun",
                                                  "stale_frames", "margin_frames", "clock_step_s", "stall_ms"}));
    // The first reading and one a period for 0.3 s.
    EXPECT_GE(rows.size() - 1, 30u);
    EXPECT_LE(rows.size() - 1, 32u);
    double lastTime = -1, lastPlayed = -1;
    for (size_t i = 1; i < rows.size(); ++i)
    {
        ASSERT_EQ(rows[i].size(), 13u) << "line " << i;
        const double time = strtod(rows[i][0].c_str(), nullptr);
        const double played = strtod(rows[i][2].c_str(), nullptr);
        EXPECT_GT(time, lastTime) << "line " << i;
        EXPECT_GE(played, lastPlayed) << "line " << i;
        EXPECT_GT(strtod(rows[i][4].c_str(), nullptr), 0) << "the ring is written ahead, line " << i;
        // The margin at a reading is what the last pass left ahead, less what played since.
        if (i >= 2)
        {
            EXPECT_EQ(strtod(rows[i][10].c_str(), nullptr),
                      strtod(rows[i - 1][4].c_str(), nullptr) - (played - lastPlayed))
                << "line " << i;
        }
        lastTime = time;
        lastPlayed = played;
    }
    // The last line is the summary's last reading.
    EXPECT_EQ(lastPlayed, jsonNumber(run.out, "frames_advanced"));
    EXPECT_EQ(strtod(rows.back()[3].c_str(), nullptr), jsonNumber(run.out, "frames_expected"));
}

TEST(HostWav, StandardOutputIsAStreamAndTheReportGoesToStandardError)
{
    const std::string path = tempPath("stream.wav");
    const HostExit run = runShell("QOVA_HOST --seconds 0.3 --buffer-frames 4096 --wav - --json | cat > " + path);
    ASSERT_EQ(run.code, 0) << run.err;
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(path.c_str());
    // The summary is on standard error, as one JSON object.
    EXPECT_EQ(run.err.rfind("{\"schema\": 4, \"host_version\": \"" QOVA_PROJECT_VERSION "\", \"ok\": true", 0), 0u)
        << run.err;
    const Wav wav = parseWav(bytes, true);
    EXPECT_EQ(wav.tag, 1u);
    ASSERT_GE(bytes.size(), 44u);
    const unsigned int dataSize =
        bytes[40] | bytes[41] << 8 | bytes[42] << 16 | static_cast<unsigned int>(bytes[43]) << 24;
    EXPECT_EQ(dataSize, (0xFFFFFFFFu - 44 - 1) / 4 * 4) << "the largest size, as a stream states it";
    EXPECT_EQ(static_cast<double>(wav.data.size() / 4), jsonNumber(run.err, "frames_advanced"));
}

TEST(HostWav, AFifoIsWrittenAsAStream)
{
    const std::string fifo = tempPath("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    HostProcess host({"--seconds", "0.2", "--channels", "6", "--wav", fifo, "--json"});
    FILE *in = fopen(fifo.c_str(), "rb"); // the writer's open waits for this one
    ASSERT_NE(in, nullptr);
    std::vector<unsigned char> bytes;
    int c;
    while ((c = fgetc(in)) != EOF)
        bytes.push_back(static_cast<unsigned char>(c));
    fclose(in);
    const HostExit run = host.finish();
    unlink(fifo.c_str());
    ASSERT_EQ(run.code, 0) << run.err;
    const Wav wav = parseWav(bytes, true);
    EXPECT_EQ(wav.tag, 0xFFFEu) << "six channels take the extensible header";
    EXPECT_EQ(wav.channelMask, 0x3Fu);
    EXPECT_EQ(wav.subFormat, 1u);
    EXPECT_EQ(wav.channels, 6u);
    EXPECT_EQ(static_cast<double>(wav.data.size() / 12), jsonNumber(run.out, "frames_advanced"));
}

TEST(HostWav, AWriteThatFailsPartWayKeepsAReadableFileAndSaysSo)
{
    // A file size limit of 64 blocks of 512 bytes, its signal ignored: the writes
    // past it fail as on a full disk.
    const std::string path = tempPath("limited.wav");
    const HostExit run =
        runShell("trap '' XFSZ; ulimit -f 64; exec QOVA_HOST --seconds 0.4 --buffer-frames 4096 --json --wav " + path);
    EXPECT_EQ(run.code, 1);
    const Wav wav = readWav(path); // the header's sizes agree with the file
    unlink(path.c_str());
    EXPECT_EQ(wav.data.size(), (64 * 512 - 44) / 4 * 4);
    EXPECT_NE(run.err.find("qova-host: cannot write '" + path + "': File too large; its header says the " +
                           std::to_string(wav.data.size() / 4) + " frames it holds\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(jsonText(run.out, "complete"), "false");
    EXPECT_EQ(jsonNumber(run.out, "frames") + jsonNumber(run.out, "missing_frames"),
              jsonNumber(run.out, "frames_advanced"));
}

TEST(HostRun, VerboseShowsProgressOnStandardErrorOffATerminal)
{
    const HostExit run = runHost({"--seconds", "0.6", "--json", "-v"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out.front(), '{');
    // Lines, not a rewritten line: standard error is a file here.
    EXPECT_EQ(run.err.find('\r'), std::string::npos);
    std::stringstream lines(run.err);
    std::string line;
    int progress = 0;
    while (std::getline(lines, line))
    {
        unsigned long long played = 0, written = 0;
        double seconds = 0;
        ASSERT_EQ(sscanf(line.c_str(), "%lf s played %llu written %llu frames", &seconds, &played, &written), 3)
            << line;
        // Both from the run's start: what is written runs at most a ring ahead.
        EXPECT_GE(written, played) << line;
        EXPECT_LE(written, played + 4096 + 480) << line;
        EXPECT_NEAR(static_cast<double>(played), seconds * 48000, 48000 * 0.06) << line;
        ++progress;
    }
    EXPECT_GE(progress, 2);
}

// The drift is shown against what it is judged by at that point: once "+2246.1 ppm"
// alone, early in a run that passed well inside its bound. The clock's bound narrows
// as the run goes; --max-drift-ppm stays what it says.
TEST(HostRun, TheProgressLineShowsTheDriftAgainstItsLimit)
{
    const struct
    {
        std::vector<std::string> limit;
        double fixed; // 0: the clock's bound
    } cases[] = {{{}, 0}, {{"--max-drift-ppm", "50000"}, 50000}};
    for (const auto &c : cases)
    {
        std::vector<std::string> args = {"--seconds", "0.8", "--json", "-v"};
        args.insert(args.end(), c.limit.begin(), c.limit.end());
        const HostExit run = runHost(args);
        ASSERT_EQ(run.code, 0) << run.err;
        std::stringstream lines(run.err);
        std::string line;
        std::vector<double> allowed;
        while (std::getline(lines, line))
        {
            const size_t at = line.find("  drift ");
            ASSERT_NE(at, std::string::npos) << line;
            double drift = 0, limit = 0;
            ASSERT_EQ(sscanf(line.c_str() + at, "  drift %lf ppm (+-%lf allowed)", &drift, &limit), 2) << line;
            allowed.push_back(limit);
        }
        ASSERT_GE(allowed.size(), 2u) << run.err;
        if (c.fixed)
        {
            EXPECT_EQ(allowed.front(), c.fixed);
            EXPECT_EQ(allowed.back(), c.fixed);
        }
        else
        {
            EXPECT_GT(allowed.front(), allowed.back()) << run.err;
            EXPECT_GE(allowed.back(), jsonNumber(run.out, "drift_bound_ppm") - 0.05) << run.err;
        }
    }
}

TEST(HostRun, SigintAndSigtermEndARunCleanly)
{
    for (int number : {SIGINT, SIGTERM})
    {
        HostProcess host({"--seconds", "0"});
        ASSERT_TRUE(host.waitForOutput("settings  ", 10000));
        usleep(100000);
        host.signal(number);
        const HostExit run = host.finish();
        ASSERT_TRUE(run.exited) << "signal " << number;
        EXPECT_EQ(run.code, 0);
        EXPECT_NE(run.out.find("summary: "), std::string::npos);
        EXPECT_NE(run.out.find(", interrupted\n"), std::string::npos);
        EXPECT_EQ(run.err, "");
    }
}

TEST(HostRun, ATimeThatRoundsToNoNanosecondsStillEnds)
{
    // 0 ns would mean until interrupted; the run lasts 1 ns instead.
    HostProcess host({"--seconds", "1e-10", "--json"});
    ASSERT_TRUE(host.waitForOutput("}\n", 10000)) << "the run did not end";
    const HostExit run = host.finish();
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(jsonText(run.out, "interrupted"), "false");
    EXPECT_LT(jsonNumber(run.out, "seconds"), 0.5);
}

TEST(HostCli, OutputThatCannotBeWrittenIsAFailure)
{
    const std::vector<std::vector<std::string>> commands = {
        {"--help"}, {"--version"}, {"--list-formats"}, {"--seconds", "0.05"}, {"--seconds", "0.05", "--json"}};
    struct Target
    {
        HostStdout to;
        const char *reason;
    } targets[] = {{HOST_STDOUT_FULL, "No space left on device"}, {HOST_STDOUT_CLOSED, "Bad file descriptor"}};
    for (const Target &t : targets)
    {
        for (const std::vector<std::string> &args : commands)
        {
            const HostExit run = runHost(args, t.to);
            EXPECT_TRUE(run.exited) << args[0];
            EXPECT_EQ(run.code, 1) << args[0] << " to " << t.reason;
            EXPECT_EQ(run.err, std::string("qova-host: write error on standard output: ") + t.reason + "\n")
                << args[0];
        }
        // Bad usage writes nothing there and keeps its own status; so does a quiet
        // run that passes.
        const HostExit usage = runHost({"--rate", "0"}, t.to);
        EXPECT_EQ(usage.code, 2) << t.reason;
        EXPECT_EQ(usage.err, "qova-host: --rate must be above 0, not '0'\n" + std::string(kHint));
        const HostExit quiet = runHost({"--seconds", "0.05", "--quiet"}, t.to);
        EXPECT_EQ(quiet.code, 0) << t.reason;
        EXPECT_EQ(quiet.err, "");
    }
}

TEST(HostCli, AFileOpenedWithStandardOutputClosedDoesNotTakeItsPlace)
{
    // Once the WAV file got descriptor 1, and the summary went into it.
    const std::string path = tempPath("closed-stdout.wav");
    const HostExit run = runHost({"--seconds", "0.1", "--buffer-frames", "4096", "--wav", path}, HOST_STDOUT_CLOSED);
    const Wav wav = readWav(path);
    unlink(path.c_str());
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "qova-host: write error on standard output: Bad file descriptor\n");
    EXPECT_EQ(wav.rate, 48000u);
    EXPECT_GT(wav.data.size(), 48000u * 4 / 20);
}

TEST(HostRun, SigintWhileAFifoWaitsForItsReaderEndsTheRunAsAFailedRecording)
{
    const std::string path = tempPath("unread.fifo");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    HostProcess host({"--seconds", "0", "--wav", path});
    // The description comes before the WAV file is opened; nobody opens the FIFO.
    ASSERT_TRUE(host.waitForOutput("settings  ", 10000));
    usleep(100000);
    host.signal(SIGINT);
    const HostExit run = host.finish();
    unlink(path.c_str());
    ASSERT_TRUE(run.exited);
    // The run ends at once, cleanly, but nothing was recorded: once this passed.
    const std::string reason = "'" + path + "' was never opened by a reader: interrupted while waiting";
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_EQ(run.err, "qova-host: " + reason + "\n");
    EXPECT_NE(run.out.find(", interrupted\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\n  verdict              failed\n    " + reason + "\n"), std::string::npos) << run.out;
}

TEST(HostCli, ATruncatedPlugInIsRefusedBeforeTheLoaderTouchesIt)
{
    // Two pages of the plug-in: the loader once mapped its segments past the end and
    // died of SIGBUS inside the load.
    const std::string path = tempPath("truncated.so");
    FILE *in = fopen(QOVA_PLUGIN_PATH, "rb");
    FILE *out = fopen(path.c_str(), "wb");
    ASSERT_TRUE(in && out);
    std::vector<char> bytes(8192);
    ASSERT_EQ(fread(bytes.data(), 1, bytes.size(), in), bytes.size());
    fwrite(bytes.data(), 1, bytes.size(), out);
    fclose(in);
    fclose(out);

    const HostExit run = runHost({"--plugin", path, "--quiet"});
    unlink(path.c_str());
    ASSERT_TRUE(run.exited) << "ended by a signal";
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err.rfind("qova-host: '" + path + "' is truncated: its ELF headers call for ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(" bytes, the file holds 8192\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
}

TEST(HostRun, AHostStoppedLongerThanAPassRecordsLeavesTheRestOutAndSaysSo)
{
    const std::string path = tempPath("stopped.wav");
    // The stop underruns, which is not what this run is judged on.
    HostProcess host({"--seconds", "2.5", "--buffer-frames", "4096", "--max-underruns", "1000", "--wav", path});
    ASSERT_TRUE(host.waitForOutput("settings  ", 10000));
    usleep(200000);
    host.signal(SIGSTOP);
    usleep(1500000); // more than a second and two periods
    host.signal(SIGCONT);
    const HostExit run = host.finish();
    const Wav wav = readWav(path);
    unlink(path.c_str());
    ASSERT_TRUE(run.exited) << "ended by signal " << run.signal << "\n" << run.err;
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.err.find("qova-host: warning: the WAV file leaves out "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" frames played while the host was stopped or interrupted\n"), std::string::npos);
    EXPECT_NE(run.out.find(" (incomplete: "), std::string::npos) << run.out;
    // A second and two periods of the stop are recorded, the rest is not.
    EXPECT_LT(wav.data.size() / 4, 2.5 * 48000 - 0.4 * 48000);
    // The stale frames the WAV line names are those in the file: once it gave the
    // run's (241,232 for a file of some 45,000 frames after a stop).
    const size_t line = run.out.find("\n  wav ");
    ASSERT_NE(line, std::string::npos) << run.out;
    const size_t stale = run.out.find(" of them stale\n", line);
    ASSERT_NE(stale, std::string::npos) << run.out;
    const size_t number = run.out.rfind(", ", stale) + 2;
    const unsigned long long inFile = std::stoull(run.out.substr(number, stale - number));
    EXPECT_GT(inFile, 0u);
    EXPECT_LE(inFile, wav.data.size() / 4);
    const size_t runStale = run.out.find("  stale frames         ");
    ASSERT_NE(runStale, std::string::npos);
    EXPECT_GT(std::stoull(run.out.substr(runStale + 23)), inFile) << run.out;
}

namespace
{

// The verdict line of a text summary and the failure lines under it.
std::string textVerdict(const std::string &out)
{
    const size_t at = out.find("\n  verdict ");
    return at == std::string::npos ? std::string() : out.substr(at + 3);
}

} // namespace

// Every way an output fails is an entry in the one list: the exit status, the JSON's
// "ok" and the text's verdict agree. Once the JSON said "ok": true and the text
// "verdict ok" while the program exited 1.
TEST(HostVerdict, AnOutputThatCannotBeWrittenFailsTheVerdictEverywhere)
{
    struct Case
    {
        std::vector<std::string> args;
        const char *subject;
        std::string reason;
    } cases[] = {
        {{"--wav", "/dev/full"}, "wav", "cannot write '/dev/full': No space left on device"},
        {{"--trace", "/dev/full"}, "trace", "cannot write '/dev/full': No space left on device"},
        {{"--chart", "/dev/full"}, "chart", "cannot write '/dev/full': No space left on device"},
    };
    for (const Case &c : cases)
    {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--seconds", "0.1", "--json"});
        const HostExit json = runHost(args);
        EXPECT_EQ(json.code, 1) << c.subject;
        EXPECT_EQ(jsonText(json.out, "ok"), "false") << json.out;
        EXPECT_NE(json.out.find(std::string("\"failures\": [{\"kind\": \"output\", \"subject\": \"") + c.subject +
                                "\", \"reason\": \"" + c.reason + "\"}]"),
                  std::string::npos)
            << json.out;
        EXPECT_EQ(json.err, "qova-host: " + c.reason + "\n");
        // A device that takes no byte holds no frame: once the frames stdio had
        // buffered were counted as recorded.
        if (c.args[0] == "--wav")
        {
            EXPECT_EQ(jsonNumber(json.out, "frames"), 0) << json.out;
        }

        args.pop_back();
        const HostExit text = runHost(args);
        EXPECT_EQ(text.code, 1) << c.subject;
        EXPECT_EQ(textVerdict(text.out), "verdict              failed\n    " + c.reason + "\n") << text.out;
    }
}

// With the recording on standard output, the report goes to standard error; a closed
// standard output is the recording's failure, reported once.
TEST(HostVerdict, ARecordingOnAClosedStandardOutputIsReportedOnceAndFailsTheVerdict)
{
    const HostExit run = runHost({"--seconds", "0.1", "--wav", "-", "--json"}, HOST_STDOUT_CLOSED);
    EXPECT_EQ(run.code, 1);
    const std::string reason = "cannot write standard output: Bad file descriptor";
    EXPECT_EQ(run.err.rfind("{\"schema\": 4", 0), 0u) << run.err;
    EXPECT_EQ(jsonText(run.err, "ok"), "false");
    EXPECT_NE(run.err.find("\"subject\": \"wav\", \"reason\": \"" + reason + "\""), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("}\nqova-host: " + reason + "\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("write error on standard output"), std::string::npos) << run.err;
}

// A reader that closes its pipe: once SIGPIPE killed the program (status 141) with no
// summary. Now the recording ends there, the run with it, and the summary says why.
TEST(HostVerdict, AReaderThatClosesItsPipeEndsTheRecordingAndTheRunWithASummary)
{
    for (const char *output : {"--wav", "--trace"})
    {
        const HostExit run = runShell(std::string("{ QOVA_HOST --seconds 20 --json ") + output +
                                      " - ; echo \"status $?\" >&2; } | head -c 1000 > /dev/null");
        const std::string reason = "cannot write standard output: Broken pipe (its reader closed it)";
        EXPECT_NE(run.err.find("\nqova-host: " + reason + "\nstatus 1\n"), std::string::npos) << output << run.err;
        EXPECT_EQ(run.err.rfind("{\"schema\": 4", 0), 0u) << run.err;
        EXPECT_EQ(jsonText(run.err, "ok"), "false");
        EXPECT_EQ(jsonText(run.err, "ended_by_output"), "true");
        EXPECT_LT(jsonNumber(run.err, "seconds"), 10) << "the run went on without its output";
    }

    // A FIFO whose reader quits after a few bytes: the same, with the file named.
    const std::string fifo = tempPath("quitting.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const HostExit run =
        runShell("head -c 1000 " + fifo + " > /dev/null & QOVA_HOST --seconds 20 --wav " + fifo);
    unlink(fifo.c_str());
    const std::string reason = "cannot write '" + fifo + "': Broken pipe (its reader closed it)";
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "qova-host: " + reason + "\n");
    EXPECT_EQ(textVerdict(run.out), "verdict              failed\n    " + reason + "\n") << run.out;
}

// A file size limit with SIGXFSZ as it comes: once the program died of it (status
// 153) with a header of 0 data bytes. Now the header states the frames the file holds.
TEST(HostVerdict, AFileSizeLimitEndsTheRecordingWithAReadableFileAndASummary)
{
    const std::string path = tempPath("xfsz.wav");
    const HostExit run =
        runShell("ulimit -f 64; exec QOVA_HOST --seconds 10 --buffer-frames 4096 --wav " + path);
    const Wav wav = readWav(path); // the header's sizes agree with the file
    struct stat file;
    ASSERT_EQ(stat(path.c_str(), &file), 0);
    unlink(path.c_str());
    ASSERT_TRUE(run.exited) << "ended by signal " << run.signal;
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(wav.data.size(), (static_cast<size_t>(file.st_size) - 44) / 4 * 4);
    const std::string reason = "cannot write '" + path + "': File too large; its header says the " +
                               std::to_string(wav.data.size() / 4) + " frames it holds";
    EXPECT_EQ(textVerdict(run.out), "verdict              failed\n    " + reason + "\n") << run.out;
    EXPECT_NE(run.out.find("summary: "), std::string::npos);
    EXPECT_NE(run.out.find(", ended early: an output failed\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "qova-host: " + reason + "\n");
}

// The same limit on the trace: once its last line was cut short (a row of one field
// at the end of a 4 KiB file); now the file holds whole lines, as many as it says.
TEST(HostVerdict, AFileSizeLimitLeavesTheTraceInWholeLines)
{
    const std::string path = tempPath("xfsz.csv");
    const HostExit run = runShell("ulimit -f 4; exec QOVA_HOST --seconds 10 --trace " + path);
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<std::vector<std::string>> rows = readCsv(path);
    unlink(path.c_str());
    ASSERT_TRUE(run.exited) << "ended by signal " << run.signal;
    EXPECT_EQ(run.code, 1);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_LE(text.size(), 4096u);
    EXPECT_EQ(text.back(), '\n');
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].size(), 13u) << "line " << i << " of " << rows.size();
    const std::string reason = "cannot write '" + path + "': File too large; it holds the " +
                               std::to_string(rows.size() - 1) + " whole readings written";
    EXPECT_EQ(textVerdict(run.out), "verdict              failed\n    " + reason + "\n") << run.out;
    EXPECT_EQ(run.err, "qova-host: " + reason + "\n");
}

// The limits in force appear in the JSON: once --max-drift-ppm 5000 still showed the
// clock's bound.
TEST(HostVerdict, TheJsonGivesTheLimitsInForce)
{
    HostExit run = runHost({"--seconds", "0.1", "--json", "--max-drift-ppm", "50000", "--max-cpu", "90",
                            "--max-underruns", "7"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(jsonNumber(run.out, "limit_drift_ppm"), 50000);
    EXPECT_EQ(jsonText(run.out, "limit_drift_from"), "\"option\"");
    EXPECT_EQ(jsonNumber(run.out, "limit_cpu_percent"), 90);
    EXPECT_EQ(jsonNumber(run.out, "limit_underruns"), 7);
    EXPECT_EQ(jsonText(run.out, "warnings"), "[]");

    run = runHost({"--seconds", "0.1", "--json"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(jsonNumber(run.out, "limit_drift_ppm"), jsonNumber(run.out, "drift_bound_ppm"));
    EXPECT_EQ(jsonText(run.out, "limit_drift_from"), "\"clock\"");
    EXPECT_EQ(jsonText(run.out, "limit_cpu_percent"), "null");
}

// --plugin takes a path as every file argument does: a bare name is the file in the
// current directory.
TEST(HostCli, ABarePlugInNameIsTheFileInTheCurrentDirectory)
{
    const std::string dir = tempPath("plugin-dir");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const std::string copy = dir + "/mine.so";
    const HostExit run = runShell("cp " QOVA_PLUGIN_PATH " " + copy + " && cd " + dir +
                                  " && exec QOVA_HOST --plugin mine.so --info");
    unlink(copy.c_str());
    rmdir(dir.c_str());
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out.rfind("plug-in   ./mine.so\n", 0), 0u) << run.out;
}
