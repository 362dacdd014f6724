// The conformance checks of an output plug-in of this interface, as one table: each
// check has a name, a group, the checks it needs to have passed first, a function
// that runs it against one loaded plug-in (checks.h), and one line on what it
// requires. The runner
// (check_runner.h) runs each group in a child process of its own; the table knows
// nothing of processes.
#ifndef QOVA_HOST_CHECK_TABLE_H
#define QOVA_HOST_CHECK_TABLE_H

#include <string>
#include <vector>

#include "check/check_target.h"

namespace QOVA
{

// A check (checks.h): true for a pass, false for a failure, *detail saying what was
// seen either way.
typedef bool (*CheckFunction)(CheckTarget &target, std::string *detail);

struct CheckDefinition
{
    const char *name;
    const char *group;
    // Checks that must have passed for this one to run (null-terminated, at most
    // two); a check whose needs failed is skipped.
    const char *needs[3];
    CheckFunction run;
    // What the interface requires that the check checks, in one line (--check --list);
    // every row has one.
    const char *requirement;
};

// Every check, in the order they run; the checks of a group are adjacent.
const std::vector<CheckDefinition> &checkTable();

// The row of the check named `name`, or checkTable().size() when there is none.
size_t checkIndexOf(const std::string &name);

} // namespace QOVA

#endif
