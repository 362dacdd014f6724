// A plug-in that loads and describes itself like the real one but reports no
// drivers, for qova-host's refusal of it. Every other callback works, so the refusal
// can only come from the count.
#include <string.h>

#include "qova_output.h"

using QOVA::QOVA_OUTPUT_DESCRIPTION_EX;

namespace
{

QOVA_RESULT noDrivers(QOVA_OUTPUT_STATE *, int *count)
{
    *count = 0;
    return QOVA_OK;
}

QOVA_RESULT driverName(QOVA_OUTPUT_STATE *, int, char *name, int length)
{
    if (length > 0)
        strncpy(name, "none", static_cast<size_t>(length));
    return QOVA_OK;
}

QOVA_RESULT driverCaps(QOVA_OUTPUT_STATE *, int, unsigned int *)
{
    return QOVA_OK;
}

QOVA_RESULT init(QOVA_OUTPUT_STATE *, int, unsigned int, int *, int, QOVA_SOUND_FORMAT *, int, int, void *)
{
    return QOVA_OK;
}

QOVA_RESULT close(QOVA_OUTPUT_STATE *)
{
    return QOVA_OK;
}

QOVA_RESULT position(QOVA_OUTPUT_STATE *, unsigned int *at)
{
    *at = 0;
    return QOVA_OK;
}

QOVA_RESULT lock(QOVA_OUTPUT_STATE *, unsigned int, unsigned int, void **p1, void **p2, unsigned int *l1,
                 unsigned int *l2)
{
    *p1 = *p2 = nullptr;
    *l1 = *l2 = 0;
    return QOVA_OK;
}

QOVA_OUTPUT_DESCRIPTION_EX gDescription; // every slot null until the entry point fills it

} // namespace

extern "C" __attribute__((visibility("default"))) QOVA_OUTPUT_DESCRIPTION_EX *QOVAGetOutputDescriptionEx()
{
    gDescription.name = "No Drivers Output";
    gDescription.version = 0x00010000;
    gDescription.getNumDrivers = noDrivers;
    gDescription.getDriverName = driverName;
    gDescription.getDriverCaps = driverCaps;
    gDescription.init = init;
    gDescription.close = close;
    gDescription.getPosition = position;
    gDescription.lock = lock;
    gDescription.outputType = 2;
    gDescription.instanceSize = sizeof(QOVA_OUTPUT_HOST_PART) + 64;
    return &gDescription;
}
