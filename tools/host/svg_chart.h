// The SVG chart of --chart, written by the host itself: the position error against
// the monotonic clock (top) and the wake-up lateness (bottom) over the run's time,
// with restarts drawn as dashed vertical lines across both panels and underruns as
// red marks, axes with units and a legend.
//
// The document is plain SVG 1.1; the two series are <polyline> elements with the ids
// "position-error" and "lateness", the marks are in the groups "restarts" and
// "underruns", so scripts can find them.
#ifndef QOVA_HOST_SVG_CHART_H
#define QOVA_HOST_SVG_CHART_H

#include <string>

#include "run_trace.h"

namespace QOVA
{

// The chart of `trace` at `rate` frames per second; `title` names the run (plain
// text; XML's special characters are escaped).
std::string chartSvg(const ChartTrace &trace, unsigned int rate, const std::string &title);

} // namespace QOVA

#endif
