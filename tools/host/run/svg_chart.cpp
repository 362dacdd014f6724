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
const double kLeft = 80; // room for the value labels
const double kRight = 30;
const double kPlotWidth = kWidth - kLeft - kRight;
const size_t kMaxColumns = static_cast<size_t>(kPlotWidth); // so each is at least a pixel wide
// The legend's room for a character of a label: about the width of a digit of a
// sans-serif font at 12 px, more than most letters', so that a label with a long
// count does not run into the next entry.
const double kLegendCharWidth = 7;
const double kLegendGap = 14;     // between entries
const double kLegendPadding = 8;  // inside the box, at either end

// The columns the chart draws: each gathers the same number of whole stretches of
// the trace, so that it holds exactly the readings whose time falls in it, and the
// time axis ends with the last column.
struct Columns
{
    size_t count = 1;     // across the plot, at most kMaxColumns
    size_t stretches = 1; // of the trace in each
    double seconds = 1;   // the time axis: count x stretches x the trace's span

    double width() const { return kPlotWidth / count; }
    double x(double atSeconds) const { return kLeft + atSeconds / seconds * kPlotWidth; }
    double centre(size_t column) const { return kLeft + (column + 0.5) * width(); }
};

Columns columnsOf(const ChartTrace &trace)
{
    Columns c;
    const size_t stretches = std::max<size_t>(trace.stretches().size(), 1);
    c.stretches = (stretches + kMaxColumns - 1) / kMaxColumns;
    c.count = (stretches + c.stretches - 1) / c.stretches;
    c.seconds = static_cast<double>(c.count * c.stretches) * trace.spanNs() / 1e9;
    return c;
}

// The trace's stretches merged into the columns.
std::vector<ChartStretch> gather(const ChartTrace &trace, const Columns &columns)
{
    std::vector<ChartStretch> gathered(columns.count);
    for (size_t i = 0; i < trace.stretches().size(); ++i)
        gathered[i / columns.stretches].merge(trace.stretches()[i]);
    return gathered;
}

// A series: its extremes in a stretch, in its unit, and how it is drawn.
struct Series
{
    const char *id;
    const char *colour;
    long long ChartStretch::*low;
    long long ChartStretch::*high;
    double msPerUnit;
    bool withZero; // the range always holds 0 (the underrun line, no lateness)
};

struct Panel
{
    double top;
    double height;
    double low;  // value at the bottom edge
    double high; // value at the top edge
    double step; // between ticks, the edges among them
    double y(double value) const { return top + (high - value) / (high - low) * height; }
    double bottom() const { return top + height; }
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

// The panel at `top` whose range holds every value of `series` in whole ticks, with
// some room when the series is flat.
Panel panelFor(double top, double height, const Series &series, const std::vector<ChartStretch> &columns)
{
    Panel panel{top, height, 0, 0, 1};
    bool first = !series.withZero;
    for (const ChartStretch &c : columns)
        if (c.readings)
        {
            const double low = c.*series.low * series.msPerUnit;
            const double high = c.*series.high * series.msPerUnit;
            panel.low = first ? low : std::min(panel.low, low);
            panel.high = first ? high : std::max(panel.high, high);
            first = false;
        }
    if (panel.high - panel.low < 1e-9)
    {
        panel.low -= 1;
        panel.high += 1;
    }
    panel.step = tickStep(panel.high - panel.low, 5);
    panel.low = floor(panel.low / panel.step) * panel.step;
    panel.high = ceil(panel.high / panel.step) * panel.step;
    return panel;
}

std::string valueAxis(const Panel &panel, const std::string &unitLabel)
{
    // The ticks the panel's range was rounded to, from its bottom edge to its top;
    // each counted from the first, so that no sum of steps drifts off a tick.
    std::string svg;
    const double first = floor(panel.low / panel.step + 0.5);
    const double ticks = floor((panel.high - panel.low) / panel.step + 0.5);
    for (double k = 0; k <= ticks; ++k)
    {
        const double v = (first + k) * panel.step;
        const double y = panel.y(v);
        svg += formatText("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>\n", kLeft, y,
                          kLeft + kPlotWidth, y);
        svg += formatText("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">", kLeft - 6, y + 4) +
               tickLabel(v, panel.step) + "</text>\n";
    }
    const double middle = panel.top + panel.height / 2;
    return svg +
           formatText("<text x=\"22.0\" y=\"%.1f\" text-anchor=\"middle\" transform=\"rotate(-90 22.0 %.1f)\">",
                      middle, middle) +
           xmlText(unitLabel) + "</text>\n";
}

std::string timeAxis(const Panel &panel, const Columns &columns, bool labels)
{
    std::string svg;
    const double step = tickStep(columns.seconds, 8);
    for (double t = 0; t <= columns.seconds + step / 1000; t += step)
    {
        const double x = columns.x(t);
        svg += formatText("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>\n", x, panel.top, x,
                          panel.bottom());
        if (labels)
            svg += formatText("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">", x, panel.bottom() + 16) +
                   tickLabel(t, step) + "</text>\n";
    }
    if (labels)
        svg += formatText("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">", kLeft + kPlotWidth / 2,
                          panel.bottom() + 36) +
               "monotonic time since the first reading (s)</text>\n";
    return svg;
}

// The series through every column it has readings in: one vertex where a column's
// extremes are one value, its minimum and maximum where they differ, so a long run
// shows as an envelope that keeps every peak rather than a solid band.
std::string polyline(const Series &series, const Panel &panel, const std::vector<ChartStretch> &gathered,
                     const Columns &columns)
{
    std::string svg = formatText("<polyline id=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.2\" "
                                 "stroke-linejoin=\"round\" points=\"",
                                 series.id, series.colour);
    const char *separator = "";
    for (size_t i = 0; i < gathered.size(); ++i)
    {
        const ChartStretch &c = gathered[i];
        if (!c.readings)
            continue;
        const double x = columns.centre(i);
        svg += formatText("%s%.1f,%.1f", separator, x, panel.y(c.*series.low * series.msPerUnit));
        if (c.*series.high != c.*series.low)
            svg += formatText(" %.1f,%.1f", x, panel.y(c.*series.high * series.msPerUnit));
        separator = " ";
    }
    return svg + "\"/>\n";
}

// A panel: its caption above it, its frame and both axes (its series is drawn later,
// over the marks).
std::string panelSvg(const Panel &panel, const char *caption, const std::string &unitLabel, const Columns &columns,
                     bool timeLabels)
{
    std::string svg = formatText("<text x=\"%.1f\" y=\"%.1f\" font-size=\"12\">", kLeft, panel.top - 8) +
                      xmlText(caption) + "</text>\n";
    svg += "<g class=\"axes\" font-size=\"12\" fill=\"#333\">\n";
    svg += formatText("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#fbfbfb\" stroke=\"#888\"/>\n",
                      kLeft, panel.top, kPlotWidth, panel.height);
    return svg + valueAxis(panel, unitLabel) + timeAxis(panel, columns, timeLabels) + "</g>\n";
}

// A vertical mark at `x` through each panel, from its top to its bottom (never
// across the captions between them), as one path.
std::string markThroughPanels(double x, const Panel *const *panels, size_t count)
{
    std::string d;
    for (size_t i = 0; i < count; ++i)
        d += formatText("%sM %.1f %.1f V %.1f", i ? " " : "", x, panels[i]->top, panels[i]->bottom());
    return "<path d=\"" + d + "\"/>";
}

// One mark a column that holds restarts, at the first of them, its title saying how
// many: every restart of a run of any length is marked where it happened.
std::string restartMarks(const std::vector<ChartStretch> &gathered, const Columns &columns,
                         const Panel *const *panels, size_t count)
{
    std::string svg = "<g id=\"restarts\" fill=\"none\" stroke=\"#e08a00\" stroke-width=\"1.5\" "
                      "stroke-dasharray=\"5,4\">\n";
    for (const ChartStretch &c : gathered)
    {
        if (!c.restarts)
            continue;
        const double at = c.firstRestartNs / 1e9;
        const std::string title = c.restarts == 1 ? formatText("restart at %.3f s", at)
                                                  : formatText("%u restarts from %.3f s", c.restarts, at);
        svg += "<g><title>" + title + "</title>" + markThroughPanels(columns.x(at), panels, count) + "</g>\n";
    }
    return svg + "</g>\n";
}

// The steps of the time of day and the host's stalls, each at the reading it took
// effect at, its title saying which.
std::string eventMarks(const ChartTrace &trace, const Columns &columns, const Panel *const *panels, size_t count)
{
    std::string svg = "<g id=\"events\" fill=\"none\" stroke=\"#333\" stroke-width=\"1.5\" "
                      "stroke-dasharray=\"1,3\">\n";
    for (const ChartEvent &e : trace.events())
    {
        std::string title;
        if (e.clockStepNs)
            title = formatText("clock step %+.3f s", e.clockStepNs / 1e9);
        if (e.stallMs)
            title += formatText("%sstall %u ms", title.empty() ? "" : ", ", e.stallMs);
        svg += "<g><title>" + title + formatText(" at %.3f s", e.timeNs / 1e9) + "</title>" +
               markThroughPanels(columns.x(e.timeNs / 1e9), panels, count) + "</g>\n";
    }
    return svg + "</g>\n";
}

// One mark a column, with its count: 200 underruns never merge into one.
std::string underrunMarks(const std::vector<ChartStretch> &gathered, const Columns &columns, const Panel &margin)
{
    std::string svg = "<g id=\"underruns\" fill=\"#d62728\" font-size=\"10\" text-anchor=\"middle\">\n";
    for (size_t i = 0; i < gathered.size(); ++i)
    {
        const unsigned int n = gathered[i].underruns;
        if (!n)
            continue;
        const double x = columns.centre(i);
        svg += formatText("<g><title>%u underrun%s</title><path d=\"M %.1f %.1f l -4 -8 l 8 0 z\"/>", n,
                          n == 1 ? "" : "s", x, margin.top + 10);
        if (n > 1)
            svg += formatText("<text x=\"%.1f\" y=\"%.1f\">%u</text>", x, margin.top + 20, n);
        svg += "</g>\n";
    }
    return svg + "</g>\n";
}

// How a legend entry is drawn before its label.
enum LegendMark
{
    LEGEND_LINE,     // a series: a short line of its colour
    LEGEND_DASHES,   // the restarts' mark
    LEGEND_DOTS,     // the steps' and stalls' mark
    LEGEND_TRIANGLE  // the underruns' mark
};

struct LegendEntry
{
    LegendMark mark;
    const char *colour;
    std::string label;
};

// From an entry's start to its label.
double legendMarkWidth(LegendMark mark)
{
    return mark == LEGEND_LINE ? 22 : mark == LEGEND_TRIANGLE ? 13 : 8;
}

std::string legendMark(const LegendEntry &e, double x)
{
    if (e.mark == LEGEND_LINE)
        return formatText("<line x1=\"%.1f\" y1=\"64\" x2=\"%.1f\" y2=\"64\" stroke=\"%s\" stroke-width=\"2\"/>", x,
                          x + 18, e.colour);
    if (e.mark == LEGEND_TRIANGLE)
        return formatText("<path d=\"M %.1f 68 l -5 -9 l 10 0 z\" fill=\"%s\"/>", x + 5, e.colour);
    return formatText("<line x1=\"%.1f\" y1=\"56\" x2=\"%.1f\" y2=\"72\" stroke=\"%s\" stroke-width=\"1.5\" "
                      "stroke-dasharray=\"%s\"/>",
                      x + 2, x + 2, e.colour, e.mark == LEGEND_DASHES ? "5,4" : "1,3");
}

// The legend, right, under the title: each entry as wide as its label needs.
std::string legend(const ChartTrace &trace)
{
    const LegendEntry entries[] = {
        {LEGEND_LINE, "#1f5fbf", "error"},
        {LEGEND_LINE, "#7b3fb5", "margin"},
        {LEGEND_LINE, "#2a9d3a", "lateness"},
        {LEGEND_DASHES, "#e08a00", formatText("restart (%llu)", trace.restarts())},
        {LEGEND_TRIANGLE, "#d62728", formatText("underrun (%llu)", trace.underruns())},
        {LEGEND_DOTS, "#333", formatText("step, stall (%llu)", trace.eventCount())},
    };
    double width = 2 * kLegendPadding - kLegendGap;
    for (const LegendEntry &e : entries)
        width += legendMarkWidth(e.mark) + e.label.size() * kLegendCharWidth + kLegendGap;
    double x = kWidth - kRight - width;
    std::string svg = "<g id=\"legend\" font-size=\"12\">\n";
    svg += formatText("<rect x=\"%.1f\" y=\"50\" width=\"%.1f\" height=\"28\" fill=\"white\" stroke=\"#bbb\"/>\n", x,
                      width);
    x += kLegendPadding;
    for (const LegendEntry &e : entries)
    {
        const double labelX = x + legendMarkWidth(e.mark);
        svg += legendMark(e, x) + formatText("<text x=\"%.1f\" y=\"68\">", labelX) + xmlText(e.label) + "</text>\n";
        x = labelX + e.label.size() * kLegendCharWidth + kLegendGap;
    }
    return svg + "</g>\n";
}

std::string head(const std::string &title, const std::string &subtitle)
{
    std::string svg = formatText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"%.0f\" "
                                 "height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\">\n",
                                 kWidth, kHeight, kWidth, kHeight);
    svg += "<title>" + xmlText(title + "; " + subtitle) + "</title>\n";
    svg += formatText("<rect width=\"%.0f\" height=\"%.0f\" fill=\"white\"/>\n", kWidth, kHeight);
    svg += formatText("<text x=\"%.1f\" y=\"22\" font-size=\"14\" font-weight=\"bold\">", kLeft) + xmlText(title) +
           "</text>\n";
    return svg + formatText("<text x=\"%.1f\" y=\"40\" font-size=\"12\">", kLeft) + xmlText(subtitle) + "</text>\n";
}

} // namespace

std::string chartSvg(const ChartTrace &trace, unsigned int rate, const std::string &title, const std::string &subtitle)
{
    const Columns columns = columnsOf(trace);
    const std::vector<ChartStretch> gathered = gather(trace, columns);
    const double msPerFrame = 1000.0 / rate;
    const Series error{"position-error", "#1f5fbf", &ChartStretch::errorMin, &ChartStretch::errorMax, msPerFrame,
                       false};
    const Series margin{"margin", "#7b3fb5", &ChartStretch::marginMin, &ChartStretch::marginMax, msPerFrame, true};
    const Series late{"lateness", "#2a9d3a", &ChartStretch::latenessMinNs, &ChartStretch::latenessMaxNs, 1e-6, true};
    const Panel errorPanel = panelFor(110, 170, error, gathered);
    const Panel marginPanel = panelFor(330, 150, margin, gathered);
    const Panel latePanel = panelFor(530, 150, late, gathered);

    std::string svg = head(title, subtitle);
    svg += panelSvg(errorPanel, "position error: the play position's lead over the monotonic clock, in ms",
                    "position error (ms)", columns, false);
    svg += panelSvg(marginPanel,
                    "margin: what the ring held ahead of the play position at each reading, in ms; below 0 is an "
                    "underrun",
                    "margin (ms)", columns, false);
    svg += panelSvg(latePanel,
                    "wake-up lateness, in ms: sleeps are whole milliseconds, rounded up, so it climbs and drops, a "
                    "sawtooth",
                    "lateness (ms)", columns, true);
    // The underrun line: a margin below it is a device playing past the written.
    svg += formatText("<line id=\"underrun-line\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#d62728\" "
                      "stroke-dasharray=\"6,3\"/>\n",
                      kLeft, marginPanel.y(0), kLeft + kPlotWidth, marginPanel.y(0));
    const Panel *const panels[] = {&errorPanel, &marginPanel, &latePanel};
    svg += restartMarks(gathered, columns, panels, 3);
    svg += eventMarks(trace, columns, panels, 3);
    // The series over the marks, so that a run with a restart in every column still
    // shows them.
    svg += polyline(error, errorPanel, gathered, columns) + polyline(margin, marginPanel, gathered, columns) +
           polyline(late, latePanel, gathered, columns);
    svg += underrunMarks(gathered, columns, marginPanel);
    return svg + legend(trace) + "</svg>\n";
}

} // namespace QOVA
