// The SVG chart of --chart, written by the host itself, in three panels over the
// run's time: the position error against the monotonic clock, the margin (what the
// ring held ahead of the play position at each reading, with the underrun line at 0)
// and the wake-up lateness, all in ms; restarts drawn as dashed vertical lines
// through each panel (not across the captions between them), one a column at its
// first restart with their count, the steps of the time of day and the host's stalls
// asked for as dotted ones, all beneath the series, underruns as red marks, one a
// column with its count; axes with units and a legend. The time axis is cut into
// columns of equal time, each gathering whole stretches of the trace
// (chart_trace.h): once the run outlasts 16,384 ns, 773 to 850 columns of 10 to 20
// stretches, 1 to 1.1 pixels wide. So a column holds exactly the readings whose time
// falls in it, from the first reading's column to the last's; each series is drawn
// through every column it has readings in, by its minimum and maximum there, so a
// run of any length keeps its peaks where they happened.
//
// The document is plain SVG 1.1; the three series are <polyline> elements with the
// ids "position-error", "margin" and "lateness", the marks are in the groups
// "restarts", "events" and "underruns" (each mark a group whose <title> says what it
// marks), the underrun line is "underrun-line", so scripts can find them.
#ifndef QOVA_HOST_SVG_CHART_H
#define QOVA_HOST_SVG_CHART_H

#include <string>

#include "run/chart_trace.h"

namespace QOVA
{

// The chart of `trace` at `rate` frames per second; `title` names the run and
// `subtitle`, the line under it, gives its figures (plain text; XML's special
// characters are escaped). The document's <title> joins them with "; ".
std::string chartSvg(const ChartTrace &trace, unsigned int rate, const std::string &title,
                     const std::string &subtitle);

} // namespace QOVA

#endif
