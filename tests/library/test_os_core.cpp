// OS core: the clock on a fake time of day, sleeping, thread identity, critical
// sections with refused mutex calls. The system calls are wrapped at link time.
#include <pthread.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "counting_pool_test.h"
#include "fault_injection.h"
#include "qova_os.h"

namespace
{

// Every reading in this binary comes from the fake. Whichever reading comes first in
// the process records the base: kBaseSecond, or a few seconds above it when the
// concurrent first-reading test ran first.
const long kBaseSecond = 1000000;
long gRecordedBase = kBaseSecond;
long gFakeSeconds = kBaseSecond;
long gFakeMicros = 0;
thread_local long tThreadSeconds = -1; // >= 0 overrides the fake seconds on this thread

struct timespec gLastSleep;
int gSleepCalls = 0;

void setFakeTime(long secondsAfterBase, long micros)
{
    gFakeSeconds = gRecordedBase + secondsAfterBase;
    gFakeMicros = micros;
}

// Sets the clock to `ms` milliseconds after the start of the base second.
void setFakeMs(unsigned long long ms)
{
    setFakeTime(static_cast<long>(ms / 1000), static_cast<long>(ms % 1000) * 1000 + 345);
}

} // namespace

extern "C" int __wrap_gettimeofday(struct timeval *tv, void *)
{
    tv->tv_sec = tThreadSeconds >= 0 ? tThreadSeconds : gFakeSeconds;
    tv->tv_usec = gFakeMicros;
    return 0;
}

extern "C" int __real_nanosleep(const struct timespec *req, struct timespec *rem);
extern "C" int __wrap_nanosleep(const struct timespec *req, struct timespec *rem)
{
    ++gSleepCalls;
    gLastSleep = *req;
    // Only short sleeps really happen; the long ones are checked by their request.
    if (req->tv_sec == 0 && req->tv_nsec <= 20 * 1000000L)
        return __real_nanosleep(req, rem);
    return 0;
}

// Several threads take the very first reading of the process at once, each seeing a
// different second; afterwards every thread must read the same value. Under ctest each
// test runs in a process of its own, so this one really races for the base.
TEST(Clock, ConcurrentFirstReadingsAgreeOnOneBase)
{
    const int kThreads = 8;
    std::atomic<int> ready(0);
    std::vector<unsigned int> later(kThreads);
    std::vector<std::thread> threads;
    gFakeMicros = 0;
    for (int i = 0; i < kThreads; ++i)
    {
        threads.emplace_back([&, i] {
            tThreadSeconds = kBaseSecond + i;
            ready.fetch_add(1);
            while (ready.load() < kThreads)
            {
            }
            QOVA_OS_Time_GetNs(nullptr);
            tThreadSeconds = kBaseSecond + 100;
            later[i] = QOVA_OS_Time_GetNs(nullptr);
        });
    }
    for (auto &t : threads)
        t.join();
    for (int i = 1; i < kThreads; ++i)
        EXPECT_EQ(later[i], later[0]);
    // The base is one of the seconds the threads saw.
    EXPECT_GE(later[0], 93u * 1000000u);
    EXPECT_LE(later[0], 100u * 1000000u);
}

class ClockTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Record the base if nothing has yet, then find out which second it is.
        gFakeSeconds = kBaseSecond;
        gFakeMicros = 0;
        QOVA_OS_Time_GetNs(nullptr);
        gFakeSeconds = kBaseSecond + 1000;
        gRecordedBase = kBaseSecond + 1000 - static_cast<long>(QOVA_OS_Time_GetNs(nullptr) / 1000000u);
    }
};

TEST_F(ClockTest, ReadingsCountMillisecondsFromTheBaseSecondTimesThousand)
{
    struct Case
    {
        long seconds;
        long micros;
        unsigned int us;
        unsigned int ms;
    } cases[] = {
        {0, 0, 0, 0},
        {0, 123456, 123000, 123},
        {0, 999999, 999000, 999},
        {1, 500, 1000000, 1000},
        {4294, 967000, 4294967000u, 4294967}, // the last value before the wrap
        {4294, 968000, 704, 0},               // wrapped: milliseconds restart at 0
        {4294, 969999, 1704, 1},
        {8589, 934000, 4294966704u, 4294966}, // the top of the second period
        {-1, 0, 4293967296u, 4293967},        // time set back before the base second
    };
    for (const Case &c : cases)
    {
        setFakeTime(c.seconds, c.micros);
        unsigned int us = 1, ms = 1;
        EXPECT_EQ(QOVA_OS_Time_GetNs(&us), c.us) << c.seconds << "." << c.micros;
        EXPECT_EQ(us, c.us);
        EXPECT_EQ(QOVA_Time_Get(&ms), QOVA_OK);
        EXPECT_EQ(ms, c.ms) << c.seconds << "." << c.micros;
    }
}

TEST_F(ClockTest, MillisecondsAreTheMicrosecondValueDividedByThousand)
{
    for (unsigned long long ms = 4294960; ms < 4294975; ++ms)
    {
        setFakeMs(ms);
        unsigned int engine = 0;
        QOVA_Time_Get(&engine);
        EXPECT_EQ(engine, QOVA_OS_Time_GetNs(nullptr) / 1000u);
    }
}

TEST_F(ClockTest, NullOutPointers)
{
    setFakeTime(2, 5000);
    EXPECT_EQ(QOVA_OS_Time_GetNs(nullptr), 2005000u);
    EXPECT_EQ(QOVA_Time_Get(nullptr), QOVA_ERR_INVALID_ARG);
    EXPECT_EQ(QOVA_OS_Thread_GetCurrentID(nullptr), QOVA_ERR_INVALID_ARG);
}

TEST(Sleep, RequestsTheWholeTimeWithoutWrapping)
{
    struct Case
    {
        unsigned int ms;
        long seconds;
        long nanos;
    } cases[] = {
        {0, 0, 0},
        {5, 0, 5000000},
        {1500, 1, 500000000},
        {4294967, 4294, 967000000},
        {4294968, 4294, 968000000}, // ms * 1000 would wrap to 704 microseconds
        {0xFFFFFFFFu, 4294967, 295000000},
    };
    for (const Case &c : cases)
    {
        gSleepCalls = 0;
        EXPECT_EQ(QOVA_OS_Time_Sleep(c.ms), QOVA_OK);
        EXPECT_EQ(gSleepCalls, 1);
        EXPECT_EQ(gLastSleep.tv_sec, c.seconds) << c.ms;
        EXPECT_EQ(gLastSleep.tv_nsec, c.nanos) << c.ms;
        EXPECT_EQ(QOVA_Time_Sleep(c.ms), QOVA_OK);
        EXPECT_EQ(gLastSleep.tv_sec, c.seconds) << c.ms;
    }
}

TEST(ThreadIdentity, IsTheProcessIdentifierOnEveryThread)
{
    unsigned int here = 0, there = 0;
    EXPECT_EQ(QOVA_OS_Thread_GetCurrentID(&here), QOVA_OK);
    EXPECT_EQ(here, static_cast<unsigned int>(getpid()));
    std::thread([&] { QOVA_OS_Thread_GetCurrentID(&there); }).join();
    EXPECT_EQ(there, here);
}

TEST(OsMemory, PassesThroughToTheSystemHeap)
{
    EXPECT_EQ(QOVA_OS_Memory_Alloc(-1), nullptr);
    void *p = QOVA_OS_Memory_Alloc(10);
    ASSERT_NE(p, nullptr);
    memset(p, 7, 10);
    p = QOVA_OS_Memory_Realloc(p, 100000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(static_cast<unsigned char *>(p)[9], 7);
    QOVA_OS_Memory_Free(p);
    QOVA_OS_Memory_Free(nullptr);
}

class CriticalSectionTest : public CountingPoolTest
{
  protected:
    void TearDown() override
    {
        fault::disarm();
    }
};

TEST_F(CriticalSectionTest, NullPointersAreRefused)
{
    EXPECT_EQ(QOVA_OS_CriticalSection_Create(nullptr, false), QOVA_ERR_INVALID_ARG);
    EXPECT_EQ(QOVA_OS_CriticalSection_Free(nullptr), QOVA_ERR_INVALID_ARG);
    EXPECT_EQ(QOVA_OS_CriticalSection_Enter(nullptr), QOVA_ERR_INVALID_ARG);
    EXPECT_EQ(QOVA_OS_CriticalSection_Leave(nullptr), QOVA_ERR_INVALID_ARG);
    EXPECT_EQ(heap.allocs, 0);
}

TEST_F(CriticalSectionTest, MemoryFlagUsesStaticStorageAndCanBeMadeAgain)
{
    for (int round = 0; round < 2; ++round)
    {
        QOVA_OS_CRITICALSECTION *crit = nullptr;
        ASSERT_EQ(QOVA_OS_CriticalSection_Create(&crit, true), QOVA_OK);
        EXPECT_EQ(crit, &gMemoryCrit);
        EXPECT_EQ(QOVA_OS_CriticalSection_Enter(crit), QOVA_OK);
        EXPECT_EQ(QOVA_OS_CriticalSection_Leave(crit), QOVA_OK);
        EXPECT_EQ(QOVA_OS_CriticalSection_Free(crit), QOVA_OK);
    }
    EXPECT_EQ(heap.allocs, 0);
    EXPECT_EQ(heap.frees, 0);
}

TEST_F(CriticalSectionTest, PoolStorageIsExactlyOneMutex)
{
    QOVA_OS_CRITICALSECTION *crit = nullptr;
    ASSERT_EQ(QOVA_OS_CriticalSection_Create(&crit, false), QOVA_OK);
    EXPECT_EQ(heap.allocs, 1);
    EXPECT_EQ(heap.lastSize, sizeof(pthread_mutex_t) + sizeof(QOVA::MemBlockHeader));
    EXPECT_EQ(pool.mBytesCurrent, static_cast<int>(sizeof(pthread_mutex_t)));
    EXPECT_EQ(QOVA_OS_CriticalSection_Free(crit), QOVA_OK);
    EXPECT_EQ(heap.frees, 1);
    EXPECT_EQ(pool.mBytesCurrent, 0);
}

TEST_F(CriticalSectionTest, RefusalsLeaveTheCallersPointerAndGiveStorageBack)
{
    QOVA_OS_CRITICALSECTION marker;
    struct Case
    {
        const char *what;
        bool memory;
        bool refusePool;
        unsigned int refusedCall; // fails its first call
        int frees;
    } cases[] = {
        {"pool has no memory", false, true, 0, 0},
        {"recursive type refused", false, false, fault::kMutexSettype, 1},
        {"mutex init refused", false, false, fault::kMutexInit, 1},
        {"recursive type refused, static storage", true, false, fault::kMutexSettype, 0},
        {"mutex init refused, static storage", true, false, fault::kMutexInit, 0},
    };
    for (const Case &c : cases)
    {
        heap = CountingHeap();
        heap.refuse = c.refusePool;
        fault::arm(c.refusedCall, 1);
        QOVA_OS_CRITICALSECTION *crit = &marker;
        EXPECT_EQ(QOVA_OS_CriticalSection_Create(&crit, c.memory), QOVA_ERR_RESOURCE) << c.what;
        EXPECT_EQ(fault::failed(), c.refusedCall != 0) << c.what;
        EXPECT_EQ(crit, &marker) << c.what;
        EXPECT_EQ(heap.frees, c.frees) << c.what;
        EXPECT_EQ(pool.mBytesCurrent, 0) << c.what;
    }
}

TEST_F(CriticalSectionTest, IsRecursiveAndExcludesOtherThreads)
{
    QOVA_OS_CRITICALSECTION *crit = nullptr;
    ASSERT_EQ(QOVA_OS_CriticalSection_Create(&crit, false), QOVA_OK);
    EXPECT_EQ(QOVA_OS_CriticalSection_Enter(crit), QOVA_OK);
    EXPECT_EQ(QOVA_OS_CriticalSection_Enter(crit), QOVA_OK);

    std::atomic<bool> entered(false);
    QOVA_RESULT leaveByOther = QOVA_OK;
    std::thread other([&] {
        // Not the holder: a deliberate misuse, which ThreadSanitizer reports as a
        // wrong-thread unlock (tests/tsan.supp names this test).
        leaveByOther = QOVA_OS_CriticalSection_Leave(crit);
        QOVA_OS_CriticalSection_Enter(crit);
        entered = true;
        QOVA_OS_CriticalSection_Leave(crit);
    });
    usleep(20000);
    EXPECT_FALSE(entered.load()); // still held twice here
    EXPECT_EQ(QOVA_OS_CriticalSection_Leave(crit), QOVA_OK);
    usleep(20000);
    EXPECT_FALSE(entered.load()); // still held once
    EXPECT_EQ(QOVA_OS_CriticalSection_Leave(crit), QOVA_OK);
    other.join();
    EXPECT_TRUE(entered.load());
    EXPECT_EQ(leaveByOther, QOVA_ERR_RESOURCE);
    EXPECT_EQ(QOVA_OS_CriticalSection_Free(crit), QOVA_OK);
}
