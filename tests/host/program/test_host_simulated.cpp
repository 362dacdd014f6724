// Simulated time: the clock module on its own, then qova-host runs on it as a child
// process: two hours at 48 kHz through 80 restarts, the clock's wrap reached at once
// with --clock-start, the same options giving the same summary, trace and WAV, and
// a plug-in that reads another clock reported as such.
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
#include "host_process.h"
#include "readme_block.h"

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
    const std::string tag = "\"" + key + "\": ";
    const size_t at = json.find(tag);
    EXPECT_NE(at, std::string::npos) << key << " in " << json;
    return at == std::string::npos ? -1 : atoll(json.c_str() + at + tag.size());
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

    // The same run as the README shows it, from its summary on (the description
    // before it names this build's path and instance size).
    const HostExit text = runHost({"--clock", "simulated", "--seconds", "7200"});
    const std::string shown = readmeOutputOf(QOVA_README_PATH, "build/i386/qova-host --clock simulated --seconds 7200");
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

} // namespace
