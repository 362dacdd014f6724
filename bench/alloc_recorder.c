/* The allocation recorder: an LD_PRELOAD library that takes over malloc, calloc,
 * realloc, free and the aligned allocations of a program, serves them from the system
 * heap (glibc's __libc_ entry points) and writes the sequence to a trace that the
 * replay benchmark reads (alloc_trace.h describes the format).
 *
 *   QOVA_TRACE_PREFIX=/tmp/run LD_PRELOAD=build/x86_64/bench/libqova_alloc_recorder.so prog
 *
 * writes /tmp/run.PID for every process of the run (a forked child starts a file of
 * its own and forgets its parent's objects). Without the variable nothing is written.
 *
 * Every call and its record are made under one lock, so the trace holds the calls in
 * the order the heap saw them, whichever thread made them; objects are named by slots
 * (reused once freed), not by address. A free or realloc of a pointer the recorder did
 * not hand out (one from before a fork, or from glibc's own internal calls) is
 * recorded as nothing and as a fresh allocation respectively; an address handed out
 * again while still known names the old object freed first. Aligned allocations are
 * recorded as plain ones of the same size. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

extern void *__libc_malloc(size_t size);
extern void *__libc_calloc(size_t count, size_t size);
extern void *__libc_realloc(void *ptr, size_t size);
extern void __libc_free(void *ptr);
extern void *__libc_memalign(size_t alignment, size_t size);

enum
{
    kMalloc = 0,
    kCalloc = 1,
    kRealloc = 2,
    kFree = 3,
    kNewThread = 4
};

static pthread_mutex_t sLock = PTHREAD_MUTEX_INITIALIZER;
static int sFile = -1; /* -1: not opened yet; -2: not recording */
static unsigned char sBuffer[1 << 20];
static size_t sFill;
static unsigned int sThreads;
static unsigned int sLastThread;
static __thread unsigned int tThread __attribute__((tls_model("initial-exec"))); /* 1 + index, 0: none yet */

/* Address -> slot, open addressing with linear probing in memory of its own (mmap), so
 * the recorder never calls the heap it records. */
struct Entry
{
    uintptr_t address; /* 0: empty */
    uint32_t slot;
};
static struct Entry *sTable;
static size_t sCapacity; /* a power of two */
static size_t sUsed;
static uint32_t *sFreeSlots; /* a stack of slots to reuse */
static size_t sFreeCount;
static size_t sFreeCapacity;
static uint32_t sNextSlot;

static void *mapBytes(size_t bytes)
{
    void *map = mmap(NULL, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        abort();
    return map;
}

static void flush(void)
{
    size_t done = 0;
    while (done < sFill)
    {
        const ssize_t n = write(sFile, sBuffer + done, sFill - done);
        if (n <= 0)
        {
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
        done += (size_t)n;
    }
    sFill = 0;
}

static void putByte(unsigned int byte)
{
    if (sFill == sizeof(sBuffer))
        flush();
    sBuffer[sFill++] = (unsigned char)byte;
}

static void putNumber(uint64_t value)
{
    while (value >= 0x80)
    {
        putByte((unsigned int)(value & 0x7f) | 0x80);
        value >>= 7;
    }
    putByte((unsigned int)value);
}

static void appendDecimal(char *text, size_t *length, unsigned long value)
{
    char digits[24];
    size_t n = 0;
    do
    {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value);
    while (n)
        text[(*length)++] = digits[--n];
}

/* True when this process records; opens its file on the first call. */
static int recording(void)
{
    if (sFile >= 0)
        return 1;
    if (sFile == -2)
        return 0;
    const char *prefix = getenv("QOVA_TRACE_PREFIX");
    char path[4096];
    size_t length = prefix ? strlen(prefix) : 0;
    if (!prefix || length + 24 > sizeof(path))
    {
        sFile = -2;
        return 0;
    }
    memcpy(path, prefix, length);
    path[length++] = '.';
    appendDecimal(path, &length, (unsigned long)getpid());
    path[length] = '\0';
    sFile = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (sFile < 0)
    {
        sFile = -2;
        return 0;
    }
    static const char magic[8] = {'Q', 'O', 'V', 'A', 'T', 'R', 'C', '1'};
    for (size_t i = 0; i < sizeof(magic); ++i)
        putByte((unsigned char)magic[i]);
    return 1;
}

static size_t hashOf(uintptr_t address)
{
    return (size_t)((address >> 4) * 0x9E3779B97F4A7C15ull) & (sCapacity - 1);
}

static void insertEntry(uintptr_t address, uint32_t slot)
{
    size_t at = hashOf(address);
    while (sTable[at].address)
        at = (at + 1) & (sCapacity - 1);
    sTable[at].address = address;
    sTable[at].slot = slot;
}

static void grow(void)
{
    struct Entry *old = sTable;
    const size_t oldCapacity = sCapacity;
    sCapacity = oldCapacity ? oldCapacity * 2 : 1 << 16;
    sTable = mapBytes(sCapacity * sizeof(struct Entry));
    for (size_t i = 0; i < oldCapacity; ++i)
        if (old[i].address)
            insertEntry(old[i].address, old[i].slot);
    if (old)
        munmap(old, oldCapacity * sizeof(struct Entry));
}

/* The slot of a known address, removed from the table; -1 when unknown. Removal
 * shifts the entries behind it back, so no probe chain is broken. */
static int64_t takeSlot(uintptr_t address)
{
    if (!sCapacity)
        return -1;
    size_t at = hashOf(address);
    while (sTable[at].address != address)
    {
        if (!sTable[at].address)
            return -1;
        at = (at + 1) & (sCapacity - 1);
    }
    const uint32_t slot = sTable[at].slot;
    size_t hole = at;
    for (size_t next = (hole + 1) & (sCapacity - 1); sTable[next].address; next = (next + 1) & (sCapacity - 1))
    {
        const size_t home = hashOf(sTable[next].address);
        /* The entry may move into the hole when its home is not between the hole and it. */
        if (((next - home) & (sCapacity - 1)) >= ((next - hole) & (sCapacity - 1)))
        {
            sTable[hole] = sTable[next];
            hole = next;
        }
    }
    sTable[hole].address = 0;
    --sUsed;
    return slot;
}

static void releaseSlot(uint32_t slot)
{
    if (sFreeCount == sFreeCapacity)
    {
        const size_t capacity = sFreeCapacity ? sFreeCapacity * 2 : 1 << 16;
        uint32_t *stack = mapBytes(capacity * sizeof(uint32_t));
        if (sFreeSlots)
        {
            memcpy(stack, sFreeSlots, sFreeCount * sizeof(uint32_t));
            munmap(sFreeSlots, sFreeCapacity * sizeof(uint32_t));
        }
        sFreeSlots = stack;
        sFreeCapacity = capacity;
    }
    sFreeSlots[sFreeCount++] = slot;
}

static void putEvent(unsigned int kind, uint32_t slot)
{
    if (!tThread)
        tThread = ++sThreads;
    if (tThread != sLastThread)
    {
        putByte(kNewThread);
        putNumber(tThread - 1);
        sLastThread = tThread;
    }
    putByte(kind);
    putNumber(slot);
}

static void recordFree(void *ptr)
{
    const int64_t slot = takeSlot((uintptr_t)ptr);
    if (slot < 0)
        return;
    putEvent(kFree, (uint32_t)slot);
    releaseSlot((uint32_t)slot);
}

static void recordNew(unsigned int kind, void *ptr, uint64_t size)
{
    recordFree(ptr); /* an address still known: that object is gone */
    if (2 * (sUsed + 1) > sCapacity)
        grow();
    const uint32_t slot = sFreeCount ? sFreeSlots[--sFreeCount] : sNextSlot++;
    insertEntry((uintptr_t)ptr, slot);
    ++sUsed;
    putEvent(kind, slot);
    putNumber(size);
}

static void recordResize(void *old, void *ptr, uint64_t size)
{
    const int64_t slot = takeSlot((uintptr_t)old);
    if (slot < 0)
    {
        recordNew(kMalloc, ptr, size);
        return;
    }
    recordFree(ptr);
    insertEntry((uintptr_t)ptr, (uint32_t)slot);
    ++sUsed;
    putEvent(kRealloc, (uint32_t)slot);
    putNumber(size);
}

void *malloc(size_t size)
{
    pthread_mutex_lock(&sLock);
    void *ptr = __libc_malloc(size);
    if (ptr && recording())
        recordNew(kMalloc, ptr, size);
    pthread_mutex_unlock(&sLock);
    return ptr;
}

void *calloc(size_t count, size_t size)
{
    pthread_mutex_lock(&sLock);
    void *ptr = __libc_calloc(count, size);
    if (ptr && recording())
        recordNew(kCalloc, ptr, (uint64_t)count * size);
    pthread_mutex_unlock(&sLock);
    return ptr;
}

void *realloc(void *old, size_t size)
{
    pthread_mutex_lock(&sLock);
    void *ptr = __libc_realloc(old, size);
    if (recording())
    {
        if (!old && ptr)
            recordNew(kMalloc, ptr, size);
        else if (old && size == 0 && !ptr) /* glibc frees on realloc(p, 0) */
            recordFree(old);
        else if (ptr)
            recordResize(old, ptr, size);
    }
    pthread_mutex_unlock(&sLock);
    return ptr;
}

void free(void *ptr)
{
    if (!ptr)
        return;
    pthread_mutex_lock(&sLock);
    if (recording())
        recordFree(ptr);
    __libc_free(ptr);
    pthread_mutex_unlock(&sLock);
}

static void *alignedAlloc(size_t alignment, size_t size)
{
    pthread_mutex_lock(&sLock);
    void *ptr = __libc_memalign(alignment, size);
    if (ptr && recording())
        recordNew(kMalloc, ptr, size);
    pthread_mutex_unlock(&sLock);
    return ptr;
}

void *memalign(size_t alignment, size_t size)
{
    return alignedAlloc(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size)
{
    return alignedAlloc(alignment, size);
}

int posix_memalign(void **out, size_t alignment, size_t size)
{
    if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void *ptr = alignedAlloc(alignment, size);
    if (!ptr)
        return ENOMEM;
    *out = ptr;
    return 0;
}

void *valloc(size_t size)
{
    return alignedAlloc((size_t)sysconf(_SC_PAGESIZE), size);
}

void *pvalloc(size_t size)
{
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    return alignedAlloc(page, (size + page - 1) / page * page);
}

static void beforeFork(void)
{
    pthread_mutex_lock(&sLock);
    if (sFile >= 0)
        flush();
}

static void afterForkParent(void)
{
    pthread_mutex_unlock(&sLock);
}

/* The child's objects so far are its parent's: it forgets them and writes a file of
 * its own from its next call on. */
static void afterForkChild(void)
{
    if (sFile >= 0)
        close(sFile);
    sFile = -1;
    sFill = 0;
    if (sTable)
        memset(sTable, 0, sCapacity * sizeof(struct Entry));
    sUsed = 0;
    sFreeCount = 0;
    sNextSlot = 0;
    sThreads = 0;
    sLastThread = 0;
    tThread = 0;
    pthread_mutex_unlock(&sLock);
}

__attribute__((constructor)) static void start(void)
{
    pthread_atfork(beforeFork, afterForkParent, afterForkChild);
}

/* Run after the program's own destructors, which may still free. */
__attribute__((destructor(101))) static void finish(void)
{
    pthread_mutex_lock(&sLock);
    if (sFile >= 0)
        flush();
    pthread_mutex_unlock(&sLock);
}
