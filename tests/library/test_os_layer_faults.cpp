// OS layer refusals that a real system will not produce on demand: thread creation,
// the start record's memory, scheduling, semaphore set-up, signalling and waiting,
// each failed alone and then every call they rest on in turn, through the
// link-time fault module; a single refusal is armed for the test's own thread, so
// that other threads and the test framework go on as usual.
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <climits>

#include <gtest/gtest.h>

#include "counting_pool_test.h"
#include "fault_injection.h"
#include "qova_os.h"

namespace
{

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
    return gRan.load() >= n;
}

class FaultTest : public CountingPoolTest
{
  protected:
    void SetUp() override
    {
        gRan = 0;
    }

    void TearDown() override
    {
        fault::disarm();
    }
};

TEST_F(FaultTest, PriorityTableIsAppliedAndARefusalIgnored)
{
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
        // Refused, as for a process without the right to real-time scheduling.
        fault::arm(fault::kSchedule, fault::kEveryCall, fault::kCallingThread);
        void *handle = nullptr;
        EXPECT_EQ(QOVA_OS_Thread_Create("t", countRun, nullptr, QOVA_THREAD_PRIORITY(c.priority), nullptr, 0, &handle),
                  QOVA_OK)
            << c.priority;
        ++created;
        EXPECT_EQ(fault::seen(fault::kSchedule), 1) << c.priority;
        EXPECT_TRUE(fault::failed()) << c.priority;
        const fault::Schedule asked = fault::lastSchedule();
        EXPECT_TRUE(pthread_equal(asked.thread, reinterpret_cast<pthread_t>(handle))) << c.priority;
        EXPECT_EQ(asked.policy, c.policy) << c.priority;
        EXPECT_EQ(asked.priority, c.schedPriority) << c.priority;
    }
    EXPECT_TRUE(ranAtLeast(created));
}

TEST_F(FaultTest, RefusedThreadLeavesTheHandleAndGivesTheRecordBack)
{
    struct Case
    {
        const char *what;
        unsigned int refused;
        int createCalls;
    } cases[] = {
        {"no memory for the start record", fault::kMalloc, 0},
        {"pthread_create refused", fault::kThreadCreate, 1},
    };
    for (const Case &c : cases)
    {
        // Creation and scheduling fail as well should they come after the refusal.
        fault::arm(c.refused | fault::kThreadCreate | fault::kSchedule, fault::kEveryCall, fault::kCallingThread);
        void *handle = &handle;
        const QOVA_RESULT result =
            QOVA_OS_Thread_Create("t", countRun, nullptr, QOVA_THREAD_PRIORITY_NORMAL, nullptr, 0, &handle);
        const int createCalls = fault::seen(fault::kThreadCreate);
        const int scheduleCalls = fault::seen(fault::kSchedule);
        fault::disarm();
        EXPECT_EQ(result, QOVA_ERR_RESOURCE) << c.what;
        EXPECT_EQ(handle, &handle) << c.what;
        EXPECT_EQ(createCalls, c.createCalls) << c.what;
        EXPECT_EQ(scheduleCalls, 0) << c.what;
        // A record offered to a refused thread has been freed again.
        EXPECT_EQ(fault::liveBlocks(), 0) << c.what;
    }
    usleep(20000);
    EXPECT_EQ(gRan.load(), 0);

    // Those two are the only calls it rests on: failing each in turn, and then none.
    void *handle = &handle;
    QOVA_RESULT result = QOVA_OK;
    EXPECT_EQ(fault::everyFailure(
                  fault::kAll,
                  [&] {
                      result =
                          QOVA_OS_Thread_Create("t", countRun, nullptr, QOVA_THREAD_PRIORITY_NORMAL, nullptr, 0, &handle);
                  },
                  [&](bool failed) {
                      if (!failed)
                          return;
                      EXPECT_EQ(result, QOVA_ERR_RESOURCE);
                      EXPECT_EQ(handle, &handle);
                      EXPECT_EQ(fault::liveBlocks(), 0);
                  }),
              2)
        << "the start record and pthread_create";
    ASSERT_EQ(result, QOVA_OK);
    EXPECT_TRUE(ranAtLeast(1));
}

TEST_F(FaultTest, NullArgumentsCreateNothing)
{
    fault::arm(fault::kMalloc | fault::kThreadCreate, 0, fault::kCallingThread);
    void *handle = &handle;
    EXPECT_EQ(QOVA_OS_Thread_Create("t", nullptr, nullptr, QOVA_THREAD_PRIORITY_NORMAL, nullptr, 0, &handle),
              QOVA_ERR_INVALID_ARG);
    EXPECT_EQ(QOVA_OS_Thread_Create("t", countRun, nullptr, QOVA_THREAD_PRIORITY_NORMAL, nullptr, 0, nullptr),
              QOVA_ERR_INVALID_ARG);
    EXPECT_EQ(handle, &handle);
    EXPECT_EQ(fault::seen(fault::kMalloc), 0);
    EXPECT_EQ(fault::seen(fault::kThreadCreate), 0);
}

TEST_F(FaultTest, EveryThreadFreesItsStartRecord)
{
    fault::arm(fault::kThreadCreate, 0, fault::kCallingThread); // counts, and tracks the records
    const int kThreads = 40;
    for (int i = 0; i < kThreads; ++i)
    {
        void *handle = nullptr;
        ASSERT_EQ(QOVA_OS_Thread_Create("t", countRun, nullptr, QOVA_THREAD_PRIORITY_NORMAL, nullptr, 0, &handle),
                  QOVA_OK);
    }
    EXPECT_EQ(fault::seen(fault::kThreadCreate), kThreads);
    ASSERT_TRUE(ranAtLeast(kThreads));
    // Each record is freed before its function runs.
    EXPECT_EQ(fault::liveBlocks(), 0);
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
        heap = CountingHeap();
        heap.refuse = c.refusePool;
        fault::arm(fault::kSemInit, c.refuseInit ? fault::kEveryCall : 0, fault::kCallingThread);
        QOVA_OS_SEMAPHORE marker;
        QOVA_OS_SEMAPHORE *semaphore = &marker;
        EXPECT_EQ(QOVA_OS_Semaphore_Create(&semaphore), QOVA_ERR_RESOURCE) << c.what;
        EXPECT_EQ(semaphore, &marker) << c.what;
        EXPECT_EQ(fault::seen(fault::kSemInit), c.initCalls) << c.what;
        fault::disarm();
        EXPECT_EQ(heap.allocs, 1) << c.what;
        EXPECT_EQ(heap.frees, c.frees) << c.what;
        EXPECT_EQ(pool.mBytesCurrent, 0) << c.what;
    }

    // Those two are the only calls it rests on: failing each in turn, and then none.
    QOVA_OS_SEMAPHORE marker;
    QOVA_OS_SEMAPHORE *semaphore = &marker;
    QOVA_RESULT result = QOVA_OK;
    EXPECT_EQ(fault::everyFailure(
                  fault::kAll, [&] { result = QOVA_OS_Semaphore_Create(&semaphore); },
                  [&](bool failed) {
                      if (!failed)
                          return;
                      EXPECT_EQ(result, QOVA_ERR_RESOURCE);
                      EXPECT_EQ(semaphore, &marker);
                      EXPECT_EQ(pool.mBytesCurrent, 0);
                      EXPECT_EQ(fault::liveBlocks(), 0);
                  }),
              2)
        << "the storage and sem_init";
    ASSERT_EQ(result, QOVA_OK);
    EXPECT_EQ(QOVA_OS_Semaphore_Free(semaphore), QOVA_OK);
    EXPECT_EQ(pool.mBytesCurrent, 0);
}

// A refused signal adds nothing to the count, and a refused wait takes nothing from it.
TEST_F(FaultTest, RefusedSignalAndWaitAreResourceErrorsAndLeaveTheCount)
{
    QOVA_OS_SEMAPHORE *semaphore = nullptr;
    ASSERT_EQ(QOVA_OS_Semaphore_Create(&semaphore), QOVA_OK);
    auto count = [&] {
        int value = -1;
        sem_getvalue(&semaphore->mSemaphore, &value);
        return value;
    };
    fault::arm(fault::kSemPost, fault::kEveryCall, fault::kCallingThread);
    EXPECT_EQ(QOVA_OS_Semaphore_Signal(semaphore, false), QOVA_ERR_RESOURCE);
    EXPECT_EQ(fault::seen(fault::kSemPost), 1);
    fault::disarm();
    EXPECT_EQ(count(), 0);

    ASSERT_EQ(QOVA_OS_Semaphore_Signal(semaphore, false), QOVA_OK);
    QOVA_RESULT result = QOVA_OK;
    EXPECT_EQ(fault::everyFailure(
                  fault::kAll, [&] { result = QOVA_OS_Semaphore_Wait(semaphore); },
                  [&](bool failed) {
                      EXPECT_EQ(result, failed ? QOVA_ERR_RESOURCE : QOVA_OK);
                      EXPECT_EQ(count(), failed ? 1 : 0);
                  }),
              1);
    EXPECT_EQ(QOVA_OS_Semaphore_Free(semaphore), QOVA_OK);
}

} // namespace
