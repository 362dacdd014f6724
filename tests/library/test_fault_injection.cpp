// Every system call through which the OS layer can fail, made to fail in turn under
// each operation that rests on it: the operation must return its result code, give
// back everything it took, and leave every out pointer, figure and field as it was.
// The thread and semaphore calls are failed in test_os_layer_faults.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fault_injection.h"
#include "global_pool_scope.h"
#include "open_descriptors.h"
#include "qova_memory.h"
#include "qova_os.h"
#include "qova_output_nosound.h"
#include "qova_string.h"

using QOVA::MemBlockHeader;
using QOVA::MemPool;

namespace
{

const char kFile[] = "test";

// The pool's figures that a failed operation must leave alone.
struct Figures
{
    int bytesCurrent, bytesPeak, blocksUsed, blocksUsedPeak, firstFree;

    // Copies the values and keeps no reference to the pool, so a snapshot taken before an
    // operation can be compared with a fresh Figures(pool) after it.
    explicit Figures(const MemPool &pool)
        : bytesCurrent(pool.mBytesCurrent), bytesPeak(pool.mBytesPeak), blocksUsed(pool.mBlocksUsed),
          blocksUsedPeak(pool.mBlocksUsedPeak), firstFree(pool.mFirstFree)
    {
    }

    bool operator==(const Figures &o) const
    {
        // The strict comparison counts the peaks too: a request that was refused must not show
        // even as a passing high-water mark.
        return sameLive(o) && bytesPeak == o.bytesPeak && blocksUsedPeak == o.blocksUsedPeak;
    }

    // The live allocations only: an operation that gave back what it had taken before
    // a later step failed may have raised the peaks on the way.
    bool sameLive(const Figures &o) const
    {
        return bytesCurrent == o.bytesCurrent && blocksUsed == o.blocksUsed && firstFree == o.firstFree;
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
        // On Linux the process id is also the thread id of the main thread, on which these tests
        // run, so slot 0 is this thread's and the pool charges its allocations to counter.
        pool.mCounterThread[0] = static_cast<unsigned int>(getpid());
        pool.mCounter[0] = &counter;
    }

    // Runs even when a fatal assertion ended the test early, so a failure still armed cannot
    // strike the next test.
    void TearDown() override { fault::disarm(); }

    MemPool pool;
    SharedGlobals globals{};
    // Declared after globals and pool because it refers to both: members are built in order and
    // destroyed in reverse, so the scope ends while the two still exist.
    GlobalPoolScope scope{globals, pool};
    unsigned int counter = 0;
};

TEST_F(DefaultPoolTest, AllocAndCallocReturnNullAndKeepTheBooks)
{
    for (bool zeroed : {false, true})
    {
        void *result = nullptr;
        // Taken anew for each entry point, since the successful allocation of the first round may
        // have raised the peaks that the comparison includes.
        const Figures before(pool);
        // The sweep runs the first lambda once for each failure point, with that point refused,
        // and finally once with nothing refused; the second lambda judges the outcome of each run.
        // The value returned is the number of points, and the code after the sweep goes on with
        // the allocation of the last, successful run.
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
        // The books count the bytes asked for, without the header that the heap block also holds.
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
            // Once a run has succeeded, live may point to a block already given back, and the
            // checks below read through it, so they are for refused runs only.
            if (!failed)
                return;
            EXPECT_EQ(result, nullptr);
            EXPECT_TRUE(Figures(pool) == before);
            EXPECT_EQ(counter, 100u);
            // The header lies 16 bytes before the pointer handed out. Its size must still be 100,
            // not 50000: a realloc that wrote the new size before the heap agreed would make a
            // later free take the wrong amount off the books.
            const MemBlockHeader *header = reinterpret_cast<const MemBlockHeader *>(live - 16);
            EXPECT_EQ(header->size, 100);
            for (int i = 0; i < 100; ++i)
                ASSERT_EQ(live[i], 0x6B) << i;
        });
    EXPECT_EQ(points, 1);
    ASSERT_NE(result, nullptr);
    // Byte 99 is the last of the old contents, so finding it shows that the full 100 bytes came
    // along to the new block.
    EXPECT_EQ(static_cast<unsigned char *>(result)[99], 0x6B);
    // The old size is replaced, not added to: the counter goes from 100 to 50000, not to 50100.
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
    // The instance comes zeroed from the C heap, not from the pool, and before the sweep starts,
    // so it is neither a failure point nor part of the figures checked; it goes back through the C
    // free at the end.
    QOVA::OutputNoSound *instance = static_cast<QOVA::OutputNoSound *>(calloc(1, sizeof(QOVA::OutputNoSound)));
    instance->mHost.mGlobals = &globals;
    QOVA_OUTPUT_STATE *state = &instance->mHost.mState;
    QOVA_SOUND_FORMAT format = QOVA_SOUND_FORMAT_BITS16;
    const Figures before(pool);
    QOVA_RESULT result = QOVA_OK;
    const int points = fault::everyFailure(
        fault::kAll,
        [&] {
            // Cleared before every run, so that the check below proves that init takes the globals
            // from the instance's host, also when the buffer is then refused.
            gGlobal = nullptr;
            result = QOVA::OutputNoSound::initCallback(state, 0, 0, nullptr, 2, &format, 1024, 4, nullptr);
        },
        [&](bool failed) {
            EXPECT_EQ(gGlobal, &globals);
            // The length is worked out before the buffer is asked for, so it is set even after a
            // refusal: 1024 samples x 2 channels x 2 bytes x 4 buffers = 16384.
            EXPECT_EQ(instance->mBufferLength, 16384u);
            if (!failed)
                return;
            EXPECT_EQ(result, QOVA_ERR_RESOURCE);
            EXPECT_EQ(instance->mBuffer, nullptr);
            EXPECT_TRUE(Figures(pool) == before);
            EXPECT_EQ(fault::liveBlocks(), 0);
            // Close must accept an instance whose init failed and which has no buffer; it also
            // readies the instance for the next run.
            EXPECT_EQ(QOVA::OutputNoSound::closeCallback(state), QOVA_OK);
        });
    EXPECT_EQ(points, 1);
    EXPECT_EQ(result, QOVA_OK);
    EXPECT_NE(instance->mBuffer, nullptr);
    EXPECT_EQ(QOVA::OutputNoSound::closeCallback(state), QOVA_OK);
    EXPECT_EQ(pool.mBytesCurrent, 0);
    free(instance);
}

TEST_F(DefaultPoolTest, StringCopiesAndSharedAllocationsGiveNullAndKeepNothing)
{
    char *copy = nullptr;
    const Figures before(pool);
    EXPECT_EQ(fault::everyFailure(
                  fault::kAll, [&] { copy = QOVA_strdup("a copy"); },
                  [&](bool failed) {
                      if (!failed)
                          return;
                      EXPECT_EQ(copy, nullptr);
                      EXPECT_TRUE(Figures(pool) == before);
                      EXPECT_EQ(fault::liveBlocks(), 0);
                  }),
              1);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "a copy");
    // The copy belongs to the global pool, so it is given back through the pool and not through
    // the C free.
    pool.free(copy, kFile, 1, 0);

    // A failed first holder leaves the record empty but counted, as a later free
    // expects; no block is held and the free gives nothing back.
    const Figures beforeShared(pool);
    QOVA::MemSingleton shared = {nullptr, 0};
    EXPECT_EQ(fault::everyFailure(
                  fault::kAll, [&] { shared.alloc(64, kFile, 2); },
                  [&](bool failed) {
                      if (!failed)
                          return;
                      EXPECT_EQ(shared.mMemory, nullptr);
                      EXPECT_EQ(shared.mRefCount, 1);
                      EXPECT_EQ(fault::liveBlocks(), 0);
                      // Brings the count back to 0, so that the next run is a first holder's again
                      // and reaches the heap; with the count left at 1 it would only join as a
                      // second holder.
                      shared.free(kFile, 3);
                      EXPECT_EQ(shared.mRefCount, 0);
                      EXPECT_TRUE(Figures(pool) == beforeShared);
                  }),
              1);
    EXPECT_NE(shared.mMemory, nullptr);
    shared.free(kFile, 4);
    EXPECT_EQ(pool.mBytesCurrent, 0);

    // The plain entry points fail exactly as the pool does.
    void *plain = nullptr;
    for (int entry = 0; entry < 3; ++entry)
    {
        const Figures beforePlain(pool);
        EXPECT_EQ(fault::everyFailure(
                      fault::kAll,
                      [&] {
                          plain = entry == 0   ? QOVA_Memory_allocC(10, kFile, 5)
                                  : entry == 1 ? QOVA_Memory_callocC(10, kFile, 6)
                                               : QOVA_Memory_reallocC(nullptr, 10, kFile, 7);
                      },
                      [&](bool failed) {
                          if (failed)
                          {
                              EXPECT_EQ(plain, nullptr) << entry;
                              EXPECT_TRUE(Figures(pool) == beforePlain) << entry;
                          }
                      }),
                  1)
            << entry;
        // A refused run leaves plain valid at 10 bytes, so the next run can pass the same pointer
        // again. After the successful run only grown may be used.
        void *grown = nullptr;
        EXPECT_EQ(fault::everyFailure(
                      fault::kAll, [&] { grown = QOVA_Memory_reallocC(plain, 20000, kFile, 8); },
                      [&](bool failed) {
                          // Absolute totals work here because each round starts with an empty
                          // pool: 10 bytes while the old block stands, then 20000, not 20010, once
                          // it is replaced.
                          if (failed)
                              EXPECT_EQ(pool.mBytesCurrent, 10) << entry;
                          else
                              EXPECT_EQ(pool.mBytesCurrent, 20000) << entry;
                      }),
                  1)
            << entry;
        QOVA_Memory_freeC(grown, kFile, 9);
    }
    EXPECT_EQ(pool.mBytesCurrent, 0);
}

TEST(Faults, RefusedOpenSeekAndLoadReportTheirCodesAndHoldNothing)
{
    char path[] = "/tmp/qova_fault_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "0123456789", 10), 10);
    close(fd);

    // The two seeks inside Open are not examined (a stream that cannot seek reports
    // its failed position as the size), so only the open itself can fail it.
    const int descriptors = openDescriptors();
    // A non-null start value, so that the check for null proves that a failed open clears the
    // handle; size starts at 77 for the opposite reason, as a failed open must leave it alone.
    void *handle = &handle;
    unsigned int size = 77;
    QOVA_RESULT result = QOVA_OK;
    char mode[] = "rb";
    EXPECT_EQ(fault::everyFailure(
                  fault::kFileOpen, [&] { result = QOVA_OS_File_Open(path, mode, 0, &size, &handle); },
                  [&](bool failed) {
                      if (!failed)
                          return;
                      EXPECT_EQ(result, QOVA_ERR_FILE_NOT_FOUND);
                      EXPECT_EQ(handle, nullptr);
                      EXPECT_EQ(size, 77u);
                      EXPECT_EQ(openDescriptors(), descriptors);
                  }),
              1);
    ASSERT_EQ(result, QOVA_OK);
    EXPECT_EQ(size, 10u);

    // A refused seek moves nothing: the next read goes on where the stream was.
    char bytes[4] = {};
    unsigned int read = 0;
    // Reads "01" and leaves the stream at offset 2, the position from which the refused seek below
    // is judged.
    ASSERT_EQ(QOVA_OS_File_Read(handle, bytes, 2, &read), QOVA_OK);
    EXPECT_EQ(fault::everyFailure(
                  fault::kAll, [&] { result = QOVA_OS_File_Seek(handle, 6); },
                  [&](bool failed) {
                      EXPECT_EQ(result, failed ? QOVA_ERR_FILE_IO : QOVA_OK);
                      EXPECT_EQ(QOVA_OS_File_Read(handle, bytes, 1, &read), QOVA_OK);
                      // In the refused run the stream is still at 2, so the read gives '2' and
                      // moves on to 3; the next run seeks to 6 and reads '6'.
                      EXPECT_EQ(bytes[0], failed ? '2' : '6');
                  }),
              1);
    EXPECT_EQ(QOVA_OS_File_Close(handle), QOVA_OK);
    EXPECT_EQ(openDescriptors(), descriptors);
    unlink(path);

    // Any non-null address will do: it is never used as a library, and only shows that a failed
    // load sets the pointer to null.
    QOVA_OS_LIBRARY *library = reinterpret_cast<QOVA_OS_LIBRARY *>(&handle);
    EXPECT_EQ(fault::everyFailure(
                  fault::kAll, [&] { result = QOVA_OS_Library_Load("libm.so.6", &library); },
                  [&](bool failed) {
                      if (!failed)
                          return;
                      EXPECT_EQ(result, QOVA_ERR_FILE_NOT_FOUND);
                      EXPECT_EQ(library, nullptr);
                  }),
              1);
    ASSERT_EQ(result, QOVA_OK);
    EXPECT_EQ(QOVA_OS_Library_Free(library), QOVA_OK);
}

TEST_F(DefaultPoolTest, BlockPoolInitRunsUnlockedWhenItsLockCannotBeMade)
{
    static unsigned char area[4096];
    MemPool blocks;
    QOVA_RESULT result = QOVA_OK;
    EXPECT_EQ(fault::everyFailure(
                  fault::kAll, [&] { result = blocks.init(area, sizeof(area), 64); },
                  [&](bool failed) {
                      // Set up either way; only the lock is missing after a refusal.
                      EXPECT_EQ(result, failed ? QOVA_ERR_RESOURCE : QOVA_OK);
                      // The lock is the shared gMemoryCrit rather than storage of the pool's own,
                      // so there is no allocation to refuse. That is why this sweep has two
                      // points, where the external pool below has four, and why no heap block is
                      // live even after success.
                      EXPECT_EQ(blocks.mCrit, failed ? nullptr : &gMemoryCrit);
                      EXPECT_GT(blocks.mNumBlocks, 0);
                      EXPECT_EQ(blocks.getAvailable(), blocks.mSizeBytes);
                      EXPECT_EQ(fault::liveBlocks(), 0);
                      // Closes after every run, refused or not, so that the next init starts from
                      // a closed pool.
                      blocks.close();
                  }),
              2)
        << "the recursive type and the mutex";
    EXPECT_EQ(pool.mBytesCurrent, 0);
}

TEST_F(DefaultPoolTest, ExternalPoolInitAndAllocGiveBackWhatTheyTook)
{
    MemPool external;
    QOVA_RESULT result = QOVA_OK;
    EXPECT_EQ(fault::everyFailure(
                  fault::kAll, [&] { result = external.initCustom(nullptr, 64 * 1024, 256); },
                  [&](bool failed) {
                      EXPECT_EQ(result, failed ? QOVA_ERR_RESOURCE : QOVA_OK);
                      // Both kinds of refusal return the same code, so the bitmap tells them
                      // apart: without one, the first of the four points failed; with one, a step
                      // of making the lock did.
                      if (failed && !external.mBitmap)
                      {
                          // No bitmap: closed, in heap mode.
                          EXPECT_FALSE(external.mExternal);
                          EXPECT_EQ(external.mAllocCallback, &QOVA::Memory_DefaultMalloc);
                      }
                      else
                      {
                          // No lock: external mode, unlocked.
                          EXPECT_TRUE(external.mExternal);
                          EXPECT_EQ(external.mCrit == nullptr, failed);
                          EXPECT_EQ(external.getAvailable(), 64 * 1024);
                      }
                      if (failed)
                      {
                          // Only refused runs are closed here; the successful one leaves the pool
                          // open for the second half of the test. The blocks are counted after the
                          // close because a pool without its lock still holds its bitmap.
                          external.close();
                          EXPECT_EQ(fault::liveBlocks(), 0);
                          EXPECT_EQ(pool.mBytesCurrent, 0);
                      }
                  }),
              4)
        << "the bitmap, the lock's storage, the recursive type and the mutex";
    ASSERT_EQ(result, QOVA_OK);

    // An allocation whose descriptor the global pool refuses gives its run back.
    void *kept = external.alloc(1000, kFile, 1, 0);
    ASSERT_NE(kept, nullptr);
    const Figures before(external);
    // One byte is enough: 1000 bytes take four blocks of 256, bits 0 to 3, and the 600 asked for
    // next need three, which first fit puts at bits 4 to 6. A run not given back would show in
    // this same byte.
    const unsigned char bitmapBefore = external.mBitmap[0];
    void *descriptor = nullptr;
    EXPECT_EQ(fault::everyFailure(
                  fault::kAll, [&] { descriptor = external.alloc(600, kFile, 2, 0); },
                  [&](bool failed) {
                      if (!failed)
                          return;
                      EXPECT_EQ(descriptor, nullptr);
                      EXPECT_TRUE(Figures(external) == before);
                      EXPECT_EQ(external.mBitmap[0], bitmapBefore);
                      EXPECT_EQ(external.getAvailable(), 64 * 1024 - 4 * 256);
                      // The pool's bitmap and the descriptor of kept are still held at this point,
                      // so a count of 0 covers only what the refused run itself took.
                      EXPECT_EQ(fault::liveBlocks(), 0);
                  }),
              1);
    ASSERT_NE(descriptor, nullptr);
    external.free(descriptor, kFile, 3, 0);
    external.free(kept, kFile, 4, 0);
    external.close();
    // The bitmap, the lock's storage and both descriptors came from the global pool, so its total
    // returns to 0 only when the frees and the close have returned them all.
    EXPECT_EQ(pool.mBytesCurrent, 0);
}
