// The qova-host program from outside: its refusals (exit code and message), and
// short real runs of each format family, with the WAV recording checked.
#include <math.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_process.h"

namespace
{

// Follows the message only when the command line itself is wrong (exit status 2); failures with
// status 1 print their message alone.
const char kHint[] = "Try 'qova-host --help' for more information.\n";

// The number after "key": in a JSON object (the summary's values are flat but for
// the plug-in object, whose keys do not repeat outside it).
double jsonNumber(const std::string &json, const std::string &key)
{
    // The closing quote and the colon belong to the search text, so "frames" does not match
    // "frames_advanced" or "frames_written".
    const std::string tag = "\"" + key + "\": ";
    const size_t at = json.find(tag);
    EXPECT_NE(at, std::string::npos) << key << " in " << json;
    // NAN equals nothing and is near nothing, so a missing key also fails the caller's comparison
    // instead of passing as 0. strtod stops by itself at the comma or brace after the number.
    return at == std::string::npos ? NAN : strtod(json.c_str() + at + tag.size(), nullptr);
}

std::string jsonText(const std::string &json, const std::string &key)
{
    const std::string tag = "\"" + key + "\": ";
    const size_t at = json.find(tag);
    EXPECT_NE(at, std::string::npos) << key << " in " << json;
    if (at == std::string::npos)
        return "";
    const size_t start = at + tag.size();
    // The value is cut at the next comma or brace and keeps its quotes, so callers compare with
    // "\"block\"" for a string and plain false for a boolean. A string that itself held a comma or
    // brace would come back shortened.
    return json.substr(start, json.find_first_of(",}", start) - start);
}

// Checks what every successful --json run prints: one line, one object, figures that
// agree with each other.
void expectCleanRun(const HostExit &run, double seconds, double rate)
{
    // An ASSERT in here leaves only this helper; the calling test goes on with its own checks.
    ASSERT_TRUE(run.exited);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    ASSERT_FALSE(run.out.empty());
    // The first line feed must also be the last character, which allows exactly one line. The
    // closing brace is therefore looked for at size() - 2.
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
    // The lower bound allows the same 5 ms: 0.4 s at 48000 must advance at least 19200 - 240 =
    // 18960 frames.
    EXPECT_GE(advanced, seconds * rate - rate * 0.005);
    EXPECT_EQ(jsonText(run.out, "interrupted"), "false");
}

struct Wav
{
    // The fields stay 0 when the file has no "fmt " chunk, so a test that expects a real tag or
    // rate fails on it.
    unsigned int tag = 0;
    unsigned int channels = 0;
    unsigned int rate = 0;
    unsigned int bits = 0;
    std::vector<unsigned char> data;
};

Wav readWav(const std::string &path)
{
    Wav wav;
    FILE *f = fopen(path.c_str(), "rb");
    // A file that cannot be opened is recorded as a failure and gives an empty Wav; the test
    // itself carries on.
    EXPECT_NE(f, nullptr) << path;
    if (!f)
        return wav;
    std::vector<unsigned char> b;
    int c;
    while ((c = fgetc(f)) != EOF)
        b.push_back(static_cast<unsigned char>(c));
    fclose(f);
    // Puts n bytes together with the lowest first, whatever the byte order of the machine: 80 BB
    // 00 00 gives 0xBB80, which is 48000.
    auto le = [&](size_t at, int n) {
        unsigned int v = 0;
        for (int i = 0; i < n; ++i)
            v |= static_cast<unsigned int>(b[at + i]) << (8 * i);
        return v;
    };
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    // The RIFF size leaves out its own 8 bytes, the tag and the size field. A header not brought
    // up to date after the last samples would fail here. The chunks begin at 12, after the "WAVE"
    // tag.
    EXPECT_EQ(le(4, 4), b.size() - 8);
    // Walk the chunks.
    for (size_t at = 12; at + 8 <= b.size();)
    {
        const std::string id(b.begin() + at, b.begin() + at + 4);
        const unsigned int size = le(at + 4, 4);
        if (id == "fmt ")
        {
            // Offsets count from the chunk's start, whose id and size take 8 bytes. Between the
            // rate at 12 and the sample width at 22 lie the byte rate and the block alignment,
            // which are not checked.
            wav.tag = le(at + 8, 2);
            wav.channels = le(at + 10, 2);
            wav.rate = le(at + 12, 4);
            wav.bits = le(at + 22, 2);
        }
        else if (id == "data")
        {
            EXPECT_LE(at + 8 + size, b.size());
            wav.data.assign(b.begin() + at + 8, b.begin() + at + 8 + size);
        }
        // Chunks are padded to an even length and the pad byte is not part of size: a chunk of 5
        // bytes moves on by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return wav;
}

std::string tempPath(const char *name)
{
    // The process id keeps test processes running at the same time apart; within one process each
    // test passes a name of its own. The tests remove their files themselves.
    return std::string("/tmp/qova-host-test-") + std::to_string(getpid()) + "-" + name;
}

} // namespace

TEST(HostCli, BadUsageExitsWithTwoAndOneLinePlusTheHint)
{
    // A number can fail in three ways, each with its wording: not a number at all ('48k'), too
    // large for the type ('99999999999'), or outside the option's bounds ('-44100'). For
    // --seconds, values a double cannot hold get the bounds message: 1e400 is too large, and
    // -1e-400 still counts as negative though it rounds to zero. The limit is a year of 366 days,
    // 31622400 s, so 31622401 is the first whole second refused.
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
         "bytes9, bytes10)"},
        {{"--pool", "stack"}, "--pool is heap or block, not 'stack'"},
        {{"extra"}, "unexpected argument 'extra'"},
        {{"--wav", "x.wav", "--format", "adpcm14"}, "--wav records PCM formats only (bits8 to bits32b), not 'adpcm14'"},
    };
    for (const Case &c : cases)
    {
        const HostExit run = runHost(c.args);
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.code, 2) << c.message;
        // The whole of stderr is compared, so a second message or a missing hint fails as well.
        EXPECT_EQ(run.err, "qova-host: " + c.message + "\n" + kHint);
        EXPECT_EQ(run.out, "");
    }
}

TEST(HostCli, APlugInThatCannotBeLoadedOrRefusesExitsWithOne)
{
    // These command lines are well formed and fail only when carried out. 2000000000 channels give
    // a ring length past 32 bits, which init refuses. The block pool case needs 1000000000 x 2
    // frames x 2 channels x 2 bytes = 8000000000 bytes, and the host refuses that itself, without
    // an init result in the message.
    const std::string wavInMissingDir = "/nonexistent-dir/x.wav";
    struct Case
    {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--plugin", "/nonexistent/libnothing.so"},
         "QOVA_OS_Library_Load(\"/nonexistent/libnothing.so\") returned QOVA_ERR_FILE_NOT_FOUND"},
        {{"--plugin", QOVA_TEST_MODULE_PATH},
         "QOVA_OS_Library_GetProcAddress(QOVAGetOutputDescriptionEx) returned QOVA_ERR_INVALID_ARG"},
        {{"--channels", "2000000000"},
         "init(bits16, 2000000000 channels, 1024 x 4 frames) returned QOVA_ERR_INVALID_ARG"},
        {{"--pool", "block", "--buffer-frames", "1000000000", "--buffers", "2"},
         "a ring of 8000000000 bytes does not fit a block pool"},
        {{"--wav", wavInMissingDir}, "cannot write '/nonexistent-dir/x.wav': No such file or directory"},
        {{"--plugin", QOVA_NO_DRIVERS_PLUGIN_PATH}, "the plug-in reports 0 drivers; it has none to open"},
    };
    for (const Case &c : cases)
    {
        std::vector<std::string> args = c.args;
        // Without --quiet the description of the plug-in is printed before the WAV file is opened,
        // so stdout would not be empty in that case.
        args.push_back("--quiet");
        const HostExit run = runHost(args);
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.code, 1) << c.message;
        EXPECT_EQ(run.err, "qova-host: " + c.message + "\n");
        EXPECT_EQ(run.out, "");
    }
}

TEST(HostCli, HelpAndVersion)
{
    HostExit run = runHost({"--help"});
    EXPECT_EQ(run.code, 0);
    // rfind with position 0 can match only at the very start, so this is a prefix test; the tests
    // below use it in the same way.
    EXPECT_EQ(run.out.rfind("Usage: qova-host [OPTION]...\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("--buffer-frames N"), std::string::npos);
    EXPECT_EQ(run.err, "");

    run = runHost({"--version"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "qova-host " QOVA_PROJECT_VERSION "\n");
}

TEST(HostRun, PcmFamilyRecordsAnUnbrokenSine)
{
    const std::string path = tempPath("bits16.wav");
    // Four buffers of 4096 frames hold about 341 ms at 48000, so a pass delayed by a busy machine
    // does not cause an underrun and break the sine.
    const HostExit run = runHost({"--format", "bits16", "--seconds", "0.4", "--buffer-frames", "4096", "--wav", path,
                                  "--json"});
    expectCleanRun(run, 0.4, 48000);
    const Wav wav = readWav(path);
    // Removed before the checks, so a failed ASSERT leaves no file behind.
    unlink(path.c_str());
    // Format tag 1 is integer PCM; the float recording in the next test carries 3.
    EXPECT_EQ(wav.tag, 1u);
    EXPECT_EQ(wav.channels, 2u);
    EXPECT_EQ(wav.rate, 48000u);
    EXPECT_EQ(wav.bits, 16u);

    // The recording is every frame the position advanced over, and it is one sine
    // from frame 0 on: any lost, repeated or stale stretch shows as a sample off it.
    const size_t frames = wav.data.size() / 4;
    EXPECT_EQ(static_cast<double>(frames), jsonNumber(run.out, "frames_advanced"));
    EXPECT_EQ(static_cast<double>(frames), jsonNumber(run.out, "frames"));
    // Keeps the loop from passing on an empty or very short recording: at least 0.3 s of the 0.4 s
    // asked for, 14400 frames, must be there.
    ASSERT_GT(frames, 48000u * 3 / 10);
    for (size_t i = 0; i < frames; ++i)
    {
        // The low byte comes first, and the cast to 16 bits brings back the sign: 00 C0 is 0xC000,
        // which becomes -16384.
        const int16_t left = static_cast<int16_t>(wav.data[4 * i] | wav.data[4 * i + 1] << 8);
        const int16_t right = static_cast<int16_t>(wav.data[4 * i + 2] | wav.data[4 * i + 3] << 8);
        ASSERT_EQ(left, right) << "frame " << i;
        // The phase is computed afresh from the frame number, so no error adds up over the run.
        // The tone is 440 Hz at half scale, and the tolerance of 1.0 leaves room for the
        // conversion to a whole sample.
        const double want = 0.5 * 32767 * sin(2 * M_PI * 440.0 * static_cast<double>(i) / 48000);
        ASSERT_NEAR(left, want, 1.0) << "the sine breaks at frame " << i;
    }
}

TEST(HostRun, FloatSamplesRecordAnUnbrokenSineAtAnOddRate)
{
    const std::string path = tempPath("bits32b.wav");
    // At 44100 a period of 7 ms is 308.7 frames, so no pass lines up with a whole number of
    // frames.
    const HostExit run = runHost({"--format", "bits32b", "--channels", "1", "--rate", "44100", "--seconds", "0.3",
                                  "--buffer-frames", "4096", "--period-ms", "7", "--wav", path, "--json"});
    expectCleanRun(run, 0.3, 44100);
    const Wav wav = readWav(path);
    unlink(path.c_str());
    EXPECT_EQ(wav.tag, 3u);
    EXPECT_EQ(wav.bits, 32u);
    // One channel of 4-byte floats, so again 4 bytes to a frame.
    const size_t frames = wav.data.size() / 4;
    EXPECT_EQ(static_cast<double>(frames), jsonNumber(run.out, "frames_advanced"));
    for (size_t i = 0; i < frames; ++i)
    {
        float sample;
        // Copied rather than read through a cast pointer, because the byte buffer promises no
        // float to read at that place.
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
    // Four buffers of 4096 frames are 16384 frames, or 256 codec frames. A codec frame cannot be
    // written in part, so the frames written are a multiple of 64 and may run past the position,
    // but must not fall short of it.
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
    // The byte figure leaves the header out, while the block figure includes it: 16384 + 16 bytes
    // need 64 blocks of 256 and a 65th for the last 16 bytes.
    EXPECT_EQ(jsonNumber(run.out, "pool_bytes_peak"), 16384);
    EXPECT_EQ(jsonNumber(run.out, "pool_blocks_peak"), 65); // the ring and its 16-byte header
    EXPECT_EQ(jsonNumber(run.out, "pool_block_size"), 256);
}

TEST(HostRun, EmptyFamilyFollowsThePositionOnlyWithAPlugInNamedByPath)
{
    const HostExit run = runHost({"--format", "empty", "--seconds", "0.3", "--plugin", QOVA_PLUGIN_PATH, "--json"});
    // The position must keep to real time here as well, although there is no ring and nothing is
    // ever written.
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
    // The leading line feed shows that the summary starts a line of its own after the description.
    // With --quiet, below, it is the first thing printed.
    EXPECT_NE(run.out.find("\nsummary: "), std::string::npos);
    // A progress display that rewrites its line needs a carriage return, so there must be none
    // when stdout is captured.
    EXPECT_EQ(run.out.find('\r'), std::string::npos);

    run = runHost({"--seconds", "0.1", "--quiet"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out.rfind("summary: ", 0), 0u) << run.out;
}

TEST(HostRun, AShortRingIsWarnedAbout)
{
    // The default 4 x 1024 frames last 4.096 ms at this rate, far less than two periods of 10 ms.
    // The host only warns and still exits with 0. expectCleanRun cannot be used, since it wants an
    // empty stderr and no underruns.
    const HostExit run = runHost({"--rate", "1000000", "--seconds", "0.05", "--json"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.err, "qova-host: warning: the ring holds 4.1 ms, less than two 10 ms periods: expect underruns\n");
    EXPECT_GT(jsonNumber(run.out, "underruns"), 0);
}

TEST(HostRun, SigintAndSigtermEndARunCleanly)
{
    for (int number : {SIGINT, SIGTERM})
    {
        // With 0 seconds the run has no end of its own, so only the signal can finish it.
        HostProcess host({"--seconds", "0"});
        ASSERT_TRUE(host.waitForOutput("settings  ", 10000));
        // The settings line is printed before playing starts; the pause lets the host get on with
        // the run, so that the signal meets it there.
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
    // Waits for the end of the JSON line first, so that a run that never ends is reported here and
    // not met in finish().
    ASSERT_TRUE(host.waitForOutput("}\n", 10000)) << "the run did not end";
    const HostExit run = host.finish();
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(jsonText(run.out, "interrupted"), "false");
    EXPECT_LT(jsonNumber(run.out, "seconds"), 0.5);
}

TEST(HostCli, OutputThatCannotBeWrittenIsAFailure)
{
    // One command for each way of writing to stdout: help, version, the full text, the summary
    // alone and JSON.
    const std::vector<std::vector<std::string>> commands = {
        {"--help"}, {"--version"}, {"--seconds", "0.05"}, {"--seconds", "0.05", "--quiet"}, {"--seconds", "0.05", "--json"}};
    struct Target
    {
        HostStdout to;
        // The system's text for the error, ENOSPC for the full target and EBADF for the closed
        // one, which must reach the user unchanged.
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
        // Bad usage writes nothing there and keeps its own status.
        const HostExit usage = runHost({"--rate", "0"}, t.to);
        EXPECT_EQ(usage.code, 2) << t.reason;
        EXPECT_EQ(usage.err, "qova-host: --rate must be above 0, not '0'\n" + std::string(kHint));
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
    // 48000 x 4 / 20 = 9600 bytes, or 2400 frames: half of the 0.1 s run. Together with the rate
    // above, this shows that the recording is sound although the summary could not be written.
    EXPECT_GT(wav.data.size(), 48000u * 4 / 20);
}

TEST(HostRun, SigintWhileAFifoWaitsForItsReaderIsACleanInterruptedRun)
{
    const std::string path = tempPath("unread.fifo");
    // Opening a FIFO for writing blocks until someone opens it for reading, which holds the host
    // inside the open when the signal comes.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    HostProcess host({"--seconds", "0", "--wav", path});
    // The description comes before the WAV file is opened; nobody opens the FIFO.
    ASSERT_TRUE(host.waitForOutput("settings  ", 10000));
    usleep(100000);
    host.signal(SIGINT);
    const HostExit run = host.finish();
    unlink(path.c_str());
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.code, 0) << run.err;
    // The open cut short by the signal must not be reported as a file that cannot be written.
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find(", interrupted\n"), std::string::npos) << run.out;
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
    // The plug-in must hold at least 8192 bytes, or the copy would not be a truncated one.
    ASSERT_EQ(fread(bytes.data(), 1, bytes.size(), in), bytes.size());
    fwrite(bytes.data(), 1, bytes.size(), out);
    fclose(in);
    fclose(out);

    const HostExit run = runHost({"--plugin", path, "--quiet"});
    unlink(path.c_str());
    ASSERT_TRUE(run.exited) << "ended by a signal";
    EXPECT_EQ(run.code, 1);
    // Only the text around the needed length is checked, since that number depends on how the
    // plug-in was built; the 8192 bytes present are known.
    EXPECT_EQ(run.err.rfind("qova-host: '" + path + "' is truncated: its ELF headers call for ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(" bytes, the file holds 8192\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
}

TEST(HostRun, AHostStoppedLongerThanAPassRecordsLeavesTheRestOutAndSaysSo)
{
    const std::string path = tempPath("stopped.wav");
    HostProcess host({"--seconds", "2.5", "--buffer-frames", "4096", "--wav", path});
    ASSERT_TRUE(host.waitForOutput("settings  ", 10000));
    usleep(200000);
    // SIGSTOP cannot be caught, so the host does nothing until SIGCONT, while the position follows
    // the clock and moves on.
    host.signal(SIGSTOP);
    usleep(1500000); // more than a second and two periods
    host.signal(SIGCONT);
    const HostExit run = host.finish();
    const Wav wav = readWav(path);
    unlink(path.c_str());
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.err.find("qova-host: warning: the WAV file leaves out "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" frames played while the host was stopped or interrupted\n"), std::string::npos);
    // About 1.5 s of stop less the 1.02 s that one pass records leaves some 0.48 s out. The bound
    // below asks for at least 0.4 s missing, fewer than 120000 - 19200 = 100800 frames, which
    // leaves a margin for timing.
    EXPECT_NE(run.out.find(" (incomplete)\n"), std::string::npos) << run.out;
    // A second and two periods of the stop are recorded, the rest is not.
    EXPECT_LT(wav.data.size() / 4, 2.5 * 48000 - 0.4 * 48000);
}
