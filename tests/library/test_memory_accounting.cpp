// Per-thread counters, LocalMemoryCounter, MemSingleton and the plain entry points on a
// counting global pool. getpid (the thread identity) is wrapped at link time so that a
// test can act under another identifier.
#include <pthread.h>
#include <semaphore.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "counting_pool_test.h"
#include "qova_memory.h"
#include "qova_os.h"

using QOVA::LocalMemoryCounter;
using QOVA::MemPool;
using QOVA::MemSingleton;
using QOVA::MEMPOOL_COUNTER_SLOTS;

namespace
{

const char kFile[] = "test";
thread_local pid_t tFakePid = 0; // non-zero: the identifier this thread reports

} // namespace

extern "C" pid_t __real_getpid();
extern "C" pid_t __wrap_getpid()
{
    return tFakePid ? tFakePid : __real_getpid();
}

class AccountingTest : public CountingPoolTest
{
  protected:
    void TearDown() override
    {
        tFakePid = 0;
    }

    static unsigned int self() { return static_cast<unsigned int>(__real_getpid()); }

    void expectFree(int slot)
    {
        EXPECT_EQ(pool.mCounterThread[slot], 0u) << slot;
        EXPECT_EQ(pool.mCounter[slot], nullptr) << slot;
        EXPECT_EQ(pool.mCounterPaused[slot], 0) << slot;
    }

    void expectSlot(int slot, unsigned int thread, unsigned int *counter, int paused)
    {
        EXPECT_EQ(pool.mCounterThread[slot], thread) << slot;
        EXPECT_EQ(pool.mCounter[slot], counter) << slot;
        EXPECT_EQ(pool.mCounterPaused[slot], paused) << slot;
    }

    // Allocates and keeps `size` bytes; given back at the end of the test.
    void allocate(int size)
    {
        void *p = pool.alloc(size, kFile, 1, 0);
        ASSERT_NE(p, nullptr);
        kept.push_back(p);
    }

    void freeKept()
    {
        for (void *p : kept)
            pool.free(p, kFile, 2, 0);
        kept.clear();
    }

    std::vector<void *> kept;
};

TEST_F(AccountingTest, ThirtyThirdRegistrationIsIgnoredAndTheLowestFreedSlotReused)
{
    unsigned int counters[MEMPOOL_COUNTER_SLOTS + 1] = {};
    for (int i = 0; i < MEMPOOL_COUNTER_SLOTS; ++i)
        pool.addCounter(&counters[i], kFile, i);
    for (int i = 0; i < MEMPOOL_COUNTER_SLOTS; ++i)
        expectSlot(i, self(), &counters[i], 0);

    unsigned int *const extra = &counters[MEMPOOL_COUNTER_SLOTS];
    pool.addCounter(extra, kFile, 1);
    for (int i = 0; i < MEMPOOL_COUNTER_SLOTS; ++i)
        EXPECT_NE(pool.mCounter[i], extra);
    allocate(10);
    EXPECT_EQ(*extra, 0u);
    EXPECT_EQ(counters[31], 10u);

    pool.pauseCounter(&counters[9], true, kFile, 1);
    pool.removeCounter(&counters[9], kFile, 1);
    pool.removeCounter(&counters[5], kFile, 1);
    expectFree(5);
    expectFree(9);
    pool.addCounter(extra, kFile, 1);
    expectSlot(5, self(), extra, 0);
    pool.addCounter(&counters[9], kFile, 1);
    expectSlot(9, self(), &counters[9], 0); // starts unpaused

    allocate(3);
    EXPECT_EQ(*extra, 3u);
    EXPECT_EQ(counters[9], 13u);
    EXPECT_EQ(counters[5], 10u); // removed: keeps its value
    EXPECT_EQ(heap.allocs, 2);   // registering allocates nothing
    freeKept();
}

TEST_F(AccountingTest, NullCounterRegistersNothing)
{
    pool.addCounter(nullptr, kFile, 1);
    for (int i = 0; i < MEMPOOL_COUNTER_SLOTS; ++i)
        expectFree(i);
    allocate(8);
    pool.removeCounter(nullptr, kFile, 1);
    pool.pauseCounter(nullptr, true, kFile, 1);
    for (int i = 0; i < MEMPOOL_COUNTER_SLOTS; ++i)
        expectFree(i);
    freeKept();
}

TEST_F(AccountingTest, DoubleRegistrationCountsTwiceUntilOneRemoval)
{
    unsigned int counter = 0;
    pool.addCounter(&counter, kFile, 1);
    pool.addCounter(&counter, kFile, 2);
    allocate(10);
    EXPECT_EQ(counter, 20u);
    pool.removeCounter(&counter, kFile, 3);
    expectFree(0);
    expectSlot(1, self(), &counter, 0);
    allocate(5);
    EXPECT_EQ(counter, 25u);
    pool.removeCounter(&counter, kFile, 4);
    expectFree(1);
    freeKept();
}

TEST_F(AccountingTest, PauseStopsAndResumesOnlyTheMatchingRegistration)
{
    unsigned int counter = 0;
    pool.addCounter(&counter, kFile, 1);
    pool.addCounter(&counter, kFile, 2);
    pool.pauseCounter(&counter, true, kFile, 3); // the lower slot only
    expectSlot(0, self(), &counter, 1);
    expectSlot(1, self(), &counter, 0);
    allocate(10);
    EXPECT_EQ(counter, 10u);
    pool.pauseCounter(&counter, true, kFile, 4); // still the lower slot
    expectSlot(1, self(), &counter, 0);
    pool.pauseCounter(&counter, false, kFile, 5);
    allocate(1);
    EXPECT_EQ(counter, 12u);
    freeKept(); // 11 bytes released through both slots, 12 counted: wraps
    EXPECT_EQ(counter, 0xFFFFFFF6u);
}

TEST_F(AccountingTest, OtherIdentifiersNeitherCountNorMatch)
{
    unsigned int counter = 0;
    tFakePid = 4242;
    pool.addCounter(&counter, kFile, 1);
    tFakePid = 0;
    expectSlot(0, 4242u, &counter, 0);

    allocate(10); // under the real identifier
    EXPECT_EQ(counter, 0u);
    pool.pauseCounter(&counter, true, kFile, 2);
    pool.removeCounter(&counter, kFile, 3);
    expectSlot(0, 4242u, &counter, 0);

    tFakePid = 4242;
    allocate(6);
    EXPECT_EQ(counter, 6u);
    pool.pauseCounter(&counter, true, kFile, 4);
    allocate(6);
    EXPECT_EQ(counter, 6u);
    pool.removeCounter(&counter, kFile, 5);
    expectFree(0);
    tFakePid = 0;
    freeKept();
}

TEST_F(AccountingTest, LocalCountersNestAndCountWhileRegistered)
{
    void *early = pool.alloc(4, kFile, 1, 0);
    LocalMemoryCounter outer;
    EXPECT_EQ(outer.mCount, 0u);
    EXPECT_EQ(pool.mCounter[0], &outer.mCount);
    EXPECT_EQ(static_cast<void *>(pool.mCounter[0]), static_cast<void *>(&outer));
    allocate(10);
    {
        LocalMemoryCounter inner;
        expectSlot(1, self(), &inner.mCount, 0);
        allocate(20);
        pool.free(early, kFile, 2, 0); // allocated before either counter
        EXPECT_EQ(inner.mCount, 16u);
        EXPECT_EQ(outer.mCount, 26u);
    }
    expectFree(1);
    allocate(5);
    EXPECT_EQ(outer.mCount, 31u);

    pool.pauseCounter(&outer.mCount, true, kFile, 3);
    allocate(100);
    EXPECT_EQ(outer.mCount, 31u);
    pool.pauseCounter(&outer.mCount, false, kFile, 4);

    outer.remove(); // early: keeps its value, the destructor then finds nothing
    expectFree(0);
    freeKept();
    EXPECT_EQ(outer.mCount, 31u);
}

TEST_F(AccountingTest, NewLocalCounterHoldsZeroAlsoWhenTheTableIsFull)
{
    unsigned int counters[MEMPOOL_COUNTER_SLOTS] = {};
    for (unsigned int &c : counters)
        pool.addCounter(&c, kFile, 1);

    alignas(LocalMemoryCounter) unsigned char storage[sizeof(LocalMemoryCounter)];
    memset(storage, 0xAB, sizeof storage);
    LocalMemoryCounter *local = new (storage) LocalMemoryCounter;
    EXPECT_EQ(local->mCount, 0u);
    allocate(8);
    EXPECT_EQ(local->mCount, 0u);
    local->~LocalMemoryCounter();
    for (int i = 0; i < MEMPOOL_COUNTER_SLOTS; ++i)
        expectSlot(i, self(), &counters[i], 0);
    freeKept();
}

TEST_F(AccountingTest, SingletonIsAllocatedOnceAndReleasedByTheLastHolder)
{
    MemSingleton single{};
    void *first = single.alloc(100, kFile, 1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(heap.lastSize, 116u);
    EXPECT_EQ(heap.lastFlags, 0u);
    EXPECT_EQ(single.alloc(500, kFile, 2), first); // the first holder's size stands
    EXPECT_EQ(single.alloc(1, kFile, 3), first);
    EXPECT_EQ(heap.allocs, 1);
    EXPECT_EQ(single.mRefCount, 3);
    EXPECT_EQ(pool.mBytesCurrent, 100);

    single.free(kFile, 4);
    single.free(kFile, 5);
    EXPECT_EQ(heap.frees, 0);
    EXPECT_EQ(single.mMemory, first);
    single.free(kFile, 6);
    EXPECT_EQ(heap.frees, 1);
    EXPECT_EQ(single.mMemory, nullptr);
    EXPECT_EQ(single.mRefCount, 0);
    EXPECT_EQ(pool.mBytesCurrent, 0);

    single.free(kFile, 7); // empty: nothing
    EXPECT_EQ(single.mRefCount, 0);
    EXPECT_EQ(heap.frees, 1);
}

TEST_F(AccountingTest, SingletonFailureIsSharedUntilEveryHolderHasFreed)
{
    MemSingleton single{};
    heap.refuse = true;
    EXPECT_EQ(single.alloc(64, kFile, 1), nullptr);
    heap.refuse = false;
    EXPECT_EQ(single.alloc(64, kFile, 2), nullptr); // no new attempt while held
    EXPECT_EQ(heap.allocs, 1);
    EXPECT_EQ(single.mRefCount, 2);
    single.free(kFile, 3);
    single.free(kFile, 4);
    EXPECT_EQ(single.mRefCount, 0);
    EXPECT_EQ(heap.frees, 0);

    void *fresh = single.alloc(64, kFile, 5);
    EXPECT_NE(fresh, nullptr);
    EXPECT_EQ(heap.allocs, 2);
    single.free(kFile, 6);
    EXPECT_EQ(heap.frees, 1);
}

TEST_F(AccountingTest, EntryPointsAreTheGlobalPoolsOperationsWithFlagsZero)
{
    heap.fillByte = 0xCD;
    unsigned char *p = static_cast<unsigned char *>(QOVA_Memory_allocC(24, kFile, 1));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(heap.lastSize, 40u);
    EXPECT_EQ(heap.lastFlags, 0u);
    EXPECT_EQ(p[23], 0xCD);
    EXPECT_EQ(pool.mBytesCurrent, 24);

    unsigned char *z = static_cast<unsigned char *>(QOVA_Memory_callocC(16, kFile, 2));
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(z[i], 0) << i;
    EXPECT_EQ(pool.mBytesCurrent, 40);

    p[0] = 7;
    p = static_cast<unsigned char *>(QOVA_Memory_reallocC(p, 200, kFile, 3));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 7);
    EXPECT_EQ(heap.reallocs, 1);
    EXPECT_EQ(heap.lastSize, 216u);
    EXPECT_EQ(pool.mBytesCurrent, 216);

    heap.refuse = true;
    EXPECT_EQ(QOVA_Memory_allocC(8, kFile, 4), nullptr);
    EXPECT_EQ(QOVA_Memory_callocC(8, kFile, 5), nullptr);
    EXPECT_EQ(QOVA_Memory_reallocC(p, 300, kFile, 6), nullptr);
    EXPECT_EQ(p[0], 7); // the old allocation stays
    EXPECT_EQ(pool.mBytesCurrent, 216);
    heap.refuse = false;
    const int callbacks = heap.allocs + heap.reallocs;
    EXPECT_EQ(QOVA_Memory_allocC(-1, kFile, 7), nullptr);
    EXPECT_EQ(heap.allocs + heap.reallocs, callbacks);

    void *fresh = QOVA_Memory_reallocC(nullptr, 12, kFile, 8);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(heap.lastSize, 28u);

    QOVA_Memory_freeC(nullptr, kFile, 9);
    EXPECT_EQ(heap.frees, 0);
    QOVA_Memory_freeC(fresh, kFile, 10);
    QOVA_Memory_freeC(z, kFile, 11);
    QOVA_Memory_freeC(p, kFile, 12);
    EXPECT_EQ(heap.frees, 3);
    EXPECT_EQ(heap.lastFlags, 0u);
    EXPECT_EQ(pool.mBytesCurrent, 0);
}

// The global pool guarded by a critical section, as a set-up pool is.
class LockedAccountingTest : public AccountingTest
{
  protected:
    void SetUp() override
    {
        AccountingTest::SetUp();
        ASSERT_EQ(QOVA_OS_CriticalSection_Create(&pool.mCrit, true), QOVA_OK);
    }

    void TearDown() override
    {
        QOVA_OS_CriticalSection_Free(pool.mCrit);
        pool.mCrit = nullptr;
        AccountingTest::TearDown();
    }
};

TEST_F(LockedAccountingTest, CounterOperationsWaitForThePoolsLock)
{
    unsigned int counter = 0;
    enum Op
    {
        Add,
        Pause,
        Remove
    };
    const Op ops[] = {Add, Pause, Remove};
    for (Op op : ops)
    {
        ASSERT_EQ(QOVA_OS_CriticalSection_Enter(pool.mCrit), QOVA_OK);
        std::atomic<bool> done(false);
        std::thread other([&] {
            if (op == Add)
                pool.addCounter(&counter, kFile, 1);
            else if (op == Pause)
                pool.pauseCounter(&counter, true, kFile, 2);
            else
                pool.removeCounter(&counter, kFile, 3);
            done = true;
        });
        usleep(20000);
        EXPECT_FALSE(done.load()) << op;
        const unsigned int threadWhileHeld = pool.mCounterThread[0];
        const unsigned char pausedWhileHeld = pool.mCounterPaused[0];
        EXPECT_EQ(QOVA_OS_CriticalSection_Leave(pool.mCrit), QOVA_OK);
        other.join();
        EXPECT_TRUE(done.load()) << op;
        if (op == Add)
        {
            EXPECT_EQ(threadWhileHeld, 0u);
            expectSlot(0, self(), &counter, 0);
        }
        else if (op == Pause)
        {
            EXPECT_EQ(pausedWhileHeld, 0);
            expectSlot(0, self(), &counter, 1);
        }
        else
        {
            EXPECT_EQ(threadWhileHeld, self());
            expectFree(0);
        }
    }
}

namespace
{

// Hand-offs between the two threads of the test below. While tAnnounce is set on a
// thread, its first pthread_mutex_lock posts `sReached` before it waits for the lock;
// an operation that takes no lock at all has the test post it once the operation is
// over. Either way the allocating thread learns, with no timing, that the operation
// has either done its work or is waiting for the lock that the allocator holds.
thread_local bool tAnnounce = false;
sem_t sReached;

void announce()
{
    if (!tAnnounce)
        return;
    tAnnounce = false;
    sem_post(&sReached);
}

} // namespace

extern "C" int __real_pthread_mutex_lock(pthread_mutex_t *mutex);
extern "C" int __wrap_pthread_mutex_lock(pthread_mutex_t *mutex)
{
    announce();
    return __real_pthread_mutex_lock(mutex);
}

// One thread allocates in locked groups of four steps whose net effect is +7 bytes;
// in the middle of chosen groups, while it holds the pool's lock, another thread
// registers, pauses, resumes and removes counters. Every thread shares the process
// identifier, so with the operations waiting for the lock each counter sees whole
// groups only, exactly the ones between its operations. Without that lock it would
// see parts of groups; the operations come after different steps (the steps leave
// +1000, +3000 and 0 bytes of a group counted), so the parts do not cancel out.
TEST_F(LockedAccountingTest, CountersChangeOnAnotherThreadWhileAllocationsRun)
{
    enum Op
    {
        Add,
        Pause,
        Resume,
        LocalAdd,
        LocalRemove,
        Remove,
        kOps
    };
    const int kAfterStep[kOps] = {0, 1, 2, 0, 1, 0}; // the group's step each op follows
    const int kRounds = 50;
    const int kGroupsPerOp = 2; // the op runs in the first group of each pair
    const int kGroups = kRounds * kOps * kGroupsPerOp;
    ASSERT_EQ(sem_init(&sReached, 0, 0), 0);
    sem_t go, done;
    ASSERT_EQ(sem_init(&go, 0, 0), 0);
    ASSERT_EQ(sem_init(&done, 0, 0), 0);
    unsigned int whole = 0;
    pool.addCounter(&whole, kFile, 1);

    std::thread allocator([&] {
        for (int group = 0; group < kGroups; ++group)
        {
            const bool handOff = group % kGroupsPerOp == 0;
            const int after = handOff ? kAfterStep[group / kGroupsPerOp % kOps] : -1;
            const auto handOver = [&](int step) {
                if (step != after)
                    return;
                sem_post(&go);
                sem_wait(&sReached);
            };
            QOVA_OS_CriticalSection_Enter(pool.mCrit);
            void *p = pool.alloc(1000, kFile, 2, 0);
            handOver(0);
            p = pool.realloc(p, 3000, kFile, 3, 0);
            handOver(1);
            pool.free(p, kFile, 4, 0);
            handOver(2);
            kept.push_back(pool.alloc(7, kFile, 5, 0));
            QOVA_OS_CriticalSection_Leave(pool.mCrit);
            // The next group starts only once the operation is over, so it cannot
            // take the lock again ahead of the waiting operation.
            if (handOff)
                sem_wait(&done);
        }
    });

    // Each operation takes effect after the group in whose middle it ran.
    std::vector<unsigned int> counted, locallyCounted;
    for (int round = 0; round < kRounds; ++round)
    {
        unsigned int counter = 0;
        alignas(LocalMemoryCounter) unsigned char storage[sizeof(LocalMemoryCounter)];
        LocalMemoryCounter *local = nullptr;
        for (int op = 0; op < kOps; ++op)
        {
            sem_wait(&go);
            tAnnounce = true;
            switch (op)
            {
            case Add:
                pool.addCounter(&counter, kFile, 6);
                break;
            case Pause:
                pool.pauseCounter(&counter, true, kFile, 7);
                break;
            case Resume:
                pool.pauseCounter(&counter, false, kFile, 8);
                break;
            case LocalAdd:
                local = new (storage) LocalMemoryCounter;
                break;
            case LocalRemove:
                // Destroyed before the hand-off ends: its own removal, which finds
                // nothing, also takes the lock, and outside the hand-off it would wait
                // for a group that waits for the next operation.
                local->remove();
                locallyCounted.push_back(local->mCount);
                local->~LocalMemoryCounter();
                break;
            default:
                pool.removeCounter(&counter, kFile, 9);
                break;
            }
            announce();
            sem_post(&done);
        }
        counted.push_back(counter);
    }
    allocator.join();
    pool.removeCounter(&whole, kFile, 10);
    sem_destroy(&go);
    sem_destroy(&done);
    sem_destroy(&sReached);

    EXPECT_EQ(whole, 7u * kGroups);
    // Counting from Add to Pause (2 groups), Resume to Remove (6), the local one from
    // its construction to its removal (2).
    for (int round = 0; round < kRounds; ++round)
    {
        EXPECT_EQ(counted[static_cast<size_t>(round)], 7u * 8) << "round " << round;
        EXPECT_EQ(locallyCounted[static_cast<size_t>(round)], 7u * 2) << "round " << round;
    }
    for (int i = 0; i < MEMPOOL_COUNTER_SLOTS; ++i)
        expectFree(i);
    freeKept();
    EXPECT_EQ(pool.mBytesCurrent, 0);
}
