// The host's run record and verdict: the chart keeps every reading in the stretch
// of its time, the SVG marks restarts and underruns where they happened, the limits
// judge a run.
#include <stdlib.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run/chart_trace.h"
#include "run/svg_chart.h"
#include "run/verdict.h"

using QOVA::ChartStretch;
using QOVA::ChartTrace;
using QOVA::JudgedLimit;
using QOVA::TracePoint;

namespace
{

TracePoint pointAt(unsigned long long ms, long long errorFrames)
{
    TracePoint p;
    p.timeNs = ms * 1000000ull;
    p.expected = ms * 48;
    p.played = p.expected + static_cast<unsigned long long>(errorFrames);
    p.latenessNs = 100000;
    return p;
}

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

// Runs of every length keep stretches of one span, each holding exactly the
// readings of its time: once a merge in pairs doubled the span of old points only,
// and a 300 s run drew nothing before 61.6 s.
TEST(ChartTrace, EveryStretchHasOneSpanAndHoldsExactlyTheReadingsOfItsTime)
{
    for (unsigned long long seconds : {1ull, 300ull, 1000ull, 7200ull})
    {
        ChartTrace trace;
        const unsigned long long periods = seconds * 100; // 10 ms each
        const unsigned long long spikeAt = periods / 7, dipAt = periods / 3, underrunAt = periods / 5;
        for (unsigned long long i = 0; i <= periods; ++i)
        {
            TracePoint p = pointAt(i * 10, i == spikeAt ? 480 : i == dipAt ? -96 : 0);
            p.margin = i == underrunAt ? -50 : 3000;
            p.ahead = 4000;
            p.underruns = i == underrunAt ? 1 : 0;
            p.latenessNs = i == spikeAt ? 25000000 : 100000;
            trace.add(p);
        }
        const std::vector<ChartStretch> &stretches = trace.stretches();
        const unsigned long long span = trace.spanNs();
        EXPECT_GT(stretches.size(), ChartTrace::kMaxStretches / 2) << seconds;
        EXPECT_LE(stretches.size(), ChartTrace::kMaxStretches) << seconds;
        EXPECT_EQ(stretches.size() - 1, periods * 10000000 / span) << seconds; // the last reading's
        unsigned long long readings = 0;
        for (size_t i = 0; i < stretches.size(); ++i)
        {
            // A reading every 10 ms: a stretch holds those of its time, none or one
            // more by where the boundaries fall.
            const unsigned long long first = (i * span + 9999999) / 10000000;
            const unsigned long long end = std::min(((i + 1) * span + 9999999) / 10000000, periods + 1);
            EXPECT_EQ(stretches[i].readings, end - first) << seconds << " s, stretch " << i;
            readings += stretches[i].readings;
        }
        EXPECT_EQ(readings, periods + 1);
        const ChartStretch &spike = stretches[spikeAt * 10000000 / span];
        EXPECT_EQ(spike.errorMax, 480) << seconds;
        EXPECT_EQ(spike.latenessMaxNs, 25000000) << seconds;
        EXPECT_EQ(stretches[dipAt * 10000000 / span].errorMin, -96) << seconds;
        EXPECT_EQ(stretches[underrunAt * 10000000 / span].underruns, 1u) << seconds;
        EXPECT_EQ(stretches[underrunAt * 10000000 / span].marginMin, -50) << seconds;
        EXPECT_EQ(stretches.front().marginMax, 4000); // the first reading's: what the first fill wrote
        EXPECT_EQ(trace.underruns(), 1u);
    }
}

// Every restart is counted in the stretch of its time, with the time of the first:
// once only the first 1,000 kept their times, and a two-hour run at 1 MHz drew no
// restart after 4,300 s.
TEST(ChartTrace, RestartsAreCountedInTheStretchOfTheirTimeHoweverMany)
{
    ChartTrace trace;
    const unsigned long long readings = 3000;
    for (unsigned long long i = 0; i < readings; ++i)
    {
        TracePoint p = pointAt(i * 10, 0);
        p.restarts = i % 2;
        trace.add(p);
    }
    EXPECT_EQ(trace.restarts(), 1500u);
    const unsigned long long span = trace.spanNs();
    unsigned long long counted = 0;
    for (size_t s = 0; s < trace.stretches().size(); ++s)
    {
        // The odd readings whose time falls in the stretch.
        unsigned int restarts = 0;
        unsigned long long first = 0;
        for (unsigned long long i = 1; i < readings; i += 2)
            if (i * 10000000 / span == s)
            {
                first = restarts++ ? first : i * 10000000;
            }
        const ChartStretch &stretch = trace.stretches()[s];
        ASSERT_EQ(stretch.restarts, restarts) << "stretch " << s;
        if (restarts)
        {
            EXPECT_EQ(stretch.firstRestartNs, first) << "stretch " << s;
        }
        counted += stretch.restarts;
    }
    EXPECT_EQ(counted, 1500u);
}

namespace
{

// The polyline's vertices of `id`, as (x, y) text pairs.
std::vector<std::string> vertices(const std::string &svg, const std::string &id)
{
    const std::string tag = "<polyline id=\"" + id + "\"";
    const size_t at = svg.find(tag);
    const size_t points = svg.find("points=\"", at) + 8;
    std::istringstream in(svg.substr(points, svg.find('"', points) - points));
    std::vector<std::string> out;
    for (std::string v; in >> v;)
        out.push_back(v);
    return out;
}

} // namespace

TEST(ChartSvg, RestartsAndUnderrunsAreMarkedAndTheTitleEscaped)
{
    ChartTrace trace;
    for (unsigned long long ms = 0; ms <= 6000; ms += 10)
    {
        TracePoint p = pointAt(ms, ms == 4290 ? -1 : 0);
        p.restarts = ms == 4290 ? 1 : 0;
        p.underruns = ms == 1000 || ms == 2000 || ms == 2010 ? 1 : 0;
        p.margin = p.underruns ? -10 : 4000;
        trace.add(p);
    }
    const std::string svg = QOVA::chartSvg(trace, 48000, "run <a & b>", "c");
    EXPECT_EQ(svg.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"", 0),
              0u);
    EXPECT_NE(svg.find("<title>run &lt;a &amp; b&gt;; c</title>"), std::string::npos);
    const size_t restarts = svg.find("<g id=\"restarts\"");
    const size_t underruns = svg.find("<g id=\"underruns\"");
    const size_t legend = svg.find("<g id=\"legend\"");
    ASSERT_NE(restarts, std::string::npos);
    ASSERT_NE(underruns, std::string::npos);
    ASSERT_NE(legend, std::string::npos);
    const std::string restartGroup = svg.substr(restarts, underruns - restarts);
    const std::string underrunGroup = svg.substr(underruns, legend - underruns);
    EXPECT_EQ(count(underrunGroup, "<path "), 3u);
    EXPECT_EQ(count(underrunGroup, "<title>1 underrun</title>"), 3u) << underrunGroup;
    // The restart at 4.29 s of a time axis of 818 columns of 14 stretches of 2^19 ns
    // (6.004 s): x = 80 + 4.29 / 6.004 x 850, through each panel from its top to its
    // bottom, never across the captions between them.
    EXPECT_EQ(count(restartGroup, "<path "), 1u);
    EXPECT_NE(restartGroup.find("<title>restart at 4.290 s</title><path d=\"M 687.3 110.0 V 280.0 M 687.3 330.0 V "
                                "480.0 M 687.3 530.0 V 680.0\"/>"),
              std::string::npos)
        << restartGroup;
    EXPECT_NE(svg.find(">restart (1)</text>"), std::string::npos);
    EXPECT_NE(svg.find(">underrun (3)</text>"), std::string::npos);
    EXPECT_EQ(count(svg, "points=\""), 3u);
    EXPECT_NE(svg.find("<line id=\"underrun-line\""), std::string::npos);
    EXPECT_EQ(count(svg, "</svg>"), 1u);
}

// Restarts by the thousand, one a column at its first restart with their count, to
// the last column, and the series drawn over them so that they stay in sight.
TEST(ChartSvg, EveryColumnWithRestartsIsMarkedBeneathTheSeries)
{
    ChartTrace trace;
    for (unsigned long long i = 0; i <= 3000; ++i)
    {
        TracePoint p = pointAt(i * 10, 0);
        p.restarts = i % 2;
        p.margin = p.ahead = 4000;
        trace.add(p);
    }
    const std::string svg = QOVA::chartSvg(trace, 48000, "restarts", "");
    const size_t restarts = svg.find("<g id=\"restarts\"");
    const size_t series = svg.find("<polyline ");
    ASSERT_NE(restarts, std::string::npos);
    ASSERT_NE(series, std::string::npos);
    EXPECT_LT(restarts, series) << "the marks hide the series";
    const std::string group = svg.substr(restarts, svg.find("<g id=\"events\"") - restarts);
    // 30 s in 842 columns of 35.65 ms: a restart every 20 ms puts one or two in each.
    EXPECT_EQ(count(group, "<path "), 842u);
    EXPECT_EQ(count(group, "<title>2 restarts from "), 1500u - 842u);
    EXPECT_NE(group.find("<g><title>2 restarts from 0.010 s</title>"), std::string::npos) << group.substr(0, 400);
    EXPECT_EQ(count(group, "<title>restart at "), 2u * 842u - 1500u);
    EXPECT_NE(group.find(" 29.990 s</title>"), std::string::npos) << group.substr(group.size() - 400);
    EXPECT_NE(svg.find(">restart (1500)</text>"), std::string::npos);
}

// A panel's value axis labels the ticks its range was rounded to, both edges among
// them: once the axis chose its step again from the rounded range, and an error from
// -0.75 to +0.23 ms, in a panel of -0.8 to +0.4, was labelled at -0.5 and 0.0 alone.
TEST(ChartSvg, TheValueAxisLabelsEveryTickOfItsPanelFromEdgeToEdge)
{
    ChartTrace trace;
    for (unsigned long long i = 0; i <= 100; ++i)
    {
        TracePoint p = pointAt(i * 10, i == 30 ? -36 : i == 60 ? 11 : 0); // at 48 kHz: -0.75 and +0.229 ms
        p.margin = p.ahead = 4000;
        trace.add(p);
    }
    const std::string svg = QOVA::chartSvg(trace, 48000, "axis", "");
    // The error panel spans y 110 to 280; each label sits 4 px below its tick.
    std::vector<std::pair<double, std::string>> labels;
    const std::string head = "<text x=\"74.0\" y=\"";
    for (size_t at = svg.find(head); at != std::string::npos; at = svg.find(head, at + 1))
    {
        const double y = strtod(svg.c_str() + at + head.size(), nullptr);
        const size_t text = svg.find('>', at) + 1;
        if (y <= 284.5)
            labels.push_back({y - 4, svg.substr(text, svg.find('<', text) - text)});
    }
    const std::vector<std::string> want = {"-0.8", "-0.6", "-0.4", "-0.2", "0.0", "0.2", "0.4"};
    ASSERT_EQ(labels.size(), want.size()) << svg.substr(0, 2000);
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(labels[i].second, want[i]) << i;
    EXPECT_DOUBLE_EQ(labels.front().first, 280.0);
    EXPECT_DOUBLE_EQ(labels.back().first, 110.0);
}

TEST(ChartSvg, ALongRunIsDrawnAsAnEnvelopeOfEveryColumnsExtremes)
{
    // 30 s of 10 ms periods, the error alternating between -1 and +1 ms: once a
    // solid band of 3,000 vertices; now each pixel column's minimum and maximum.
    ChartTrace trace;
    for (unsigned long long i = 0; i <= 3000; ++i)
    {
        TracePoint p = pointAt(i * 10, i % 2 ? 48 : -48);
        p.margin = p.ahead = 4000;
        // 10.00 and 10.01 s share a column (842 columns of 35.65 ms).
        p.underruns = i == 1000 || i == 1001 || i == 2000 ? 1 : 0;
        trace.add(p);
    }
    const std::string svg = QOVA::chartSvg(trace, 48000, "long", "");
    // One mark a column, with its count: once 200 underruns merged into one strip.
    const std::string marks = svg.substr(svg.find("<g id=\"underruns\""));
    EXPECT_EQ(count(marks.substr(0, marks.find("<g id=\"legend\"")), "<path "), 2u);
    EXPECT_NE(marks.find("<title>2 underruns</title><path d=\"M 363.2 "), std::string::npos) << marks;
    EXPECT_NE(marks.find(">2</text>"), std::string::npos);
    EXPECT_NE(marks.find("<title>1 underrun</title>"), std::string::npos);
    const std::vector<std::string> error = vertices(svg, "position-error");
    EXPECT_EQ(error.size(), 2u * 842);
    // Each column's two vertices share x, one at -1 ms and one at +1 ms.
    for (size_t i = 0; i + 1 < error.size(); i += 2)
    {
        EXPECT_EQ(error[i].substr(0, error[i].find(',')), error[i + 1].substr(0, error[i + 1].find(','))) << i;
        EXPECT_NE(error[i].substr(error[i].find(',')), error[i + 1].substr(error[i + 1].find(','))) << i;
    }
    // A flat series keeps one vertex a column.
    EXPECT_EQ(vertices(svg, "margin").size(), 842u);
}

namespace
{

// Settings with these limits; a negative one is not given.
QOVA::HostSettings limits(int maxUnderruns, double maxDriftPpm, double maxCpuPercent, int maxResyncs = -1)
{
    QOVA::HostSettings s;
    s.maxUnderruns = maxUnderruns;
    s.maxResyncs = maxResyncs;
    if (maxDriftPpm >= 0)
        s.maxDriftPpm = maxDriftPpm;
    if (maxCpuPercent >= 0)
        s.maxCpuPercent = maxCpuPercent;
    return s;
}

} // namespace

TEST(Verdict, EachLimitIsJudgedAndTheBrokenOnesListedInOrder)
{
    const QOVA::HostSettings defaults;
    struct Case
    {
        unsigned int underruns;
        double drift, bound, cpu;
        unsigned int resyncs, explained;
        QOVA::HostSettings limits;
        std::vector<std::string> broken;
    } cases[] = {
        {0, 10, 340, 1, 0, 0, defaults, {}},
        {1, 10, 340, 1, 0, 0, defaults, {"underruns"}},
        {5, 10, 340, 1, 0, 0, limits(5, -1, -1), {}},
        {0, -341, 340, 1, 0, 0, defaults, {"drift_ppm"}}, // by its size, either way
        {0, 341, 340, 1, 0, 0, defaults, {"drift_ppm"}},
        {0, 341, 340, 1, 0, 0, limits(0, 500, -1), {}}, // a fixed limit replaces the bound
        {0, 0, 0, 1, 0, 0, defaults, {}},               // no time passed
        {0, 10, 340, 50, 0, 0, defaults, {}},           // CPU is off by default
        {0, 10, 340, 50, 0, 0, limits(0, -1, 25), {"cpu_percent"}},
        {0, 10, 340, 1, 1, 0, defaults, {"resyncs"}},
        {0, 10, 340, 1, 1, 1, defaults, {}},                   // at a wrap of the engine clock
        {0, 10, 340, 1, 3, 1, limits(0, -1, -1, 3), {}},       // a fixed limit replaces the explained
        {0, 10, 340, 1, 1, 1, limits(0, -1, -1, 0), {"resyncs"}},
        {2, 900, 340, 50, 2, 0, limits(0, -1, 25), {"underruns", "drift_ppm", "resyncs", "cpu_percent"}},
    };
    for (const Case &c : cases)
    {
        QOVA::RunFigures figures;
        figures.underruns = c.underruns;
        figures.driftPpm = c.drift;
        figures.driftBoundPpm = c.bound;
        figures.cpuPercent = c.cpu;
        figures.resyncs = c.resyncs;
        figures.resyncsExplained = c.explained;
        const std::vector<JudgedLimit> judged = QOVA::judgeLimits(figures, c.limits);
        std::vector<std::string> names, broken;
        for (const JudgedLimit &l : judged)
        {
            names.push_back(l.name);
            if (l.broken)
                broken.push_back(l.name);
        }
        const std::vector<std::string> all = {"underruns", "drift_ppm", "resyncs", "cpu_percent"};
        EXPECT_EQ(names, std::vector<std::string>(all.begin(), all.end() - (c.limits.maxCpuPercent < 0)));
        EXPECT_EQ(broken, c.broken) << c.underruns << " " << c.drift << " " << c.cpu << " " << c.resyncs;
        QOVA::Verdict verdict;
        verdict.addBrokenLimits(judged);
        EXPECT_EQ(verdict.failures().size(), c.broken.size());
        EXPECT_EQ(verdict.exitStatus(), c.broken.empty() ? 0 : 3);
    }
    EXPECT_EQ(QOVA::limitText({"drift_ppm", -400.25, 340.2, true}), "drift -400.2 ppm, limit +-340.2 (over by 60.1)");
    EXPECT_EQ(QOVA::limitText({"drift_ppm", -40.25, 340.2, false}), "drift -40.2 ppm, limit +-340.2");
    EXPECT_EQ(QOVA::limitText({"resyncs", 3, 1, true}), "resyncs 3, limit 1 (over by 2)");
    EXPECT_EQ(QOVA::limitText({"cpu_percent", 0.5, 25, false}), "host cpu 0.50 % of one core, limit 25.00");
}
