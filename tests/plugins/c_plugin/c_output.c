// A second output plug-in of the interface, written in C from the interface alone
// (c_interface.h), as the proof that qova-host --check passes what is right and not
// only what is ours. Its ring comes from the host's pool through its own pool code
// (c_pool.h); its position is the engine clock at the output rate (c_clock.h). Like
// every plug-in it defines names the support layer also exports (gGlobal,
// QOVA_strncpy), which must bind to its own.
//
// Builds with one macro each plant one fault for the table test: RING_NOT_ZERO_FILLED,
// POOL_LOCK_NOT_TAKEN and COUNTER_NOT_UPDATED (c_pool.c), BLOCK_RING_FROM_LIBC (the
// ring from the C library when the pool is in block mode) and FRAMES_ROUNDED_DOWN
// (a framed format's partial last frame left out). STATE_BLOCK is a legitimate
// design, not a fault: the ring's state in a 16-byte block of the pool beside the
// ring, taken after it.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "c_clock.h"
#include "c_interface.h"
#include "c_pool.h"

#define EXPORTED __attribute__((visibility("default")))

// The globals of the latest init, as the interface has every plug-in keep them.
EXPORTED struct Globals *gGlobal = NULL;

// What the plug-in knows of its ring.
struct RingState
{
    unsigned char *ring;
    unsigned int bytes;
    int fromLibc; // BLOCK_RING_FROM_LIBC: the ring came from calloc
};

// STATE_BLOCK takes the state from the pool in a block of this size.
enum
{
    STATE_BLOCK_BYTES = 16
};
_Static_assert(sizeof(struct RingState) <= STATE_BLOCK_BYTES, "the state fits its block");

struct Instance
{
    struct HostPart host;
    struct RingState *state;   // null: no ring
    struct RingState ownState; // the state, unless STATE_BLOCK takes it from the pool
};

// Each format's unit: sample frames in it, its bytes, and whether the bytes are per
// channel; 0 bytes for the empty format.
static const struct
{
    unsigned int frames;
    unsigned int bytes;
    int perChannel;
} kUnits[C_FORMAT_COUNT] = {
    {1, 0, 0}, {1, 1, 1}, {1, 2, 1}, {1, 3, 1}, {1, 4, 1}, {1, 4, 1},
    {14, 8, 1}, {64, 36, 1}, {28, 16, 1}, {1, 1, 0}, {1, 1, 0},
};

static const char kDriverName[] = "C Reference Driver";
static const unsigned int kDriverCapsBits = 0x30;

static struct QOVA_OUTPUT_DESCRIPTION_EX gRecord;

static struct Instance *instanceOf(struct OutputState *state)
{
    return (struct Instance *)((unsigned char *)state - offsetof(struct Instance, host.state));
}

static struct HostPool *globalPool(void)
{
    return __atomic_load_n(&gGlobal, __ATOMIC_RELAXED)->pool;
}

// The bounded copy every plug-in carries: stops after `count` bytes or after the
// terminator, whichever comes first.
EXPORTED char *QOVA_strncpy(char *dest, const char *src, int count)
{
    for (int i = 0; i < count; ++i)
        if ((dest[i] = src[i]) == '\0')
            break;
    return dest;
}

static int driverCount(struct OutputState *state, int *count)
{
    (void)state;
    *count = 1;
    return C_OK;
}

static int driverName(struct OutputState *state, int index, char *name, int length)
{
    (void)state;
    (void)index;
    QOVA_strncpy(name, kDriverName, length);
    return C_OK;
}

static int driverCaps(struct OutputState *state, int index, unsigned int *caps)
{
    (void)state;
    (void)index;
    *caps |= kDriverCapsBits;
    return C_OK;
}

// The ring's bytes for n = bufferLength * numBuffers sample frames; -1 for a format
// outside the table or a negative count that enters the length. A length past what a
// pool's signed 32-bit sizes can give is left for the pool to refuse.
static long long ringBytes(int format, int channels, int bufferLength, int numBuffers)
{
    if (format < 0 || format >= C_FORMAT_COUNT)
        return -1;
    if (kUnits[format].bytes == 0)
        return 0;
    if (bufferLength < 0 || numBuffers < 0 || (kUnits[format].perChannel && channels < 0))
        return -1;
    const unsigned long long frames = (unsigned long long)bufferLength * (unsigned long long)numBuffers;
#ifdef FRAMES_ROUNDED_DOWN
    const unsigned long long units = frames / kUnits[format].frames;
#else
    const unsigned long long units = (frames + kUnits[format].frames - 1) / kUnits[format].frames;
#endif
    const unsigned long long unitBytes =
        (unsigned long long)kUnits[format].bytes * (kUnits[format].perChannel ? (unsigned long long)channels : 1);
    unsigned long long bytes;
    if (__builtin_mul_overflow(units, unitBytes, &bytes) || bytes > LLONG_MAX)
        return LLONG_MAX;
    return (long long)bytes;
}

// The ring from the pool into `ring`; false when the pool has none.
static int takeRing(struct RingState *ring, struct HostPool *pool, long long bytes)
{
    ring->ring = NULL;
    ring->bytes = 0;
    ring->fromLibc = 0;
    if (bytes > INT_MAX)
        return 0; // past every pool's sizes: the pool's refusal, as a pool would make it
#ifdef BLOCK_RING_FROM_LIBC
    ring->fromLibc = cpool_block_mode(pool);
    if (ring->fromLibc)
        ring->ring = calloc(1, bytes ? (size_t)bytes : 1);
    else
#endif
        ring->ring = cpool_calloc(pool, (int)bytes);
    ring->bytes = (unsigned int)bytes;
    return ring->ring != NULL;
}

static void giveRingBack(const struct RingState *ring, struct HostPool *pool)
{
    if (ring->fromLibc)
        free(ring->ring);
    else
        cpool_free(pool, ring->ring);
}

static struct RingState *takeState(struct Instance *self, struct HostPool *pool)
{
#ifdef STATE_BLOCK
    (void)self;
    return cpool_calloc(pool, STATE_BLOCK_BYTES);
#else
    (void)pool;
    return &self->ownState;
#endif
}

static void giveStateBack(struct RingState *state, struct HostPool *pool)
{
#ifdef STATE_BLOCK
    cpool_free(pool, state);
#else
    (void)state;
    (void)pool;
#endif
}

static int initOutput(struct OutputState *state, int index, unsigned int word, int *value, int channels,
                      int *format, int bufferLength, int numBuffers, void *extra)
{
    (void)index;
    (void)word;
    (void)value;
    (void)extra;
    struct Instance *self = instanceOf(state);
    __atomic_store_n(&gGlobal, self->host.globals, __ATOMIC_RELAXED);
    self->state = NULL;
    const long long bytes = ringBytes(*format, channels, bufferLength, numBuffers);
    if (bytes < 0)
        return C_ERR_INVALID_ARG;
    struct HostPool *pool = self->host.globals->pool;
    struct RingState ring;
    if (!takeRing(&ring, pool, bytes))
        return C_ERR_RESOURCE;
    self->state = takeState(self, pool); // after the ring: the pool's newest block is the state's
    if (!self->state)
    {
        giveRingBack(&ring, pool);
        return C_ERR_RESOURCE;
    }
    *self->state = ring;
    return C_OK;
}

static int closeOutput(struct OutputState *state)
{
    struct Instance *self = instanceOf(state);
    if (!self->state)
        return C_OK;
    struct HostPool *pool = globalPool();
    giveRingBack(self->state, pool);
    giveStateBack(self->state, pool);
    self->state = NULL;
    return C_OK;
}

static int position(struct OutputState *state, unsigned int *frames)
{
    unsigned int rate;
    memcpy(&rate, state->system + C_SYSTEM_OUTPUT_RATE_OFFSET, sizeof(rate));
    *frames = engineMilliseconds() * rate / 1000u;
    return C_OK;
}

static int lockRing(struct OutputState *state, unsigned int offset, unsigned int length, void **ptr1, void **ptr2,
                    unsigned int *len1, unsigned int *len2)
{
    const struct RingState *ring = instanceOf(state)->state;
    const unsigned int bytes = ring ? ring->bytes : 0;
    if (bytes == 0)
    {
        *ptr1 = *ptr2 = NULL;
        *len1 = *len2 = 0;
        return C_OK;
    }
    const unsigned int start = offset % bytes;
    const unsigned int wanted = length < bytes ? length : bytes;
    const unsigned int toEnd = bytes - start;
    *ptr1 = ring->ring + start;
    *len1 = wanted < toEnd ? wanted : toEnd;
    *len2 = wanted - *len1;
    *ptr2 = *len2 ? ring->ring : NULL;
    return C_OK;
}

EXPORTED QOVA_OUTPUT_DESCRIPTION_RECORD *QOVAGetOutputDescriptionEx(void)
{
    memset(&gRecord, 0, sizeof(gRecord));
    gRecord.name = "QOVA C Reference Output";
    gRecord.version = 0x00000100;
    gRecord.modeFlag = 1;
    gRecord.getNumDrivers = driverCount;
    gRecord.getDriverName = driverName;
    gRecord.getDriverCaps = driverCaps;
    gRecord.init = initOutput;
    gRecord.close = closeOutput;
    gRecord.getPosition = position;
    gRecord.lock = lockRing;
    gRecord.outputType = 3;
    gRecord.instanceSize = sizeof(struct Instance);
    return &gRecord;
}
