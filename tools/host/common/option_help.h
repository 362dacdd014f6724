// qova-host's --help text and its manual page, both from the one option table
// (option_table.h) and the words they share (help_words.h).
#ifndef QOVA_HOST_OPTION_HELP_H
#define QOVA_HOST_OPTION_HELP_H

#include <string>
#include <vector>

#include "common/named_field.h"

namespace QOVA
{

// The usage text printed by --help.
std::string hostUsage(const char *program);

// A file the manual page's FILES section describes field by field: the trace's
// columns, the JSON summary's members.
struct ManFileFields
{
    std::string heading; // the file and what it is, one line
    std::vector<NamedField> fields;
};

// The manual page, qova-host.1, in man(7) markup: NAME and SYNOPSIS for every mode,
// DESCRIPTION, one OPTIONS section with the groups of --help, EXIT STATUS, FILES
// (`files` after the outputs' paragraph), NOTES and EXAMPLES.
std::string hostManPage(const char *program, const char *version, const std::vector<ManFileFields> &files);

} // namespace QOVA

#endif
