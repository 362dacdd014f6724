// A small output plug-in of this interface for the conformance checks' own tests:
// built once whole (FAULT_NONE, also reading the time of day in the other ways a
// plug-in may) and once for each fault below, each build broken in exactly one way,
// so that a table test can show that qova-host --check fails each build in exactly
// the check meant for its fault. The ring is the format's bytes for the frames and
// channels asked for, from the host's pool; the position is the engine clock's
// milliseconds at the output rate in 32-bit arithmetic, read from the time of day as
// the interface requires.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "qova_memory.h"
#include "qova_output.h"
#include "qova_output_nosound.h"

// The faults, by the number the build is given in QOVA_FAULT.
enum Fault
{
    FAULT_NONE,
    FAULT_REGION_PAST_RING,   // lock does not split a request that wraps
    FAULT_LEAKED_RING,        // close keeps the ring
    FAULT_BACKWARDS,          // every fifth reading is a frame behind the one before
    FAULT_THREAD,             // the first init starts a thread
    FAULT_HOST_PART,          // getPosition writes a byte of the host's part
    FAULT_NAME_PAST_LENGTH,   // the driver name is copied whole, whatever the length
    FAULT_CRASH_IN_LOCK,      // lock dereferences null for an offset past the ring
    FAULT_OTHER_CLOCK,        // the position follows the monotonic clock
    FAULT_FAST_CLOCK,         // the position runs 1 % fast
    FAULT_UNRESOLVED_SYMBOL,  // a function no library defines is called, late
    FAULT_NEW_RECORD,         // each call of the entry point gives another record
    FAULT_UNNAMED,            // the record has no name
    FAULT_SMALL_INSTANCE,     // the instance is smaller than the host's part
    FAULT_MISSING_CALLBACK,   // getDriverCaps is not in the record
    FAULT_NO_DRIVERS,         // the driver count is 0
    FAULT_CAPS_ERROR,         // getDriverCaps returns an error
    FAULT_CAPS_AS_64_BITS,    // getDriverCaps stores 8 bytes into its 4-byte caps
    FAULT_SECOND_CLOSE_FAILS, // a close after a close returns an error
    FAULT_MALLOC_FALLBACK,    // a ring the pool refuses comes from the heap instead
    FAULT_DESCRIPTOR_PER_INIT, // every init opens a file it never closes
    FAULT_MAPPING_PER_LOAD,   // every load maps a page of the library that no unload unmaps
    FAULT_NO_POSITION_BEFORE_INIT, // getPosition refuses an instance without a ring
    FAULT_HANG_IN_LOCK,           // lock never returns for an offset past the ring
    FAULT_NULL_RECORD,            // the entry point returns null
    FAULT_THREAD_AT_LOAD,         // loading starts a thread, which unloading ends
    FAULT_WIDE_POSITION,          // the position's product is taken in 64 bits: it runs past 4,294,967
    FAULT_LOCK_IGNORES_OFFSET,    // lock's first region starts at the ring's start, whatever the offset
    // Not a fault of the interface, which every check must pass: a record name with a
    // byte that is not UTF-8, and text written to standard output by the first init.
    FAULT_ODD_OUTPUT,
    FAULT_FOREIGN_CALLBACK, // getNumDrivers is a function of the library it links, not its own
    FAULT_UNLINKED,         // the ring comes through gGlobal and QOVA_Memory_callocC, and nothing is linked
    FAULT_DESCRIPTOR_PER_REFUSED_INIT, // every init that refuses its settings opens a file it never closes
    FAULT_PINNED_AT_LOAD,              // loading takes a reference to its own file that no unload gives back
    FAULT_CHDIR_IN_INIT,               // init changes the working directory
    FAULT_UMASK_IN_INIT,               // init changes the umask
    FAULT_SETENV_IN_INIT,              // init sets an environment variable
    FAULT_SIGNAL_AT_LOAD,              // loading ignores SIGCHLD: the engine's children are reaped behind its back
    FAULT_FLUSH_TO_ZERO_IN_INIT,       // init turns on flush-to-zero and denormals-are-zero
    FAULT_GIB_PER_INIT,                // init maps 1 GiB outside the pool (close unmaps it)
};

#ifndef QOVA_FAULT
#error "QOVA_FAULT names the fault of this build"
#endif
constexpr Fault kFault = static_cast<Fault>(QOVA_FAULT);

// How a correct build reads the time of day: gettimeofday, or (QOVA_CLOCK_GETTIME)
// clock_gettime of CLOCK_REALTIME. Either may be built with 64-bit time on the 32-bit
// target (_TIME_BITS=64), which calls the C library's 64-bit-time entries instead.
#ifdef QOVA_CLOCK_GETTIME
constexpr bool kReadsClockGetTime = true;
#else
constexpr bool kReadsClockGetTime = false;
#endif

using QOVA::QOVA_OUTPUT_DESCRIPTION_EX;

#ifdef QOVA_UNIQUE_SYMBOL
// A correct build that the loader keeps loaded at unload: the static variable of an
// inline function, which the compiler makes a unique symbol (STB_GNU_UNIQUE).
inline unsigned int &initCount()
{
    static unsigned int count = 0;
    return count;
}
#endif

#if QOVA_FAULT == 10 // FAULT_UNRESOLVED_SYMBOL: only its build names the function
extern "C" void qova_test_function_nobody_defines();
#endif

namespace
{

const char kDriverName[] = "Broken Test Driver";
const unsigned int kMaxRingBytes = 16u << 20;

struct Instance
{
    QOVA_OUTPUT_HOST_PART host;
    unsigned char *ring;
    unsigned int ringBytes;
    bool fromHeap; // FAULT_MALLOC_FALLBACK
    bool open;     // FAULT_SECOND_CLOSE_FAILS: a ring taken and not yet closed
    bool closed;   // FAULT_SECOND_CLOSE_FAILS: closed since
    void *outside; // FAULT_GIB_PER_INIT: the mapping init made
};

const size_t kGiB = 1u << 30;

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
    *count = kFault == FAULT_NO_DRIVERS ? 0 : 1;
    return QOVA_OK;
}

QOVA_RESULT driverName(QOVA_OUTPUT_STATE *, int, char *name, int length)
{
    if (length <= 0)
        return QOVA_OK;
    if (kFault == FAULT_NAME_PAST_LENGTH)
        memcpy(name, kDriverName, sizeof(kDriverName));
    else
        strncpy(name, kDriverName, static_cast<size_t>(length));
    return QOVA_OK;
}

QOVA_RESULT driverCaps(QOVA_OUTPUT_STATE *, int, unsigned int *caps)
{
    if (kFault == FAULT_CAPS_ERROR)
        return QOVA_ERR_INVALID_ARG;
    if (kFault == FAULT_CAPS_AS_64_BITS)
    {
        const unsigned long long wide = *caps | 0x4ull;
        memcpy(caps, &wide, sizeof(wide));
    }
    else
        *caps |= 0x4;
    return QOVA_OK;
}

// The faults of the process state that init brings about.
void changeProcessState()
{
    if (kFault == FAULT_CHDIR_IN_INIT)
    {
        const int changed = chdir("/");
        (void)changed; // the root is always there
    }
    if (kFault == FAULT_UMASK_IN_INIT)
        umask(077);
    if (kFault == FAULT_SETENV_IN_INIT)
        setenv("QOVA_BROKEN_PLUGIN", "was here", 1);
#if defined(__i386__) || defined(__x86_64__)
    if (kFault == FAULT_FLUSH_TO_ZERO_IN_INIT)
    {
        unsigned int control;
        __asm__ __volatile__("stmxcsr %0" : "=m"(control));
        control |= 0x8040; // flush-to-zero, denormals-are-zero
        __asm__ __volatile__("ldmxcsr %0" : : "m"(control));
    }
#endif
}

void *idle(void *)
{
    for (;;)
        pause();
    return nullptr;
}

// The ring's bytes for `frames` sample frames: whole units of the format's layout.
unsigned long long ringBytesOf(QOVA_SOUND_FORMAT format, int channels, unsigned long long frames)
{
    static const struct
    {
        unsigned int frames, bytes;
        bool perChannel;
    } units[] = {{1, 0, false}, {1, 1, true},   {1, 2, true},   {1, 3, true},  {1, 4, true}, {1, 4, true},
                 {14, 8, true}, {64, 36, true}, {28, 16, true}, {1, 1, false}, {1, 1, false}};
    const auto &unit = units[format];
    return (frames + unit.frames - 1) / unit.frames * unit.bytes * (unit.perChannel ? channels : 1);
}

QOVA_RESULT init(QOVA_OUTPUT_STATE *state, int, unsigned int, int *, int channels, QOVA_SOUND_FORMAT *format,
                 int bufferLength, int numBuffers, void *)
{
    Instance *instance = instanceOf(state);
    instance->ring = nullptr;
    instance->ringBytes = 0;
    instance->fromHeap = false;
    if (*format < QOVA_SOUND_FORMAT_EMPTY || *format > QOVA_SOUND_FORMAT_MAX || channels <= 0 || bufferLength <= 0 ||
        numBuffers <= 0 ||
        ringBytesOf(*format, channels, static_cast<unsigned long long>(bufferLength) * numBuffers) > kMaxRingBytes)
    {
        if (kFault == FAULT_DESCRIPTOR_PER_REFUSED_INIT)
            open("/dev/null", O_RDONLY);
        return QOVA_ERR_INVALID_ARG;
    }
#ifdef QOVA_UNIQUE_SYMBOL
    ++initCount();
#endif
    static bool started = false;
    if (kFault == FAULT_THREAD && !started)
    {
        started = true;
        pthread_t thread;
        if (pthread_create(&thread, nullptr, idle, nullptr) == 0)
            pthread_detach(thread);
    }
    if (kFault == FAULT_DESCRIPTOR_PER_INIT)
        open("/dev/null", O_RDONLY);
    changeProcessState();
    if (kFault == FAULT_GIB_PER_INIT)
        instance->outside = mmap(nullptr, kGiB, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    static bool said = false;
    if (kFault == FAULT_ODD_OUTPUT && !said)
    {
        said = true;
        const char text[] = "init said this\n";
        const ssize_t written = write(STDOUT_FILENO, text, sizeof(text) - 1);
        (void)written; // whether it was seen is the host's matter
    }
    const unsigned long long frames = static_cast<unsigned long long>(bufferLength) * numBuffers;
    const unsigned int bytes = static_cast<unsigned int>(ringBytesOf(*format, channels, frames));
    if (kFault == FAULT_UNLINKED)
    {
        gGlobal = instance->host.mGlobals;
        instance->ring = static_cast<unsigned char *>(QOVA_Memory_callocC(static_cast<int>(bytes), __FILE__, __LINE__));
    }
    else
        instance->ring =
            static_cast<unsigned char *>(poolOf(instance)->calloc(static_cast<int>(bytes), __FILE__, __LINE__, 0));
    if (!instance->ring && kFault == FAULT_MALLOC_FALLBACK)
    {
        instance->ring = static_cast<unsigned char *>(calloc(1, bytes));
        instance->fromHeap = instance->ring != nullptr;
    }
    if (!instance->ring)
        return QOVA_ERR_RESOURCE;
    instance->ringBytes = bytes;
    instance->open = true;
    instance->closed = false;
    return QOVA_OK;
}

QOVA_RESULT close(QOVA_OUTPUT_STATE *state)
{
    Instance *instance = instanceOf(state);
    if (kFault == FAULT_SECOND_CLOSE_FAILS && !instance->open && instance->closed)
        return QOVA_ERR_INVALID_ARG;
    if (instance->ring && instance->fromHeap)
        free(instance->ring);
    else if (instance->ring && kFault == FAULT_UNLINKED)
        QOVA_Memory_freeC(instance->ring, __FILE__, __LINE__);
    else if (instance->ring && kFault != FAULT_LEAKED_RING)
        poolOf(instance)->free(instance->ring, __FILE__, __LINE__, 0);
    instance->ring = nullptr;
    instance->ringBytes = 0;
    if (instance->outside && instance->outside != MAP_FAILED)
        munmap(instance->outside, kGiB);
    instance->outside = nullptr;
    instance->closed = instance->open;
    instance->open = false;
    return QOVA_OK;
}

// The engine clock: microseconds in 32 bits from the start of the first reading's
// second, at millisecond resolution.
unsigned int clockMilliseconds()
{
    static bool based = false;
    static long baseSecond = 0;
    long seconds;
    long micros;
    if (kFault == FAULT_OTHER_CLOCK || kReadsClockGetTime)
    {
        struct timespec now;
        clock_gettime(kFault == FAULT_OTHER_CLOCK ? CLOCK_MONOTONIC : CLOCK_REALTIME, &now);
        seconds = now.tv_sec;
        micros = now.tv_nsec / 1000;
    }
    else
    {
        struct timeval now;
        gettimeofday(&now, nullptr);
        seconds = now.tv_sec;
        micros = now.tv_usec;
    }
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
    if (kFault == FAULT_NO_POSITION_BEFORE_INIT && !instanceOf(state)->ring)
        return QOVA_ERR_INVALID_ARG;
    unsigned int rate;
    memcpy(&rate, static_cast<const unsigned char *>(state->mSystem) + QOVA_SYSTEM_OUTPUT_RATE_OFFSET, sizeof(rate));
    if (kFault == FAULT_FAST_CLOCK)
        rate += rate / 100;
    *at = kFault == FAULT_WIDE_POSITION ? static_cast<unsigned int>(clockMilliseconds() * 1ull * rate / 1000u)
                                        : clockMilliseconds() * rate / 1000u;
    static unsigned int readings = 0;
    static unsigned int last = 0;
    if (kFault == FAULT_BACKWARDS && ++readings % 5 == 0 && last > rate && *at > last)
        *at = last - 1;
    last = *at;
    if (kFault == FAULT_HOST_PART)
        state->mHostRest[8] = 0;
    return QOVA_OK;
}

int *volatile gNowhere = nullptr;

QOVA_RESULT lock(QOVA_OUTPUT_STATE *state, unsigned int offset, unsigned int length, void **p1, void **p2,
                 unsigned int *l1, unsigned int *l2)
{
    Instance *instance = instanceOf(state);
    *p1 = *p2 = nullptr;
    *l1 = *l2 = 0;
    if (!instance->ring || instance->ringBytes == 0)
        return QOVA_OK;
    if (kFault == FAULT_CRASH_IN_LOCK && offset >= instance->ringBytes)
        *gNowhere = 1;
    while (kFault == FAULT_HANG_IN_LOCK && offset >= instance->ringBytes)
        pause();
#if QOVA_FAULT == 10
    if (offset >= instance->ringBytes)
        qova_test_function_nobody_defines();
#endif
    if (length > instance->ringBytes)
        length = instance->ringBytes;
    const unsigned int start = offset % instance->ringBytes;
    *p1 = instance->ring + (kFault == FAULT_LOCK_IGNORES_OFFSET ? 0 : start);
    if (kFault != FAULT_REGION_PAST_RING && length > instance->ringBytes - start)
    {
        *l1 = instance->ringBytes - start;
        *p2 = instance->ring;
        *l2 = length - *l1;
    }
    else
        *l1 = length;
    return QOVA_OK;
}

// The path the library was loaded from, or null.
const char *ownFile()
{
    Dl_info self;
    return dladdr(reinterpret_cast<void *>(&ownFile), &self) ? self.dli_fname : nullptr;
}

// FAULT_MAPPING_PER_LOAD: a page of the library's own file, mapped at load.
__attribute__((constructor)) void mapOnLoad()
{
    const char *self = kFault == FAULT_MAPPING_PER_LOAD ? ownFile() : nullptr;
    const int fd = self ? open(self, O_RDONLY) : -1;
    if (fd < 0)
        return;
    mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
}

// FAULT_PINNED_AT_LOAD: a second reference to the library, taken as it loads.
__attribute__((constructor)) void pinOnLoad()
{
    const char *self = kFault == FAULT_PINNED_AT_LOAD ? ownFile() : nullptr;
    if (self)
        dlopen(self, RTLD_NOW | RTLD_NOLOAD);
}

// FAULT_THREAD_AT_LOAD: a thread from load to unload, which no callback starts.
pthread_t gLoadThread;
bool gLoadThreadRuns = false;
int gLoadThreadStop[2] = {-1, -1}; // a pipe: the thread waits until its write end closes

void *waitForUnload(void *)
{
    char byte;
    while (read(gLoadThreadStop[0], &byte, 1) < 0)
    {
    }
    return nullptr;
}

// FAULT_SIGNAL_AT_LOAD: a disposition of the process, changed as the library loads.
__attribute__((constructor)) void ignoreSigchldOnLoad()
{
    if (kFault == FAULT_SIGNAL_AT_LOAD)
        signal(SIGCHLD, SIG_IGN);
}

__attribute__((constructor)) void threadOnLoad()
{
    if (kFault == FAULT_THREAD_AT_LOAD && pipe(gLoadThreadStop) == 0)
        gLoadThreadRuns = pthread_create(&gLoadThread, nullptr, waitForUnload, nullptr) == 0;
}

__attribute__((destructor)) void threadEndsAtUnload()
{
    if (!gLoadThreadRuns)
        return;
    ::close(gLoadThreadStop[1]);
    pthread_join(gLoadThread, nullptr);
    ::close(gLoadThreadStop[0]);
}

QOVA_OUTPUT_DESCRIPTION_EX gDescriptions[2];
int gCalls = 0;

} // namespace

extern "C" __attribute__((visibility("default"))) QOVA_OUTPUT_DESCRIPTION_EX *QOVAGetOutputDescriptionEx()
{
    QOVA_OUTPUT_DESCRIPTION_EX &description = gDescriptions[kFault == FAULT_NEW_RECORD ? gCalls++ % 2 : 0];
    description.name = kFault == FAULT_UNNAMED ? nullptr : kFault == FAULT_ODD_OUTPUT ? "Broken \xff\\ Output" : "Broken Test Output";
    description.version = 0x00010000;
    description.getNumDrivers =
        kFault == FAULT_FOREIGN_CALLBACK ? QOVA::OutputNoSound::getNumDriversCallback : driverCount;
    description.getDriverName = driverName;
    description.getDriverCaps = kFault == FAULT_MISSING_CALLBACK ? nullptr : driverCaps;
    description.init = init;
    description.close = close;
    description.getPosition = position;
    description.lock = lock;
    description.outputType = 2;
    description.instanceSize = kFault == FAULT_SMALL_INSTANCE ? 100 : sizeof(Instance);
    return kFault == FAULT_NULL_RECORD ? nullptr : &description;
}
