// The progress line.
#include "run/progress_line.h"

#include "common/text_format.h"

namespace QOVA
{

// Joins two formatted pieces, the second an empty string for a negative CPU share, so a share of
// exactly 0 still prints as 0.00 %.
std::string progressLine(double seconds, unsigned long long played, unsigned long long written, double driftPpm,
                         double driftLimitPpm, double cpuPercent)
{
    return formatText("%8.1f s  played %llu  written %llu frames  drift %+.1f ppm (+-%.1f allowed)", seconds, played,
                      written, driftPpm, driftLimitPpm) +
           (cpuPercent >= 0 ? formatText("  cpu %.2f %%", cpuPercent) : std::string());
}

} // namespace QOVA
