// One host, built in every way a real engine host may be built: as C (C99, pedantic)
// or C++, position-independent or not, linked with the library or loading it with
// dlopen. tests/abi/CMakeLists.txt holds the table of kinds and the runs.
//
// Each host checks what it can see of the library's binary interface:
//   - every address it can name (the pool's default heap callbacks, the record's
//     seven callbacks, the entry points, the virtual tables, the record, gGlobal) is
//     one address: the host's own reference, the loader's answer by name, the value
//     the library stores (a constructed pool's callbacks, the record's slots);
//   - the record's 148 bytes at load, after the entry point and after the library's
//     destructors have run (read from an exit handler that runs after them);
//   - a short init, lock, getPosition and close on a heap-mode pool of its own, and
//     the pool's figures back to zero afterwards.
// Linked hosts take no arguments. Loading hosts take "now|lazy local|global", or
// "reload": load, check, unload, make sure it is gone, load again and check again.
//
// Exit status 0 only from the exit handler, once it has checked the record; a host
// whose checks fail, or whose exit handler never runs, ends with another status.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE // RTLD_DEFAULT, RTLD_NOLOAD, on_exit
#endif
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(HOST_LINKED) && defined(__cplusplus)
#include <new>

#include "qova_memory.h"
#include "qova_output.h"
#include "qova_output_nosound.h"
#else
#include "qova_c.h"
#endif

#if defined(HOST_LINKED) && !defined(__cplusplus)
// A C host names the library's C++ symbols by their mangled names.
void _ZN4QOVA20Memory_DefaultMallocEjj(void);
void _ZN4QOVA21Memory_DefaultReallocEPvjj(void);
void _ZN4QOVA18Memory_DefaultFreeEPvj(void);
void _ZN4QOVA13OutputNoSound21getNumDriversCallbackEP17QOVA_OUTPUT_STATEPi(void);
void _ZN4QOVA13OutputNoSound21getDriverNameCallbackEP17QOVA_OUTPUT_STATEiPci(void);
void _ZN4QOVA13OutputNoSound21getDriverCapsCallbackEP17QOVA_OUTPUT_STATEiPj(void);
void _ZN4QOVA13OutputNoSound12initCallbackEP17QOVA_OUTPUT_STATEijPiiP17QOVA_SOUND_FORMATiiPv(void);
void _ZN4QOVA13OutputNoSound13closeCallbackEP17QOVA_OUTPUT_STATE(void);
void _ZN4QOVA13OutputNoSound19getPositionCallbackEP17QOVA_OUTPUT_STATEPj(void);
void _ZN4QOVA13OutputNoSound12lockCallbackEP17QOVA_OUTPUT_STATEjjPPvS4_PjS5_(void);
void _ZN4QOVA7MemPoolC1Ev(void *pool);
void _ZN4QOVA7MemPool5closeEv(void *pool);
extern const void *_ZTVN4QOVA14LinkedListNodeE[];
extern const void *_ZTVN4QOVA26QOVA_OUTPUT_DESCRIPTION_EXE[];
extern unsigned char _ZN4QOVA13nosoundoutputE[];
extern void *gGlobal;
#endif

enum
{
    S_MALLOC,
    S_REALLOC,
    S_FREE,
    S_GET_NUM_DRIVERS, // the record's seven callbacks, in the record's order
    S_GET_DRIVER_NAME,
    S_GET_DRIVER_CAPS,
    S_INIT,
    S_CLOSE,
    S_GET_POSITION,
    S_LOCK,
    S_POOL_CONSTRUCT,
    S_POOL_CLOSE,
    S_NODE_TABLE, // virtual tables: the address an object's first word holds
    S_RECORD_TABLE,
    S_RECORD,
    S_GLOBAL,
    S_ENTRY,
    S_ALLOC_C,
    S_FREE_C,
    S_STRDUP,
    S_FIRST_PLAIN, // from here on plain names that are only compared
    S_COUNT = S_FIRST_PLAIN + 19 // the C-linkage interface is 23 names from S_ENTRY
};

static const char *const kNames[S_COUNT] = {
    "_ZN4QOVA20Memory_DefaultMallocEjj",
    "_ZN4QOVA21Memory_DefaultReallocEPvjj",
    "_ZN4QOVA18Memory_DefaultFreeEPvj",
    "_ZN4QOVA13OutputNoSound21getNumDriversCallbackEP17QOVA_OUTPUT_STATEPi",
    "_ZN4QOVA13OutputNoSound21getDriverNameCallbackEP17QOVA_OUTPUT_STATEiPci",
    "_ZN4QOVA13OutputNoSound21getDriverCapsCallbackEP17QOVA_OUTPUT_STATEiPj",
    "_ZN4QOVA13OutputNoSound12initCallbackEP17QOVA_OUTPUT_STATEijPiiP17QOVA_SOUND_FORMATiiPv",
    "_ZN4QOVA13OutputNoSound13closeCallbackEP17QOVA_OUTPUT_STATE",
    "_ZN4QOVA13OutputNoSound19getPositionCallbackEP17QOVA_OUTPUT_STATEPj",
    "_ZN4QOVA13OutputNoSound12lockCallbackEP17QOVA_OUTPUT_STATEjjPPvS4_PjS5_",
    "_ZN4QOVA7MemPoolC1Ev",
    "_ZN4QOVA7MemPool5closeEv",
    "_ZTVN4QOVA14LinkedListNodeE",
    "_ZTVN4QOVA26QOVA_OUTPUT_DESCRIPTION_EXE",
    "_ZN4QOVA13nosoundoutputE",
    "gGlobal",
    "QOVAGetOutputDescriptionEx",
    "QOVA_Memory_allocC",
    "QOVA_Memory_freeC",
    "QOVA_strdup",
    "QOVA_Memory_callocC",
    "QOVA_Memory_reallocC",
    "QOVA_strlen",
    "QOVA_strcpy",
    "QOVA_strncpy",
    "QOVA_strcat",
    "QOVA_strncat",
    "QOVA_tolower",
    "QOVA_strupr",
    "QOVA_strcmp",
    "QOVA_strncmp",
    "QOVA_stricmp",
    "QOVA_strnicmp",
    "QOVA_strchr",
    "QOVA_memcmp",
    "QOVA_strstr",
    "QOVA_memmove",
    "QOVA_eatwhite",
    "QOVA_atoi",
};

// Words of the 148-byte record, and of the pool and instance records, on the target.
enum
{
    RECORD_WORDS = 37,
    W_NAME = 5,
    W_VERSION = 6,
    W_MODE = 7,
    W_FIRST_CALLBACK = 8, // getNumDrivers, getDriverName, getDriverCaps, init, close
    W_GET_POSITION = 15,
    W_LOCK = 16,
    W_OUTPUT_TYPE = 18,
    W_INSTANCE_SIZE = 19,
    POOL_BYTES = 356,
    POOL_BYTES_CURRENT = 28,
    POOL_BYTES_PEAK = 32,
    POOL_ALLOC_CALLBACK = 336, // realloc and free follow
    POOL_CRIT = 348,
    INSTANCE_BYTES = 544,
    INSTANCE_GLOBALS = 24,
    INSTANCE_STATE = 28,
    INSTANCE_SYSTEM = 40,
    SYSTEM_RATE = 952
};

typedef int (*GetNumDriversFn)(void *state, int *count);
typedef int (*GetDriverNameFn)(void *state, int index, char *name, int length);
typedef int (*GetDriverCapsFn)(void *state, int index, unsigned int *caps);
typedef int (*InitFn)(void *state, int index, unsigned int word, int *value, int channels, int *format,
                      int bufferLength, int numBuffers, void *extra);
typedef int (*CloseFn)(void *state);
typedef int (*GetPositionFn)(void *state, unsigned int *position);
typedef int (*LockFn)(void *state, unsigned int offset, unsigned int length, void **ptr1, void **ptr2,
                      unsigned int *len1, unsigned int *len2);
typedef void (*PoolFn)(void *pool);
typedef void *(*EntryFn)(void);
typedef void *(*AllocCFn)(int size, const char *file, int line);
typedef void (*FreeCFn)(void *ptr, const char *file, int line);
typedef char *(*StrdupFn)(const char *str);

static int failures;
static uintptr_t seen[S_COUNT];               // the addresses this host works with
static uint32_t lastRecord[RECORD_WORDS];     // the record as the host last read it
static const unsigned char *recordAtExit;     // what the exit handler reads
static uintptr_t nodeTableAtExit;

#define CHECK(cond, ...)                                                                                 \
    do                                                                                                   \
    {                                                                                                    \
        if (!(cond))                                                                                     \
        {                                                                                                \
            ++failures;                                                                                  \
            printf("FAILED %s:%d: %s: ", __FILE__, __LINE__, #cond);                                     \
            printf(__VA_ARGS__);                                                                         \
            printf("\n");                                                                                \
        }                                                                                                \
    } while (0)

static uint32_t wordAt(const void *base, size_t offset)
{
    uint32_t w;
    memcpy(&w, (const unsigned char *)base + offset, sizeof w);
    return w;
}

static void putWord(void *base, size_t offset, uintptr_t value)
{
    uint32_t w = (uint32_t)value;
    memcpy((unsigned char *)base + offset, &w, sizeof w);
}

static void readRecord(const unsigned char *record, uint32_t *words)
{
    memcpy(words, record, RECORD_WORDS * sizeof(uint32_t));
}

// The address the loader gives for a name: a symbol's own, or for a virtual table
// the address point its objects hold (two words in: offset to top, type information).
static uintptr_t lookUp(void *scope, int index)
{
    void *found = dlsym(scope, kNames[index]);
    if (!found)
        return 0;
    if (index == S_NODE_TABLE || index == S_RECORD_TABLE)
        return (uintptr_t)found + 2 * sizeof(void *);
    return (uintptr_t)found;
}

#ifdef HOST_LINKED
// The host's own references, as its compiler and static linker made them.
static void takeOwnReferences(void)
{
#ifdef __cplusplus
    seen[S_MALLOC] = (uintptr_t)&QOVA::Memory_DefaultMalloc;
    seen[S_REALLOC] = (uintptr_t)&QOVA::Memory_DefaultRealloc;
    seen[S_FREE] = (uintptr_t)&QOVA::Memory_DefaultFree;
    seen[S_GET_NUM_DRIVERS] = (uintptr_t)&QOVA::OutputNoSound::getNumDriversCallback;
    seen[S_GET_DRIVER_NAME] = (uintptr_t)&QOVA::OutputNoSound::getDriverNameCallback;
    seen[S_GET_DRIVER_CAPS] = (uintptr_t)&QOVA::OutputNoSound::getDriverCapsCallback;
    seen[S_INIT] = (uintptr_t)&QOVA::OutputNoSound::initCallback;
    seen[S_CLOSE] = (uintptr_t)&QOVA::OutputNoSound::closeCallback;
    seen[S_GET_POSITION] = (uintptr_t)&QOVA::OutputNoSound::getPositionCallback;
    seen[S_LOCK] = (uintptr_t)&QOVA::OutputNoSound::lockCallback;
    // Constructors and members have no address in C++: the pool is built and closed
    // by the language itself. The tables are what the host's own objects hold.
    QOVA::LinkedListNode node;
    QOVA::QOVA_OUTPUT_DESCRIPTION_EX description;
    seen[S_NODE_TABLE] = wordAt(&node, 0);
    seen[S_RECORD_TABLE] = wordAt(&description, 0);
    seen[S_RECORD] = (uintptr_t)&QOVA::nosoundoutput;
    seen[S_GLOBAL] = (uintptr_t)&gGlobal;
#else
    seen[S_MALLOC] = (uintptr_t)&_ZN4QOVA20Memory_DefaultMallocEjj;
    seen[S_REALLOC] = (uintptr_t)&_ZN4QOVA21Memory_DefaultReallocEPvjj;
    seen[S_FREE] = (uintptr_t)&_ZN4QOVA18Memory_DefaultFreeEPvj;
    seen[S_GET_NUM_DRIVERS] = (uintptr_t)&_ZN4QOVA13OutputNoSound21getNumDriversCallbackEP17QOVA_OUTPUT_STATEPi;
    seen[S_GET_DRIVER_NAME] = (uintptr_t)&_ZN4QOVA13OutputNoSound21getDriverNameCallbackEP17QOVA_OUTPUT_STATEiPci;
    seen[S_GET_DRIVER_CAPS] = (uintptr_t)&_ZN4QOVA13OutputNoSound21getDriverCapsCallbackEP17QOVA_OUTPUT_STATEiPj;
    seen[S_INIT] =
        (uintptr_t)&_ZN4QOVA13OutputNoSound12initCallbackEP17QOVA_OUTPUT_STATEijPiiP17QOVA_SOUND_FORMATiiPv;
    seen[S_CLOSE] = (uintptr_t)&_ZN4QOVA13OutputNoSound13closeCallbackEP17QOVA_OUTPUT_STATE;
    seen[S_GET_POSITION] = (uintptr_t)&_ZN4QOVA13OutputNoSound19getPositionCallbackEP17QOVA_OUTPUT_STATEPj;
    seen[S_LOCK] = (uintptr_t)&_ZN4QOVA13OutputNoSound12lockCallbackEP17QOVA_OUTPUT_STATEjjPPvS4_PjS5_;
    seen[S_POOL_CONSTRUCT] = (uintptr_t)&_ZN4QOVA7MemPoolC1Ev;
    seen[S_POOL_CLOSE] = (uintptr_t)&_ZN4QOVA7MemPool5closeEv;
    seen[S_NODE_TABLE] = (uintptr_t)&_ZTVN4QOVA14LinkedListNodeE[2];
    seen[S_RECORD_TABLE] = (uintptr_t)&_ZTVN4QOVA26QOVA_OUTPUT_DESCRIPTION_EXE[2];
    seen[S_RECORD] = (uintptr_t)_ZN4QOVA13nosoundoutputE;
    seen[S_GLOBAL] = (uintptr_t)&gGlobal;
#endif
    {
        // The C-linkage interface, declared by qova_c.h in both languages.
        const uintptr_t plain[] = {
            (uintptr_t)&QOVAGetOutputDescriptionEx,
            (uintptr_t)&QOVA_Memory_allocC,
            (uintptr_t)&QOVA_Memory_freeC,
            (uintptr_t)&QOVA_strdup,
            (uintptr_t)&QOVA_Memory_callocC,
            (uintptr_t)&QOVA_Memory_reallocC,
            (uintptr_t)&QOVA_strlen,
            (uintptr_t)&QOVA_strcpy,
            (uintptr_t)&QOVA_strncpy,
            (uintptr_t)&QOVA_strcat,
            (uintptr_t)&QOVA_strncat,
            (uintptr_t)&QOVA_tolower,
            (uintptr_t)&QOVA_strupr,
            (uintptr_t)&QOVA_strcmp,
            (uintptr_t)&QOVA_strncmp,
            (uintptr_t)&QOVA_stricmp,
            (uintptr_t)&QOVA_strnicmp,
            (uintptr_t)&QOVA_strchr,
            (uintptr_t)&QOVA_memcmp,
            (uintptr_t)&QOVA_strstr,
            (uintptr_t)&QOVA_memmove,
            (uintptr_t)&QOVA_eatwhite,
            (uintptr_t)&QOVA_atoi,
        };
        memcpy(&seen[S_ENTRY], plain, sizeof plain);
    }
}
#endif

// Every name this host sees: each the loader's answer for it, the same in every scope
// that has the library, and none missing.
static void resolveAll(void *library, int global)
{
    int i;
    for (i = 0; i < S_COUNT; ++i)
    {
        const uintptr_t own = lookUp(library, i);
        CHECK(own != 0, "%s not found: %s", kNames[i], dlerror());
#ifdef HOST_LINKED
        if (seen[i] != 0)
            CHECK(seen[i] == own, "%s: the host's reference %#lx, the loader's %#lx", kNames[i],
                  (unsigned long)seen[i], (unsigned long)own);
        else
            seen[i] = own;
#else
        seen[i] = own;
        // A library loaded global answers for the whole process; a local one does not.
        if (global)
            CHECK(lookUp(RTLD_DEFAULT, i) == own, "%s in the global scope", kNames[i]);
        else
            CHECK(dlsym(RTLD_DEFAULT, kNames[i]) == NULL, "%s in the global scope of a local load", kNames[i]);
#endif
    }
    (void)global;
}

static void checkRecordAtLoad(const unsigned char *record)
{
    uint32_t w[RECORD_WORDS];
    int i;
    readRecord(record, w);
    CHECK(w[0] == (uint32_t)seen[S_RECORD_TABLE], "class identity %#x", (unsigned)w[0]);
    CHECK(w[1] == (uint32_t)(uintptr_t)record && w[2] == (uint32_t)(uintptr_t)record, "an empty circular list");
    CHECK(w[3] == 0 && w[4] == 0xFFFFFFFFu, "payload %#x, tag %#x", (unsigned)w[3], (unsigned)w[4]);
    for (i = 5; i < RECORD_WORDS; ++i)
        CHECK(w[i] == 0, "word %d at load is %#x", i, (unsigned)w[i]);
}

static void checkRecordFilled(const unsigned char *record)
{
    static const int kCallbackWords[7] = {W_FIRST_CALLBACK,     W_FIRST_CALLBACK + 1, W_FIRST_CALLBACK + 2,
                                          W_FIRST_CALLBACK + 3, W_FIRST_CALLBACK + 4, W_GET_POSITION,
                                          W_LOCK};
    uint32_t w[RECORD_WORDS];
    int i, k;
    readRecord(record, w);
    for (i = 0; i < RECORD_WORDS; ++i)
    {
        int named = i == W_NAME || i == W_VERSION || i == W_MODE || i == W_OUTPUT_TYPE || i == W_INSTANCE_SIZE;
        for (k = 0; k < 7; ++k)
            named |= i == kCallbackWords[k];
        if (!named)
            CHECK(w[i] == 0, "word %d is %#x", i, (unsigned)w[i]);
    }
    CHECK(strcmp((const char *)(uintptr_t)w[W_NAME], "QOVA NoSound Output") == 0, "name");
    CHECK(w[W_VERSION] == 0x00010100u && w[W_MODE] == 1, "version %#x, mode %u", (unsigned)w[W_VERSION],
          (unsigned)w[W_MODE]);
    CHECK(w[W_OUTPUT_TYPE] == 2 && w[W_INSTANCE_SIZE] == INSTANCE_BYTES, "type %u, size %u",
          (unsigned)w[W_OUTPUT_TYPE], (unsigned)w[W_INSTANCE_SIZE]);
    for (k = 0; k < 7; ++k)
        CHECK(w[kCallbackWords[k]] == (uint32_t)seen[S_GET_NUM_DRIVERS + k], "%s: the record holds %#x",
              kNames[S_GET_NUM_DRIVERS + k], (unsigned)w[kCallbackWords[k]]);
}

// A function's address as the host saw it, in the type to call it by. An integer
// stands between the two pointer kinds, which ISO C keeps apart.
#define CALLABLE(type, index) ((type)seen[index])

static unsigned char *constructPool(void *storage)
{
#if defined(HOST_LINKED) && defined(__cplusplus)
    return (unsigned char *)new (storage) QOVA::MemPool();
#else
    CALLABLE(PoolFn, S_POOL_CONSTRUCT)(storage);
    return (unsigned char *)storage;
#endif
}

#if defined(HOST_LINKED) && defined(__cplusplus)
// An engine's own global allocation operators: the record classes' deleting
// destructors, which the library defines, must give an object back through them.
static void *lastHostDelete;
static int hostDeletes;

void *operator new(size_t size)
{
    void *p = malloc(size ? size : 1);
    if (!p)
        abort(); // the host is built without exceptions
    return p;
}

void operator delete(void *p) noexcept
{
    lastHostDelete = p;
    ++hostDeletes;
    free(p);
}

void operator delete(void *p, size_t) noexcept
{
    operator delete(p);
}

static void checkOwnRecordObject(void)
{
    QOVA::LinkedListNode *node = new QOVA::QOVA_OUTPUT_DESCRIPTION_EX();
    CHECK(node->mNext == node && node->mTag == -1, "a host's own record object is constructed");
    delete node;
    CHECK(hostDeletes == 1 && lastHostDelete == node, "deleting a record object reached the host's operator delete %d times",
          hostDeletes);
}
#endif

static void closePool(unsigned char *pool)
{
#if defined(HOST_LINKED) && defined(__cplusplus)
    reinterpret_cast<QOVA::MemPool *>(pool)->close();
#else
    CALLABLE(PoolFn, S_POOL_CLOSE)(pool);
#endif
}

static void checkFigures(const unsigned char *pool, uint32_t current, const char *when)
{
    CHECK(wordAt(pool, POOL_BYTES_CURRENT) == current, "%s: %u bytes current", when,
          (unsigned)wordAt(pool, POOL_BYTES_CURRENT));
}

// What a host does with the plug-in, checked step by step.
static void session(void)
{
    static uint32_t poolStorage[POOL_BYTES / 4];
    static uint32_t instance[INSTANCE_BYTES / 4];
    static uint32_t systemRecord[1024 / 4];
    void *globals[2];
    unsigned char *pool, *state, *record;
    int i, count = 0, value = 77, format = 2; // bits16
    unsigned int caps = 0x101, position = 0xFFFFFFFFu, len1 = 1, len2 = 1;
    char name[64];
    void *ptr1 = NULL, *ptr2 = NULL, *block;
    char *copy;

    memset(poolStorage, 0xEE, sizeof poolStorage);
    pool = constructPool(poolStorage);
    for (i = 0; i < 3; ++i)
        CHECK(wordAt(pool, POOL_ALLOC_CALLBACK + 4 * i) == (uint32_t)seen[S_MALLOC + i],
              "the pool's default %s is %#x", kNames[S_MALLOC + i], (unsigned)wordAt(pool, POOL_ALLOC_CALLBACK + 4 * i));
    CHECK(wordAt(pool, POOL_CRIT) == 0, "a constructed pool has no lock");
    checkFigures(pool, 0, "constructed");

    record = (unsigned char *)CALLABLE(EntryFn, S_ENTRY)();
    CHECK((uintptr_t)record == seen[S_RECORD], "the entry point returns %p", (void *)record);
    CHECK((uintptr_t)CALLABLE(EntryFn, S_ENTRY)() == seen[S_RECORD], "a second call, the same record");
    checkRecordFilled(record);

    memset(instance, 0, sizeof instance);
    memset(systemRecord, 0, sizeof systemRecord);
    putWord(systemRecord, SYSTEM_RATE, 48000);
    globals[0] = NULL;
    globals[1] = pool;
    putWord(instance, INSTANCE_GLOBALS, (uintptr_t)globals);
    putWord(instance, INSTANCE_SYSTEM, (uintptr_t)systemRecord);
    state = (unsigned char *)instance + INSTANCE_STATE;

    CHECK(CALLABLE(GetNumDriversFn, S_GET_NUM_DRIVERS)(state, &count) == 0 && count == 1, "drivers %d", count);
    CHECK(CALLABLE(GetDriverNameFn, S_GET_DRIVER_NAME)(state, 0, name, sizeof name) == 0 &&
              strcmp(name, "NoSound Driver") == 0,
          "driver name");
    CHECK(CALLABLE(GetDriverCapsFn, S_GET_DRIVER_CAPS)(state, 0, &caps) == 0 && caps == 0x1FD, "caps %#x", caps);

    CHECK(CALLABLE(InitFn, S_INIT)(state, 0, 0, &value, 2, &format, 1024, 4, NULL) == 0, "init");
    CHECK(*(void **)seen[S_GLOBAL] == (void *)globals, "init stores the host's globals");
    checkFigures(pool, 16384, "after init");
    CHECK(CALLABLE(LockFn, S_LOCK)(state, 16300, 200, &ptr1, &ptr2, &len1, &len2) == 0, "lock");
    CHECK(ptr2 != NULL && (unsigned char *)ptr1 == (unsigned char *)ptr2 + 16300 && len1 == 84 && len2 == 116,
          "lock regions %u and %u", len1, len2);
    CHECK(CALLABLE(GetPositionFn, S_GET_POSITION)(state, &position) == 0 && position <= 4294967u, "position %u",
          position);
    CHECK(CALLABLE(CloseFn, S_CLOSE)(state) == 0, "close");
    checkFigures(pool, 0, "after close");

    block = CALLABLE(AllocCFn, S_ALLOC_C)(100, "host", 1);
    CHECK(block != NULL, "QOVA_Memory_allocC");
    checkFigures(pool, 100, "after QOVA_Memory_allocC");
    CALLABLE(FreeCFn, S_FREE_C)(block, "host", 2);
    copy = CALLABLE(StrdupFn, S_STRDUP)("abc");
    CHECK(copy != NULL && strcmp(copy, "abc") == 0, "QOVA_strdup");
    CALLABLE(FreeCFn, S_FREE_C)(copy, "host", 3);
    checkFigures(pool, 0, "after the plain entry points");
    CHECK(wordAt(pool, POOL_BYTES_PEAK) == 16384, "peak %u", (unsigned)wordAt(pool, POOL_BYTES_PEAK));

    closePool(pool);
    checkFigures(pool, 0, "closed");
#if defined(HOST_LINKED) && defined(__cplusplus)
    checkOwnRecordObject();
#endif
    CHECK(wordAt(pool, POOL_BYTES_PEAK) == 0, "a closed pool's peak");
    readRecord(record, lastRecord);
    recordAtExit = record;
    nodeTableAtExit = seen[S_NODE_TABLE];
}

// Runs after the library's destructors: registered before the library is loaded
// (see main), and exit handlers run in the reverse order of registration. It is an
// on_exit handler: one from atexit belongs to the executable's own unload in a
// position-independent host and runs when the executable's destructors do, which is
// before the libraries'. The record is as the host left it, except that its class
// identity is now LinkedListNode's.
static void checkRecordAtExit(int status, void *unused)
{
    uint32_t w[RECORD_WORDS];
    int i;
    (void)status;
    (void)unused;
    if (!recordAtExit)
    {
        printf("FAILED: the host ended before its checks\n");
        fflush(stdout);
        _Exit(1);
    }
    readRecord(recordAtExit, w);
    CHECK(w[0] == (uint32_t)nodeTableAtExit, "class identity after the destructors %#x, LinkedListNode's %#x",
          (unsigned)w[0], (unsigned)nodeTableAtExit);
    for (i = 1; i < RECORD_WORDS; ++i)
        CHECK(w[i] == lastRecord[i], "word %d changed at unload", i);
    printf("%s\n", failures ? "FAILED" : "passed");
    fflush(stdout);
    _Exit(failures ? 1 : 0);
}

#ifdef HOST_LINKED
// A linked library is initialised before the host's own constructors, and its
// destructors registered then; an entry of the host's pre-initialisation array runs
// before any of that.
static void registerExitCheck(void)
{
    on_exit(checkRecordAtExit, NULL);
}
static void (*const kRegisterExitCheck)(void) __attribute__((section(".preinit_array"), used)) =
    registerExitCheck;

int main(void)
{
    const unsigned char *record;
    takeOwnReferences();
    resolveAll(RTLD_DEFAULT, 1);
    record = (const unsigned char *)seen[S_RECORD];
    checkRecordAtLoad(record);
    session();
    return failures ? 1 : 3; // 3: the exit handler did not run
}
#else
static void *load(int flags)
{
    void *library = dlopen(QOVA_PLUGIN_PATH, flags);
    CHECK(library != NULL, "dlopen: %s", dlerror());
    if (!library)
        exit(1);
    return library;
}

int main(int argc, char **argv)
{
    int flags, global;
    void *library;
    on_exit(checkRecordAtExit, NULL);
    if (argc == 2 && strcmp(argv[1], "reload") == 0)
    {
        library = load(RTLD_NOW | RTLD_LOCAL);
        resolveAll(library, 0);
        checkRecordAtLoad((const unsigned char *)seen[S_RECORD]);
        session();
        CHECK(dlclose(library) == 0, "dlclose: %s", dlerror());
        CHECK(dlopen(QOVA_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD) == NULL, "the library stays loaded after dlclose");
        recordAtExit = NULL;

        // Loaded again: a new record built by the constructors again, gGlobal null.
        library = load(RTLD_NOW | RTLD_LOCAL);
        resolveAll(library, 0);
        CHECK(*(void **)seen[S_GLOBAL] == NULL, "gGlobal kept across the reload");
        checkRecordAtLoad((const unsigned char *)seen[S_RECORD]);
        session();
        return failures ? 1 : 3;
    }
    if (argc != 3 || (strcmp(argv[1], "now") != 0 && strcmp(argv[1], "lazy") != 0) ||
        (strcmp(argv[2], "local") != 0 && strcmp(argv[2], "global") != 0))
    {
        printf("usage: %s now|lazy local|global, or %s reload\n", argv[0], argv[0]);
        return 2;
    }
    global = strcmp(argv[2], "global") == 0;
    flags = (strcmp(argv[1], "now") == 0 ? RTLD_NOW : RTLD_LAZY) | (global ? RTLD_GLOBAL : RTLD_LOCAL);
    library = load(flags);
    resolveAll(library, global);
    checkRecordAtLoad((const unsigned char *)seen[S_RECORD]);
    session();
    return failures ? 1 : 3;
}
#endif
