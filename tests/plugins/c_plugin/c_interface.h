// The interface's records as a plug-in written in C lays them out, from the headers
// a host is given (qova.h, qova_output.h, qova_memory.h): the description record,
// the host's part of an instance, the globals record, the pool record and an
// allocation's header. C cannot read the C++ headers, so the layouts are written
// again here, by the order and types of their fields, and pinned to the 32-bit
// target's offsets.
#ifndef C_PLUGIN_INTERFACE_H
#define C_PLUGIN_INTERFACE_H

#include <pthread.h>
#include <stddef.h>

#include "qova_c.h" // the entry point's and QOVA_strncpy's declarations

// Result codes.
enum
{
    C_OK = 0,
    C_ERR_INVALID_ARG = 36,
    C_ERR_RESOURCE = 40
};

// Sample formats: 0 to 10.
enum
{
    C_FORMAT_COUNT = 11
};

// Where the output rate (32-bit, frames per second) lies in the host's system record.
enum
{
    C_SYSTEM_OUTPUT_RATE_OFFSET = 952
};

// The host's state record; its address is every callback's first argument.
struct OutputState
{
    unsigned int hostFields[3];
    const unsigned char *system; // the host's system record
    unsigned char hostRest[492];
};

struct HostPool;

// The globals record the host shares; only the pool is ours to use.
struct Globals
{
    void *hostReserved;
    struct HostPool *pool;
};

// The host's part of an instance: the plug-in's own fields follow it.
struct HostPart
{
    unsigned char hostReserved[24];
    struct Globals *globals;
    struct OutputState state;
};

// An allocation's header: in front of the caller's memory in heap and block mode.
struct BlockHeader
{
    int size;
    int numBlocks;  // 0 in heap mode
    int firstBlock; // never written in heap mode
    unsigned int reserved;
};

// The host's pool record, worked on in place.
struct HostPool
{
    unsigned char *bitmap; // one bit a block, 1 in use
    unsigned char *blockMemory;
    unsigned char external; // a C++ bool
    int sizeBytes;
    int numBlocks;
    int blocksUsed;
    int blocksUsedPeak;
    int bytesCurrent;
    int bytesPeak;
    int blockBytesPeak;
    int overheadAtPeak;
    int firstFree; // every block below it is in use
    unsigned int counterThread[32]; // 0: a free slot
    unsigned int *counter[32];
    unsigned char counterPaused[32];
    void *(*allocCallback)(unsigned int size, unsigned int flags); // null: block mode
    void *(*reallocCallback)(void *block, unsigned int size, unsigned int flags);
    void (*freeCallback)(void *block, unsigned int flags);
    pthread_mutex_t *crit; // the pool's recursive lock; null: the pool is not locked
    int blockSize;
};

typedef int (*GetNumDriversFn)(struct OutputState *state, int *count);
typedef int (*GetDriverNameFn)(struct OutputState *state, int index, char *name, int length);
typedef int (*GetDriverCapsFn)(struct OutputState *state, int index, unsigned int *caps);
typedef int (*InitFn)(struct OutputState *state, int index, unsigned int word, int *value, int channels,
                      int *format, int bufferLength, int numBuffers, void *extra);
typedef int (*CloseFn)(struct OutputState *state);
typedef int (*GetPositionFn)(struct OutputState *state, unsigned int *position);
typedef int (*LockFn)(struct OutputState *state, unsigned int offset, unsigned int length, void **ptr1,
                      void **ptr2, unsigned int *len1, unsigned int *len2);
typedef int (*UnusedFn)(struct OutputState *state);

// The description record (qova_c.h declares the type incomplete; here it is whole).
struct QOVA_OUTPUT_DESCRIPTION_EX
{
    const void *classIdentity;
    void *next;
    void *prev;
    void *payload;
    int tag;
    const char *name;
    unsigned int version;
    int modeFlag;
    GetNumDriversFn getNumDrivers;
    GetDriverNameFn getDriverName;
    GetDriverCapsFn getDriverCaps;
    InitFn init;
    CloseFn close;
    UnusedFn unused1;
    UnusedFn unused2;
    GetPositionFn getPosition;
    LockFn lock;
    UnusedFn unused3;
    int outputType;
    unsigned int instanceSize;
    unsigned int reserved[17];
};

#if defined(__i386__)
_Static_assert(sizeof(struct QOVA_OUTPUT_DESCRIPTION_EX) == 148, "the record is 148 bytes");
_Static_assert(offsetof(struct QOVA_OUTPUT_DESCRIPTION_EX, getNumDrivers) == 32, "layout");
_Static_assert(offsetof(struct QOVA_OUTPUT_DESCRIPTION_EX, outputType) == 72, "layout");
_Static_assert(sizeof(struct HostPart) == 536, "the host owns bytes 0-535");
_Static_assert(offsetof(struct HostPart, globals) == 24, "layout");
_Static_assert(offsetof(struct HostPart, state) == 28, "layout");
_Static_assert(offsetof(struct HostPart, state.system) == 40, "layout");
_Static_assert(sizeof(struct HostPool) == 356, "the pool record is 356 bytes");
_Static_assert(offsetof(struct HostPool, firstFree) == 44, "layout");
_Static_assert(offsetof(struct HostPool, counter) == 176, "layout");
_Static_assert(offsetof(struct HostPool, counterPaused) == 304, "layout");
_Static_assert(offsetof(struct HostPool, allocCallback) == 336, "layout");
_Static_assert(offsetof(struct HostPool, crit) == 348, "layout");
_Static_assert(offsetof(struct HostPool, blockSize) == 352, "layout");
#endif
_Static_assert(sizeof(struct BlockHeader) == 16, "a header is four 32-bit words");

#endif
