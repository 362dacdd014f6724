// The host's run record and verdict: the chart's thinning keeps what it shows, the
// SVG marks restarts and underruns where they happened, the limits judge a run.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run/run_trace.h"
#include "run/svg_chart.h"
#include "run/verdict.h"

using QOVA::BrokenLimit;
using QOVA::ChartTrace;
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

TEST(ChartTrace, ALongRunIsThinnedToBoundedPointsKeepingPeaksDipsAndMarks)
{
    ChartTrace trace;
    const unsigned long long periods = 100000; // 1,000 s of 10 ms periods
    for (unsigned long long i = 0; i < periods; ++i)
    {
        TracePoint p = pointAt(i * 10, 0);
        p.margin = 3000;
        if (i == 54321)
        {
            p.played += 480; // a 10 ms error spike
            p.latenessNs = 25000000;
        }
        if (i == 12345)
        {
            p.played -= 96; // and a dip of 2 ms
            p.margin = -50;  // the device played past the written
        }
        if (i % 10000 == 5000)
            p.restarts = 1;
        if (i == 777 || i == 778)
            p.underruns = 1;
        trace.add(p);
    }
    EXPECT_LE(trace.points().size(), ChartTrace::kMaxPoints);
    EXPECT_GE(trace.points().size(), ChartTrace::kMaxPoints / 2);
    long long peakError = 0, dipError = 0, peakLate = 0, dipMargin = 1 << 30;
    unsigned long long underruns = 0, lastNs = 0;
    for (const QOVA::ChartPoint &p : trace.points())
    {
        peakError = std::max(peakError, p.errorMax);
        dipError = std::min(dipError, p.errorMin);
        peakLate = std::max(peakLate, p.latenessMaxNs);
        dipMargin = std::min(dipMargin, p.marginMin);
        underruns += p.underruns;
        EXPECT_LE(p.firstNs, p.lastNs);
        EXPECT_GT(p.firstNs + (lastNs ? 0 : 1), lastNs) << "stretches overlap";
        lastNs = p.lastNs;
    }
    EXPECT_EQ(peakError, 480);
    EXPECT_EQ(dipError, -96);
    EXPECT_EQ(peakLate, 25000000);
    EXPECT_EQ(dipMargin, -50);
    EXPECT_EQ(underruns, 2u);
    EXPECT_EQ(trace.underruns(), 2u);
    EXPECT_EQ(trace.points().front().firstNs, 0u);
    EXPECT_EQ(trace.points().back().lastNs, (periods - 1) * 10 * 1000000ull); // the run's end stays
    EXPECT_EQ(trace.restarts(), 10u);
    ASSERT_EQ(trace.restartTimes().size(), 10u);
    EXPECT_EQ(trace.restartTimes()[0], 50000ull * 1000000);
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
    EXPECT_EQ(svg.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
    EXPECT_NE(svg.find("<title>run &lt;a &amp; b&gt;; c</title>"), std::string::npos);
    const size_t restarts = svg.find("<g id=\"restarts\"");
    const size_t underruns = svg.find("<g id=\"underruns\"");
    const size_t legend = svg.find("<g id=\"legend\"");
    ASSERT_NE(restarts, std::string::npos);
    ASSERT_NE(underruns, std::string::npos);
    ASSERT_NE(legend, std::string::npos);
    const std::string restartGroup = svg.substr(restarts, underruns - restarts);
    const std::string underrunGroup = svg.substr(underruns, legend - underruns);
    EXPECT_EQ(count(restartGroup, "<line "), 1u);
    EXPECT_EQ(count(underrunGroup, "<path "), 3u);
    EXPECT_EQ(count(underrunGroup, "<title>1 underrun</title>"), 3u) << underrunGroup;
    // The restart at 4.29 of 6 s: x = 80 + 4.29 / 6 x 850.
    EXPECT_NE(restartGroup.find("x1=\"687.8\""), std::string::npos) << restartGroup;
    EXPECT_NE(svg.find(">restart (1)</text>"), std::string::npos);
    EXPECT_NE(svg.find(">underrun (3)</text>"), std::string::npos);
    EXPECT_EQ(count(svg, "points=\""), 3u);
    EXPECT_NE(svg.find("<line id=\"underrun-line\""), std::string::npos);
    EXPECT_EQ(count(svg, "</svg>"), 1u);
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
        // 10.00 and 10.01 s share a pixel column (35 ms each).
        p.underruns = i == 1000 || i == 1001 || i == 2000 ? 1 : 0;
        trace.add(p);
    }
    const std::string svg = QOVA::chartSvg(trace, 48000, "long", "");
    // One mark a column, with its count: once 200 underruns merged into one strip.
    const std::string marks = svg.substr(svg.find("<g id=\"underruns\""));
    EXPECT_EQ(count(marks.substr(0, marks.find("<g id=\"legend\"")), "<path "), 2u);
    EXPECT_NE(marks.find("<title>2 underruns</title><path d=\"M 363.5 "), std::string::npos) << marks;
    EXPECT_NE(marks.find(">2</text>"), std::string::npos);
    EXPECT_NE(marks.find("<title>1 underrun</title>"), std::string::npos);
    const std::vector<std::string> error = vertices(svg, "position-error");
    EXPECT_LE(error.size(), 2u * 850);
    EXPECT_GE(error.size(), 2u * 849);
    // Each column's two vertices share x, one at -1 ms and one at +1 ms.
    for (size_t i = 0; i + 1 < error.size(); i += 2)
    {
        EXPECT_EQ(error[i].substr(0, error[i].find(',')), error[i + 1].substr(0, error[i + 1].find(','))) << i;
        EXPECT_NE(error[i].substr(error[i].find(',')), error[i + 1].substr(error[i + 1].find(','))) << i;
    }
    // A flat series keeps one vertex a column.
    EXPECT_LE(vertices(svg, "margin").size(), 850u);
}

namespace
{

// Settings with these limits; a negative one is not given.
QOVA::HostSettings limits(int maxUnderruns, double maxDriftPpm, double maxCpuPercent)
{
    QOVA::HostSettings s;
    s.maxUnderruns = maxUnderruns;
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
        QOVA::HostSettings limits;
        std::vector<std::string> broken;
    } cases[] = {
        {0, 10, 340, 1, defaults, {}},
        {1, 10, 340, 1, defaults, {"underruns"}},
        {5, 10, 340, 1, limits(5, -1, -1), {}},
        {0, -341, 340, 1, defaults, {"drift_ppm"}}, // by its size, either way
        {0, 341, 340, 1, defaults, {"drift_ppm"}},
        {0, 341, 340, 1, limits(0, 500, -1), {}}, // a fixed limit replaces the bound
        {0, 0, 0, 1, defaults, {}},               // no time passed
        {0, 10, 340, 50, defaults, {}},           // CPU is off by default
        {0, 10, 340, 50, limits(0, -1, 25), {"cpu_percent"}},
        {2, 900, 340, 50, limits(0, -1, 25), {"underruns", "drift_ppm", "cpu_percent"}},
    };
    for (const Case &c : cases)
    {
        QOVA::RunFigures figures;
        figures.underruns = c.underruns;
        figures.driftPpm = c.drift;
        figures.driftBoundPpm = c.bound;
        figures.cpuPercent = c.cpu;
        std::vector<std::string> names;
        for (const BrokenLimit &b : QOVA::judgeRun(figures, c.limits))
            names.push_back(b.name);
        EXPECT_EQ(names, c.broken) << c.underruns << " " << c.drift << " " << c.cpu;
    }
    const BrokenLimit drift{"drift_ppm", -400.25, 340.2};
    EXPECT_EQ(QOVA::brokenLimitText(drift), "drift -400.2 ppm, limit +-340.2 (over by 60.1)");
}
