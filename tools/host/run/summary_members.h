// The members of a run's JSON summary (summary.h) and what each holds, as the manual
// page lists them.
#ifndef QOVA_HOST_SUMMARY_MEMBERS_H
#define QOVA_HOST_SUMMARY_MEMBERS_H

#include <vector>

#include "common/named_field.h"

namespace QOVA
{

// Every member of a run's object, in the order the object gives them, then those of
// a load or usage error's object.
const std::vector<NamedField> &summaryMembers();

} // namespace QOVA

#endif
