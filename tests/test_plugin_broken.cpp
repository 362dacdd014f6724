// A small output plug-in of this interface for the conformance checks' own tests:
// built once whole (QOVA_FAULT_NONE) and once for each fault below, each build broken
// in exactly one way, so that a table test can show that qova-host --check fails each
// build in exactly the check meant for its fault. The ring is 4 bytes a sample from
// the host's pool; the position is the engine clock's milliseconds at the output rate
// in 32-bit arithmetic, read from the time of day as the interface requires.
#include <pthread.h>
#include <stddef.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "qova_memory.h"
#include "qova_output.h"

#define QOVA_FAULT_NONE 0
#define QOVA_FAULT_REGION_PAST_RING 1 // lock does not split a request that wraps
#define QOVA_FAULT_LEAKED_RING 2      // close keeps the ring
#define QOVA_FAULT_BACKWARDS 3        // every fifth reading is a frame behind the one before
#define QOVA_FAULT_THREAD 4           // the first init starts a thread
#define QOVA_FAULT_HOST_PART 5        // getPosition writes a byte of the host's part
#define QOVA_FAULT_NAME_PAST_LENGTH 6 // the driver name is copied whole, whatever the length
#define QOVA_FAULT_CRASH_IN_LOCK 7    // lock dereferences null for an offset past the ring
#define QOVA_FAULT_OTHER_CLOCK 8      // the position follows the monotonic clock

#ifndef QOVA_FAULT
#error "QOVA_FAULT names the fault of this build"
#endif

using QOVA::QOVA_OUTPUT_DESCRIPTION_EX;

namespace
{

const char kDriverName[] = "Broken Test Driver";
const unsigned int kMaxRingBytes = 16u << 20;

struct Instance
{
    QOVA_OUTPUT_HOST_PART host;
    unsigned char *ring;
    unsigned int ringBytes;
};

Instance *instanceOf(QOVA_OUTPUT_STATE *state)
{
    return reinterpret_cast<Instance *>(reinterpret_cast<unsigned char *>(state) - offsetof(Instance, host.mState));
}

QOVA::MemPool *poolOf(Instance *instance)
{
    return instance->host.mGlobals->mMemPool;
}

QOVA_RESULT driverCount(QOVA_OUTPUT_STATE *, int *count)
{
    *count = 1;
    return QOVA_OK;
}

QOVA_RESULT driverName(QOVA_OUTPUT_STATE *, int, char *name, int length)
{
#if QOVA_FAULT == QOVA_FAULT_NAME_PAST_LENGTH
    if (length > 0)
        memcpy(name, kDriverName, sizeof(kDriverName));
#else
    if (length > 0)
        strncpy(name, kDriverName, static_cast<size_t>(length));
#endif
    return QOVA_OK;
}

QOVA_RESULT driverCaps(QOVA_OUTPUT_STATE *, int, unsigned int *caps)
{
    *caps = 0x4;
    return QOVA_OK;
}

#if QOVA_FAULT == QOVA_FAULT_THREAD
void *idle(void *)
{
    for (;;)
        pause();
    return nullptr;
}
#endif

QOVA_RESULT init(QOVA_OUTPUT_STATE *state, int, unsigned int, int *, int channels, QOVA_SOUND_FORMAT *,
                 int bufferLength, int numBuffers, void *)
{
    Instance *instance = instanceOf(state);
    instance->ring = nullptr;
    instance->ringBytes = 0;
    if (channels <= 0 || bufferLength <= 0 || numBuffers <= 0 ||
        static_cast<unsigned long long>(channels) * bufferLength * numBuffers * 4 > kMaxRingBytes)
        return QOVA_ERR_INVALID_ARG;
#if QOVA_FAULT == QOVA_FAULT_THREAD
    static bool started = false;
    if (!started)
    {
        started = true;
        pthread_t thread;
        if (pthread_create(&thread, nullptr, idle, nullptr) == 0)
            pthread_detach(thread);
    }
#endif
    const unsigned int bytes = static_cast<unsigned int>(channels * bufferLength * numBuffers * 4);
    instance->ring = static_cast<unsigned char *>(poolOf(instance)->calloc(static_cast<int>(bytes), __FILE__, __LINE__, 0));
    if (!instance->ring)
        return QOVA_ERR_RESOURCE;
    instance->ringBytes = bytes;
    return QOVA_OK;
}

QOVA_RESULT close(QOVA_OUTPUT_STATE *state)
{
    Instance *instance = instanceOf(state);
#if QOVA_FAULT != QOVA_FAULT_LEAKED_RING
    if (instance->ring)
        poolOf(instance)->free(instance->ring, __FILE__, __LINE__, 0);
#endif
    instance->ring = nullptr;
    instance->ringBytes = 0;
    return QOVA_OK;
}

// The engine clock: microseconds in 32 bits from the start of the first reading's
// second, at millisecond resolution.
unsigned int clockMilliseconds()
{
    static bool based = false;
    static long baseSecond = 0;
#if QOVA_FAULT == QOVA_FAULT_OTHER_CLOCK
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long seconds = now.tv_sec;
    const long micros = now.tv_nsec / 1000;
#else
    struct timeval now;
    gettimeofday(&now, nullptr);
    const long seconds = now.tv_sec;
    const long micros = now.tv_usec;
#endif
    if (!based)
    {
        based = true;
        baseSecond = seconds;
    }
    const unsigned int us = static_cast<unsigned int>(seconds - baseSecond) * 1000000u +
                            static_cast<unsigned int>(micros) / 1000u * 1000u;
    return us / 1000u;
}

QOVA_RESULT position(QOVA_OUTPUT_STATE *state, unsigned int *at)
{
    unsigned int rate;
    memcpy(&rate, static_cast<const unsigned char *>(state->mSystem) + QOVA_SYSTEM_OUTPUT_RATE_OFFSET, sizeof(rate));
    *at = clockMilliseconds() * rate / 1000u;
#if QOVA_FAULT == QOVA_FAULT_BACKWARDS
    static unsigned int readings = 0;
    static unsigned int last = 0;
    if (++readings % 5 == 0 && last > rate && *at > last)
        *at = last - 1;
    last = *at;
#elif QOVA_FAULT == QOVA_FAULT_HOST_PART
    state->mHostRest[8] = 0;
#endif
    return QOVA_OK;
}

#if QOVA_FAULT == QOVA_FAULT_CRASH_IN_LOCK
int *volatile gNowhere = nullptr;
#endif

QOVA_RESULT lock(QOVA_OUTPUT_STATE *state, unsigned int offset, unsigned int length, void **p1, void **p2,
                 unsigned int *l1, unsigned int *l2)
{
    Instance *instance = instanceOf(state);
    *p1 = *p2 = nullptr;
    *l1 = *l2 = 0;
    if (!instance->ring)
        return QOVA_OK;
#if QOVA_FAULT == QOVA_FAULT_CRASH_IN_LOCK
    if (offset >= instance->ringBytes)
        *gNowhere = 1;
#endif
    if (length > instance->ringBytes)
        length = instance->ringBytes;
    const unsigned int start = offset % instance->ringBytes;
    *p1 = instance->ring + start;
#if QOVA_FAULT == QOVA_FAULT_REGION_PAST_RING
    const bool split = false;
#else
    const bool split = length > instance->ringBytes - start;
#endif
    if (split)
    {
        *l1 = instance->ringBytes - start;
        *p2 = instance->ring;
        *l2 = length - *l1;
    }
    else
        *l1 = length;
    return QOVA_OK;
}

QOVA_OUTPUT_DESCRIPTION_EX gDescription;

} // namespace

extern "C" __attribute__((visibility("default"))) QOVA_OUTPUT_DESCRIPTION_EX *QOVAGetOutputDescriptionEx()
{
    gDescription.name = "Broken Test Output";
    gDescription.version = 0x00010000;
    gDescription.getNumDrivers = driverCount;
    gDescription.getDriverName = driverName;
    gDescription.getDriverCaps = driverCaps;
    gDescription.init = init;
    gDescription.close = close;
    gDescription.getPosition = position;
    gDescription.lock = lock;
    gDescription.outputType = 2;
    gDescription.instanceSize = sizeof(Instance);
    return &gDescription;
}
