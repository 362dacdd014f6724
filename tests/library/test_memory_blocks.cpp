// The pool's block and external modes: set-up geometry, the bitmap, the first-fit
// search on chosen layouts and on a bitmap against an inaccessible page, the block
// paths, a model-checked random run, a region that must never be touched, and threads
// sharing one block-mode pool.
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <algorithm>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "counting_pool_test.h"
#include "guarded_bytes.h"
#include "pool_model.h"
#include "qova_memory.h"
#include "qova_os.h"
#include "refused_inputs.h"

using QOVA::MemBlockHeader;
using QOVA::MemPool;

namespace
{

const char kFile[] = "test";
const unsigned char kFill = 0xAB; // what block-mode areas hold before init

// A 256-aligned buffer that block-mode pools are set up in.
class Area
{
  public:
    // Aligned to 256 so that the offset passed to at() alone fixes how far an address lies from
    // the next multiple of 256. EXPECT is used because the fatal ASSERT forms contain a return
    // statement that a constructor cannot hold.
    explicit Area(size_t bytes) : mBytes(bytes)
    {
        void *base = nullptr;
        EXPECT_EQ(posix_memalign(&base, 256, bytes), 0);
        mBase = static_cast<unsigned char *>(base);
        memset(mBase, kFill, bytes);
    }
    ~Area() { ::free(mBase); }
    Area(const Area &) = delete;
    Area &operator=(const Area &) = delete;

    // Nothing checks the offset. at(size()) is the address one past the end, used as an upper
    // bound and not to be dereferenced.
    unsigned char *at(size_t offset) const { return mBase + offset; }
    size_t size() const { return mBytes; }

  private:
    unsigned char *mBase;
    size_t mBytes;
};

// Block n is bit n % 8 of byte n / 8, lowest bit first, and a set bit means in use. Block 10, for
// example, is bit 2 of byte 1. The caller must keep the block within the bitmap's bytes.
bool inUse(const unsigned char *bitmap, int block)
{
    return (bitmap[block / 8] >> (block % 8)) & 1;
}

// For block mode only, where a 16-byte header lies directly in front of the address the caller
// gets. In external mode the returned pointer is itself the descriptor, so those tests cast it
// instead of calling this.
MemBlockHeader *blockHeader(void *ptr)
{
    return reinterpret_cast<MemBlockHeader *>(static_cast<unsigned char *>(ptr) - 16);
}

// Gives the address of the block's header, not of the caller's bytes, which begin 16 further on.
// Only meaningful in block mode; the external tests pass bases that must not be dereferenced.
unsigned char *blockStart(const MemPool &pool, int block)
{
    return static_cast<unsigned char *>(pool.mBlockMemory) + block * pool.mBlockSize;
}

// Each byte depends on its position as well as on the tag. Since 7 is odd, the pattern repeats
// only after 256 bytes, so contents that end up shifted by a single 64-byte block no longer match
// (64 * 7 = 448, which is 192 modulo 256).
void writeTag(void *ptr, int size, unsigned int tag)
{
    unsigned char *bytes = static_cast<unsigned char *>(ptr);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>(tag + i * 7);
}

// The first byte that no longer holds the tag, or -1.
int tagMismatch(const void *ptr, int size, unsigned int tag)
{
    // A size of 0 gives -1, so an empty allocation counts as intact.
    const unsigned char *bytes = static_cast<const unsigned char *>(ptr);
    for (int i = 0; i < size; ++i)
        if (bytes[i] != static_cast<unsigned char>(tag + i * 7))
            return i;
    return -1;
}

// The pool record's bytes, to show that an operation left it exactly as it was.
std::vector<unsigned char> recordOf(const MemPool &pool)
{
    // Copies the raw bytes of the record, padding and pointers included. The bitmap is only
    // pointed to, so a test that cares about it has to compare it separately.
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&pool);
    return std::vector<unsigned char>(bytes, bytes + sizeof(MemPool));
}

// init installs the default heap callbacks, so a block-mode test must call this before alloc takes
// anything from the area. The ASSERT ends only this helper, not the calling test.
void clearCallbacks(MemPool &pool)
{
    ASSERT_EQ(pool.setCallbacks(nullptr, nullptr, nullptr), QOVA_OK);
}

} // namespace

// `blocks` is the pool under test; `pool` (from the base) is the counting global pool
// that external mode takes its bitmap, lock and descriptors from.
class BlockPoolTest : public CountingPoolTest
{
  protected:
    void TearDown() override
    {
        // An external pool's bitmap and lock come from the global pool, so they have to go back
        // while the base fixture still holds it. Tests that close the pool themselves reach this
        // as a second close.
        blocks.close();
    }

    // An external pool of `count` blocks of one byte (count a multiple of 4), its
    // bitmap from the global pool filled with `fill` before set-up.
    void externalBlocks(int count, int fill)
    {
        // The fill makes the bits behind the last block known, and shows that the cleared block
        // bits are the work of set-up. It is put back to -1 at once so that it applies to the
        // set-up only.
        heap.fillByte = fill;
        ASSERT_EQ(blocks.initCustom(nullptr, count, 1), QOVA_OK);
        heap.fillByte = -1;
    }

    // Marks blocks [from, to) in use, the rest free, and sets the search start.
    void layout(const std::vector<std::pair<int, int>> &used, int firstFree)
    {
        // Clearing everything first makes the result independent of earlier layouts. mFirstFree is
        // assigned last because each set() call may move it.
        blocks.set(0, 0, blocks.mNumBlocks);
        for (const auto &run : used)
            blocks.set(run.first, 1, run.second - run.first);
        blocks.mFirstFree = firstFree;
    }

    MemPool blocks;
};

// ---------------------------------------------------------------------------------
// init

struct InitGeometry
{
    int offset; // from a multiple of 256
    int length;
    int blockSize;
    // Bytes from the start of the memory up to the next multiple of 256, where the bitmap begins.
    // Offset 17 gives 256 - 17 = 239.
    int skipped;
    // Bytes between the bitmap and the first block: the bitmap's size rounded up to whole blocks.
    // The bitmap is sized for the blocks that exist before the reserve is taken away. With length
    // 300, block size 1 and 239 skipped, 61 blocks need 8 bitmap bytes, which take 8 blocks and
    // leave 53.
    int reserve;
    int numBlocks;
};

// Sets the same pool up over differently aligned and sized memory, and compares both the record
// and every byte of the area, so a write outside the bitmap's block bits or the block area shows
// up.
TEST_F(BlockPoolTest, InitLaysOutBitmapReserveAndBlocks)
{
    const InitGeometry cases[] = {
        {0, 65536, 256, 0, 256, 255},  // a 32-byte bitmap in one block
        {1, 10000, 64, 255, 64, 151},  // a 19-byte bitmap
        {0, 256, 256, 0, 256, 0},      // the reserve takes the only block
        {0, 512, 256, 0, 256, 1},
        {17, 300, 1, 239, 8, 53},      // bits behind the last block share its byte
        {200, 100, 16, 56, 16, 1},
        {0, 40, 64, 0, 0, 0},          // no whole block at all
        {128, 129, 64, 128, 0, 0},     // one byte after the aligned address
    };
    for (const InitGeometry &g : cases)
    {
        SCOPED_TRACE(testing::Message() << "offset " << g.offset << " length " << g.length << " block "
                                        << g.blockSize);
        // The 256 spare bytes lie behind the memory given to init, so a write past its end changes
        // a fill byte that the scan below checks.
        Area area(static_cast<size_t>(g.offset + g.length) + 256);
        unsigned char *memory = area.at(static_cast<size_t>(g.offset));
        // These four are made nonzero beforehand so that the zero sum further down shows init
        // resetting them.
        blocks.mBytesPeak = 9;
        blocks.mBlockBytesPeak = 9;
        blocks.mOverheadAtPeak = 9;
        blocks.mFirstFree = 9;
        ASSERT_EQ(blocks.init(memory, g.length, g.blockSize), QOVA_OK);

        unsigned char *bitmap = memory + g.skipped;
        EXPECT_EQ(blocks.mBitmap, bitmap);
        EXPECT_EQ(blocks.mBlockMemory, bitmap + g.reserve);
        EXPECT_EQ(blocks.mNumBlocks, g.numBlocks);
        EXPECT_EQ(blocks.mSizeBytes, g.numBlocks * g.blockSize);
        EXPECT_EQ(blocks.mBlockSize, g.blockSize);
        EXPECT_FALSE(blocks.mExternal);
        // Block mode shares the global lock, whereas initCustom gives the pool one of its own.
        EXPECT_EQ(blocks.mCrit, &gMemoryCrit);
        EXPECT_EQ(blocks.mAllocCallback, &QOVA::Memory_DefaultMalloc);
        EXPECT_EQ(blocks.mReallocCallback, &QOVA::Memory_DefaultRealloc);
        EXPECT_EQ(blocks.mFreeCallback, &QOVA::Memory_DefaultFree);
        EXPECT_EQ(blocks.mBytesPeak + blocks.mBlockBytesPeak + blocks.mOverheadAtPeak + blocks.mFirstFree, 0);
        EXPECT_EQ(blocks.getAvailable(), blocks.mSizeBytes);

        // Every byte outside the bitmap's block bits and the block area is as it was.
        const unsigned char *blockArea = static_cast<unsigned char *>(blocks.mBlockMemory);
        for (size_t i = 0; i < area.size(); ++i)
        {
            const unsigned char *at = area.at(i);
            // With no blocks this range is empty, so the whole area must then still hold the fill.
            if (at >= blockArea && at < blockArea + blocks.mSizeBytes)
            {
                ASSERT_EQ(*at, 0) << "block area byte " << at - blockArea;
                continue;
            }
            // Only bits that belong to a block are cleared; the rest of a shared byte keeps the
            // fill. With 53 blocks, bitmap byte 6 covers bits 48 to 55, of which 48 to 52 are
            // cleared, so 0xAB becomes 0xA0. The eighth reserve byte lies behind the 7 bytes in
            // use and stays 0xAB.
            unsigned char expected = kFill;
            if (at >= bitmap && at < bitmap + (g.numBlocks + 7) / 8)
            {
                const int firstBit = static_cast<int>(at - bitmap) * 8;
                for (int bit = 0; bit < 8 && firstBit + bit < g.numBlocks; ++bit)
                    expected = static_cast<unsigned char>(expected & ~(1u << bit));
            }
            ASSERT_EQ(*at, expected) << "byte " << i;
        }
        blocks.close();
    }
}

TEST_F(BlockPoolTest, InitRefusesBadAreasAndLeavesThePoolAsItWas)
{
    Area area(4096); // the refused set-ups name its first kAreaBytes

    // A pool already set up over part of the area, with one allocation live.
    ASSERT_EQ(blocks.init(area.at(2048), 2048, 64), QOVA_OK);
    clearCallbacks(blocks);
    // The live allocation gives the pool nonzero figures, set bitmap bits and a header in the
    // area, so a refused set-up that reset or cleared something would be noticed. Both snapshots
    // are taken after it for that reason.
    void *live = blocks.alloc(100, kFile, 1, 0);
    ASSERT_NE(live, nullptr);
    const std::vector<unsigned char> before = recordOf(blocks);
    std::vector<unsigned char> contents(area.at(0), area.at(0) + area.size());

    for (const refused::BlockSetUp &c : refused::kBlockSetUps)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(blocks.init(refused::setUpMemory(c, area.at(0)), c.length, c.blockSize), c.result);
        EXPECT_EQ(recordOf(blocks), before);
        EXPECT_EQ(memcmp(area.at(0), contents.data(), area.size()), 0);
    }
    blocks.free(live, kFile, 2, 0);
}

// init alone does not make a pool serve from its blocks. While the default callbacks are set,
// allocations come from the heap and the block figures stay untouched; clearing the callbacks
// switches to the blocks.
TEST_F(BlockPoolTest, AfterInitTheHeapServesUntilTheCallbacksAreCleared)
{
    Area area(8192);
    ASSERT_EQ(blocks.init(area.at(0), 8192, 64), QOVA_OK);
    unsigned char *p = static_cast<unsigned char *>(blocks.alloc(100, kFile, 1, 0));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p < area.at(0) || p >= area.at(area.size()));
    EXPECT_EQ(blocks.getAvailable(), blocks.mSizeBytes);
    EXPECT_EQ(blocks.mBlocksUsed, 0);
    // Released before the switch, while the callbacks that produced this allocation are still in
    // place.
    blocks.free(p, kFile, 2, 0);

    clearCallbacks(blocks);
    p = static_cast<unsigned char *>(blocks.alloc(100, kFile, 3, 0));
    EXPECT_EQ(p, blockStart(blocks, 0) + 16);
    blocks.free(p, kFile, 4, 0);
}

// ---------------------------------------------------------------------------------
// initCustom

namespace
{

std::vector<unsigned int> gAllocSizes;

void *recordingAlloc(unsigned int size, unsigned int flags)
{
    // Sizes are recorded as the callback sees them, so each includes the 16 bytes the global pool
    // adds for its own header.
    gAllocSizes.push_back(size);
    return CountingHeap::allocCallback(size, flags);
}

// Refuses every allocation after the first `gAllowed`.
int gAllowed = 0;

void *limitedAlloc(unsigned int size, unsigned int flags)
{
    // A refusal returns before reaching the counting heap, so it does not show in heap.allocs.
    // gAllowed is global and keeps its value between tests; each test sets it before use.
    if (gAllowed == 0)
        return nullptr;
    --gAllowed;
    return CountingHeap::allocCallback(size, flags);
}

} // namespace

// The block count is the length divided by the block size, rounded down to a multiple of 4. 1000
// bytes in blocks of 7 make 142 whole blocks, of which 140 count, and 768 bytes in blocks of 256
// make 3, which become 0.
TEST_F(BlockPoolTest, InitCustomCountsWholeBlocksInFoursAndTakesTheBitmapFromTheGlobalPool)
{
    struct Case
    {
        int length;
        int blockSize;
        int numBlocks;
        // One bit for each block, rounded up to bytes: 140 blocks need (140 + 7) / 8 = 18. With no
        // blocks a request for 0 bytes is still made, which reaches the callback as 16.
        int bitmapBytes;
    };
    const Case cases[] = {
        {65536, 256, 256, 32},
        {768, 256, 0, 0},  // three blocks' worth
        {1299, 100, 12, 2}, // a partial last block is not counted
        {1000, 7, 140, 18},
        {1, 1, 0, 0},
    };
    pool.mAllocCallback = recordingAlloc;
    void *base = reinterpret_cast<void *>(0x1000); // never dereferenced
    for (const Case &c : cases)
    {
        SCOPED_TRACE(testing::Message() << "length " << c.length << " block " << c.blockSize);
        gAllocSizes.clear();
        heap.fillByte = 0xFF;
        blocks.mFirstFree = 5;
        ASSERT_EQ(blocks.initCustom(base, c.length, c.blockSize), QOVA_OK);
        heap.fillByte = -1;
        ASSERT_EQ(gAllocSizes.size(), 2u); // the bitmap, then the lock
        EXPECT_EQ(gAllocSizes[0], static_cast<unsigned int>(c.bitmapBytes) + 16);
        EXPECT_EQ(gAllocSizes[1], sizeof(QOVA_OS_CRITICALSECTION) + 16);
        EXPECT_NE(blocks.mCrit, nullptr);
        EXPECT_NE(blocks.mCrit, &gMemoryCrit);
        EXPECT_EQ(blocks.mNumBlocks, c.numBlocks);
        EXPECT_EQ(blocks.mSizeBytes, c.numBlocks * c.blockSize);
        EXPECT_EQ(blocks.mBlockSize, c.blockSize);
        EXPECT_EQ(blocks.mBlockMemory, base);
        EXPECT_TRUE(blocks.mExternal);
        EXPECT_EQ(blocks.mAllocCallback, nullptr);
        EXPECT_EQ(blocks.mReallocCallback, nullptr);
        EXPECT_EQ(blocks.mFreeCallback, nullptr);
        EXPECT_EQ(blocks.mFirstFree, 0);
        EXPECT_EQ(blocks.getAvailable(), blocks.mSizeBytes);
        // The bitmap arrived filled with 0xFF, so the clear bits were cleared by set-up, while the
        // bits behind the last block must stay set: for 140 blocks these are bits 140 to 143.
        for (int b = 0; b < c.bitmapBytes * 8; ++b)
            ASSERT_EQ(inUse(blocks.mBitmap, b), b >= c.numBlocks) << b;

        // One byte more than all blocks hold must fail. With 0 blocks this is a request for a
        // single byte.
        void *none = blocks.alloc(c.numBlocks * c.blockSize + 1, kFile, 1, 0);
        EXPECT_EQ(none, nullptr);
        blocks.close();
        // Both counters run on over all cases, so a block kept back in one case would also fail
        // the later ones.
        EXPECT_EQ(heap.frees, heap.allocs) << "the bitmap and the lock go back";
    }
}

TEST_F(BlockPoolTest, InitCustomRefusesBadArgumentsUntouched)
{
    ASSERT_EQ(blocks.initCustom(nullptr, 400, 4), QOVA_OK);
    void *live = blocks.alloc(10, kFile, 1, 0);
    const std::vector<unsigned char> before = recordOf(blocks);
    // The refusals must come before anything is requested from the global pool, which the
    // unchanged count shows below.
    const int allocsBefore = heap.allocs;
    for (const refused::ExternalSetUp &c : refused::kExternalSetUps)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(blocks.initCustom(nullptr, c.length, c.blockSize), c.result);
        EXPECT_EQ(recordOf(blocks), before);
    }
    EXPECT_EQ(heap.allocs, allocsBefore);
    blocks.free(live, kFile, 2, 0);
}

TEST_F(BlockPoolTest, InitCustomWithoutABitmapLeavesAClosedPool)
{
    pool.mAllocCallback = limitedAlloc;
    gAllowed = 0;
    EXPECT_EQ(blocks.initCustom(nullptr, 65536, 256), QOVA_ERR_RESOURCE);
    EXPECT_EQ(blocks.mBitmap, nullptr);
    EXPECT_FALSE(blocks.mExternal);
    EXPECT_EQ(blocks.mCrit, nullptr);
    EXPECT_EQ(blocks.mAllocCallback, &QOVA::Memory_DefaultMalloc);
    // The geometry is kept although there is no bitmap, so these three figures do not tell whether
    // the pool is usable; getAvailable reports 0.
    EXPECT_EQ(blocks.mNumBlocks, 256);
    EXPECT_EQ(blocks.mSizeBytes, 65536);
    EXPECT_EQ(blocks.mBlockSize, 256);
    EXPECT_EQ(blocks.getAvailable(), 0);
    // With a bitmap this run would begin at the search start and move it to 10. Without one,
    // mFirstFree has to stay at 0.
    blocks.set(0, 1, 10); // no bitmap: nothing to write
    EXPECT_EQ(blocks.mFirstFree, 0);
}

// The result is an error, yet the pool keeps its bitmap and works without a critical section. The
// 20 bytes take 2 blocks of 16, since external mode puts no header into the region.
TEST_F(BlockPoolTest, InitCustomWithoutALockRunsUnlocked)
{
    pool.mAllocCallback = limitedAlloc;
    gAllowed = 1; // the bitmap only
    EXPECT_EQ(blocks.initCustom(nullptr, 64, 16), QOVA_ERR_RESOURCE);
    EXPECT_TRUE(blocks.mExternal);
    EXPECT_EQ(blocks.mCrit, nullptr);
    EXPECT_EQ(blocks.mNumBlocks, 4);
    gAllowed = 1; // a descriptor
    MemBlockHeader *d = static_cast<MemBlockHeader *>(blocks.alloc(20, kFile, 1, 0));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->numBlocks, 2);
    blocks.free(d, kFile, 2, 0);
    EXPECT_EQ(blocks.getAvailable(), 64);
}

// ---------------------------------------------------------------------------------
// set

TEST_F(BlockPoolTest, SetMarksClippedRunsAndMovesTheSearchStart)
{
    struct Case
    {
        int value;
        int firstFreeBefore;
        int start;
        int count;
        int from; // blocks [from, to) change
        int to;
        // Marking moves the search start to the end of the run only if the clipped run begins
        // exactly there: a run over 10 to 29 with the start at 20 leaves it at 20. Clearing lowers
        // it to the clipped start if that is smaller, even for a count of 0 (from 100 to 40),
        // while a negative count changes nothing.
        int firstFreeAfter;
    };
    // The INT_MIN and INT_MAX rows take start plus count near or past the range of int, so
    // clipping must not depend on a sum that overflows. A run starting at -5 with count 10 is
    // clipped to blocks 0 to 4, and its clipped start of 0 is what is compared with the search
    // start.
    const Case cases[] = {
        {1, 3, 3, 40, 3, 43, 43},   {1, 0, 3, 40, 3, 43, 0},   {1, 0, 0, 100, 0, 100, 100},
        {1, 0, 5, 1, 5, 6, 0},      {1, 0, 8, 8, 8, 16, 0},    {1, 0, 7, 2, 7, 9, 0},
        {1, 0, 31, 35, 31, 66, 0},  {1, 90, 90, 20, 90, 100, 100}, {1, 0, -5, 10, 0, 5, 5},
        {1, 0, -50, 10, 0, 0, 0},   {1, 0, 10, -3, 0, 0, 0},   {1, 0, 150, 5, 0, 0, 0},
        {1, 0, INT_MAX, INT_MAX, 0, 0, 0}, {1, 7, 7, 0, 0, 0, 7}, {1, 50, 3, 40, 3, 43, 50},
        {1, 20, 10, 20, 10, 30, 20}, {1, 0, INT_MIN, 5, 0, 0, 0},  {1, 0, INT_MIN, INT_MAX, 0, 0, 0},
        {0, 100, 10, 2, 10, 12, 10}, {0, 100, 33, 64, 33, 97, 33}, {0, 5, 10, 2, 10, 12, 5},
        {0, 100, 95, 50, 95, 100, 95}, {0, 100, -3, 5, 0, 2, 0},  {0, 100, 10, -1, 0, 0, 100},
        {0, 100, 40, 0, 0, 0, 40},  {0, 100, 0, 100, 0, 100, 0}, {0, 100, INT_MIN, INT_MAX, 0, 0, 0},
        // One block past either end: clipped, like any run reaching outside.
        {1, 0, 99, 2, 99, 100, 0},  {0, 100, 95, 6, 95, 100, 95}, {0, 100, 100, 1, 0, 0, 100},
        {1, 0, -1, 3, 0, 2, 2},     {0, 100, -1, 1, 0, 0, 0},   {0, 102, 101, 0, 0, 0, 100},
    };
    externalBlocks(100, 0xFF); // bits 100 to 103 of the last byte stay set throughout
    for (const Case &c : cases)
    {
        SCOPED_TRACE(testing::Message() << "set(" << c.start << ", " << c.value << ", " << c.count << ")");
        // Every block first gets the opposite value, so both a missed block and one changed too
        // many are visible. This call may move mFirstFree, which is why it is assigned only
        // afterwards.
        blocks.set(0, !c.value, 100);
        blocks.mFirstFree = c.firstFreeBefore;
        blocks.set(c.start, c.value, c.count);
        for (int b = 0; b < 104; ++b)
        {
            const bool changed = b >= c.from && b < c.to;
            const bool expected = b >= 100 || (changed ? c.value : !c.value);
            ASSERT_EQ(inUse(blocks.mBitmap, b), expected) << "block " << b;
        }
        EXPECT_EQ(blocks.mFirstFree, c.firstFreeAfter);
    }
}

TEST_F(BlockPoolTest, SetFollowsTheDocumentedExampleInOrder)
{
    externalBlocks(64, 0);
    // The first run begins at the search start, which therefore moves to 3 + 40 = 43. Clearing
    // blocks 10 and 11 then pulls it back to 10, the lower of the two.
    blocks.mFirstFree = 3;
    blocks.set(3, 1, 40);
    EXPECT_EQ(blocks.mFirstFree, 43);
    blocks.set(10, 0, 2);
    EXPECT_EQ(blocks.mFirstFree, 10);
    for (int b = 0; b < 64; ++b)
        EXPECT_EQ(inUse(blocks.mBitmap, b), b >= 3 && b < 43 && b != 10 && b != 11) << b;
}

// ---------------------------------------------------------------------------------
// First-fit search

TEST_F(BlockPoolTest, SearchFindsTheFirstRunThatFits)
{
    struct Case
    {
        int numBlocks;
        std::vector<std::pair<int, int>> used;
        int firstFree;
        // The search begins here and does not look lower. That is why 100 blocks that are all free
        // cannot serve a request for 100 from block 1, and why a request for 5 from block 1 passes
        // over the 4 free blocks before block 5 and lands at 6.
        int request;
        int expected; // first block, or -1
    };
    const Case cases[] = {
        {12, {{0, 2}, {3, 4}}, 2, 3, 4},
        {12, {{0, 2}, {3, 4}}, 2, 1, 2},
        {96, {{0, 5}, {6, 64}}, 5, 2, 64},
        {96, {{0, 5}, {6, 64}}, 5, 1, 5},
        {100, {{0, 97}}, 97, 3, 97}, // ends at the last block
        {100, {{0, 97}}, 97, 4, -1},
        {100, {{0, 97}}, 0, 3, 97},
        {100, {}, 0, 100, 0},
        {100, {}, 1, 100, -1},
        {100, {}, 0, 101, -1},
        {128, {{0, 64}, {65, 128}}, 0, 1, 64},
        {128, {{0, 30}, {94, 128}}, 0, 64, 30}, // crosses two word boundaries
        {128, {{0, 30}, {93, 128}}, 0, 64, -1},
        {128, {{5, 6}}, 0, 5, 0},
        {128, {{5, 6}}, 1, 5, 6},
        {128, {}, 128, 1, -1},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.numBlocks << " blocks, " << c.request << " from " << c.firstFree);
        // With a block size of 1 and no header in external mode, the bytes requested below are
        // also the number of blocks.
        externalBlocks(c.numBlocks, 0);
        layout(c.used, c.firstFree);
        MemBlockHeader *d = static_cast<MemBlockHeader *>(blocks.alloc(c.request, kFile, 1, 0));
        if (c.expected < 0)
        {
            EXPECT_EQ(d, nullptr);
        }
        else
        {
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->firstBlock, c.expected);
            blocks.free(d, kFile, 2, 0);
        }
        blocks.close();
    }
}

// The pool's own search, marking and search-start paths on a bitmap of exactly
// (length + 7) / 8 bytes that ends at an inaccessible page, so any access past it
// faults; the bits behind the last block are set or clear and must never count. An
// empty bitmap fills from its start, run after run, until a request no longer fits;
// freed, it holds one run of every block again. (The search forms themselves are
// checked against the reference in test_bitmap.)
TEST_F(BlockPoolTest, AllocAndFreeStayInsideAnExactlySizedBitmap)
{
    ASSERT_EQ(blocks.initCustom(nullptr, 2048, 1), QOVA_OK);
    // The pool's own bitmap goes back before close, however the test ends.
    struct Restore
    {
        MemPool &pool;
        unsigned char *bitmap;
        ~Restore()
        {
            pool.mBitmap = bitmap;
            pool.mNumBlocks = 2048;
        }
    } restore{blocks, blocks.mBitmap};
    // The counts lie on and around byte and 32- and 64-bit word boundaries, with some larger ones
    // whose last word is only partly used.
    for (int numBlocks : {1, 7, 8, 9, 31, 32, 33, 63, 65, 300, 509, 1021, 2048})
    {
        for (unsigned char behind : {0x00, 0xFF})
        {
            SCOPED_TRACE(testing::Message() << numBlocks << " blocks, bits behind them " << int(behind));
            const int storage = (numBlocks + 7) / 8;
            GuardedBytes bitmap(static_cast<size_t>(storage));
            // Written before set() clears the blocks, so any of these bits that is lost was
            // changed by the pool.
            bitmap.bytes()[storage - 1] = behind;
            blocks.mBitmap = bitmap.bytes();
            blocks.mNumBlocks = numBlocks;
            blocks.set(0, 0, numBlocks);
            blocks.mFirstFree = 0;

            std::vector<MemBlockHeader *> runs;
            // The first block the next run must get. Requests grow by one each time, so with 7
            // blocks the runs begin at 0, 1 and 3, and the request for 4 fails because 6 + 4
            // exceeds 7.
            int next = 0;
            for (int request = 1;; ++request)
            {
                MemBlockHeader *d = static_cast<MemBlockHeader *>(blocks.alloc(request, kFile, 1, 0));
                if (next + request > numBlocks)
                {
                    ASSERT_EQ(d, nullptr) << request;
                    break;
                }
                ASSERT_NE(d, nullptr) << request;
                ASSERT_EQ(d->firstBlock, next) << request;
                next += request;
                runs.push_back(d);
            }
            for (int b = 0; b < numBlocks; ++b)
                ASSERT_EQ(inUse(blocks.mBitmap, b), b < next) << b;
            while (!runs.empty())
            {
                // Released from the highest run down, so every release has to lower the search
                // start again until it is back at block 0.
                blocks.free(runs.back(), kFile, 2, 0);
                runs.pop_back();
            }
            MemBlockHeader *whole = static_cast<MemBlockHeader *>(blocks.alloc(numBlocks, kFile, 3, 0));
            ASSERT_NE(whole, nullptr);
            EXPECT_EQ(whole->firstBlock, 0);
            blocks.free(whole, kFile, 4, 0);
            EXPECT_EQ(blocks.mBlocksUsed, 0);
            // The mask covers the bits of the last byte that belong to blocks. With 9 blocks it is
            // (2 << 0) - 1 = 1, so the upper seven bits are compared; with 8 it is 255, and no bit
            // is left to compare.
            EXPECT_EQ(bitmap.bytes()[storage - 1] & ~((2u << ((numBlocks - 1) % 8)) - 1),
                      behind & ~((2u << ((numBlocks - 1) % 8)) - 1))
                << "the bits behind the last block";
        }
    }
}

// ---------------------------------------------------------------------------------
// Block paths in block mode

TEST_F(BlockPoolTest, BlockModeAllocTakesWholeBlocksForHeaderAndSize)
{
    Area area(4096);
    ASSERT_EQ(blocks.init(area.at(0), 4096, 64), QOVA_OK);
    clearCallbacks(blocks);
    // The 16-byte header shares the blocks with the caller's bytes: 48 + 16 = 64 fills one block
    // exactly, while 49 + 16 = 65 needs a second.
    unsigned char *a = static_cast<unsigned char *>(blocks.alloc(48, kFile, 1, 0));
    unsigned char *b = static_cast<unsigned char *>(blocks.alloc(49, kFile, 2, 0));
    EXPECT_EQ(a, blockStart(blocks, 0) + 16);
    EXPECT_EQ(b, blockStart(blocks, 1) + 16);
    EXPECT_EQ(blockHeader(a)->numBlocks, 1);
    EXPECT_EQ(blockHeader(a)->firstBlock, 0);
    EXPECT_EQ(blockHeader(b)->numBlocks, 2);
    EXPECT_EQ(blockHeader(b)->firstBlock, 1);
    EXPECT_EQ(blockHeader(b)->size, 49);
    EXPECT_EQ(blocks.mFirstFree, 3);
    EXPECT_EQ(blocks.mBlocksUsed, 3);
    EXPECT_EQ(blocks.mBlocksUsedPeak, 3);
    EXPECT_EQ(blocks.mBlockBytesPeak, 192);
    // Overhead is the bytes of the blocks taken less the bytes requested: three blocks of 64
    // against 48 + 49.
    EXPECT_EQ(blocks.mOverheadAtPeak, 192 - 97);
    EXPECT_EQ(blocks.getAvailable(), blocks.mSizeBytes - 3 * 64);

    blocks.free(a, kFile, 3, 0);
    // Releasing the lower run moves the search start below the run that is still in use, although
    // only one block is free there.
    EXPECT_EQ(blocks.mFirstFree, 0);
    EXPECT_FALSE(inUse(blocks.mBitmap, 0));
    EXPECT_EQ(blocks.getAvailable(), blocks.mSizeBytes - 2 * 64);
    blocks.free(b, kFile, 4, 0);
    EXPECT_EQ(blocks.mBlocksUsed, 0);
    EXPECT_EQ(blocks.getAvailable(), blocks.mSizeBytes);
}

TEST_F(BlockPoolTest, ReallocKeepsMovesOrRefusesAndKeepsTheContents)
{
    struct Case
    {
        const char *what;
        std::vector<int> sizes; // allocated in order from block 0
        std::vector<int> freed; // then released
        int target;             // the allocation resized
        int newSize;
        int expectedFirst;      // -1: refused
    };
    // The allocation's own blocks count as free when a new run is sought. In the first "move down"
    // case it holds blocks 1 and 2, block 0 is free and block 3 is in use; 150 + 16 bytes need 3
    // blocks, which fit only at 0 to 2, so the contents move over themselves.
    const Case cases[] = {
        {"shrink", {100}, {}, 0, 10, 0},
        {"same block count", {100}, {}, 0, 110, 0},
        {"grow into free blocks behind", {48}, {}, 0, 200, 0},
        {"grow up to the last block", {48, 48}, {}, 1, 432, 1},
        {"next block in use: move up", {48, 48}, {}, 0, 100, 2},
        {"move down into an overlapping run", {48, 100, 48}, {0}, 1, 150, 0},
        {"move down by one block over a long run", {48, 300, 48}, {0}, 1, 364, 0},
        {"no run fits", {48, 48, 48, 48, 48, 48, 48}, {1, 3}, 5, 100, -1},
        {"past the last block", {48, 48}, {}, 1, 496, -1},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        // 576 bytes are 9 blocks of 64, of which one holds the bitmap. The remaining 8 fit in a
        // single bitmap byte, which the comparisons below rely on.
        Area area(576);
        ASSERT_EQ(blocks.init(area.at(0), 576, 64), QOVA_OK);
        ASSERT_EQ(blocks.mNumBlocks, 8);
        clearCallbacks(blocks);
        std::vector<unsigned char *> live;
        for (size_t i = 0; i < c.sizes.size(); ++i)
        {
            live.push_back(static_cast<unsigned char *>(blocks.alloc(c.sizes[i], kFile, 1, 0)));
            ASSERT_NE(live.back(), nullptr);
            writeTag(live.back(), c.sizes[i], static_cast<unsigned int>(i * 31));
        }
        for (int f : c.freed)
        {
            blocks.free(live[f], kFile, 2, 0);
            live[f] = nullptr;
        }

        unsigned char *old = live[c.target];
        const int oldSize = c.sizes[c.target];
        const int oldFirst = blockHeader(old)->firstBlock;
        // Taken after the releases, directly before the resize, so any difference comes from
        // realloc alone.
        const std::vector<unsigned char> before = recordOf(blocks);
        const int bytesBefore = blocks.mBytesCurrent;
        const unsigned char bitmap = blocks.mBitmap[0]; // all eight blocks
        unsigned char *p = static_cast<unsigned char *>(blocks.realloc(old, c.newSize, kFile, 3, 0));
        const unsigned int tag = static_cast<unsigned int>(c.target * 31);
        if (c.expectedFirst < 0)
        {
            EXPECT_EQ(p, nullptr);
            EXPECT_EQ(recordOf(blocks), before);
            EXPECT_EQ(blocks.mBitmap[0], bitmap);
            EXPECT_EQ(blockHeader(old)->size, oldSize);
            EXPECT_EQ(blockHeader(old)->firstBlock, oldFirst);
            EXPECT_EQ(tagMismatch(old, oldSize, tag), -1);
            // The allocations still live lie inside the area, so nothing has to be released one by
            // one before the next case.
            blocks.close();
            continue;
        }
        ASSERT_EQ(p, blockStart(blocks, c.expectedFirst) + 16);
        // Rounds header plus size up to whole blocks: 150 gives (150 + 16 + 63) / 64 = 3.
        const int newBlocks = (c.newSize + 16 + 63) / 64;
        EXPECT_EQ(blockHeader(p)->firstBlock, c.expectedFirst);
        EXPECT_EQ(blockHeader(p)->numBlocks, newBlocks);
        EXPECT_EQ(blockHeader(p)->size, c.newSize);
        // Only the bytes that exist in both sizes are kept; what a grown allocation holds behind
        // them is not checked.
        EXPECT_EQ(tagMismatch(p, std::min(oldSize, c.newSize), tag), -1);
        live[c.target] = p;

        // The bitmap holds exactly the live runs.
        std::vector<bool> expected(8, false);
        // Uses the moved address stored just above and skips released entries. A block left marked
        // at the old place, or two runs sharing a block, would show up here or in the neighbours'
        // tags.
        for (unsigned char *q : live)
            if (q)
                for (int b = 0; b < blockHeader(q)->numBlocks; ++b)
                    expected[static_cast<size_t>(blockHeader(q)->firstBlock + b)] = true;
        for (int b = 0; b < 8; ++b)
            EXPECT_EQ(inUse(blocks.mBitmap, b), expected[static_cast<size_t>(b)]) << "block " << b;
        EXPECT_EQ(blocks.mBytesCurrent, bytesBefore - oldSize + c.newSize);
        for (size_t i = 0; i < live.size(); ++i)
        {
            if (live[i] && static_cast<int>(i) != c.target)
            {
                EXPECT_EQ(tagMismatch(live[i], c.sizes[i], static_cast<unsigned int>(i * 31)), -1) << i;
            }
        }
        blocks.close();
    }
}

// ---------------------------------------------------------------------------------
// External mode

TEST_F(BlockPoolTest, ExternalAllocationsAreDescriptorsFromTheGlobalPool)
{
    ASSERT_EQ(blocks.initCustom(reinterpret_cast<void *>(0x10), 16 * 16, 16), QOVA_OK);
    const int allocsBefore = heap.allocs;
    MemBlockHeader *a = static_cast<MemBlockHeader *>(blocks.alloc(40, kFile, 1, 0));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(heap.allocs, allocsBefore + 1);
    // The 16-byte descriptor plus the 16 bytes the global pool puts in front of it. The requested
    // 40 bytes only decide the number of blocks, 3 of 16.
    EXPECT_EQ(heap.lastSize, 32u);
    EXPECT_EQ(static_cast<void *>(a), static_cast<unsigned char *>(heap.lastBlock) + 16);
    EXPECT_EQ(a->size, 40);
    EXPECT_EQ(a->numBlocks, 3);
    EXPECT_EQ(a->firstBlock, 0);
    EXPECT_EQ(blocks.getSize(a, kFile, 2), 40);
    EXPECT_EQ(blocks.mBytesCurrent, 40);
    EXPECT_EQ(blocks.mBlocksUsed, 3);

    MemBlockHeader *b = static_cast<MemBlockHeader *>(blocks.calloc(16, kFile, 3, 0));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->firstBlock, 3);
    EXPECT_EQ(b->numBlocks, 1);

    // Growing with the next block in use moves the run; the descriptor stays.
    EXPECT_EQ(blocks.realloc(a, 60, kFile, 4, 0), a);
    EXPECT_EQ(a->firstBlock, 4);
    EXPECT_EQ(a->numBlocks, 4);
    EXPECT_EQ(blocks.mFirstFree, 0);
    EXPECT_FALSE(inUse(blocks.mBitmap, 0));
    // Shrinking stays put.
    EXPECT_EQ(blocks.realloc(a, 1, kFile, 5, 0), a);
    EXPECT_EQ(a->firstBlock, 4);
    EXPECT_EQ(a->numBlocks, 1);
    EXPECT_EQ(blocks.getSize(a, kFile, 6), 1);

    // Zero bytes: no block, at the search start, no bit changes.
    const unsigned char bits[2] = {blocks.mBitmap[0], blocks.mBitmap[1]};
    MemBlockHeader *none = static_cast<MemBlockHeader *>(blocks.alloc(0, kFile, 7, 0));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->numBlocks, 0);
    EXPECT_EQ(none->firstBlock, 0);
    EXPECT_EQ(blocks.mBitmap[0], bits[0]);
    EXPECT_EQ(blocks.mBitmap[1], bits[1]);
    blocks.free(none, kFile, 8, 0);

    const int freesBefore = heap.frees;
    blocks.free(a, kFile, 9, 0);
    EXPECT_EQ(heap.frees, freesBefore + 1);
    EXPECT_EQ(heap.lastBlock, reinterpret_cast<unsigned char *>(a) - 16);
    EXPECT_FALSE(inUse(blocks.mBitmap, 4));
    blocks.free(b, kFile, 10, 0);
    EXPECT_EQ(blocks.getAvailable(), 256);
    EXPECT_EQ(blocks.mBytesCurrent, 0);
    EXPECT_EQ(blocks.mBlocksUsed, 0);
}

TEST_F(BlockPoolTest, ExternalAllocWithoutADescriptorReleasesItsRun)
{
    ASSERT_EQ(blocks.initCustom(nullptr, 64, 1), QOVA_OK);
    void *live = blocks.alloc(5, kFile, 1, 0);
    blocks.set(10, 1, 3);
    const std::vector<unsigned char> before = recordOf(blocks);
    const std::vector<unsigned char> bitmap(blocks.mBitmap, blocks.mBitmap + 8);
    // Makes the request for a descriptor fail after a run has been found. The first run would
    // begin at the search start, 5, and move it to 9, so undoing it has to restore mFirstFree as
    // well as the bits; the second begins further on, behind the blocks marked by hand.
    heap.refuse = true;
    EXPECT_EQ(blocks.alloc(4, kFile, 2, 0), nullptr);  // would take blocks 5 to 8
    EXPECT_EQ(blocks.alloc(20, kFile, 3, 0), nullptr); // would take blocks 13 to 32
    heap.refuse = false;
    EXPECT_EQ(recordOf(blocks), before);
    EXPECT_TRUE(std::equal(bitmap.begin(), bitmap.end(), blocks.mBitmap));
    blocks.free(live, kFile, 4, 0);
}

TEST_F(BlockPoolTest, ExternalReallocThatFindsNoRunKeepsTheDescriptor)
{
    ASSERT_EQ(blocks.initCustom(nullptr, 8, 1), QOVA_OK);
    MemBlockHeader *a = static_cast<MemBlockHeader *>(blocks.alloc(3, kFile, 1, 0));
    MemBlockHeader *b = static_cast<MemBlockHeader *>(blocks.alloc(3, kFile, 2, 0));
    const std::vector<unsigned char> before = recordOf(blocks);
    // Six blocks are needed, but a's own 0 to 2 are followed by b at 3 to 5, and only 6 and 7 are
    // free. The bitmap must still show both runs, which is 0x3F.
    EXPECT_EQ(blocks.realloc(a, 6, kFile, 3, 0), nullptr);
    EXPECT_EQ(recordOf(blocks), before);
    EXPECT_EQ(a->firstBlock, 0);
    EXPECT_EQ(a->numBlocks, 3);
    EXPECT_EQ(a->size, 3);
    EXPECT_EQ(blocks.mBitmap[0], 0x3F);
    blocks.free(a, kFile, 4, 0);
    blocks.free(b, kFile, 5, 0);
}

// A region with no access at all: every operation works on the books alone.
TEST_F(BlockPoolTest, ExternalModeNeverTouchesTheRegion)
{
    const int length = 1 << 20;
    // With PROT_NONE any read or write of the region faults, including a calloc that tried to
    // clear the blocks or a realloc that tried to move their contents.
    void *region = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    ASSERT_EQ(blocks.initCustom(region, length, 4096), QOVA_OK);
    EXPECT_EQ(blocks.mBlockMemory, region);
    EXPECT_EQ(blocks.mNumBlocks, 256);

    MemBlockHeader *a = static_cast<MemBlockHeader *>(blocks.alloc(10000, kFile, 1, 0));
    MemBlockHeader *b = static_cast<MemBlockHeader *>(blocks.calloc(5000, kFile, 2, 0));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->numBlocks, 3);
    EXPECT_EQ(b->firstBlock, 3);
    // 5000 and 8000 bytes both need 2 blocks of 4096, so the run stays. The next resize needs 5
    // blocks for a, finds block 3 in use and moves to 5, which leaves blocks 0 to 2 for c.
    EXPECT_EQ(blocks.realloc(b, 8000, kFile, 3, 0), b); // in place
    EXPECT_EQ(b->firstBlock, 3);
    EXPECT_EQ(blocks.realloc(a, 20000, kFile, 4, 0), a); // moves
    EXPECT_EQ(a->firstBlock, 5);
    MemBlockHeader *c = static_cast<MemBlockHeader *>(blocks.realloc(nullptr, 100, kFile, 5, 0));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->firstBlock, 0);
    EXPECT_EQ(blocks.getSize(a, kFile, 6), 20000);
    EXPECT_EQ(blocks.getAvailable(), length - (5 + 2 + 1) * 4096);
    blocks.free(a, kFile, 7, 0);
    blocks.free(b, kFile, 8, 0);
    blocks.free(c, kFile, 9, 0);
    EXPECT_EQ(blocks.getAvailable(), length);
    blocks.close();
    munmap(region, length);
}

// ---------------------------------------------------------------------------------
// getSize, getAvailable, setCallbacks

TEST_F(BlockPoolTest, GetSizeReportsTheLatestSizeInEveryMode)
{
    // Declared before the pools so that the memory outlives the pool that is set up in it.
    Area area(8192);
    MemPool heapMode;
    MemPool blockMode;
    ASSERT_EQ(blockMode.init(area.at(0), 8192, 32), QOVA_OK);
    clearCallbacks(blockMode);
    ASSERT_EQ(blocks.initCustom(nullptr, 4096, 32), QOVA_OK);
    for (MemPool *p : {&heapMode, &blockMode, &blocks})
    {
        void *a = p->alloc(77, kFile, 1, 0);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(p->getSize(a, kFile, 2), 77);
        a = p->realloc(a, 300, kFile, 3, 0);
        EXPECT_EQ(p->getSize(a, kFile, 4), 300);
        // Resizing to 0 does not release: the allocation stays live with size 0 and still has to
        // be freed.
        a = p->realloc(a, 0, kFile, 5, 0);
        EXPECT_EQ(p->getSize(a, kFile, 6), 0);
        p->free(a, kFile, 7, 0);
    }
    blockMode.close();
}

TEST_F(BlockPoolTest, GetAvailableCountsOnlyTheFreeBlocksThatExist)
{
    MemPool none;
    EXPECT_EQ(none.getAvailable(), 0);

    externalBlocks(100, 0); // bits 100 to 103 are clear but belong to no block
    // Changed directly so that the result shows blocks multiplied by size: 100 * 3 = 300, then 97
    // * 3 = 291 and, with blocks 60 to 99 also in use, 57 * 3 = 171.
    blocks.mBlockSize = 3;
    EXPECT_EQ(blocks.getAvailable(), 300);
    blocks.set(0, 1, 3);
    EXPECT_EQ(blocks.getAvailable(), 291);
    blocks.set(60, 1, 40);
    EXPECT_EQ(blocks.getAvailable(), 171);
    blocks.mNumBlocks = 58; // only blocks 3 to 57 are free now
    EXPECT_EQ(blocks.getAvailable(), 55 * 3);
    // Put back so that the fixture closes the pool with the block count it was set up with.
    blocks.mNumBlocks = 100;
}

TEST_F(BlockPoolTest, SetCallbacksSwitchesAllThreeOrNone)
{
    // A mixture of null and non-null is refused as a whole, so the pool cannot end up allocating
    // in one way and releasing in another.
    EXPECT_EQ(blocks.setCallbacks(nullptr, QOVA::Memory_DefaultRealloc, QOVA::Memory_DefaultFree),
              QOVA_ERR_INVALID_ARG);
    EXPECT_EQ(blocks.setCallbacks(QOVA::Memory_DefaultMalloc, nullptr, QOVA::Memory_DefaultFree),
              QOVA_ERR_INVALID_ARG);
    EXPECT_EQ(blocks.setCallbacks(QOVA::Memory_DefaultMalloc, QOVA::Memory_DefaultRealloc, nullptr),
              QOVA_ERR_INVALID_ARG);
    EXPECT_EQ(blocks.mAllocCallback, &QOVA::Memory_DefaultMalloc);
    EXPECT_EQ(blocks.mReallocCallback, &QOVA::Memory_DefaultRealloc);
    EXPECT_EQ(blocks.mFreeCallback, &QOVA::Memory_DefaultFree);

    EXPECT_EQ(blocks.setCallbacks(nullptr, nullptr, nullptr), QOVA_OK);
    EXPECT_EQ(blocks.mAllocCallback, nullptr);
    EXPECT_EQ(blocks.mReallocCallback, nullptr);
    EXPECT_EQ(blocks.mFreeCallback, nullptr);
    EXPECT_EQ(blocks.alloc(1, kFile, 1, 0), nullptr); // no blocks to take

    EXPECT_EQ(blocks.setCallbacks(CountingHeap::allocCallback, CountingHeap::reallocCallback,
                                  CountingHeap::freeCallback),
              QOVA_OK);
    void *p = blocks.alloc(5, kFile, 2, 0);
    EXPECT_EQ(heap.allocs, 1);
    blocks.free(p, kFile, 3, 0);
    EXPECT_EQ(heap.frees, 1);
}

// ---------------------------------------------------------------------------------
// A long random run against the model of the books, checked in full after each step.

struct ModelCase
{
    bool external;
    int blockSize;
    int length;
};

class BlockPoolModel : public BlockPoolTest, public testing::WithParamInterface<ModelCase>
{
  protected:
    int randomSize()
    {
        const int blockSize = GetParam().blockSize;
        const unsigned int pick = rng() % 100;
        // Most sizes are small, with a few long ones: 60% reach up to two blocks, 30% up to eight
        // and 10% up to a third of the pool. Both 0 and the limit itself can occur. The last range
        // reads the block count from the model, so follow() has to come first.
        const unsigned int limit =
            pick < 60 ? 2 * blockSize : (pick < 90 ? 8 * blockSize : model.numBlocks() * blockSize / 3);
        return static_cast<int>(rng() % (limit + 1));
    }

    // The fixed seed makes every run repeat the same steps, so a step number from a failure can be
    // reached again.
    std::mt19937 rng{7};
    PoolModel model;
};

TEST_P(BlockPoolModel, RandomStreamKeepsBitmapRunsFiguresAndContents)
{
    const ModelCase &c = GetParam();
    // The memory starts at byte 37, so of the 64 extra bytes 37 lie before it and 27 behind. The
    // model is given the whole area as its guard range.
    Area area(static_cast<size_t>(c.length) + 64);
    PoolModel::Setup setup;
    setup.pool = &blocks;
    if (c.external)
    {
        ASSERT_EQ(blocks.initCustom(nullptr, c.length, c.blockSize), QOVA_OK);
        setup.mode = PoolModel::kExternal;
        setup.heap = &heap;
        setup.global = &pool;
    }
    else
    {
        ASSERT_EQ(blocks.init(area.at(37), c.length, c.blockSize), QOVA_OK); // an unaligned start
        clearCallbacks(blocks);
        setup.mode = PoolModel::kBlock;
        setup.guardBegin = area.at(0);
        setup.guardEnd = area.at(area.size());
    }
    model.follow(setup);
    ASSERT_EQ(model.mismatch(PoolModel::kEverything), "");
    ASSERT_GT(model.numBlocks(), 20);

    for (int step = 0; step < 4000; ++step)
    {
        SCOPED_TRACE(testing::Message() << "step " << step);
        const unsigned int pick = rng() % 100;
        const bool crowded = model.liveCount() > 48;
        // Of the first 40 values of pick, 4 allocate through realloc, 10 through calloc and the
        // other 26 plainly. With more than 48 allocations live, these values fall through to the
        // resize branch, so releases bring the number down again. An empty pool must allocate,
        // since the other branches take a remainder by liveCount().
        if (model.liveCount() == 0 || (!crowded && pick < 40))
        {
            const int size = randomSize();
            if (pick % 10 == 1)
                model.allocThroughRealloc(size);
            else if (pick % 4 == 0)
                model.calloc(size);
            else
                model.alloc(size);
        }
        else if (pick < 75)
        {
            const size_t index = rng() % model.liveCount();
            model.realloc(index, randomSize());
        }
        else
        {
            model.free(rng() % model.liveCount());
        }
        // Checking after each step ties a failure to the operation that caused it. ASSERT stops
        // there, because later steps would build on books that are already wrong.
        ASSERT_EQ(model.mismatch(PoolModel::kEverything), "");
    }
    while (model.liveCount() > 0)
        model.free(model.liveCount() - 1);
    ASSERT_EQ(model.mismatch(PoolModel::kEverything), "");
    // Once everything is released, the search start must be back at the first block, whatever
    // order the releases came in.
    EXPECT_EQ(blocks.mFirstFree, 0);
    EXPECT_EQ(blocks.mBytesCurrent, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, BlockPoolModel,
                         testing::Values(ModelCase{false, 16, 12000}, ModelCase{false, 64, 20000},
                                         ModelCase{false, 256, 40000}, ModelCase{true, 1, 1000},
                                         ModelCase{false, 32, 400000}, // long requests, long free tails
                                         ModelCase{true, 7, 7 * 333 + 5}, ModelCase{true, 100, 100 * 64}),
                         [](const testing::TestParamInfo<ModelCase> &info) {
                             // The names of the instances must be unique, so two cases of the same
                             // mode need different block sizes.
                             return std::string(info.param.external ? "External" : "Block") +
                                    std::to_string(info.param.blockSize);
                         });

// ---------------------------------------------------------------------------------
// Threads on one block-mode pool guarded by its critical section.

TEST_F(BlockPoolTest, ConcurrentThreadsKeepTheirContentsAndTheBooksBalance)
{
    const int kThreads = 8, kSteps = 3000, kSlots = 12, kMaxSize = 1500;
    Area area(1 << 20);
    ASSERT_EQ(blocks.init(area.at(0), 1 << 20, 32), QOVA_OK);
    clearCallbacks(blocks);

    // Each thread writes only its own element, so no lock is needed, and the values are read after
    // the join. Separate ints matter here: the packed bits of a vector<bool> would be shared
    // between threads.
    std::vector<int> damaged(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        // t is captured by value because the loop goes on changing it while the thread runs.
        threads.emplace_back([this, t, &damaged] {
            std::mt19937 rng(static_cast<unsigned int>(t + 1));
            void *slot[kSlots] = {};
            int size[kSlots] = {};
            // The eight tags differ modulo 256, so bytes written by another thread into this
            // thread's allocation show up as damage.
            const unsigned int tag = static_cast<unsigned int>(t * 41);
            for (int step = 0; step < kSteps; ++step)
            {
                const int i = static_cast<int>(rng() % kSlots);
                int want = static_cast<int>(rng() % kMaxSize);
                if (slot[i] && tagMismatch(slot[i], size[i], tag) >= 0)
                    ++damaged[static_cast<size_t>(t)];
                if (!slot[i] || rng() % 3 == 0)
                {
                    if (slot[i])
                        blocks.free(slot[i], kFile, 1, 0);
                    slot[i] = blocks.alloc(want, kFile, 2, 0);
                }
                else
                {
                    void *p = blocks.realloc(slot[i], want, kFile, 3, 0);
                    if (p)
                        slot[i] = p;
                    else
                        want = size[i];
                }
                // A failed allocation leaves the slot empty with size 0. A live slot may also have
                // size 0, so the pointer and not the size tells whether there is something to
                // free.
                size[i] = slot[i] ? want : 0;
                if (slot[i])
                    writeTag(slot[i], size[i], tag);
            }
            for (int i = 0; i < kSlots; ++i)
                if (slot[i])
                {
                    if (tagMismatch(slot[i], size[i], tag) >= 0)
                        ++damaged[static_cast<size_t>(t)];
                    blocks.free(slot[i], kFile, 4, 0);
                }
        });
    }
    for (std::thread &t : threads)
        t.join();

    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(damaged[static_cast<size_t>(t)], 0) << "thread " << t;
    EXPECT_EQ(blocks.mBytesCurrent, 0);
    EXPECT_EQ(blocks.mBlocksUsed, 0);
    EXPECT_EQ(blocks.mFirstFree, 0);
    EXPECT_EQ(blocks.getAvailable(), blocks.mSizeBytes);
    // A single request is at most 1499 bytes, so a peak above 1500 needs several allocations live
    // at once. The upper bound is 8 * 12 * 1500 = 144000 bytes.
    EXPECT_GT(blocks.mBytesPeak, kMaxSize);
    EXPECT_LE(blocks.mBytesPeak, kThreads * kSlots * kMaxSize);
    EXPECT_LE(blocks.mBlocksUsedPeak, blocks.mNumBlocks);
}
