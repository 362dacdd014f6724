// Simulated time: the clock module on its own, then qova-host runs on it as a child
// process: two hours at 48 kHz through 80 restarts, the clock's wrap reached at once
// with --clock-start, the same options giving the same summary, trace and WAV, a
// plug-in that reads another clock reported as such, and the time of day's drift,
// steps and the host's stalls asked for on purpose.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/monotonic_time.h"
#include "common/simulated_clock.h"
#include "doc_example.h"
#include "host_process.h"
#include "json_fields.h"

namespace
{

using QOVA::SimulatedClock;
using QOVA::SimulatedClockSettings;

TEST(SimulatedClock, TimeOfDayAndMonotonicTimeMoveTogether)
{
    SimulatedClock clock{SimulatedClockSettings()};
    EXPECT_EQ(clock.nowNs(), SimulatedClock::kStartNs);
    struct timeval tod = clock.timeOfDay();
    EXPECT_EQ(tod.tv_sec, SimulatedClock::kStartSecond);
    EXPECT_EQ(tod.tv_usec, 0);
    clock.advance(1500999999ull); // 1.500999999 s: the time of day keeps whole microseconds
    tod = clock.timeOfDay();
    EXPECT_EQ(tod.tv_sec, SimulatedClock::kStartSecond + 1);
    EXPECT_EQ(tod.tv_usec, 500999);
    EXPECT_EQ(clock.wait(10000000ull), 0ull); // no jitter asked for
    EXPECT_EQ(clock.nowNs(), SimulatedClock::kStartNs + 1510999999ull);
}

TEST(SimulatedClock, JitterIsBoundedVariedAndTheSameOnEveryRun)
{
    SimulatedClockSettings settings;
    settings.jitterNs = 3000000;
    SimulatedClock first(settings);
    SimulatedClock second(settings);
    unsigned long long highest = 0;
    unsigned long long lowest = settings.jitterNs;
    for (int i = 0; i < 1000; ++i)
    {
        const unsigned long long before = first.nowNs();
        const unsigned long long jitter = first.wait(10000000ull);
        EXPECT_EQ(second.wait(10000000ull), jitter);
        EXPECT_LE(jitter, settings.jitterNs);
        EXPECT_EQ(first.nowNs() - before, 10000000ull + jitter);
        highest = jitter > highest ? jitter : highest;
        lowest = jitter < lowest ? jitter : lowest;
    }
    // Spread over the range, not one value.
    EXPECT_GT(highest, settings.jitterNs * 9 / 10);
    EXPECT_LT(lowest, settings.jitterNs / 10);
}

double realSeconds()
{
    return QOVA::monotonicNs() * 1e-9;
}

// Paced: the simulated time since the start takes at least its share of real time.
TEST(SimulatedClock, ASpeedPacesTheWaitsInRealTime)
{
    SimulatedClockSettings settings;
    settings.speed = 20;
    const double start = realSeconds();
    SimulatedClock clock(settings);
    for (int i = 0; i < 20; ++i)
        clock.wait(100000000ull); // 2 s of simulated time in all
    EXPECT_GE(realSeconds() - start, 0.1);
}

long long jsonInteger(const std::string &json, const std::string &key)
{
    const double value = jsonNumber(json, key);
    return isnan(value) ? -1 : static_cast<long long>(value);
}

std::string fileText(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::string tempPath(const char *what)
{
    return std::string("/tmp/qova-host-simulated-") + std::to_string(getpid()) + "-" + what;
}

TEST(SimulatedRun, TwoHoursAt48kHzPassEightyRestartsCleanly)
{
    const HostExit run = runHost({"--clock", "simulated", "--seconds", "7200", "--json", "--quiet"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("\"clock\": \"simulated\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"wall_seconds\": null"), std::string::npos);
    EXPECT_NE(run.out.find("\"cpu_percent\": null"), std::string::npos);
    // 7200 s / 89.478 s; at 48 kHz the clock's wrap (4294.967 s) falls on a restart of
    // the product, so it is one of them and needs no resync.
    EXPECT_EQ(jsonInteger(run.out, "restarts"), 80);
    EXPECT_EQ(jsonInteger(run.out, "resyncs"), 0);
    EXPECT_EQ(jsonInteger(run.out, "underruns"), 0);
    EXPECT_EQ(jsonInteger(run.out, "frames_expected"), 345600000);
    // The engine clock drops 0.704 ms at its wrap (its microseconds wrap at 2^32, its
    // milliseconds a little later): 34 frames; the restarts lose none.
    EXPECT_NEAR(jsonInteger(run.out, "frames_advanced"), 345600000 - 34, 2);

    // The same run as the page shows it, from its summary on (the description
    // before it names this build's path and instance size).
    const HostExit text = runHost({"--clock", "simulated", "--seconds", "7200"});
    const std::string shown = docExampleOf(QOVA_DOC_PAGE, "build/i386/qova-host --clock simulated --seconds 7200");
    ASSERT_NE(shown.find("summary: "), std::string::npos) << shown;
    ASSERT_NE(text.out.find("summary: "), std::string::npos) << text.out;
    EXPECT_EQ(shown.substr(shown.find("summary: ")), text.out.substr(text.out.find("summary: ")));
}

// At 48 kHz the engine clock's wrap drops 0.704 ms of position (34 frames): the
// default drift bound allows it for each wrap the run spans, while an explicit
// --max-drift-ppm stays the fixed bound it names.
TEST(SimulatedRun, TheDriftBoundAllowsWhatTheEngineClockDropsAtEachWrap)
{
    const struct
    {
        std::vector<std::string> options;
        int code;
        const char *bound;
    } cases[] = {
        {{"--seconds", "4400", "--jitter-ms", "1"}, 0, "allows +-0.4 over 1 wrap of the engine clock"},
        {{"--clock-start", "4290", "--seconds", "20", "--jitter-ms", "3"}, 0, "over 1 wrap of the engine clock"},
        {{"--clock-start", "4290", "--seconds", "20", "--jitter-ms", "3", "--max-drift-ppm", "51"}, 3, nullptr},
        {{"--seconds", "20", "--jitter-ms", "3"}, 0, "allows +-51.0)"},
    };
    for (const auto &c : cases)
    {
        std::vector<std::string> args = {"--clock", "simulated"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const HostExit run = runHost(args);
        EXPECT_EQ(run.code, c.code) << c.options[1] << ": " << run.out << run.err;
        if (c.bound)
        {
            EXPECT_NE(run.out.find(c.bound), std::string::npos) << run.out;
        }
    }
}

// At 44.1 kHz the clock's wrap is a restart the product does not explain: the host
// resynchronises there, once, and nothing underruns.
TEST(SimulatedRun, AStartTimeReachesTheClocksWrapAtOnce)
{
    const std::string trace = tempPath("wrap.csv");
    const HostExit run = runHost({"--clock", "simulated", "--clock-start", "4290", "--seconds", "10", "--rate",
                                  "44100", "--trace", trace});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("restarts             0 handled, 1 resyncs"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("underruns            0,"), std::string::npos) << run.out;
    // The trace's positions run up to the wrap and start again near 0.
    std::istringstream lines(fileText(trace));
    unlink(trace.c_str());
    std::string line;
    std::getline(lines, line); // the header
    long long last = -1;
    int drops = 0;
    while (std::getline(lines, line))
    {
        std::istringstream fields(line);
        std::string time, position;
        std::getline(fields, time, ',');
        std::getline(fields, position, ',');
        const long long now = atoll(position.c_str());
        drops += now < last;
        last = now;
    }
    EXPECT_EQ(drops, 1);
}

TEST(SimulatedRun, TheSameOptionsGiveTheSameSummaryTraceChartAndWav)
{
    std::string outputs[2][4];
    for (int i = 0; i < 2; ++i)
    {
        // The same paths: they are part of the summary.
        const std::string trace = tempPath("same.csv");
        const std::string wav = tempPath("same.wav");
        const std::string chart = tempPath("same.svg");
        const HostExit run =
            runHost({"--clock", "simulated", "--seconds", "200", "--jitter-ms", "4", "--rate", "44100",
                     "--max-underruns", "1000", "--trace", trace, "--wav", wav, "--chart", chart});
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        outputs[i][0] = run.out;
        outputs[i][1] = fileText(trace);
        outputs[i][2] = fileText(wav);
        outputs[i][3] = fileText(chart);
        unlink(trace.c_str());
        unlink(wav.c_str());
        unlink(chart.c_str());
    }
    EXPECT_NE(outputs[0][3].find("<svg"), std::string::npos);
    EXPECT_TRUE(outputs[0][3] == outputs[1][3]) << "the charts differ";
    EXPECT_NE(outputs[0][0].find("simulated"), std::string::npos) << outputs[0][0];
    EXPECT_EQ(outputs[0][0], outputs[1][0]);
    EXPECT_GT(outputs[0][1].size(), 20000u * 10);
    EXPECT_TRUE(outputs[0][1] == outputs[1][1]) << "the traces differ";
    EXPECT_GT(outputs[0][2].size(), 200u * 44100 * 4);
    EXPECT_TRUE(outputs[0][2] == outputs[1][2]) << "the recordings differ";
}

TEST(SimulatedRun, JitterShowsAsLatenessInTheTrace)
{
    const std::string trace = tempPath("late.csv");
    const HostExit run =
        runHost({"--clock", "simulated", "--seconds", "20", "--jitter-ms", "4", "--trace", trace, "--quiet"});
    EXPECT_EQ(run.code, 0) << run.err;
    const std::string text = fileText(trace);
    unlink(trace.c_str());
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    std::vector<std::string> columns;
    {
        std::istringstream names(line);
        for (std::string name; std::getline(names, name, ',');)
            columns.push_back(name);
    }
    size_t lateColumn = 0;
    while (lateColumn < columns.size() && columns[lateColumn].find("late") == std::string::npos)
        ++lateColumn;
    ASSERT_LT(lateColumn, columns.size()) << line;
    double highest = 0;
    while (std::getline(lines, line))
    {
        std::istringstream fields(line);
        std::string field;
        for (size_t i = 0; i <= lateColumn; ++i)
            std::getline(fields, field, ',');
        const double late = atof(field.c_str());
        highest = late > highest ? late : highest;
    }
    EXPECT_GT(highest, 0.0) << text.substr(0, 400);
}

TEST(SimulatedRun, APlugInThatReadsAnotherClockIsReportedAsSuch)
{
    const HostExit run = runHost({"--clock", "simulated", "--seconds", "5", "--plugin",
                                  QOVA_BROKEN_PLUGIN_DIR "/libtest_plugin_broken_other_clock.so"});
    EXPECT_EQ(run.code, 3) << run.out << run.err;
    EXPECT_NE(run.err.find("it does not follow the simulated time of day (it reads another clock)"),
              std::string::npos)
        << run.err;
}

// A run of --frames reads on past its time only while its drift keeps its limit: once
// a position that fell behind the clock held the run until it had played them all (a
// plug-in that reads another clock: a thousand seconds of real time here), and one
// that stood still held it for good. A time of day slow within the limit still gives
// every frame.
TEST(SimulatedRun, AFramesRunThatItsPositionLeavesBehindEndsWhenItsDriftBreaksTheLimit)
{
    const std::string otherClock = QOVA_BROKEN_PLUGIN_DIR "/libtest_plugin_broken_other_clock.so";
    const struct
    {
        std::vector<std::string> options;
        bool allPlayed;
    } cases[] = {
        {{"--plugin", otherClock}, false},
        {{"--drift-ppm", "-300"}, false},
        {{"--drift-ppm", "-300", "--max-drift-ppm", "500"}, true},
    };
    for (const auto &c : cases)
    {
        std::vector<std::string> args = {"--clock", "simulated", "--frames", "48000000", "--json"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        HostProcess host(args);
        ASSERT_TRUE(host.waitForOutput("}\n", 60000)) << c.options[0] << ": the run did not end";
        const HostExit run = host.finish();
        const std::string what = c.options.back() + "\n" + run.out + run.err;
        EXPECT_EQ(run.code, c.allPlayed ? 0 : 3) << what;
        EXPECT_EQ(jsonNumber(run.out, "run_frames"), 48000000) << what;
        const std::string warning = " of the 48000000 frames asked for: it fell behind the clock by more than the "
                                    "drift limit allows, which ended the run\n";
        if (c.allPlayed)
        {
            EXPECT_GE(jsonNumber(run.out, "frames_advanced"), 48000000) << what;
            EXPECT_EQ(run.err.find(warning), std::string::npos) << what;
            continue;
        }
        EXPECT_LT(jsonNumber(run.out, "frames_advanced"), 48000000) << what;
        EXPECT_NE(run.out.find("\"failures\": [{\"kind\": \"limit\", \"subject\": \"drift_ppm\""),
                  std::string::npos)
            << what;
        EXPECT_NE(run.err.find("qova-host: warning: the position played " +
                               std::to_string(static_cast<long long>(jsonNumber(run.out, "frames_advanced"))) +
                               warning),
                  std::string::npos)
            << what;
    }
}

// The progress line of a simulated run gives no CPU share: there is no real time to
// take it over.
TEST(SimulatedRun, TheProgressLineLeavesOutTheCpu)
{
    const HostExit run = runHost({"--clock", "simulated", "--seconds", "2", "-v"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.err.find("     1.0 s  played 48000  written "), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("cpu"), std::string::npos) << run.err;
}

TEST(SimulatedRun, ClockOptionsNeedTheSimulatedClock)
{
    for (const char *option : {"--speed", "--clock-start", "--jitter-ms"})
    {
        const HostExit run = runHost({option, "2"});
        EXPECT_EQ(run.code, 2) << option;
        EXPECT_NE(run.err.find(std::string(option) + " does nothing without --clock simulated"), std::string::npos)
            << run.err;
    }
    const HostExit cpu = runHost({"--clock", "simulated", "--max-cpu", "50"});
    EXPECT_EQ(cpu.code, 2);
    EXPECT_NE(cpu.err.find("--max-cpu does nothing with --clock simulated"), std::string::npos) << cpu.err;
}

// The simulated time of day is a 32-bit time_t on the 32-bit target: a start that
// would carry it past 2^31 - 1 s is refused on both targets, naming the largest.
TEST(SimulatedRun, AClockStartThatWouldOverflowTheTimeOfDayIsRefused)
{
    const struct
    {
        const char *start;
        int code;
    } cases[] = {{"1e12", 2}, {"400000000.5", 2}, {"450000000", 2}, {"400000000", 0}};
    for (const auto &c : cases)
    {
        const HostExit run = runHost({"--clock", "simulated", "--clock-start", c.start, "--seconds", "0.1", "--quiet"});
        EXPECT_EQ(run.code, c.code) << c.start << ": " << run.err;
        if (c.code == 2)
        {
            EXPECT_NE(run.err.find("--clock-start must lie between 0 and 400000000 s"), std::string::npos)
                << run.err;
        }
    }
}

// --drift-ppm makes the plug-in's time of day run fast or slow against the host's
// clock: the drift measured is the drift asked for, within the bound, and judged
// by it as any other.
TEST(ClockEvents, ADriftAskedOfTheTimeOfDayIsTheDriftTheRunMeasures)
{
    const struct
    {
        const char *seconds;
        const char *ppm;
        int code;
    } cases[] = {
        {"20", "500", 3}, {"20", "-500", 3}, {"20", "30", 0}, {"1000", "2", 3}, {"1000", "-0.5", 0},
    };
    for (const auto &c : cases)
    {
        const HostExit run =
            runHost({"--clock", "simulated", "--seconds", c.seconds, "--drift-ppm", c.ppm, "--json", "--quiet"});
        EXPECT_EQ(run.code, c.code) << c.ppm << " ppm: " << run.out;
        EXPECT_NEAR(jsonNumber(run.out, "drift_ppm"), atof(c.ppm), jsonNumber(run.out, "drift_bound_ppm"))
            << run.out;
        EXPECT_EQ(jsonNumber(run.out, "clock_drift_ppm"), atof(c.ppm)) << run.out;
    }
    const HostExit text = runHost({"--clock", "simulated", "--seconds", "20", "--drift-ppm", "500"});
    EXPECT_NE(text.out.find("\n  drift                +500.0 ppm (the millisecond clock allows +-51.0)\n"
                            "  time of day          +500.0 ppm against the host's clock, as asked\n"),
              std::string::npos)
        << text.out;
}

// Steps of the time of day and stalls of the host, each marked at the reading it
// took effect at with what the second from there saw: a step beyond the tracker's
// tolerance is a resync the limit allows for, a small one forward an underrun and
// its drift, a stall longer than the ring an underrun and its lateness; a stall
// past the run's end is not reached. Deterministic, as every simulated run.
TEST(ClockEvents, StepsAndStallsAreMarkedWithWhatFollowed)
{
    const std::string trace = tempPath("events.csv");
    const std::vector<std::string> args = {"--clock", "simulated", "--seconds", "20", "--clock-step-at", "10:-3",
                                           "--stall-at", "15:200", "--clock-step-at", "5:2", "--clock-step-at",
                                           "12:0.08", "--stall-at", "30:1", "--trace", trace};
    std::vector<std::string> json = args;
    json.push_back("--json");
    const HostExit run = runHost(json);
    EXPECT_EQ(run.code, 3) << run.out; // the underruns and the small step's drift
    EXPECT_EQ(jsonInteger(run.out, "resyncs"), 2);
    EXPECT_EQ(jsonInteger(run.out, "limit_resyncs"), 3); // one for each step reached
    EXPECT_EQ(jsonInteger(run.out, "underruns"), 2);
    EXPECT_NEAR(jsonNumber(run.out, "drift_ppm"), 80e-3 / 20 * 1e6, 1);
    const struct
    {
        const char *kind;
        double at, readAt;
        int resyncs, underruns;
        double lateness;
    } want[] = {
        {"\"clock_step\"", 5, 5, 1, 0, 0},      {"\"clock_step\"", 10, 10, 1, 0, 0},
        {"\"clock_step\"", 12, 12, 0, 1, 0},    {"\"stall\"", 15, 15.2, 0, 1, 200},
        {"\"stall\"", 30, -1, 0, 0, 0},
    };
    const std::vector<std::string> events = jsonObjects(run.out, "events");
    ASSERT_EQ(events.size(), sizeof(want) / sizeof(want[0])) << run.out;
    for (size_t i = 0; i < events.size(); ++i)
    {
        EXPECT_EQ(jsonText(events[i], "kind"), want[i].kind) << events[i];
        EXPECT_EQ(jsonNumber(events[i], "at_seconds"), want[i].at) << events[i];
        EXPECT_EQ(jsonText(events[i], "reached"), want[i].readAt < 0 ? "false" : "true") << events[i];
        if (want[i].readAt >= 0)
        {
            EXPECT_NEAR(jsonNumber(events[i], "reading_seconds"), want[i].readAt, 1e-9) << events[i];
        }
        EXPECT_EQ(jsonNumber(events[i], "resyncs"), want[i].resyncs) << events[i];
        EXPECT_EQ(jsonNumber(events[i], "underruns"), want[i].underruns) << events[i];
        EXPECT_NEAR(jsonNumber(events[i], "lateness_max_ms"), want[i].lateness, 1e-9) << events[i];
    }

    // The trace marks the readings the steps and the stall took effect at.
    std::istringstream lines(fileText(trace));
    unlink(trace.c_str());
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line.substr(line.size() - 22), ",clock_step_s,stall_ms") << line;
    std::vector<std::string> marked;
    while (std::getline(lines, line))
        if (line.find(",0.000000,0") != line.size() - 11)
            marked.push_back(line.substr(0, line.find(',')) + line.substr(line.rfind(',', line.rfind(',') - 1)));
    EXPECT_EQ(marked, (std::vector<std::string>{"5.000000,2.000000,0", "10.000000,-3.000000,0",
                                                "12.000000,0.080000,0", "15.200000,0.000000,200"}));

    const HostExit text = runHost(args);
    EXPECT_NE(text.out.find("\n  stall                200 ms at 15.000 s, read at 15.200 s; the next second: 0 "
                            "resyncs, 1 underruns, 0 restarts, lateness to 200.0 ms\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("\n  stall                1 ms at 30.000 s, not reached\n"), std::string::npos);
    EXPECT_NE(text.out.find("\n  restarts             0 handled, 2 resyncs (3 allowed)\n"), std::string::npos);
    EXPECT_EQ(runHost(args).out, text.out);

    // A fixed limit replaces the resyncs the steps explain.
    std::vector<std::string> fixed = args;
    fixed.insert(fixed.end(), {"--max-resyncs", "1"});
    const HostExit limited = runHost(fixed);
    EXPECT_EQ(limited.code, 3);
    EXPECT_NE(limited.err.find("qova-host: limit broken: resyncs 2, limit 1 (over by 1)\n"), std::string::npos)
        << limited.err;
}

// The page's example: the summary, then the limits broken on standard error.
TEST(ClockEvents, ThePagesExampleIsTheProgramsOutput)
{
    if (sizeof(void *) != 4)
        GTEST_SKIP() << "the page shows the 32-bit target's build";
    const HostExit run = runHost({"--clock", "simulated", "--seconds", "20", "--clock-step-at", "5:2",
                                  "--clock-step-at", "12:0.08", "--stall-at", "15:200"});
    EXPECT_EQ(run.code, 3);
    const std::string shown = docExampleOf(QOVA_DOC_PAGE, "build/i386/qova-host --clock simulated --seconds 20 "
                                                               "--clock-step-at 5:2 --clock-step-at 12:0.08 --stall-at "
                                                               "15:200");
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(replacedIn(shown, "/path/to/repo/build/i386/", QOVA_BUILD_DIR "/"), run.out + run.err);
}

} // namespace
