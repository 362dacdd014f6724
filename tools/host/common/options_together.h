// The checks of qova-host's options as a whole, once each was read alone: two modes
// at once, two lengths for a run (--frames and --seconds), an option that does
// nothing in the mode chosen (--wav with --info, the clock's options without the
// simulated clock, --verbose with --quiet, --wav-header without --wav), a drift that
// would stop the time of day, steps and a drift that would carry the time of day past
// a 32-bit time_t, --wav with a format that has no PCM samples or a plain header with
// more channels than it holds, more than one output on standard output, and two files
// (the plug-in and the outputs) that are one, also before they exist.
#ifndef QOVA_HOST_OPTIONS_TOGETHER_H
#define QOVA_HOST_OPTIONS_TOGETHER_H

#include <string>
#include <vector>

#include "common/option_table.h"

namespace QOVA
{

// `given` lists the rows of the options on the command line. False with one line in
// *message saying what is wrong.
bool checkTogether(const HostSettings &s, const std::vector<const HostOption *> &given, std::string *message);

} // namespace QOVA

#endif
