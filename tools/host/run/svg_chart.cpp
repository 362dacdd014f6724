// The host's SVG writer for its run chart.
#include "run/svg_chart.h"

#include <math.h>

#include <algorithm>
#include <vector>

#include "common/text_format.h"

namespace QOVA
{

namespace
{

const double kWidth = 960;
const double kHeight = 740;
const double kLeft = 80;   // room for the value labels
const double kRight = 30;
const double kPlotWidth = kWidth - kLeft - kRight;
const size_t kColumns = static_cast<size_t>(kPlotWidth); // one pixel each

struct Panel
{
    double top;
    double height;
    double low;  // value at the bottom edge
    double high; // value at the top edge
    double y(double value) const { return top + (high - value) / (high - low) * height; }
};

// A step of 1, 2 or 5 times a power of ten that cuts `range` into about `parts`.
double tickStep(double range, int parts)
{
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
    const int decimals = step >= 1 ? 0 : static_cast<int>(ceil(-log10(step) - 1e-9));
    if (fabs(value) < step / 1000)
        value = 0; // no "-0"
    return formatText("%.*f", decimals, value);
}

// Widens [low, high] to whole ticks, with some room when the series is flat.
void niceRange(double *low, double *high)
{
    if (*high - *low < 1e-9)
    {
        *low -= 1;
        *high += 1;
    }
    const double step = tickStep(*high - *low, 5);
    *low = floor(*low / step) * step;
    *high = ceil(*high / step) * step;
}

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
    for (double v = ceil(panel.low / yStep - 1e-9) * yStep; v <= panel.high + yStep / 1000; v += yStep)
    {
        const double y = panel.y(v);
        svg += formatText("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>\n", kLeft, y,
                      kLeft + kPlotWidth, y);
        svg += formatText("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">", kLeft - 6, y + 4) +
               tickLabel(v, yStep) + "</text>\n";
    }
    const double xStep = tickStep(endSeconds, 8);
    for (double t = 0; t <= endSeconds + xStep / 1000; t += xStep)
    {
        const double x = xOf(t, endSeconds);
        svg += formatText("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>\n", x, panel.top, x,
                      bottom);
        if (timeLabels)
            svg += formatText("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">", x, bottom + 16) +
                   tickLabel(t, xStep) + "</text>\n";
    }
    svg += formatText("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" transform=\"rotate(-90 %.1f %.1f)\">", 22.0,
                  panel.top + panel.height / 2, 22.0, panel.top + panel.height / 2) +
           xmlText(unitLabel) + "</text>\n";
    if (timeLabels)
        svg += formatText("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">", kLeft + kPlotWidth / 2, bottom + 36) +
               "monotonic time since the first reading (s)</text>\n";
    return svg + "</g>\n";
}

// One pixel column's extremes of a series.
struct Column
{
    bool used = false;
    double low = 0;
    double high = 0;
    void add(double lowValue, double highValue)
    {
        low = used ? std::min(low, lowValue) : lowValue;
        high = used ? std::max(high, highValue) : highValue;
        used = true;
    }
};

// A series drawn through every pixel column it has values in: one vertex where the
// column holds one value, its minimum and maximum where it holds more, so a long
// run shows as an envelope that keeps every peak rather than a solid band.
struct Series
{
    const char *id;
    const char *colour;
    Panel *panel;
    std::vector<Column> columns = std::vector<Column>(kColumns);

    void range(double *low, double *high) const
    {
        bool first = true;
        for (const Column &c : columns)
            if (c.used)
            {
                *low = first ? c.low : std::min(*low, c.low);
                *high = first ? c.high : std::max(*high, c.high);
                first = false;
            }
    }

    std::string polyline() const
    {
        std::string svg = formatText("<polyline id=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.2\" "
                                     "stroke-linejoin=\"round\" points=\"",
                                     id, colour);
        bool first = true;
        for (size_t i = 0; i < columns.size(); ++i)
        {
            const Column &c = columns[i];
            if (!c.used)
                continue;
            const double x = kLeft + i + 0.5;
            svg += formatText("%s%.1f,%.1f", first ? "" : " ", x, panel->y(c.low));
            if (c.high != c.low)
                svg += formatText(" %.1f,%.1f", x, panel->y(c.high));
            first = false;
        }
        return svg + "\"/>\n";
    }
};

size_t columnOf(double seconds, double endSeconds)
{
    const double column = seconds / endSeconds * kColumns;
    return column < 0 ? 0 : std::min(kColumns - 1, static_cast<size_t>(column));
}

std::string legendEntry(double x, const std::string &mark, const std::string &label)
{
    return mark + formatText("<text x=\"%.1f\" y=\"68\">", x) + xmlText(label) + "</text>\n";
}

} // namespace

std::string chartSvg(const ChartTrace &trace, unsigned int rate, const std::string &title, const std::string &subtitle)
{
    const std::vector<ChartPoint> &points = trace.points();
    double endSeconds = points.empty() ? 0 : points.back().lastNs / 1e9;
    if (endSeconds <= 0)
        endSeconds = 1;
    const double msPerFrame = 1000.0 / rate;

    Panel error{110, 170, 0, 0};
    Panel margin{330, 150, 0, 0};
    Panel late{530, 150, 0, 0};
    Series errorSeries{"position-error", "#1f5fbf", &error};
    Series marginSeries{"margin", "#7b3fb5", &margin};
    Series lateSeries{"lateness", "#2a9d3a", &late};
    std::vector<unsigned long long> underruns(kColumns, 0);
    for (const ChartPoint &p : points)
    {
        const size_t column = columnOf(p.lastNs / 1e9, endSeconds);
        errorSeries.columns[column].add(p.errorMin * msPerFrame, p.errorMax * msPerFrame);
        marginSeries.columns[column].add(p.marginMin * msPerFrame, p.marginMax * msPerFrame);
        lateSeries.columns[column].add(p.latenessMinNs / 1e6, p.latenessMaxNs / 1e6);
        underruns[column] += p.underruns;
    }
    errorSeries.range(&error.low, &error.high);
    marginSeries.range(&margin.low, &margin.high);
    lateSeries.range(&late.low, &late.high);
    margin.low = std::min(0.0, margin.low); // the underrun line is always in view
    late.low = std::min(0.0, late.low);
    niceRange(&error.low, &error.high);
    niceRange(&margin.low, &margin.high);
    niceRange(&late.low, &late.high);

    std::string svg = formatText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"%.0f\" "
                                 "height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\">\n",
                                 kWidth, kHeight, kWidth, kHeight);
    svg += "<title>" + xmlText(title + "; " + subtitle) + "</title>\n";
    svg += formatText("<rect width=\"%.0f\" height=\"%.0f\" fill=\"white\"/>\n", kWidth, kHeight);
    svg += formatText("<text x=\"%.1f\" y=\"22\" font-size=\"14\" font-weight=\"bold\">", kLeft) + xmlText(title) +
           "</text>\n";
    svg += formatText("<text x=\"%.1f\" y=\"40\" font-size=\"12\">", kLeft) + xmlText(subtitle) + "</text>\n";
    const struct
    {
        const Panel *panel;
        const char *caption;
    } captions[] = {
        {&error, "position error: the play position's lead over the monotonic clock, in ms"},
        {&margin, "margin: what the ring held ahead of the play position at each reading, in ms; below 0 is an "
                  "underrun"},
        {&late, "wake-up lateness, in ms: sleeps are whole milliseconds, rounded up, so it climbs and drops, a "
                "sawtooth"},
    };
    for (const auto &c : captions)
        svg += formatText("<text x=\"%.1f\" y=\"%.1f\" font-size=\"12\">", kLeft, c.panel->top - 8) +
               xmlText(c.caption) + "</text>\n";
    svg += axes(error, endSeconds, "position error (ms)", false);
    svg += axes(margin, endSeconds, "margin (ms)", false);
    svg += axes(late, endSeconds, "lateness (ms)", true);

    // The underrun line: a margin below it is a device playing past the written.
    svg += formatText("<line id=\"underrun-line\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#d62728\" "
                      "stroke-dasharray=\"6,3\"/>\n",
                      kLeft, margin.y(0), kLeft + kPlotWidth, margin.y(0));
    svg += errorSeries.polyline() + marginSeries.polyline() + lateSeries.polyline();

    svg += "<g id=\"restarts\" stroke=\"#e08a00\" stroke-width=\"1.5\" stroke-dasharray=\"5,4\">\n";
    for (unsigned long long ns : trace.restartTimes())
    {
        const double x = xOf(ns / 1e9, endSeconds);
        svg += formatText("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", x, error.top, x,
                          late.top + late.height);
    }
    // One mark a pixel column, with its count: 200 underruns never merge into one.
    svg += "</g>\n<g id=\"underruns\" fill=\"#d62728\" font-size=\"10\" text-anchor=\"middle\">\n";
    for (size_t i = 0; i < kColumns; ++i)
    {
        if (!underruns[i])
            continue;
        const double x = kLeft + i + 0.5;
        svg += formatText("<g><title>%llu underrun%s</title><path d=\"M %.1f %.1f l -4 -8 l 8 0 z\"/>", underruns[i],
                          underruns[i] == 1 ? "" : "s", x, margin.top + 10);
        if (underruns[i] > 1)
            svg += formatText("<text x=\"%.1f\" y=\"%.1f\">%llu</text>", x, margin.top + 20, underruns[i]);
        svg += "</g>\n";
    }
    svg += "</g>\n";

    // The legend, right, under the title.
    const double lx = kWidth - kRight - 470;
    svg += "<g id=\"legend\" font-size=\"12\">\n";
    svg += formatText("<rect x=\"%.1f\" y=\"50\" width=\"470\" height=\"28\" fill=\"white\" stroke=\"#bbb\"/>\n", lx);
    const char *const line = "<line x1=\"%.1f\" y1=\"64\" x2=\"%.1f\" y2=\"64\" stroke=\"%s\" stroke-width=\"2\"/>";
    svg += legendEntry(lx + 30, formatText(line, lx + 8, lx + 26, "#1f5fbf"), "error");
    svg += legendEntry(lx + 92, formatText(line, lx + 70, lx + 88, "#7b3fb5"), "margin");
    svg += legendEntry(lx + 162, formatText(line, lx + 140, lx + 158, "#2a9d3a"), "lateness");
    svg += legendEntry(lx + 236,
                       formatText("<line x1=\"%.1f\" y1=\"56\" x2=\"%.1f\" y2=\"72\" stroke=\"#e08a00\" "
                                  "stroke-width=\"1.5\" stroke-dasharray=\"5,4\"/>",
                                  lx + 230, lx + 230),
                       formatText("restart (%llu)", trace.restarts()));
    svg += legendEntry(lx + 326, formatText("<path d=\"M %.1f 68 l -5 -9 l 10 0 z\" fill=\"#d62728\"/>", lx + 318),
                       formatText("underrun (%llu)", trace.underruns()));
    svg += "</g>\n";
    return svg + "</svg>\n";
}

} // namespace QOVA
