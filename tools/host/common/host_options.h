// qova-host's command line, parsed by the one table of options (option_table.h) into
// the settings (host_settings.h); --help and the manual page are in option_help.h.
#ifndef QOVA_HOST_HOST_OPTIONS_H
#define QOVA_HOST_HOST_OPTIONS_H

#include <string>

#include "common/host_settings.h"

namespace QOVA
{

// Parses the command line into *settings, which starts from the defaults above.
// HOST_USAGE_ERROR: *message holds one line saying what is wrong (no program name,
// no line end): an unknown option, a missing value, an unknown format or pool, a
// number that does not parse or lies out of range, a stray argument, an empty file
// name (--plugin, --wav, --trace, --chart), --wav with a format that has no PCM
// samples, more than one output on standard output (-), two outputs naming one file,
// or an option that does nothing in the chosen mode (--wav with --info, --verbose
// with --quiet), and the rest of options_together.h.
// Numbers are decimal only: counts are digits, --seconds digits with an optional
// fraction and exponent; a leading space or plus sign, hexadecimal, "inf" and "nan"
// are refused (a minus is read, to be refused as out of range). --help, --version and
// --list-formats win over everything after them.
// Uses getopt_long and resets its state first, so it may be called again.
HostCommand parseHostOptions(int argc, char **argv, HostSettings *settings, std::string *message);

} // namespace QOVA

#endif
