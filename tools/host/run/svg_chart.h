// The SVG chart of --chart, written by the host itself, in three panels over the
// run's time: the position error against the monotonic clock, the margin (what the
// ring held ahead of the play position at each reading, with the underrun line at 0)
// and the wake-up lateness, all in ms; restarts drawn as dashed vertical lines across
// the panels, underruns as red marks, one a pixel column with its count; axes with
// units and a legend. Each series is drawn through every pixel column it has
// readings in, by its minimum and maximum there, so a long run keeps its peaks.
//
// The document is plain SVG 1.1; the three series are <polyline> elements with the
// ids "position-error", "margin" and "lateness", the marks are in the groups
// "restarts" and "underruns" (each mark a group whose <title> gives its count), the
// underrun line is "underrun-line", so scripts can find them.
#ifndef QOVA_HOST_SVG_CHART_H
#define QOVA_HOST_SVG_CHART_H

#include <string>

#include "run/run_trace.h"

namespace QOVA
{

// The chart of `trace` at `rate` frames per second; `title` names the run and
// `subtitle`, the line under it, gives its figures (plain text; XML's special
// characters are escaped). The document's <title> joins them with "; ".
std::string chartSvg(const ChartTrace &trace, unsigned int rate, const std::string &title,
                     const std::string &subtitle);

} // namespace QOVA

#endif
