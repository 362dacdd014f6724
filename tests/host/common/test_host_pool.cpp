// The host's block pool: the area it sizes holds the one allocation it is sized for,
// wherever the area starts.
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "common/host_pool.h"

TEST(HostPool, AreaHoldsTheAllocationAtEveryAlignment)
{
    struct Case
    {
        unsigned long long bytes;
        unsigned long long area; // 0: refused
    } cases[] = {
        {0, 1024},              // one block for the header, two for the bitmap, the skip
        {240, 1024},            // 240 + the 16-byte header fill one block
        {241, 1280},            // and one more byte takes a second
        {16384, 17408},         // the default ring: 65 blocks
        {524272, 525056},       // 2,048 blocks: the bitmap's first block is full
        {524273, 525568},       // 2,049 blocks: a second bitmap block
        {2147000000ull, 0},     // the area would pass the signed 32-bit length
        {1ull << 31, 0},
    };
    for (const Case &c : cases)
    {
        const unsigned long long area = QOVA::blockPoolAreaBytes(c.bytes, QOVA::HostPool::kBlockSize);
        EXPECT_EQ(area, c.area) << c.bytes << " bytes";
        if (area == 0)
            continue;
        // The pool skips to its first 256-byte boundary: try no skip, the longest and one between.
        unsigned char *memory = static_cast<unsigned char *>(malloc(area + 512));
        ASSERT_NE(memory, nullptr);
        unsigned char *aligned = memory + ((256 - reinterpret_cast<uintptr_t>(memory) % 256) % 256);
        for (unsigned int skip : {0u, 1u, 128u, 255u})
        {
            unsigned char *start = aligned + (skip ? 256 - skip : 0);
            QOVA::MemPool pool;
            ASSERT_EQ(pool.init(start, static_cast<int>(area), QOVA::HostPool::kBlockSize), QOVA_OK);
            ASSERT_EQ(pool.setCallbacks(nullptr, nullptr, nullptr), QOVA_OK);
            void *block = pool.calloc(static_cast<int>(c.bytes), __FILE__, __LINE__, 0);
            EXPECT_NE(block, nullptr) << c.bytes << " bytes, " << skip << " skipped";
            pool.free(block, __FILE__, __LINE__, 0);
            pool.close();
        }
        free(memory);
    }
}

TEST(HostPool, BlockModeRefusesARingPastThePoolsLength)
{
    QOVA::HostPool pool;
    std::string message;
    EXPECT_FALSE(pool.useBlocks(8000000000ull, &message));
    EXPECT_EQ(message, "a ring of 8000000000 bytes does not fit a block pool");
    EXPECT_FALSE(pool.blockMode());

    QOVA::HostPool blocks;
    ASSERT_TRUE(blocks.useBlocks(16384, &message)) << message;
    EXPECT_TRUE(blocks.blockMode());
    EXPECT_EQ(blocks.pool()->mNumBlocks * blocks.pool()->mBlockSize >= 16384 + 16, true);
    EXPECT_EQ(blocks.pool()->mAllocCallback, nullptr);
}
