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
    Panel panel{top, height, 0, 0};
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
    const double step = tickStep(panel.high - panel.low, 5);
    panel.low = floor(panel.low / step) * step;
    panel.high = ceil(panel.high / step) * step;
    return panel;
}

std::string valueAxis(const Panel &panel, const std::string &unitLabel)
{
    std::string svg;
    const double step = tickStep(panel.high - panel.low, 5);
    for (double v = ceil(panel.low / step - 1e-9) * step; v <= panel.high + step / 1000; v += step)
    {
        const double y = panel.y(v);
        svg += formatText("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>\n", kLeft, y,
                          kLeft + kPlotWidth, y);
        svg += formatText("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">", kLeft - 6, y + 4) + tickLabel(v, step) +
               "</text>\n";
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

// A panel: its caption above it, its frame, both axes and its series.
std::string panelSvg(const Panel &panel, const char *caption, const std::string &unitLabel, const Series &series,
                     const std::vector<ChartStretch> &gathered, const Columns &columns, bool timeLabels)
{
    std::string svg = formatText("<text x=\"%.1f\" y=\"%.1f\" font-size=\"12\">", kLeft, panel.top - 8) +
                      xmlText(caption) + "</text>\n";
    svg += "<g class=\"axes\" font-size=\"12\" fill=\"#333\">\n";
    svg += formatText("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#fbfbfb\" stroke=\"#888\"/>\n",
                      kLeft, panel.top, kPlotWidth, panel.height);
    svg += valueAxis(panel, unitLabel) + timeAxis(panel, columns, timeLabels) + "</g>\n";
    return svg + polyline(series, panel, gathered, columns);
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

std::string restartMarks(const ChartTrace &trace, const Columns &columns, const Panel *const *panels, size_t count)
{
    std::string svg = "<g id=\"restarts\" fill=\"none\" stroke=\"#e08a00\" stroke-width=\"1.5\" "
                      "stroke-dasharray=\"5,4\">\n";
    for (unsigned long long ns : trace.restartTimes())
        svg += "<g><title>" + formatText("restart at %.3f s", ns / 1e9) + "</title>" +
               markThroughPanels(columns.x(ns / 1e9), panels, count) + "</g>\n";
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

std::string legendEntry(double x, const std::string &mark, const std::string &label)
{
    return mark + formatText("<text x=\"%.1f\" y=\"68\">", x) + xmlText(label) + "</text>\n";
}

// The legend, right, under the title.
std::string legend(const ChartTrace &trace)
{
    const double lx = kWidth - kRight - 545;
    std::string svg = "<g id=\"legend\" font-size=\"12\">\n";
    svg += formatText("<rect x=\"%.1f\" y=\"50\" width=\"545\" height=\"28\" fill=\"white\" stroke=\"#bbb\"/>\n", lx);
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
    svg += legendEntry(lx + 432,
                       formatText("<line x1=\"%.1f\" y1=\"56\" x2=\"%.1f\" y2=\"72\" stroke=\"#333\" "
                                  "stroke-width=\"1.5\" stroke-dasharray=\"1,3\"/>",
                                  lx + 426, lx + 426),
                       formatText("step, stall (%llu)", trace.eventCount()));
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
                    "position error (ms)", error, gathered, columns, false);
    svg += panelSvg(marginPanel,
                    "margin: what the ring held ahead of the play position at each reading, in ms; below 0 is an "
                    "underrun",
                    "margin (ms)", margin, gathered, columns, false);
    svg += panelSvg(latePanel,
                    "wake-up lateness, in ms: sleeps are whole milliseconds, rounded up, so it climbs and drops, a "
                    "sawtooth",
                    "lateness (ms)", late, gathered, columns, true);
    // The underrun line: a margin below it is a device playing past the written.
    svg += formatText("<line id=\"underrun-line\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#d62728\" "
                      "stroke-dasharray=\"6,3\"/>\n",
                      kLeft, marginPanel.y(0), kLeft + kPlotWidth, marginPanel.y(0));
    const Panel *const panels[] = {&errorPanel, &marginPanel, &latePanel};
    svg += restartMarks(trace, columns, panels, 3);
    svg += eventMarks(trace, columns, panels, 3);
    svg += underrunMarks(gathered, columns, marginPanel);
    return svg + legend(trace) + "</svg>\n";
}

} // namespace QOVA
