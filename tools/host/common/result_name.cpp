// Result codes by name, for the host's messages.
#include "common/result_name.h"

namespace QOVA
{

// Names a result code through a switch without a default, so a value that matches no case drops
// out of it and is returned as text with its decimal number.
std::string resultName(QOVA_RESULT result)
{
    switch (result)
    {
    case QOVA_OK:
        return "QOVA_OK";
    case QOVA_ERR_FILE_IO:
        return "QOVA_ERR_FILE_IO";
    case QOVA_ERR_FILE_END:
        return "QOVA_ERR_FILE_END";
    case QOVA_ERR_FILE_NOT_FOUND:
        return "QOVA_ERR_FILE_NOT_FOUND";
    case QOVA_ERR_INVALID_ARG:
        return "QOVA_ERR_INVALID_ARG";
    case QOVA_ERR_RESOURCE:
        return "QOVA_ERR_RESOURCE";
    }
    return "QOVA result " + std::to_string(result);
}

} // namespace QOVA
