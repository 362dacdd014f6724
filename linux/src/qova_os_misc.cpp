// The OS layer for Linux: libc and POSIX threads behind QOVA_RESULT codes.
#include "qova_os.h"

#include <dlfcn.h>
#include <errno.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "qova_global.h"
#include "qova_memory.h"
#include "qova_os_clock.h"
#include "qova_os_glibc.h"

QOVA_OS_CRITICALSECTION gMemoryCrit;

namespace
{

// The file every call of the OS layer to the global pool names, each with its own line
// (__LINE__).
const char kSourceFile[] = "src/qova_os_misc";

// The clock base is decided once, by a compare-and-swap on one 64-bit word (bit 32
// set once recorded, the whole seconds of the first reading below it), so two first
// readings at the same moment agree on one base. The decided seconds are then
// published as a 32-bit copy: later readings need only a plain 32-bit load, which
// the 64-bit word does not give on the 32-bit target.
const uint64_t kBaseRecorded = uint64_t(1) << 32;
std::atomic<uint64_t> sBaseDecision(0);

// Positions pass through a signed 32-bit file position on every build, also where
// the system's own offset is 64-bit: nothing at or beyond 2^31 is opened or sought.
bool fitsFilePosition(int64_t position)
{
    return position <= INT32_MAX;
}

// A regular file of 2^31 bytes or more; a size the system cannot state in its own
// offset type counts too.
bool tooLargeToServe(FILE *stream)
{
    struct stat info;
    if (qovaFileStatus(fileno(stream), &info) != 0)
        return errno == EOVERFLOW;
    return S_ISREG(info.st_mode) && !fitsFilePosition(info.st_size);
}

// What a new thread needs to call the caller's start function; the thread frees it.
struct ThreadStart
{
    QOVA_OS_THREAD_FUNCTION mFunction;
    void *mParam;
};

void *threadEntry(void *arg)
{
    const ThreadStart start = *static_cast<ThreadStart *>(arg);
    QOVA_OS_Memory_Free(arg);
    return reinterpret_cast<void *>(static_cast<uintptr_t>(start.mFunction(start.mParam)));
}

// The scheduling a priority asks for; out-of-range values are clamped to the table.
struct sched_param schedulingFor(int priority, int *policy)
{
    static const int kRealtime[] = {90, 94, 99};
    struct sched_param param = {};
    *policy = SCHED_OTHER;
    if (priority >= QOVA_THREAD_PRIORITY_REALTIME_LOW)
    {
        const int index = priority > QOVA_THREAD_PRIORITY_REALTIME_HIGH ? QOVA_THREAD_PRIORITY_REALTIME_HIGH : priority;
        *policy = SCHED_FIFO;
        param.sched_priority = kRealtime[index - QOVA_THREAD_PRIORITY_REALTIME_LOW];
    }
    return param;
}

static_assert(sizeof(pthread_t) <= sizeof(void *), "a thread handle holds the pthread_t");

} // namespace

namespace QOVA
{
namespace osclock
{

std::atomic<unsigned int> sBasePublished(0);
std::atomic<unsigned int> sBaseSeconds(0);

__attribute__((noinline)) unsigned int recordBase(unsigned int nowSeconds)
{
    uint64_t decided = 0;
    const uint64_t mine = kBaseRecorded | nowSeconds;
    // On failure `decided` receives the value another thread recorded first.
    if (sBaseDecision.compare_exchange_strong(decided, mine, std::memory_order_acq_rel))
        decided = mine;
    // Every thread that gets here publishes the same decided value.
    sBaseSeconds.store(static_cast<unsigned int>(decided), std::memory_order_relaxed);
    sBasePublished.store(1, std::memory_order_release);
    return static_cast<unsigned int>(decided);
}

} // namespace osclock
} // namespace QOVA

void *QOVA_OS_Memory_Alloc(int size)
{
    return malloc(static_cast<size_t>(size));
}

void *QOVA_OS_Memory_Realloc(void *ptr, int size)
{
    return realloc(ptr, static_cast<size_t>(size));
}

void QOVA_OS_Memory_Free(void *ptr)
{
    free(ptr);
}

unsigned int QOVA_OS_Time_GetNs(unsigned int *us)
{
    const unsigned int value = QOVA::osclock::microseconds();
    if (us)
        *us = value;
    return value;
}

QOVA_RESULT QOVA_OS_Time_Sleep(unsigned int ms)
{
    // nanosleep rather than usleep: ms * 1000 microseconds does not fit 32 bits above
    // 4,294,967 ms, and usleep may refuse a second or more.
    struct timespec request;
    request.tv_sec = static_cast<time_t>(ms / 1000u);
    request.tv_nsec = static_cast<long>(ms % 1000u) * 1000000L;
    nanosleep(&request, nullptr);
    return QOVA_OK;
}

QOVA_RESULT QOVA_OS_Thread_GetCurrentID(unsigned int *id)
{
    if (!id)
        return QOVA_ERR_INVALID_ARG;
    *id = static_cast<unsigned int>(getpid());
    return QOVA_OK;
}

QOVA_RESULT QOVA_OS_CriticalSection_Create(QOVA_OS_CRITICALSECTION **crit, bool memory)
{
    if (!crit)
        return QOVA_ERR_INVALID_ARG;

    QOVA_OS_CRITICALSECTION *storage = &gMemoryCrit;
    if (!memory)
    {
        storage = static_cast<QOVA_OS_CRITICALSECTION *>(
            globalPool()->alloc(sizeof(QOVA_OS_CRITICALSECTION), kSourceFile, __LINE__, 0));
        if (!storage)
            return QOVA_ERR_RESOURCE;
    }

    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    const bool made = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
                      pthread_mutex_init(&storage->mMutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    if (!made)
    {
        if (storage != &gMemoryCrit)
            globalPool()->free(storage, kSourceFile, __LINE__, 0);
        return QOVA_ERR_RESOURCE;
    }

    *crit = storage;
    return QOVA_OK;
}

QOVA_RESULT QOVA_OS_CriticalSection_Free(QOVA_OS_CRITICALSECTION *crit)
{
    if (!crit)
        return QOVA_ERR_INVALID_ARG;
    pthread_mutex_destroy(&crit->mMutex);
    if (crit != &gMemoryCrit)
        globalPool()->free(crit, kSourceFile, __LINE__, 0);
    return QOVA_OK;
}

QOVA_RESULT QOVA_OS_CriticalSection_Enter(QOVA_OS_CRITICALSECTION *crit)
{
    if (!crit)
        return QOVA_ERR_INVALID_ARG;
    return pthread_mutex_lock(&crit->mMutex) == 0 ? QOVA_OK : QOVA_ERR_RESOURCE;
}

QOVA_RESULT QOVA_OS_CriticalSection_Leave(QOVA_OS_CRITICALSECTION *crit)
{
    if (!crit)
        return QOVA_ERR_INVALID_ARG;
    return pthread_mutex_unlock(&crit->mMutex) == 0 ? QOVA_OK : QOVA_ERR_RESOURCE;
}

QOVA_RESULT QOVA_OS_File_Open(const char *name, char *mode, int, unsigned int *size, void **handle)
{
    if (!name || !handle)
        return QOVA_ERR_INVALID_ARG;
    *handle = nullptr;
    FILE *stream = fopen(name, mode);
    if (!stream)
        return QOVA_ERR_FILE_NOT_FOUND;

    bool refused = tooLargeToServe(stream);
    long end = 0;
    if (!refused && size)
    {
        // The results are not examined: a stream that cannot seek reports -1.
        fseek(stream, 0, SEEK_END);
        end = ftell(stream);
        fseek(stream, 0, SEEK_SET);
        refused = !fitsFilePosition(end);
    }
    if (refused)
    {
        fclose(stream);
        return QOVA_ERR_FILE_NOT_FOUND;
    }
    if (size)
        *size = static_cast<unsigned int>(end);
    *handle = stream;
    return QOVA_OK;
}

QOVA_RESULT QOVA_OS_File_Close(void *handle)
{
    if (!handle)
        return QOVA_ERR_INVALID_ARG;
    fclose(static_cast<FILE *>(handle));
    return QOVA_OK;
}

QOVA_RESULT QOVA_OS_File_Read(void *handle, void *buffer, unsigned int count, unsigned int *bytesRead)
{
    if (!handle || !bytesRead || (!buffer && count > 0))
        return QOVA_ERR_INVALID_ARG;
    FILE *stream = static_cast<FILE *>(handle);
    *bytesRead = static_cast<unsigned int>(fread(buffer, 1, count, stream));
    if (feof(stream))
        return QOVA_ERR_FILE_END;
    return ferror(stream) ? QOVA_ERR_FILE_IO : QOVA_OK;
}

QOVA_RESULT QOVA_OS_File_Seek(void *handle, unsigned int offset)
{
    if (!handle)
        return QOVA_ERR_INVALID_ARG;
    if (!fitsFilePosition(offset))
        return QOVA_ERR_FILE_IO;
    return fseek(static_cast<FILE *>(handle), static_cast<long>(offset), SEEK_SET) < 0 ? QOVA_ERR_FILE_IO : QOVA_OK;
}

QOVA_RESULT QOVA_OS_Debug_OutputStr(const char *text)
{
    if (text)
        fprintf(stderr, "%s", text);
    return QOVA_OK;
}

QOVA_RESULT QOVA_OS_Thread_Create(const char *, QOVA_OS_THREAD_FUNCTION function, void *param,
                                  QOVA_THREAD_PRIORITY priority, void *, int, void **handle)
{
    if (!function || !handle)
        return QOVA_ERR_INVALID_ARG;
    ThreadStart *start = static_cast<ThreadStart *>(QOVA_OS_Memory_Alloc(sizeof(ThreadStart)));
    if (!start)
        return QOVA_ERR_RESOURCE;
    start->mFunction = function;
    start->mParam = param;

    pthread_t thread;
    if (pthread_create(&thread, nullptr, threadEntry, start) != 0)
    {
        QOVA_OS_Memory_Free(start);
        return QOVA_ERR_RESOURCE;
    }

    // Scheduling before detaching: until it is detached the identifier stays valid
    // even if the thread has already ended. A refusal is ignored.
    int policy;
    const struct sched_param scheduling = schedulingFor(priority, &policy);
    pthread_setschedparam(thread, policy, &scheduling);
    pthread_detach(thread);

    *handle = reinterpret_cast<void *>(thread);
    return QOVA_OK;
}

QOVA_RESULT QOVA_OS_Thread_Destroy(void *)
{
    return QOVA_OK;
}

QOVA_RESULT QOVA_OS_Semaphore_Create(QOVA_OS_SEMAPHORE **semaphore)
{
    if (!semaphore)
        return QOVA_ERR_INVALID_ARG;
    QOVA_OS_SEMAPHORE *storage = static_cast<QOVA_OS_SEMAPHORE *>(
        globalPool()->alloc(sizeof(QOVA_OS_SEMAPHORE), kSourceFile, __LINE__, 0));
    if (!storage)
        return QOVA_ERR_RESOURCE;
    if (sem_init(&storage->mSemaphore, 0, 0) < 0)
    {
        globalPool()->free(storage, kSourceFile, __LINE__, 0);
        return QOVA_ERR_RESOURCE;
    }
    *semaphore = storage;
    return QOVA_OK;
}

QOVA_RESULT QOVA_OS_Semaphore_Free(QOVA_OS_SEMAPHORE *semaphore)
{
    if (!semaphore)
        return QOVA_ERR_INVALID_ARG;
    sem_destroy(&semaphore->mSemaphore);
    globalPool()->free(semaphore, kSourceFile, __LINE__, 0);
    return QOVA_OK;
}

QOVA_RESULT QOVA_OS_Semaphore_Wait(QOVA_OS_SEMAPHORE *semaphore)
{
    if (!semaphore)
        return QOVA_ERR_INVALID_ARG;
    return sem_wait(&semaphore->mSemaphore) < 0 ? QOVA_ERR_RESOURCE : QOVA_OK;
}

QOVA_RESULT QOVA_OS_Semaphore_Signal(QOVA_OS_SEMAPHORE *semaphore, bool)
{
    if (!semaphore)
        return QOVA_ERR_INVALID_ARG;
    return sem_post(&semaphore->mSemaphore) < 0 ? QOVA_ERR_RESOURCE : QOVA_OK;
}

QOVA_RESULT QOVA_OS_Library_Load(const char *name, QOVA_OS_LIBRARY **library)
{
    if (!name || !library)
        return QOVA_ERR_INVALID_ARG;
    // The caller's pointer is written also when the load fails: it then becomes null.
    *library = static_cast<QOVA_OS_LIBRARY *>(dlopen(name, RTLD_LAZY));
    return *library ? QOVA_OK : QOVA_ERR_FILE_NOT_FOUND;
}

QOVA_RESULT QOVA_OS_Library_GetProcAddress(QOVA_OS_LIBRARY *library, const char *symbol, void **address)
{
    if (!symbol || !address)
        return QOVA_ERR_INVALID_ARG;
    *address = dlsym(library, symbol);
    return *address ? QOVA_OK : QOVA_ERR_INVALID_ARG;
}

QOVA_RESULT QOVA_OS_Library_Free(QOVA_OS_LIBRARY *library)
{
    if (!library)
        return QOVA_ERR_INVALID_ARG;
    dlclose(library);
    return QOVA_OK;
}
