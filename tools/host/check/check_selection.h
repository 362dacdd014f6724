// Which checks a run takes in: every check, or those named (--check --only) and every
// check they need, their needs' needs included, so that each named one can run.
#ifndef QOVA_HOST_CHECK_SELECTION_H
#define QOVA_HOST_CHECK_SELECTION_H

#include <string>
#include <vector>

namespace QOVA
{

// A flag a row of the table (check_table.h) in *selected: all of them for no names.
// False, with a line for a usage error in *message, when a name is no check's.
bool selectChecks(const std::vector<std::string> &names, std::vector<bool> *selected, std::string *message);

} // namespace QOVA

#endif
