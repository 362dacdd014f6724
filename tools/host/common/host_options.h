// qova-host's command line: the one table of options that gives the parsing of the
// settings (host_settings.h), the --help text and the manual page.
#ifndef QOVA_HOST_HOST_OPTIONS_H
#define QOVA_HOST_HOST_OPTIONS_H

#include <string>

#include "common/host_settings.h"

namespace QOVA
{

// The options are one table in host_options.cpp: a row gives an option's name,
// value, help text, the field it sets (whose default --help shows) and the modes it
// acts in; the parser, --help and the manual page all read it.

// Parses the command line into *settings, which starts from the defaults above.
// HOST_USAGE_ERROR: *message holds one line saying what is wrong (no program name,
// no line end): an unknown option, a missing value, an unknown format or pool, a
// number that does not parse or lies out of range, a stray argument, an empty file
// name (--plugin, --wav, --trace, --chart), --wav with a format that has no PCM
// samples, more than one output on standard output (-), two outputs naming one file,
// or an option that does nothing in the chosen mode (--wav with --info, --verbose
// with --quiet).
// Numbers are decimal only: counts are digits, --seconds digits with an optional
// fraction and exponent; a leading space or plus sign, hexadecimal, "inf" and "nan"
// are refused (a minus is read, to be refused as out of range). --help and --version
// win over everything after them.
// Uses getopt_long and resets its state first, so it may be called again.
HostCommand parseHostOptions(int argc, char **argv, HostSettings *settings, std::string *message);

// The usage text printed by --help.
std::string hostUsage(const char *program);

// The manual page, qova-host.1, in man(7) markup: the same options, defaults and
// paragraphs as --help.
std::string hostManPage(const char *program, const char *version);

} // namespace QOVA

#endif
