// The pool in heap mode: callbacks, header, figures, counter updates and locking.
#include <limits.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "counting_pool_test.h"
#include "qova_memory.h"
#include "qova_os.h"
#include "refused_inputs.h"

using QOVA::MemBlockHeader;
using QOVA::MemPool;

namespace
{

int gGetpidCalls = 0;

const char kFile[] = "test";

MemBlockHeader *headerOf(void *ptr)
{
    return reinterpret_cast<MemBlockHeader *>(static_cast<unsigned char *>(ptr) - 16);
}

} // namespace

extern "C" pid_t __real_getpid();
extern "C" pid_t __wrap_getpid()
{
    ++gGetpidCalls;
    return __real_getpid();
}

class HeapPoolTest : public CountingPoolTest
{
  protected:
    // Registers `counter` in `slot` for `thread` the way the counter operations do.
    void registerSlot(int slot, unsigned int *counter, unsigned int thread)
    {
        pool.mCounterThread[slot] = thread;
        pool.mCounter[slot] = counter;
        pool.mCounterPaused[slot] = 0;
    }

    unsigned int self() const { return static_cast<unsigned int>(getpid()); }
};

TEST(MemPoolConstruction, IsHeapModeWithDefaultsAndNoLock)
{
    MemPool pool;
    EXPECT_EQ(pool.mAllocCallback, &QOVA::Memory_DefaultMalloc);
    EXPECT_EQ(pool.mReallocCallback, &QOVA::Memory_DefaultRealloc);
    EXPECT_EQ(pool.mFreeCallback, &QOVA::Memory_DefaultFree);
    EXPECT_EQ(pool.mCrit, nullptr);
    EXPECT_EQ(pool.mBitmap, nullptr);
    EXPECT_EQ(pool.mBlockMemory, nullptr);
    EXPECT_FALSE(pool.mExternal);
    EXPECT_EQ(pool.mBytesCurrent + pool.mBytesPeak + pool.mBlocksUsed + pool.mBlockSize + pool.mFirstFree, 0);
    for (int i = 0; i < QOVA::MEMPOOL_COUNTER_SLOTS; ++i)
    {
        EXPECT_EQ(pool.mCounterThread[i], 0u);
        EXPECT_EQ(pool.mCounter[i], nullptr);
        EXPECT_EQ(pool.mCounterPaused[i], 0);
    }

    // The defaults serve allocations from the system heap, without any lock.
    void *p = pool.alloc(100, kFile, 1, 0);
    ASSERT_NE(p, nullptr);
    memset(p, 1, 100);
    p = pool.realloc(p, 5000, kFile, 2, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(static_cast<unsigned char *>(p)[99], 1);
    EXPECT_EQ(pool.mBytesCurrent, 5000);
    pool.free(p, kFile, 3, 0);
    EXPECT_EQ(pool.mBytesCurrent, 0);
    EXPECT_EQ(pool.mBytesPeak, 5000);
}

TEST_F(HeapPoolTest, AllocOfZeroBytesGetsAHeaderOnly)
{
    unsigned int counter = 5;
    registerSlot(0, &counter, self());
    void *p = pool.alloc(0, kFile, 1, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(heap.lastSize, 16u);
    EXPECT_EQ(p, static_cast<unsigned char *>(heap.lastBlock) + 16);
    EXPECT_EQ(pool.mBytesCurrent, 0);
    EXPECT_EQ(counter, 5u);
    pool.free(p, kFile, 2, 0);
}

TEST_F(HeapPoolTest, HeaderRecordsSizeAndNoBlocks)
{
    void *p = pool.alloc(100, kFile, 1, 0);
    ASSERT_NE(p, nullptr);
    MemBlockHeader *header = headerOf(p);
    EXPECT_EQ(static_cast<void *>(header), heap.lastBlock);
    EXPECT_EQ(header->size, 100);
    EXPECT_EQ(header->numBlocks, 0);
    pool.free(p, kFile, 2, 0);
    EXPECT_EQ(heap.lastBlock, static_cast<void *>(header));
}

TEST_F(HeapPoolTest, FiguresFollowLiveBytesAndPeaksNeverFall)
{
    void *a = pool.alloc(100, kFile, 1, 0);
    void *b = pool.alloc(50, kFile, 2, 0);
    pool.free(a, kFile, 3, 0);
    EXPECT_EQ(pool.mBytesCurrent, 50);
    EXPECT_EQ(pool.mBytesPeak, 150);

    // Growing takes the old size out before adding the new: the peak sees the net.
    b = pool.realloc(b, 120, kFile, 4, 0);
    EXPECT_EQ(pool.mBytesCurrent, 120);
    EXPECT_EQ(pool.mBytesPeak, 150);
    b = pool.realloc(b, 200, kFile, 5, 0);
    EXPECT_EQ(pool.mBytesPeak, 200);
    pool.free(b, kFile, 6, 0);
    EXPECT_EQ(pool.mBytesCurrent, 0);
    EXPECT_EQ(pool.mBytesPeak, 200);

    // Heap mode never moves the block figures.
    EXPECT_EQ(pool.mBlocksUsed, 0);
    EXPECT_EQ(pool.mBlocksUsedPeak, 0);
    EXPECT_EQ(pool.mBlockBytesPeak, 0);
    EXPECT_EQ(pool.mOverheadAtPeak, 0);
}

TEST_F(HeapPoolTest, FlagsReachTheCallbacksUnchanged)
{
    void *p = pool.alloc(8, kFile, 1, 0x1234);
    EXPECT_EQ(heap.lastFlags, 0x1234u);
    p = pool.realloc(p, 16, kFile, 2, 0x55);
    EXPECT_EQ(heap.lastFlags, 0x55u);
    pool.free(p, kFile, 3, 0xABC);
    EXPECT_EQ(heap.lastFlags, 0xABCu);
}

TEST_F(HeapPoolTest, ReallocOfNullAllocatesWithFlagsZero)
{
    void *p = pool.realloc(nullptr, 64, kFile, 1, 5);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(heap.allocs, 1);
    EXPECT_EQ(heap.reallocs, 0);
    EXPECT_EQ(heap.lastSize, 80u);
    EXPECT_EQ(heap.lastFlags, 0u);
    pool.free(p, kFile, 2, 0);
}

TEST_F(HeapPoolTest, ReallocPassesTheHeaderAndGrossSize)
{
    unsigned int counter = 0;
    registerSlot(3, &counter, self());
    void *p = pool.alloc(10, kFile, 1, 0);
    void *header = headerOf(p);
    const int before = pool.mBytesCurrent;
    p = pool.realloc(p, 20, kFile, 2, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(heap.lastBlock, header);
    EXPECT_EQ(heap.lastSize, 36u);
    EXPECT_EQ(pool.mBytesCurrent, before + 10);
    EXPECT_EQ(counter, 20u);
    EXPECT_EQ(headerOf(p)->size, 20);
    pool.free(p, kFile, 3, 0);
    EXPECT_EQ(counter, 0u);
}

TEST_F(HeapPoolTest, CallocZeroesWhatTheHeapFilled)
{
    heap.fillByte = 0xA5;
    unsigned char *p = static_cast<unsigned char *>(pool.calloc(300, kFile, 1, 0));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(p[i], 0) << i;
    pool.free(p, kFile, 2, 0);
}

TEST_F(HeapPoolTest, RefusedAllocChangesNothing)
{
    unsigned int counter = 7;
    registerSlot(0, &counter, self());
    void *live = pool.alloc(40, kFile, 1, 0);
    heap.refuse = true;
    EXPECT_EQ(pool.alloc(10, kFile, 2, 0), nullptr);
    EXPECT_EQ(pool.calloc(10, kFile, 3, 0), nullptr);
    EXPECT_EQ(pool.mBytesCurrent, 40);
    EXPECT_EQ(pool.mBytesPeak, 40);
    EXPECT_EQ(counter, 47u);
    heap.refuse = false;
    pool.free(live, kFile, 4, 0);
}

TEST_F(HeapPoolTest, RefusedReallocKeepsTheOldAllocationAndTheBooks)
{
    unsigned int counter = 0;
    registerSlot(0, &counter, self());
    const int bytesBefore = pool.mBytesCurrent;
    unsigned char *p = static_cast<unsigned char *>(pool.alloc(30, kFile, 1, 0));
    memset(p, 0x3C, 30);
    heap.refuse = true;
    EXPECT_EQ(pool.realloc(p, 3000, kFile, 2, 0), nullptr);
    EXPECT_EQ(pool.mBytesCurrent, bytesBefore + 30);
    EXPECT_EQ(pool.mBytesPeak, bytesBefore + 30);
    EXPECT_EQ(counter, 30u);
    EXPECT_EQ(headerOf(p)->size, 30);
    EXPECT_EQ(p[29], 0x3C);
    heap.refuse = false;
    pool.free(p, kFile, 3, 0);
    EXPECT_EQ(pool.mBytesCurrent, bytesBefore);
    EXPECT_EQ(counter, 0u);
}

TEST_F(HeapPoolTest, SizesOutsideTheSignedRangeAreRefusedWithoutACallback)
{
    void *live = pool.alloc(8, kFile, 1, 0);
    const int callsBefore = heap.allocs + heap.reallocs;
    for (int size : refused::kPoolSizes)
    {
        EXPECT_EQ(pool.alloc(size, kFile, 2, 0), nullptr) << size;
        EXPECT_EQ(pool.calloc(size, kFile, 3, 0), nullptr) << size;
        EXPECT_EQ(pool.realloc(live, size, kFile, 4, 0), nullptr) << size;
        EXPECT_EQ(pool.realloc(nullptr, size, kFile, 5, 0), nullptr) << size;
    }
    EXPECT_EQ(heap.allocs + heap.reallocs, callsBefore);
    EXPECT_EQ(pool.mBytesCurrent, 8);
    EXPECT_EQ(headerOf(live)->size, 8);

    // The largest size whose gross size still fits reaches the callback.
    heap.refuse = true;
    EXPECT_EQ(pool.alloc(INT_MAX - 16, kFile, 6, 0), nullptr);
    EXPECT_EQ(heap.lastSize, static_cast<unsigned int>(INT_MAX));
    heap.refuse = false;
    pool.free(live, kFile, 7, 0);
}

TEST_F(HeapPoolTest, FreeOfNullDoesNothing)
{
    pool.free(nullptr, kFile, 1, 0);
    EXPECT_EQ(heap.frees, 0);
    EXPECT_EQ(pool.mBytesCurrent, 0);
}

TEST_F(HeapPoolTest, CountersOfTheCallingThreadMoveUnlessPaused)
{
    unsigned int first = 0, second = 0, otherThread = 0;
    registerSlot(2, &first, self());
    registerSlot(5, &second, self());
    registerSlot(9, &otherThread, self() + 1);

    void *p = pool.alloc(32, kFile, 1, 0);
    EXPECT_EQ(first, 32u);
    EXPECT_EQ(second, 32u);
    EXPECT_EQ(otherThread, 0u);

    pool.mCounterPaused[2] = 1;
    pool.free(p, kFile, 2, 0);
    EXPECT_EQ(first, 32u);
    EXPECT_EQ(second, 0u);
    EXPECT_EQ(otherThread, 0u);

    // Releasing more than was counted wraps the unsigned counter.
    pool.mCounterPaused[2] = 0;
    p = pool.alloc(4, kFile, 3, 0);
    registerSlot(7, &otherThread, self());
    pool.free(p, kFile, 4, 0);
    EXPECT_EQ(otherThread, 0xFFFFFFFCu);
}

TEST_F(HeapPoolTest, ThreadIdentityIsAskedOnlyWhenACounterIsRegistered)
{
    gGetpidCalls = 0;
    void *p = pool.alloc(10, kFile, 1, 0);
    p = pool.realloc(p, 20, kFile, 2, 0);
    pool.free(p, kFile, 3, 0);
    EXPECT_EQ(gGetpidCalls, 0);

    unsigned int counter = 0;
    registerSlot(31, &counter, 12345);
    p = pool.alloc(10, kFile, 4, 0);
    p = pool.realloc(p, 20, kFile, 5, 0);
    pool.free(p, kFile, 6, 0);
    EXPECT_EQ(gGetpidCalls, 4); // one per update: alloc, realloc twice, free
    EXPECT_EQ(counter, 0u);
}

TEST_F(HeapPoolTest, CloseResetsModeAndCurrentFiguresButKeepsSomeFields)
{
    pool.mBytesCurrent = 10;
    pool.mBytesPeak = 20;
    pool.mBlocksUsed = 3;
    pool.mBlocksUsedPeak = 4;
    pool.mBlockBytesPeak = 256;
    pool.mOverheadAtPeak = 236;
    pool.mFirstFree = 9;
    pool.mBlockSize = 64;
    pool.mSizeBytes = 640;
    pool.mNumBlocks = 10;
    unsigned int counter = 0;
    registerSlot(4, &counter, self());

    pool.close();
    EXPECT_EQ(pool.mAllocCallback, &QOVA::Memory_DefaultMalloc);
    EXPECT_EQ(pool.mReallocCallback, &QOVA::Memory_DefaultRealloc);
    EXPECT_EQ(pool.mFreeCallback, &QOVA::Memory_DefaultFree);
    EXPECT_EQ(pool.mCrit, nullptr);
    EXPECT_EQ(pool.mBytesCurrent, 0);
    EXPECT_EQ(pool.mBytesPeak, 0);
    EXPECT_EQ(pool.mBlocksUsed, 0);
    EXPECT_EQ(pool.mBlocksUsedPeak, 0);
    EXPECT_EQ(pool.mSizeBytes, 0);
    EXPECT_EQ(pool.mNumBlocks, 0);
    EXPECT_EQ(pool.mBlockBytesPeak, 256);
    EXPECT_EQ(pool.mOverheadAtPeak, 236);
    EXPECT_EQ(pool.mFirstFree, 9);
    EXPECT_EQ(pool.mBlockSize, 64);
    EXPECT_EQ(pool.mCounter[4], &counter);
}

TEST_F(HeapPoolTest, CloseFreesTheCriticalSection)
{
    MemPool locked;
    ASSERT_EQ(QOVA_OS_CriticalSection_Create(&locked.mCrit, false), QOVA_OK);
    EXPECT_EQ(heap.allocs, 1);
    locked.close();
    EXPECT_EQ(locked.mCrit, nullptr);
    EXPECT_EQ(heap.frees, 1);
    EXPECT_EQ(pool.mBytesCurrent, 0);
}

// Threads allocate, resize and free on one locked pool; the books must balance.
TEST(LockedHeapPool, ConcurrentOperationsKeepTheFiguresExact)
{
    MemPool pool;
    ASSERT_EQ(QOVA_OS_CriticalSection_Create(&pool.mCrit, true), QOVA_OK);
    const int kThreads = 6, kRounds = 4000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&pool, t] {
            for (int i = 0; i < kRounds; ++i)
            {
                void *p = pool.alloc(8 + (i + t) % 64, kFile, 1, 0);
                p = pool.realloc(p, 100, kFile, 2, 0);
                pool.free(p, kFile, 3, 0);
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(pool.mBytesCurrent, 0);
    EXPECT_LE(pool.mBytesPeak, kThreads * 100);
    EXPECT_GE(pool.mBytesPeak, 100);
    pool.close();
    EXPECT_EQ(pool.mCrit, nullptr);
}
