// Every system call through which the OS layer can fail, made to fail in turn under
// each operation that rests on it: the operation must return its result code, give
// back everything it took, and leave every out pointer, figure and field as it was.
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fault_injection.h"
#include "qova_memory.h"
#include "qova_os.h"
#include "qova_output_nosound.h"

using QOVA::MemBlockHeader;
using QOVA::MemPool;

namespace
{

const char kFile[] = "test";

// The pool's figures that a failed operation must leave alone.
struct Figures
{
    int bytesCurrent, bytesPeak, blocksUsed, blocksUsedPeak, firstFree;

    // A snapshot by value, so a Figures taken before an operation can be held against a fresh one
    // afterwards. Both peaks are in it too: a failed request that raised a peak and then put only
    // the current figures back would still be seen.
    explicit Figures(const MemPool &pool)
        : bytesCurrent(pool.mBytesCurrent), bytesPeak(pool.mBytesPeak), blocksUsed(pool.mBlocksUsed),
          blocksUsedPeak(pool.mBlocksUsedPeak), firstFree(pool.mFirstFree)
    {
    }

    bool operator==(const Figures &o) const
    {
        return bytesCurrent == o.bytesCurrent && bytesPeak == o.bytesPeak && blocksUsed == o.blocksUsed &&
               blocksUsedPeak == o.blocksUsedPeak && firstFree == o.firstFree;
    }
};

} // namespace

// A constructed pool, default heap callbacks and all, is the global pool, with a
// counter registered for this thread.
class DefaultPoolTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The test reaches the pool through two pointers, globals to pool and gGlobal to globals;
        // the previous gGlobal is kept so that TearDown can put it back.
        globals.mMemPool = &pool;
        savedGlobal = gGlobal;
        gGlobal = &globals;
        // On Linux the process id is also the thread id of the main thread, so this registration
        // fits only while the test body runs on that thread.
        pool.mCounterThread[0] = static_cast<unsigned int>(getpid());
        pool.mCounter[0] = &counter;
    }

    void TearDown() override
    {
        // TearDown also runs after an ASSERT has ended the test early, so no armed fault reaches
        // the next test. gGlobal must be restored as well, because the globals it points to die
        // with the fixture.
        fault::disarm();
        gGlobal = savedGlobal;
    }

    MemPool pool;
    SharedGlobals globals{};
    SharedGlobals *savedGlobal = nullptr;
    unsigned int counter = 0;
};

TEST_F(DefaultPoolTest, AllocAndCallocReturnNullAndKeepTheBooks)
{
    for (bool zeroed : {false, true})
    {
        void *result = nullptr;
        const Figures before(pool);
        // The operation is repeated and checked after each run, and result is overwritten each
        // time. The lines after the call rely on the last run being one that succeeded, since they
        // use result as a live block.
        const int points = fault::everyFailure(
            fault::kAll,
            [&] { result = zeroed ? pool.calloc(100, kFile, 1, 0) : pool.alloc(100, kFile, 1, 0); },
            [&](bool failed) {
                if (!failed)
                    return;
                EXPECT_EQ(result, nullptr);
                EXPECT_TRUE(Figures(pool) == before);
                EXPECT_EQ(counter, 0u);
                EXPECT_EQ(fault::liveBlocks(), 0);
            });
        EXPECT_EQ(points, 1) << "the one heap request";
        ASSERT_NE(result, nullptr);
        // The pool counts the 100 bytes asked for, without the 16-byte header.
        EXPECT_EQ(pool.mBytesCurrent, 100);
        pool.free(result, kFile, 2, 0);
        EXPECT_EQ(counter, 0u);
    }
}

TEST_F(DefaultPoolTest, ReallocKeepsTheOldAllocationWholeWhenTheHeapRefuses)
{
    unsigned char *live = static_cast<unsigned char *>(pool.alloc(100, kFile, 1, 0));
    ASSERT_NE(live, nullptr);
    memset(live, 0x6B, 100);
    const Figures before(pool);
    void *result = nullptr;
    const int points = fault::everyFailure(
        fault::kAll, [&] { result = pool.realloc(live, 50000, kFile, 2, 0); },
        [&](bool failed) {
            if (!failed)
                return;
            EXPECT_EQ(result, nullptr);
            EXPECT_TRUE(Figures(pool) == before);
            EXPECT_EQ(counter, 100u);
            // The header lies in the 16 bytes before the caller's pointer. It must still say 100
            // and not 50000, or it would no longer describe the block that stayed in place.
            const MemBlockHeader *header = reinterpret_cast<const MemBlockHeader *>(live - 16);
            EXPECT_EQ(header->size, 100);
            for (int i = 0; i < 100; ++i)
                ASSERT_EQ(live[i], 0x6B) << i;
        });
    EXPECT_EQ(points, 1);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(static_cast<unsigned char *>(result)[99], 0x6B);
    // The new size replaces the old one in the thread's counter: 50000, not 50100.
    EXPECT_EQ(counter, 50000u);
    pool.free(result, kFile, 3, 0);

    // A null pointer allocates, so it fails through the heap's allocation.
    const int nullPoints = fault::everyFailure(
        fault::kAll, [&] { result = pool.realloc(nullptr, 64, kFile, 4, 0); },
        [&](bool failed) { EXPECT_EQ(result == nullptr, failed); });
    EXPECT_EQ(nullPoints, 1);
    pool.free(result, kFile, 5, 0);
    EXPECT_EQ(pool.mBytesCurrent, 0);
}

TEST_F(DefaultPoolTest, PluginInitReportsAResourceFailureAndHoldsNoBuffer)
{
    // The C library's calloc, not the pool's, so the instance itself never shows in the pool's
    // figures; it is given back with plain free at the end.
    QOVA::OutputNoSound *instance = static_cast<QOVA::OutputNoSound *>(calloc(1, sizeof(QOVA::OutputNoSound)));
    instance->mHost.mGlobals = &globals;
    QOVA_OUTPUT_STATE *state = &instance->mHost.mState;
    QOVA_SOUND_FORMAT format = QOVA_SOUND_FORMAT_BITS16;
    const Figures before(pool);
    QOVA_RESULT result = QOVA_OK;
    const int points = fault::everyFailure(
        fault::kAll,
        [&] {
            // Cleared before every run, so that finding &globals there afterwards proves that init
            // set it from the instance, even when the allocation then failed.
            gGlobal = nullptr;
            result = QOVA::OutputNoSound::initCallback(state, 0, 0, nullptr, 2, &format, 1024, 4, nullptr);
        },
        [&](bool failed) {
            EXPECT_EQ(gGlobal, &globals);
            // 1024 frames x 4 buffers x 2 channels x 2 bytes = 16384. The length is kept on
            // failure too; only the buffer stays null.
            EXPECT_EQ(instance->mBufferLength, 16384u);
            if (!failed)
                return;
            EXPECT_EQ(result, QOVA_ERR_RESOURCE);
            EXPECT_EQ(instance->mBuffer, nullptr);
            EXPECT_TRUE(Figures(pool) == before);
            EXPECT_EQ(fault::liveBlocks(), 0);
            // Closing after a failed init must succeed with no buffer to free.
            EXPECT_EQ(QOVA::OutputNoSound::closeCallback(state), QOVA_OK);
        });
    EXPECT_EQ(points, 1);
    EXPECT_EQ(result, QOVA_OK);
    EXPECT_NE(instance->mBuffer, nullptr);
    EXPECT_EQ(QOVA::OutputNoSound::closeCallback(state), QOVA_OK);
    EXPECT_EQ(pool.mBytesCurrent, 0);
    free(instance);
}
