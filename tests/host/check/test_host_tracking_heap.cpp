// The recording heap the checks hand a plug-in's pool: every byte it hands out holds
// the fresh pattern until the plug-in writes it, the bytes a reallocation adds among
// them, so that a ring left unzeroed shows whichever way it was taken.
#include <string.h>

#include <gtest/gtest.h>

#include "check/tracking_heap.h"
#include "qova_memory.h"

namespace
{

// The first byte of [bytes, bytes + length) that is not the fresh pattern, or length.
size_t firstNotFresh(const unsigned char *bytes, size_t length)
{
    size_t at = 0;
    while (at < length && bytes[at] == QOVA::trackingheap::kFreshByte)
        ++at;
    return at;
}

TEST(TrackingHeap, EveryByteItHandsOutIsFreshAReallocationsGrowthIncluded)
{
    QOVA::MemPool pool;
    ASSERT_EQ(QOVA::trackingheap::install(&pool), QOVA_OK);
    const size_t small = 64;
    unsigned char *block = static_cast<unsigned char *>(pool.alloc(small, __FILE__, __LINE__, 0));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(firstNotFresh(block, small), small);
    memset(block, 0, small);
    // Large enough that the heap maps it anew, where the system hands out zeros.
    const size_t large = 4u << 20;
    block = static_cast<unsigned char *>(pool.realloc(block, static_cast<int>(large), __FILE__, __LINE__, 0));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(firstNotFresh(block, small), 0u); // what the caller wrote, kept
    EXPECT_EQ(firstNotFresh(block + small, large - small), large - small);
    EXPECT_EQ(QOVA::trackingheap::liveBlocks(), 1u);
    EXPECT_EQ(QOVA::trackingheap::bytesFrom(block), large);
    pool.free(block, __FILE__, __LINE__, 0);
    EXPECT_EQ(QOVA::trackingheap::liveBlocks(), 0u);
}

} // namespace
