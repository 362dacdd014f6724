// Links the installed library directly, drives one instance through its description
// and prints what it saw; exits non-zero when anything is off.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qova_memory.h"
#include "qova_os.h"
#include "qova_output.h"

int main()
{
    QOVA::QOVA_OUTPUT_DESCRIPTION_EX *desc = QOVAGetOutputDescriptionEx();
    if (!desc || !desc->name || strcmp(desc->name, "QOVA NoSound Output") != 0)
        return 1;
    if (desc->instanceSize < sizeof(QOVA_OUTPUT_HOST_PART))
        return 2;

    QOVA::MemPool pool;
    SharedGlobals globals = {nullptr, &pool};
    unsigned char system[1024] = {};
    const unsigned int rate = 48000;
    memcpy(system + QOVA_SYSTEM_OUTPUT_RATE_OFFSET, &rate, sizeof(rate));

    unsigned char *instance = static_cast<unsigned char *>(calloc(1, desc->instanceSize));
    QOVA_OUTPUT_HOST_PART *host = reinterpret_cast<QOVA_OUTPUT_HOST_PART *>(instance);
    host->mGlobals = &globals;
    host->mState.mSystem = system;

    QOVA_SOUND_FORMAT format = QOVA_SOUND_FORMAT_BITS16;
    int value = 0;
    if (desc->init(&host->mState, 0, 0, &value, 2, &format, 256, 2, nullptr) != QOVA_OK)
        return 3;
    void *first;
    void *second;
    unsigned int firstLength;
    unsigned int secondLength;
    desc->lock(&host->mState, 1000, 100, &first, &second, &firstLength, &secondLength);
    unsigned int position = 0;
    desc->getPosition(&host->mState, &position);
    const int peak = pool.mBytesPeak;
    desc->close(&host->mState);
    free(instance);

    // 256 x 2 frames of 2 x 16 bits: 2048 bytes; the lock at 1000 fits in one region.
    if (peak != 2048 || firstLength != 100 || secondLength != 0 || second != nullptr)
        return 4;
    unsigned int ms = 0;
    if (QOVA_Time_Get(&ms) != QOVA_OK)
        return 5;
    printf("consumer: %s 0x%08x, ring %d bytes\n", desc->name, desc->version, peak);
    return 0;
}
