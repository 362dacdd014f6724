// qova-host --check --list: the checks a run would take in, one line each, in the
// order they run.
#ifndef QOVA_HOST_CHECK_LIST_H
#define QOVA_HOST_CHECK_LIST_H

#include <string>
#include <vector>

namespace QOVA
{

// "name  what the interface requires that it checks; needs a, b" for each selected
// check (a flag a row of the table), the names padded to one width.
std::string checkList(const std::vector<bool> &selected);

} // namespace QOVA

#endif
