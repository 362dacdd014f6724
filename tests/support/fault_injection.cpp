// The wrapped system calls of fault_injection.h. Unarmed, every wrapper goes straight
// to the system; armed, it counts its call and fails the chosen one.
#include "fault_injection.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <mutex>

namespace
{

// Each wrapper asks shouldFail with its own bit before it does anything else, and either returns
// that call's usual error or passes the arguments on to the real function. The state is shared by
// all threads: atomics hold the armed mask and counters, and two mutexes guard the block table and
// the last schedule. arm must come before the operation under test; the counters and the block
// count can still be read after disarm.
const int kKinds = 12;

// The armed mask doubles as the on switch: zero means nothing is counted, failed or newly tracked.
std::atomic<unsigned int> sCalls(0);
std::atomic<int> sFailAt(0);
std::atomic<int> sSeen(0);
// Indexed by bit position, so kKinds must exceed the highest one in fault::Call: kSemPost is bit
// 11, hence 12 slots.
std::atomic<int> sSeenOf[kKinds];
std::atomic<bool> sFailed(false);
std::atomic<fault::Threads> sThreads(fault::kAnyThread);
std::atomic<pthread_t> sArmingThread;

std::mutex sScheduleLock;
fault::Schedule sSchedule;

// Blocks handed out while armed. Frees are matched against it at any time, also from
// other threads (a thread frees its own start record).
const int kTracked = 256;
std::mutex sTrackLock;
// A fixed array, because a container that allocates could re-enter the malloc wrapper while
// sTrackLock is held.
void *sTracked[kTracked];
int sLive = 0;

// Whether this thread's calls count at all while armed.
bool inScope()
{
    return sCalls.load() && (sThreads.load() == fault::kAnyThread || pthread_equal(pthread_self(), sArmingThread.load()));
}

// Whether a call of kind `call` is counted now.
bool counted(unsigned int call)
{
    return (sCalls.load() & call) && inScope();
}

// Counts a call of kind `call` if it is armed; true when it is to fail.
bool shouldFail(unsigned int call)
{
    if (!counted(call))
        return false;
    // `call` must be a single set bit: kSemInit, 1 << 5, lands in slot 5.
    ++sSeenOf[__builtin_ctz(call)];
    // One sequence runs across all armed kinds. With kMalloc | kSemInit armed and failAt 3, the
    // calls malloc, sem_init, malloc fail at the second malloc. Numbers start at 1, so failAt 0
    // matches none.
    const int number = ++sSeen;
    const int failAt = sFailAt.load();
    if (failAt != fault::kEveryCall && number != failAt)
        return false;
    sFailed = true;
    return true;
}

// Asks inScope, not counted, so blocks are recorded even when only other kinds, such as kSemInit,
// are armed.
void track(void *block)
{
    if (!block || !inScope())
        return;
    std::lock_guard<std::mutex> hold(sTrackLock);
    for (void *&slot : sTracked)
    {
        if (!slot)
        {
            slot = block;
            ++sLive;
            return;
        }
    }
    abort(); // more live blocks than a test of one operation should ever hold
}

// A block that isn't in the table, such as one handed out before arm, leaves the count alone.
void untrack(void *block)
{
    if (!block)
        return;
    std::lock_guard<std::mutex> hold(sTrackLock);
    for (void *&slot : sTracked)
    {
        if (slot == block)
        {
            slot = nullptr;
            --sLive;
            return;
        }
    }
}

} // namespace

namespace fault
{

void arm(unsigned int calls, int failAt, Threads threads)
{
    // Cleared first and set last, so that calls arriving during the reset see a disarmed mask and
    // new ones are judged only once the limits are in place.
    sCalls = 0;
    {
        std::lock_guard<std::mutex> hold(sTrackLock);
        for (void *&slot : sTracked)
            slot = nullptr;
        sLive = 0;
    }
    sSeen = 0;
    for (std::atomic<int> &kind : sSeenOf)
        kind = 0;
    sFailed = false;
    sFailAt = failAt;
    sThreads = threads;
    sArmingThread = pthread_self();
    sCalls = calls;
}

void disarm()
{
    // The block table stays, so later frees still lower liveBlocks.
    sCalls = 0;
}

bool failed()
{
    return sFailed.load();
}

int seen(unsigned int calls)
{
    int total = 0;
    for (int kind = 0; kind < kKinds; ++kind)
        if (calls & (1u << kind))
            total += sSeenOf[kind].load();
    return total;
}

Schedule lastSchedule()
{
    std::lock_guard<std::mutex> hold(sScheduleLock);
    return sSchedule;
}

int liveBlocks()
{
    std::lock_guard<std::mutex> hold(sTrackLock);
    return sLive;
}

} // namespace fault

extern "C" {

void *__real_malloc(size_t size);
void *__real_realloc(void *block, size_t size);
void __real_free(void *block);
int __real_pthread_mutexattr_settype(pthread_mutexattr_t *attr, int type);
int __real_pthread_mutex_init(pthread_mutex_t *mutex, const pthread_mutexattr_t *attr);
int __real_pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg);
int __real_pthread_setschedparam(pthread_t thread, int policy, const struct sched_param *param);
int __real_sem_init(sem_t *sem, int shared, unsigned int value);
int __real_sem_post(sem_t *sem);
int __real_sem_wait(sem_t *sem);
FILE *__real_fopen(const char *path, const char *mode);
int __real_fseek(FILE *stream, long offset, int whence);
void *__real_dlopen(const char *path, int mode);

void *__wrap_malloc(size_t size)
{
    if (shouldFail(fault::kMalloc))
        return nullptr;
    void *block = __real_malloc(size);
    track(block);
    return block;
}

void *__wrap_realloc(void *block, size_t size)
{
    if (shouldFail(fault::kRealloc))
        return nullptr;
    void *moved = __real_realloc(block, size);
    if (moved)
    {
        // An unmoved block is removed and entered again, leaving the count as it was. A block from
        // before arm counts as live once it is resized in scope.
        untrack(block);
        track(moved);
    }
    return moved;
}

void __wrap_free(void *block)
{
    // Must precede the real free: afterwards another thread could be given the same address, and
    // its new entry would be the one removed.
    untrack(block);
    __real_free(block);
}

int __wrap_pthread_mutexattr_settype(pthread_mutexattr_t *attr, int type)
{
    return shouldFail(fault::kMutexSettype) ? EINVAL : __real_pthread_mutexattr_settype(attr, type);
}

int __wrap_pthread_mutex_init(pthread_mutex_t *mutex, const pthread_mutexattr_t *attr)
{
    return shouldFail(fault::kMutexInit) ? EAGAIN : __real_pthread_mutex_init(mutex, attr);
}

int __wrap_pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg)
{
    return shouldFail(fault::kThreadCreate) ? EAGAIN : __real_pthread_create(thread, attr, start, arg);
}

int __wrap_pthread_setschedparam(pthread_t thread, int policy, const struct sched_param *param)
{
    // Recorded before the verdict, so lastSchedule also shows a refused request. counted leaves
    // the counters alone; shouldFail does the one increment.
    if (counted(fault::kSchedule))
    {
        std::lock_guard<std::mutex> hold(sScheduleLock);
        sSchedule = {thread, policy, param->sched_priority};
    }
    return shouldFail(fault::kSchedule) ? EPERM : __real_pthread_setschedparam(thread, policy, param);
}

int __wrap_sem_init(sem_t *sem, int shared, unsigned int value)
{
    if (shouldFail(fault::kSemInit))
    {
        errno = ENOSPC;
        return -1;
    }
    return __real_sem_init(sem, shared, value);
}

int __wrap_sem_post(sem_t *sem)
{
    if (shouldFail(fault::kSemPost))
    {
        errno = EOVERFLOW;
        return -1;
    }
    return __real_sem_post(sem);
}

int __wrap_sem_wait(sem_t *sem)
{
    // The semaphore is not taken. A caller that retries on EINTR gets past a single failure, but
    // would spin under kEveryCall while armed.
    if (shouldFail(fault::kSemWait))
    {
        errno = EINTR;
        return -1;
    }
    return __real_sem_wait(sem);
}

FILE *__wrap_fopen(const char *path, const char *mode)
{
    if (shouldFail(fault::kFileOpen))
    {
        errno = EMFILE;
        return nullptr;
    }
    return __real_fopen(path, mode);
}

int __wrap_fseek(FILE *stream, long offset, int whence)
{
    if (shouldFail(fault::kFileSeek))
    {
        errno = EINVAL;
        return -1;
    }
    return __real_fseek(stream, offset, whence);
}

void *__wrap_dlopen(const char *path, int mode)
{
    return shouldFail(fault::kLibraryOpen) ? nullptr : __real_dlopen(path, mode);
}

}
