// Result codes by name, for the host's messages.
#ifndef QOVA_HOST_RESULT_NAME_H
#define QOVA_HOST_RESULT_NAME_H

#include <string>

#include "qova.h"

namespace QOVA
{

// The name of a result code ("QOVA_ERR_FILE_NOT_FOUND"), or "QOVA result N" for a
// value without a name.
std::string resultName(QOVA_RESULT result);

} // namespace QOVA

#endif
