// The host's SVG writer for its run chart.
#include "svg_chart.h"

#include <math.h>

#include <algorithm>
#include <vector>

#include "text_format.h"

namespace QOVA
{

namespace
{

// Draws a run as one SVG text with two panels over a shared time axis: the playback error above,
// wake-up lateness below. The trace's points are converted to milliseconds, each panel's range is
// widened to whole ticks, and then values and times are mapped to pixels. Shapes are added back to
// front, because SVG paints later elements over earlier ones: background, axes, curves, event
// marks, legend. The range must be widened before any mapping, since a flat range would divide by
// zero.
const double kWidth = 960;
const double kHeight = 600;
const double kLeft = 80;   // room for the value labels
const double kRight = 30;
const double kPlotWidth = kWidth - kLeft - kRight;

struct Panel
{
    double top;
    double height;
    double low;  // value at the bottom edge
    double high; // value at the top edge
    // SVG's y grows downwards, so `high` lands on the top edge. With top 70, height 230 and a
    // range of -1 to 1, the value 0 lands at 70 + 0.5 * 230 = 185.
    double y(double value) const { return top + (high - value) / (high - low) * height; }
};

// A step of 1, 2 or 5 times a power of ten that cuts `range` into about `parts`.
double tickStep(double range, int parts)
{
    // The range must be above 0 for the logarithm. A range of 7 in 5 parts gives raw 1.4 and power
    // 1, so the step is 2; a range of 35 gives raw 7, which passes 5 and ends at 10.
    const double raw = range / parts;
    const double power = pow(10.0, floor(log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (m * power >= raw)
            return m * power;
    return 10 * power;
}

// The shortest label that tells ticks `step` apart.
std::string tickLabel(double value, double step)
{
    // A step of 0.2 gives 0.7, rounded up to one decimal. The 1e-9 keeps a rounding error in the
    // logarithm from adding a digit, so that 0.01 gets two decimals, not three.
    const int decimals = step >= 1 ? 0 : static_cast<int>(ceil(-log10(step) - 1e-9));
    if (fabs(value) < step / 1000)
        value = 0; // no "-0"
    return formatText("%.*f", decimals, value);
}

// Widens [low, high] to whole ticks, with some room when the series is flat.
void niceRange(double *low, double *high)
{
    // A flat series at 3 becomes 2 to 4, which keeps the range above 0 for tickStep and Panel::y.
    if (*high - *low < 1e-9)
    {
        *low -= 1;
        *high += 1;
    }
    const double step = tickStep(*high - *low, 5);
    *low = floor(*low / step) * step;
    *high = ceil(*high / step) * step;
}

// endSeconds must be above 0. The plot is 960 - 80 - 30 = 850 wide, so 5 s of 10 s lands at 80 +
// 425 = 505.
double xOf(double seconds, double endSeconds)
{
    return kLeft + seconds / endSeconds * kPlotWidth;
}

std::string axes(const Panel &panel, double endSeconds, const std::string &unitLabel, bool timeLabels)
{
    std::string svg = "<g class=\"axes\" font-size=\"12\" fill=\"#333\">\n";
    const double bottom = panel.top + panel.height;
    svg += formatText("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#fbfbfb\" stroke=\"#888\"/>\n",
                  kLeft, panel.top, kPlotWidth, panel.height);
    const double yStep = tickStep(panel.high - panel.low, 5);
    // The step is computed again from the widened range and can be larger than the one that
    // widened it: 1 to 11 widens to 0 to 12 by steps of 2, but is then ruled every 5. So start at
    // the first multiple inside the panel. The slack at the end keeps the last line despite the
    // rounding error of repeated addition.
    for (double v = ceil(panel.low / yStep - 1e-9) * yStep; v <= panel.high + yStep / 1000; v += yStep)
    {
        const double y = panel.y(v);
        svg += formatText("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>\n", kLeft, y,
                      kLeft + kPlotWidth, y);
        // The label ends 6 left of the plot, and its baseline sits 4 below the grid line so that
        // the digits look centred on it.
        svg += formatText("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">", kLeft - 6, y + 4) +
               tickLabel(v, yStep) + "</text>\n";
    }
    const double xStep = tickStep(endSeconds, 8);
    for (double t = 0; t <= endSeconds + xStep / 1000; t += xStep)
    {
        const double x = xOf(t, endSeconds);
        svg += formatText("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>\n", x, panel.top, x,
                      bottom);
        // The vertical lines are drawn in both panels, but only the one with timeLabels set
        // carries the numbers and the axis title.
        if (timeLabels)
            svg += formatText("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">", x, bottom + 16) +
                   tickLabel(t, xStep) + "</text>\n";
    }
    // The rotation is about the text's own anchor, so the position is given twice and both must
    // change together.
    svg += formatText("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" transform=\"rotate(-90 %.1f %.1f)\">", 22.0,
                  panel.top + panel.height / 2, 22.0, panel.top + panel.height / 2) +
           xmlText(unitLabel) + "</text>\n";
    if (timeLabels)
        svg += formatText("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">", kLeft + kPlotWidth / 2, bottom + 36) +
               "monotonic time since the first reading (s)</text>\n";
    return svg + "</g>\n";
}

// Both vectors must have the same length, as `ys` is indexed by the size of `xs`.
std::string polyline(const char *id, const char *colour, const std::vector<double> &xs,
                     const std::vector<double> &ys)
{
    std::string svg = formatText("<polyline id=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.5\" points=\"", id,
                             colour);
    for (size_t i = 0; i < xs.size(); ++i)
        svg += formatText("%s%.1f,%.1f", i ? " " : "", xs[i], ys[i]);
    return svg + "\"/>\n";
}

} // namespace

std::string chartSvg(const ChartTrace &trace, unsigned int rate, const std::string &title)
{
    const std::vector<TracePoint> &points = trace.points();
    double endSeconds = points.empty() ? 0 : points.back().timeNs / 1e9;
    // No points, or a single one at time 0, would make xOf divide by zero; use a one-second axis
    // instead.
    if (endSeconds <= 0)
        endSeconds = 1;

    std::vector<double> errorMs, latenessMs;
    for (const TracePoint &p : points)
    {
        // Converted before subtracting, because the unsigned difference would wrap when playback
        // is behind: 47520 of 48000 frames at 48 kHz gives -10 ms.
        errorMs.push_back((static_cast<double>(p.played) - static_cast<double>(p.expected)) / rate * 1000);
        latenessMs.push_back(p.latenessNs / 1e6);
    }
    Panel error{70, 230, 0, 0};
    Panel late{370, 150, 0, 0};
    // With no points there is no minimum to read; the ranges stay 0 to 0 and niceRange makes them
    // -1 to 1.
    if (!points.empty())
    {
        error.low = *std::min_element(errorMs.begin(), errorMs.end());
        error.high = *std::max_element(errorMs.begin(), errorMs.end());
        // Zero is kept in view as the base line even when each period woke late.
        late.low = std::min(0.0, *std::min_element(latenessMs.begin(), latenessMs.end()));
        late.high = *std::max_element(latenessMs.begin(), latenessMs.end());
    }
    niceRange(&error.low, &error.high);
    niceRange(&late.low, &late.high);

    std::string svg = formatText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"%.0f\" "
                             "height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\">\n",
                             kWidth, kHeight, kWidth, kHeight);
    svg += "<title>" + xmlText(title) + "</title>\n";
    svg += formatText("<rect width=\"%.0f\" height=\"%.0f\" fill=\"white\"/>\n", kWidth, kHeight);
    svg += formatText("<text x=\"%.1f\" y=\"24\" font-size=\"15\" font-weight=\"bold\">", kLeft) + xmlText(title) +
           "</text>\n";
    svg += formatText("<text x=\"%.1f\" y=\"%.1f\" font-size=\"13\">position error: frames played minus frames the "
                  "monotonic clock calls for</text>\n",
                  kLeft, error.top - 8);
    svg += formatText("<text x=\"%.1f\" y=\"%.1f\" font-size=\"13\">wake-up lateness: how long after its deadline "
                  "each period's pass woke</text>\n",
                  kLeft, late.top - 8);
    svg += axes(error, endSeconds, "position error (ms)", false);
    svg += axes(late, endSeconds, "lateness (ms)", true);

    std::vector<double> xs, errorYs, lateYs;
    for (size_t i = 0; i < points.size(); ++i)
    {
        xs.push_back(xOf(points[i].timeNs / 1e9, endSeconds));
        errorYs.push_back(error.y(errorMs[i]));
        lateYs.push_back(late.y(latenessMs[i]));
    }
    svg += polyline("position-error", "#1f5fbf", xs, errorYs);
    svg += polyline("lateness", "#2a9d3a", xs, lateYs);

    svg += "<g id=\"restarts\" stroke=\"#e08a00\" stroke-width=\"1.5\" stroke-dasharray=\"5,4\">\n";
    for (unsigned long long ns : trace.restartTimes())
    {
        const double x = xOf(ns / 1e9, endSeconds);
        // One line crosses both panels, from 70 to 520, so a restart can be matched with the error
        // and the lateness at that moment.
        svg += formatText("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", x, error.top, x,
                      late.top + late.height);
    }
    svg += "</g>\n<g id=\"underruns\" fill=\"#d62728\">\n";
    for (unsigned long long ns : trace.underrunTimes())
    {
        const double x = xOf(ns / 1e9, endSeconds);
        const double y = error.top + 2;
        // The path starts at the tip, so the triangle points down, from 72 at its base to 81.
        svg += formatText("<path d=\"M %.1f %.1f l -5 -9 l 10 0 z\"/>\n", x, y + 9);
    }
    svg += "</g>\n";

    // The legend, top right.
    const double lx = kWidth - kRight - 330;
    svg += "<g id=\"legend\" font-size=\"12\">\n";
    // The box starts at 600 and is 330 wide, so it ends at 930, level with the plot's right edge.
    svg += formatText("<rect x=\"%.1f\" y=\"32\" width=\"330\" height=\"28\" fill=\"white\" stroke=\"#bbb\"/>\n", lx);
    svg += formatText("<line x1=\"%.1f\" y1=\"46\" x2=\"%.1f\" y2=\"46\" stroke=\"#1f5fbf\" stroke-width=\"2\"/>", lx + 8,
                  lx + 26);
    svg += formatText("<text x=\"%.1f\" y=\"50\">error</text>\n", lx + 30);
    svg += formatText("<line x1=\"%.1f\" y1=\"46\" x2=\"%.1f\" y2=\"46\" stroke=\"#2a9d3a\" stroke-width=\"2\"/>", lx + 70,
                  lx + 88);
    svg += formatText("<text x=\"%.1f\" y=\"50\">lateness</text>\n", lx + 92);
    svg += formatText("<line x1=\"%.1f\" y1=\"38\" x2=\"%.1f\" y2=\"54\" stroke=\"#e08a00\" stroke-width=\"1.5\" "
                  "stroke-dasharray=\"5,4\"/>",
                  lx + 152, lx + 152);
    // The legend takes the trace's totals, which can exceed the number of marks drawn because the
    // stored times are capped.
    svg += formatText("<text x=\"%.1f\" y=\"50\">restart (%llu)</text>\n", lx + 158, trace.restarts());
    svg += formatText("<path d=\"M %.1f 41 l -5 -0 l 5 9 l 5 -9 z\" fill=\"#d62728\"/>", lx + 228);
    svg += formatText("<text x=\"%.1f\" y=\"50\">underrun (%llu)</text>\n", lx + 236, trace.underruns());
    svg += "</g>\n";
    return svg + "</svg>\n";
}

} // namespace QOVA
