// The words --help and the manual page share: the paragraphs around the options, the
// examples, and how an option is named and described. Both print from here and from
// the one option table, so that they say the same.
#ifndef QOVA_HOST_HELP_WORDS_H
#define QOVA_HOST_HELP_WORDS_H

#include <string>
#include <vector>

#include "common/option_table.h"

namespace QOVA
{

// One line: what the program does, in each of its modes.
extern const char kHelpSummary[];
// The paragraphs of the description: a timed run, --info, --check.
extern const char *const kHelpModes[3];
// What a ring must hold.
extern const char kHelpRingNote[];
// The exit status of each mode.
extern const char kHelpExitStatus[];

// A command line and what it does.
struct HelpExample
{
    const char *command;
    const char *does;
};

// The manual page's examples.
const std::vector<HelpExample> &helpExamples();

// "-v, --verbose", "--rate".
std::string optionNames(const HostOption &o);

// The names and the value: "--rate N".
std::string optionHead(const HostOption &o);

// The help text of an option with its default and its second name.
std::string optionText(const HostOption &o);

} // namespace QOVA

#endif
