// The engine clock wrappers over the OS layer's clock and sleep.
#include "qova_os.h"

QOVA_RESULT QOVA_Time_Get(unsigned int *ms)
{
    if (!ms)
        return QOVA_ERR_INVALID_ARG;
    // Divided after the microsecond value has wrapped, so milliseconds restart with it.
    *ms = QOVA_OS_Time_GetNs(nullptr) / 1000u;
    return QOVA_OK;
}

QOVA_RESULT QOVA_Time_Sleep(unsigned int ms)
{
    return QOVA_OS_Time_Sleep(ms);
}
