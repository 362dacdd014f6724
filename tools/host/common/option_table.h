// The one table of qova-host's options, private to the files that read it: a row
// gives an option's name, value, help text, the field of HostSettings it sets (whose
// default --help shows) and the modes it acts in. The parser (host_options.cpp), the
// value readers (option_values.h), the checks of the options together
// (options_together.h) and --help and the manual page (option_help.cpp) all read it.
#ifndef QOVA_HOST_OPTION_TABLE_H
#define QOVA_HOST_OPTION_TABLE_H

#include <string>
#include <vector>

#include "common/host_settings.h"

namespace QOVA
{

// The headings the rows are listed under; the clock's rows act only on a simulated
// clock (but --clock itself).
extern const char kGroupClock[];

// What the program does with the settings; an option names the modes it acts in.
enum HostMode
{
    HOST_MODE_RUN = 1,  // a timed run
    HOST_MODE_INFO = 2, // --info
    HOST_MODE_CHECK = 4, // --check
    HOST_MODE_LIST = 8,  // --check --list
    HOST_MODE_ANY = HOST_MODE_RUN | HOST_MODE_INFO
};

// How an option's value is read, and into which kind of field.
enum ValueKind
{
    VALUE_FLAG,     // no value: sets a bool
    VALUE_POSITIVE, // a whole number above 0
    VALUE_COUNT,    // a whole number of 0 or more
    VALUE_LIMIT,    // a number of 0 or more, fractions allowed
    VALUE_FILE,     // a file name, not empty
    VALUE_SECONDS,  // see parseSeconds
    VALUE_FORMAT,   // a format's name
    VALUE_WAV_HEADER, // auto, plain or extensible
    VALUE_POOL,     // heap or block
    VALUE_CLOCK,    // real or simulated
    VALUE_NAMES,    // names separated by commas, added to a list; the option may be repeated
    VALUE_SIGNED,   // a number of either sign, fractions allowed
    VALUE_CLOCK_STEP, // T:S, appended to the events (see option_values.h)
    VALUE_STALL,      // T:MS, appended to the events
    VALUE_COMMAND   // no value: a command instead of a run
};

// One row of the table.
struct HostOption
{
    const char *name;      // the long name, without "--"
    char shortName;        // 0: none
    const char *valueName; // null: takes no value
    const char *help;      // one paragraph, no line ends
    const char *group;     // the heading it is listed under
    unsigned int modes;    // HostMode bits where it has an effect; 0 for commands
    ValueKind kind;
    // The field it sets, of the kind's type; the others null. A whole number goes to
    // an int or, for the settings only ever used unsigned (the rate, the period), to
    // an unsigned int.
    int HostSettings::*integer;
    unsigned int HostSettings::*natural;
    double HostSettings::*real;
    std::string HostSettings::*text;
    bool HostSettings::*flag;
    std::vector<std::string> HostSettings::*names;
    const char *fixedDefault; // the default in words, where the field's value says nothing
    HostCommand command;      // VALUE_COMMAND: what it asks for
    const char *alias;        // a second long name, without "--" (aplay's "duration"); null: none
};

// The words of --wav-header, by WavHeaderKind.
extern const char *const kWavHeaderNames[3];

// Every option, in the order --help lists them.
const std::vector<HostOption> &optionTable();

// "--name".
std::string dashed(const HostOption &option);

// The default --help shows for `o`, from a default HostSettings; empty: none.
std::string shownDefault(const HostOption &o);

} // namespace QOVA

#endif
