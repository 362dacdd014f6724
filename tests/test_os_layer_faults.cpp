// OS layer refusals that a real system will not produce on demand: thread creation,
// the start record's memory, scheduling, semaphore set-up and signalling. The system
// calls are wrapped at link time; each wrapper passes through unless told to refuse.
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <climits>

#include <gtest/gtest.h>

#include "counting_heap.h"
#include "qova_os.h"

namespace
{

// Only calls made on the test's own thread are refused or counted, so other threads
// and the test framework go on as usual.
thread_local bool tRefuseMalloc = false;
// Counts refused calls too, since the wrapper adds one before it decides.
thread_local int tMallocs = 0;

bool gRefuseCreate = false;
int gCreateCalls = 0;

bool gRefuseSched = false;
// The wrapper keeps the arguments of the latest call only, so a test that makes several calls has
// to check them after each one.
int gSchedCalls = 0;
pthread_t gSchedThread;
int gSchedPolicy = -1;
int gSchedPriority = -1;

bool gRefuseSemInit = false;
int gSemInitCalls = 0;
bool gRefusePost = false;

// Start records handed to pthread_create and not yet freed. Plain storage that needs
// no destruction, as free is called until the process ends.
const int kTrackedSlots = 64;
// Static storage starts as null, which marks a free slot.
std::atomic<void *> gTracked[kTrackedSlots];
std::atomic<bool> gTracking(false);

void track(void *record)
{
    for (std::atomic<void *> &slot : gTracked)
    {
        // A failed exchange writes the slot's value into `empty`, so it is set to null again for
        // each slot. The exchange claims a slot in one step, as other threads may be clearing
        // slots meanwhile.
        void *empty = nullptr;
        if (slot.compare_exchange_strong(empty, record))
            return;
    }
    ADD_FAILURE() << "more start records in flight than slots";
}

int trackedLive()
{
    // Slots are read one after another, not as one snapshot, so the count is exact only when no
    // record is being handed over or freed.
    int live = 0;
    for (std::atomic<void *> &slot : gTracked)
        live += slot.load() != nullptr;
    return live;
}

std::atomic<int> gRan(0);

unsigned int countRun(void *)
{
    gRan.fetch_add(1);
    return 7;
}

// Waits until `n` bodies of countRun have run, for at most five seconds.
bool ranAtLeast(int n)
{
    for (int i = 0; i < 500 && gRan.load() < n; ++i)
        usleep(10000);
    // Read again, because the loop also ends when the time is up.
    return gRan.load() >= n;
}

} // namespace

// The linker's wrap option sends calls of malloc to __wrap_malloc and binds __real_malloc to the
// library's own. C linkage keeps the names as the linker expects them; the other pairs work the
// same way.
extern "C" void *__real_malloc(size_t size);
extern "C" void *__wrap_malloc(size_t size)
{
    ++tMallocs;
    return tRefuseMalloc ? nullptr : __real_malloc(size);
}

extern "C" void __real_free(void *ptr);
extern "C" void __wrap_free(void *ptr)
{
    if (ptr && gTracking.load())
    {
        // The slot is cleared before the memory is really freed. Afterwards the allocator could
        // hand the same address to another thread, and clearing then could drop a newer record.
        // Pointers that were never tracked match no slot and just pass through.
        for (std::atomic<void *> &slot : gTracked)
        {
            void *expected = ptr;
            if (slot.compare_exchange_strong(expected, nullptr))
                break;
        }
    }
    __real_free(ptr);
}

extern "C" int __real_pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *),
                                     void *arg);
extern "C" int __wrap_pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *),
                                     void *arg)
{
    ++gCreateCalls;
    // Tracked before the thread exists: a new thread may free its record before pthread_create
    // returns, and a slot filled after that would never be cleared.
    if (gTracking.load())
        track(arg);
    // The pthread calls return their error number, while the semaphore wrappers below set errno
    // and return -1, as the real calls do.
    if (gRefuseCreate)
        return EAGAIN;
    return __real_pthread_create(thread, attr, start, arg);
}

extern "C" int __real_pthread_setschedparam(pthread_t thread, int policy, const struct sched_param *param);
extern "C" int __wrap_pthread_setschedparam(pthread_t thread, int policy, const struct sched_param *param)
{
    // Recorded before the refusal, so a test can check what was asked for even when it is refused.
    ++gSchedCalls;
    gSchedThread = thread;
    gSchedPolicy = policy;
    gSchedPriority = param->sched_priority;
    return gRefuseSched ? EPERM : __real_pthread_setschedparam(thread, policy, param);
}

extern "C" int __real_sem_init(sem_t *sem, int shared, unsigned int value);
extern "C" int __wrap_sem_init(sem_t *sem, int shared, unsigned int value)
{
    ++gSemInitCalls;
    if (gRefuseSemInit)
    {
        errno = ENOSYS;
        return -1;
    }
    return __real_sem_init(sem, shared, value);
}

extern "C" int __real_sem_post(sem_t *sem);
extern "C" int __wrap_sem_post(sem_t *sem)
{
    if (gRefusePost)
    {
        errno = EOVERFLOW;
        return -1;
    }
    return __real_sem_post(sem);
}

namespace
{

class FaultTest : public CountingPoolTest
{
  protected:
    void SetUp() override
    {
        CountingPoolTest::SetUp();
        tRefuseMalloc = false;
        tMallocs = 0;
        gRefuseCreate = gRefuseSched = gRefuseSemInit = gRefusePost = false;
        gCreateCalls = gSchedCalls = gSemInitCalls = 0;
        gRan = 0;
    }

    void TearDown() override
    {
        // Refusals end before the base class tears down, so its clean-up meets the real calls.
        tRefuseMalloc = false;
        gRefuseCreate = gRefuseSched = gRefuseSemInit = gRefusePost = false;
        gTracking = false;
        CountingPoolTest::TearDown();
    }
};

TEST_F(FaultTest, PriorityTableIsAppliedAndARefusalIgnored)
{
    // Refusing also keeps the outcome the same whatever rights the test runs with, and no thread
    // really gets real-time priority.
    gRefuseSched = true; // as for a process without the right to real-time scheduling
    // Zero and below map to SCHED_OTHER with 0; 1, 2 and 3 map to 90, 94 and 99, and anything
    // higher stays at 99. The extremes of int show that no arithmetic on the priority overflows
    // into another row.
    struct Case
    {
        int priority;
        int policy;
        int schedPriority;
    } cases[] = {
        {INT_MIN, SCHED_OTHER, 0}, {-3, SCHED_OTHER, 0}, {-2, SCHED_OTHER, 0}, {-1, SCHED_OTHER, 0},
        {0, SCHED_OTHER, 0},       {1, SCHED_FIFO, 90},  {2, SCHED_FIFO, 94},  {3, SCHED_FIFO, 99},
        {4, SCHED_FIFO, 99},       {7, SCHED_FIFO, 99},  {INT_MAX, SCHED_FIFO, 99},
    };
    int created = 0;
    for (const Case &c : cases)
    {
        gSchedCalls = 0;
        void *handle = nullptr;
        EXPECT_EQ(QOVA_OS_Thread_Create("t", countRun, nullptr, QOVA_THREAD_PRIORITY(c.priority), nullptr, 0, &handle),
                  QOVA_OK)
            << c.priority;
        ++created;
        EXPECT_EQ(gSchedCalls, 1) << c.priority;
        // The handle is the pthread_t itself carried in a pointer, and the priority must be set on
        // that thread, not on the caller.
        EXPECT_TRUE(pthread_equal(gSchedThread, reinterpret_cast<pthread_t>(handle))) << c.priority;
        EXPECT_EQ(gSchedPolicy, c.policy) << c.priority;
        EXPECT_EQ(gSchedPriority, c.schedPriority) << c.priority;
    }
    // Every thread runs despite the refusal. Waiting here also keeps late bodies from adding to
    // the next test's count.
    EXPECT_TRUE(ranAtLeast(created));
}

TEST_F(FaultTest, RefusedThreadLeavesTheHandleAndGivesTheRecordBack)
{
    struct Case
    {
        const char *what;
        bool refuseMalloc;
        bool refuseCreate;
        int createCalls;
    } cases[] = {
        {"no memory for the start record", true, false, 0},
        {"pthread_create refused", false, true, 1},
    };
    for (const Case &c : cases)
    {
        gCreateCalls = gSchedCalls = 0;
        gRefuseCreate = c.refuseCreate;
        gTracking = true;

        // Its own address serves as a known value that is not null, so any write to the handle
        // shows.
        void *handle = &handle;
        tRefuseMalloc = c.refuseMalloc;
        const QOVA_RESULT result =
            QOVA_OS_Thread_Create("t", countRun, nullptr, QOVA_THREAD_PRIORITY_NORMAL, nullptr, 0, &handle);
        // The refusal covers the one call only, as the checks that follow may allocate on this
        // thread.
        tRefuseMalloc = false;
        EXPECT_EQ(result, QOVA_ERR_RESOURCE) << c.what;
        EXPECT_EQ(handle, &handle) << c.what;
        EXPECT_EQ(gCreateCalls, c.createCalls) << c.what;
        EXPECT_EQ(gSchedCalls, 0) << c.what;
        // A record offered to a refused thread has been freed again.
        EXPECT_EQ(trackedLive(), 0) << c.what;
    }
    // Gives a thread started by mistake 20 ms to run before the count is read.
    usleep(20000);
    EXPECT_EQ(gRan.load(), 0);
}

TEST_F(FaultTest, NullArgumentsCreateNothing)
{
    void *handle = &handle;
    EXPECT_EQ(QOVA_OS_Thread_Create("t", nullptr, nullptr, QOVA_THREAD_PRIORITY_NORMAL, nullptr, 0, &handle),
              QOVA_ERR_INVALID_ARG);
    EXPECT_EQ(QOVA_OS_Thread_Create("t", countRun, nullptr, QOVA_THREAD_PRIORITY_NORMAL, nullptr, 0, nullptr),
              QOVA_ERR_INVALID_ARG);
    EXPECT_EQ(handle, &handle);
    // Both nulls are refused before any record is allocated or thread requested, so the counts are
    // still those from SetUp.
    EXPECT_EQ(tMallocs, 0);
    EXPECT_EQ(gCreateCalls, 0);
}

TEST_F(FaultTest, EveryThreadFreesItsStartRecord)
{
    gTracking = true;
    // Fewer than the 64 slots, so tracking has room even if no record has been freed by the time
    // the last thread is created.
    const int kThreads = 40;
    for (int i = 0; i < kThreads; ++i)
    {
        void *handle = nullptr;
        ASSERT_EQ(QOVA_OS_Thread_Create("t", countRun, nullptr, QOVA_THREAD_PRIORITY_NORMAL, nullptr, 0, &handle),
                  QOVA_OK);
    }
    EXPECT_EQ(gCreateCalls, kThreads);
    // Must come before the live count: only once all the bodies have run is each record known to
    // be freed.
    ASSERT_TRUE(ranAtLeast(kThreads));
    // Each record is freed before its function runs.
    EXPECT_EQ(trackedLive(), 0);
    // The records came from the system heap, not from the global pool.
    EXPECT_EQ(heap.allocs, 0);
}

TEST_F(FaultTest, RefusedSemaphoreLeavesThePointerAndGivesStorageBack)
{
    struct Case
    {
        const char *what;
        bool refusePool;
        bool refuseInit;
        int initCalls;
        int frees;
    } cases[] = {
        {"pool has no memory", true, false, 0, 0},
        {"sem_init refused", false, true, 1, 1},
    };
    for (const Case &c : cases)
    {
        // A new heap for each case starts the allocation and free counts over.
        heap = CountingHeap();
        heap.refuse = c.refusePool;
        gRefuseSemInit = c.refuseInit;
        gSemInitCalls = 0;
        QOVA_OS_SEMAPHORE marker;
        QOVA_OS_SEMAPHORE *semaphore = &marker;
        EXPECT_EQ(QOVA_OS_Semaphore_Create(&semaphore), QOVA_ERR_RESOURCE) << c.what;
        EXPECT_EQ(semaphore, &marker) << c.what;
        EXPECT_EQ(gSemInitCalls, c.initCalls) << c.what;
        // A refused request counts as well. With no memory there is 1 request and nothing to free;
        // with sem_init refused, the 1 block obtained is freed again.
        EXPECT_EQ(heap.allocs, 1) << c.what;
        EXPECT_EQ(heap.frees, c.frees) << c.what;
        EXPECT_EQ(pool.mBytesCurrent, 0) << c.what;
    }
}

TEST_F(FaultTest, RefusedSignalIsAResourceError)
{
    QOVA_OS_SEMAPHORE *semaphore = nullptr;
    ASSERT_EQ(QOVA_OS_Semaphore_Create(&semaphore), QOVA_OK);
    gRefusePost = true;
    EXPECT_EQ(QOVA_OS_Semaphore_Signal(semaphore, false), QOVA_ERR_RESOURCE);
    gRefusePost = false;
    // Starts at -1, so a failed sem_getvalue cannot pass for a count of 0. The refused signal must
    // leave the semaphore at its initial zero.
    int count = -1;
    sem_getvalue(&semaphore->mSemaphore, &count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(QOVA_OS_Semaphore_Free(semaphore), QOVA_OK);
}

} // namespace
