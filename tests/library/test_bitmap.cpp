// The bitmap module on its own: every form of the first-fit search against the
// block-at-a-time reference, on bitmaps whose last byte lies against an inaccessible
// page, so that a read past the bitmap's storage stops the test; the marking of runs
// on the same guarded storage; a search called through a misaligned stack.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "guarded_bytes.h"
#include "qova_bitmap.h"
#include "qova_cpu_dispatch.h"
#include "reference_search.h"

namespace
{

using QOVA::bitmap::FindRunForm;

struct Form
{
    const char *name;
    FindRunForm find;
    bool (*available)();
};

bool always()
{
    return true;
}

const Form kForms[] = {
    {"portable", QOVA::bitmap::findRunPortable, always},
    {"sse2", QOVA::bitmap::findRunSse2, QOVA::cpu::hasSse2},
    {"avx2", QOVA::bitmap::findRunAvx2, QOVA::cpu::hasAvx2},
    {"chosen", QOVA::bitmap::findRun, always},
};

// Fills `blocks` bits: runs in use of 1 to maxUsed blocks between free gaps of 1 to
// maxGap; the bits behind the last block are random, as a pool's last byte may be.
void fillRuns(unsigned char *bitmap, int blocks, int maxUsed, int maxGap, std::mt19937 &rng)
{
    const int bytes = QOVA::bitmap::bytesForBits(blocks);
    for (int i = 0; i < bytes; ++i)
        bitmap[i] = static_cast<unsigned char>(rng());
    int block = 0;
    bool used = rng() % 2 != 0;
    while (block < blocks)
    {
        const int length = 1 + static_cast<int>(rng() % static_cast<unsigned int>(used ? maxUsed : maxGap));
        for (int k = block; k < block + length && k < blocks; ++k)
        {
            if (used)
                bitmap[k / 8] = static_cast<unsigned char>(bitmap[k / 8] | (1u << (k % 8)));
            else
                bitmap[k / 8] = static_cast<unsigned char>(bitmap[k / 8] & ~(1u << (k % 8)));
        }
        block += length;
        used = !used;
    }
}

// The shapes of bitmap every length is tried with: (longest run in use, longest gap).
const int kShapes[][2] = {{1, 1}, {3, 2}, {12, 7}, {6, 40}, {40, 90}, {2, 300}, {300, 1}};

// How a search goes wrong, for the failure message.
std::string describe(const Form &form, int blocks, int start, int count, int bound)
{
    char text[160];
    snprintf(text, sizeof(text), "%s form: %d blocks, start %d, count %d, bound %d", form.name, blocks, start, count,
             bound);
    return text;
}

class BitmapSearchTest : public ::testing::TestWithParam<Form>
{
  protected:
    void SetUp() override
    {
        if (!GetParam().available())
        {
            printf("[  SKIPPED ] the %s form: this CPU does not run it\n", GetParam().name);
            GTEST_SKIP() << "the CPU lacks the " << GetParam().name << " form's instructions";
        }
    }

    // Every count from 1 to maxCount from a few starts, bounded by the bitmap's end and
    // by a bound inside it (as the in-place check of a resize is).
    void checkAll(const unsigned char *bitmap, int blocks, int maxCount, std::mt19937 &rng)
    {
        const int storage = QOVA::bitmap::bytesForBits(blocks);
        const int starts[] = {0, static_cast<int>(rng() % static_cast<unsigned int>(blocks)), blocks - 1};
        for (int start : starts)
        {
            const int bounds[] = {blocks, start + static_cast<int>(rng() % static_cast<unsigned int>(blocks - start + 1))};
            for (int bound : bounds)
            {
                for (int count = 1; count <= maxCount; ++count)
                {
                    const int expected = referenceFindRun(bitmap, storage, start, count, bound);
                    const int found = GetParam().find(bitmap, start, count, bound);
                    if (found != expected)
                    {
                        ADD_FAILURE() << describe(GetParam(), blocks, start, count, bound) << ": found " << found
                                      << ", the reference " << expected;
                        return;
                    }
                }
            }
        }
    }
};

TEST_P(BitmapSearchTest, EveryLengthAndRunAgainstTheGuardPage)
{
    std::mt19937 rng(11);
    for (int blocks = 1; blocks <= 300; ++blocks)
    {
        GuardedBytes storage(static_cast<size_t>(QOVA::bitmap::bytesForBits(blocks)));
        for (const auto &shape : kShapes)
        {
            fillRuns(storage.bytes(), blocks, shape[0], shape[1], rng);
            checkAll(storage.bytes(), blocks, 80, rng);
            if (HasFailure())
                return;
        }
    }
}

TEST_P(BitmapSearchTest, LongBitmapsAndLongRuns)
{
    std::mt19937 rng(23);
    const int lengths[] = {65536, 100003};
    for (int blocks : lengths)
    {
        GuardedBytes storage(static_cast<size_t>(QOVA::bitmap::bytesForBits(blocks)));
        const int storageBytes = QOVA::bitmap::bytesForBits(blocks);
        for (const auto &shape : kShapes)
        {
            fillRuns(storage.bytes(), blocks, shape[0] * 3, shape[1] * 3, rng);
            for (int query = 0; query < 300; ++query)
            {
                const int start = static_cast<int>(rng() % static_cast<unsigned int>(blocks));
                const int count = 1 + static_cast<int>(rng() % (query % 3 == 0 ? 2000u : 120u));
                const int expected = referenceFindRun(storage.bytes(), storageBytes, start, count, blocks);
                ASSERT_EQ(GetParam().find(storage.bytes(), start, count, blocks), expected)
                    << describe(GetParam(), blocks, start, count, blocks);
            }
        }
        // Nothing free but a run at the very end, reached through every word.
        memset(storage.bytes(), 0xff, static_cast<size_t>(storageBytes));
        for (int k = blocks - 70; k < blocks; ++k)
            storage.bytes()[k / 8] = static_cast<unsigned char>(storage.bytes()[k / 8] & ~(1u << (k % 8)));
        for (int count : {1, 64, 65, 66, 70, 71})
            EXPECT_EQ(GetParam().find(storage.bytes(), 0, count, blocks), count <= 70 ? blocks - 70 : -1)
                << describe(GetParam(), blocks, 0, count, blocks);
    }
}

// Long runs whose first fit has a long free tail behind it, up to the bound: a
// fragmented head, then thousands of free blocks. Every count the sweep takes, from
// starts in the head, at its end and in the tail, bounded by the bitmap's end and by a
// bound inside the tail; a search that measures the tail wrongly, or stops measuring
// too early, answers differently from the reference.
TEST_P(BitmapSearchTest, LongRunsWithLongFreeTailsBehindTheAnswer)
{
    std::mt19937 rng(31);
    struct TailCase
    {
        int head;  // fragmented blocks before the tail
        int tail;  // free blocks behind them
        int shape; // index into kShapes
    };
    const TailCase cases[] = {{0, 5000, 0}, {37, 4100, 1}, {700, 6000, 2}, {1500, 3333, 3}, {2049, 2047, 4},
                              {4096, 4096, 5}, {3000, 700, 6}};
    for (const TailCase &c : cases)
    {
        const int blocks = c.head + c.tail;
        const int storage = QOVA::bitmap::bytesForBits(blocks);
        GuardedBytes guarded(static_cast<size_t>(storage));
        unsigned char *bitmap = guarded.bytes();
        if (c.head)
            fillRuns(bitmap, c.head, kShapes[c.shape][0], kShapes[c.shape][1], rng);
        for (int k = c.head; k < blocks; ++k)
            bitmap[k / 8] = static_cast<unsigned char>(bitmap[k / 8] & ~(1u << (k % 8)));
        const int starts[] = {0, c.head / 2, c.head > 0 ? c.head - 1 : 0, c.head, c.head + 1 + c.tail / 3};
        for (int start : starts)
        {
            const int bounds[] = {blocks, blocks - 1 - static_cast<int>(rng() % 64), c.head + c.tail / 2};
            for (int bound : bounds)
            {
                for (int count = 60; count <= 2200; count += count < 140 ? 1 : 37)
                {
                    const int expected = referenceFindRun(bitmap, storage, start, count, bound);
                    ASSERT_EQ(GetParam().find(bitmap, start, count, bound), expected)
                        << describe(GetParam(), blocks, start, count, bound);
                }
            }
        }
    }
}

// A lone hole far behind a long stretch in use, at every alignment: short runs are
// searched for past the first kilobytes of bitmap, where the short-run search passes
// vectors all in use with one test, and must stop exactly at the hole, also where it
// crosses from one 64-block word into the next; runs too long for the window pass over
// each vector of the long-run search's four-vector step.
TEST_P(BitmapSearchTest, LoneHoleFarBehindBlocksInUse)
{
    const int blocks = 24000;
    const int storage = QOVA::bitmap::bytesForBits(blocks);
    GuardedBytes guarded(static_cast<size_t>(storage));
    unsigned char *bitmap = guarded.bytes();
    for (int count : {1, 2, 3, 5, 8, 13, 15, 16, 17, 21, 31, 64, 65, 66, 96, 130})
    {
        for (int hole = 8000; hole < 8000 + 2 * 64 * 8 + 70; hole += 7)
        {
            memset(bitmap, 0xff, static_cast<size_t>(storage));
            for (int k = hole; k < hole + count; ++k)
                bitmap[k / 8] = static_cast<unsigned char>(bitmap[k / 8] & ~(1u << (k % 8)));
            for (int start : {0, 1000, hole - 5000})
                ASSERT_EQ(GetParam().find(bitmap, start, count, blocks), hole)
                    << describe(GetParam(), blocks, start, count, blocks);
            ASSERT_EQ(GetParam().find(bitmap, 0, count + 1, blocks), -1)
                << describe(GetParam(), blocks, 0, count + 1, blocks);
        }
    }
}

TEST_P(BitmapSearchTest, CountZeroAndRunsThatCannotFit)
{
    const unsigned char bitmap[2] = {0, 0};
    EXPECT_EQ(GetParam().find(bitmap, 7, 0, 16), 7);
    EXPECT_EQ(GetParam().find(bitmap, 16, 1, 16), -1);
    EXPECT_EQ(GetParam().find(bitmap, 10, 7, 16), -1);
    EXPECT_EQ(GetParam().find(bitmap, 10, 6, 16), 10);
}

INSTANTIATE_TEST_SUITE_P(Forms, BitmapSearchTest, ::testing::ValuesIn(kForms),
                         [](const ::testing::TestParamInfo<Form> &info) { return std::string(info.param.name); });

#if defined(__i386__)
// Calls form(bitmap, start, count, bound) with the stack pointer `offset` bytes below a
// multiple of 16 at the call, as a host built for 4-byte stack alignment may leave it.
extern "C" int qovaTestCallWithStackOffset(FindRunForm form, unsigned int offset, const unsigned char *bitmap,
                                           int start, int count, int bound);
__asm__(".text\n"
        ".type qovaTestCallWithStackOffset, @function\n"
        "qovaTestCallWithStackOffset:\n"
        "    pushl %ebp\n"
        "    movl %esp, %ebp\n"
        "    andl $-16, %esp\n"
        "    subl 12(%ebp), %esp\n"
        "    pushl 28(%ebp)\n"
        "    pushl 24(%ebp)\n"
        "    pushl 20(%ebp)\n"
        "    pushl 16(%ebp)\n"
        "    call *8(%ebp)\n"
        "    movl %ebp, %esp\n"
        "    popl %ebp\n"
        "    ret\n"
        ".size qovaTestCallWithStackOffset, .-qovaTestCallWithStackOffset\n");

TEST(BitmapStackTest, VectorFormsRunOnAStackAlignedToFourBytes)
{
    std::mt19937 rng(5);
    const int blocks = 4096;
    std::vector<unsigned char> bitmap(static_cast<size_t>(blocks / 8));
    fillRuns(bitmap.data(), blocks, 12, 9, rng);
    for (const Form &form : kForms)
    {
        if (!form.available())
        {
            printf("[  SKIPPED ] the %s form: this CPU does not run it\n", form.name);
            continue;
        }
        for (unsigned int offset : {4u, 8u, 12u})
        {
            for (int count : {1, 9, 33, 65, 200})
            {
                const int expected = referenceFindRun(bitmap.data(), blocks / 8, 0, count, blocks);
                EXPECT_EQ(qovaTestCallWithStackOffset(form.find, offset, bitmap.data(), 0, count, blocks), expected)
                    << form.name << " form, stack " << offset << " bytes off, count " << count;
            }
        }
    }
}
#endif

// Runs marked in use and free on storage against the guard page, checked bit by bit
// against a plain model, the bits behind the last block included: through markRun
// (its inline paths, the one-word one of the i386 build among them, and, for long
// runs and runs in the last 8 bytes, the general one) and through the general path
// alone.
TEST(BitmapMarkTest, RunsOfEveryPlaceAndLengthChangeOnlyTheirBits)
{
    typedef void (*Mark)(unsigned char *, unsigned int, unsigned int, unsigned int, bool);
    const Mark marks[] = {QOVA::bitmap::markRun, QOVA::bitmap::markRunByWords};
    std::mt19937 rng(3);
    for (int blocks = 1; blocks <= 200; ++blocks)
    {
        for (const Mark mark : marks)
        {
            const unsigned int storage = static_cast<unsigned int>(QOVA::bitmap::bytesForBits(blocks));
            GuardedBytes guarded(storage);
            unsigned char *bitmap = guarded.bytes();
            std::vector<unsigned char> model(storage);
            for (unsigned int i = 0; i < storage; ++i)
                model[i] = bitmap[i] = static_cast<unsigned char>(rng());
            for (int round = 0; round < 40; ++round)
            {
                const unsigned int from = static_cast<unsigned int>(rng() % static_cast<unsigned int>(blocks));
                // Every other run short: within one or two words, as most are.
                const unsigned int room = static_cast<unsigned int>(blocks) - from;
                const unsigned int to = from + 1 + static_cast<unsigned int>(rng() % (round % 2 && room > 64 ? 64 : room));
                const bool inUse = rng() % 2 != 0;
                mark(bitmap, storage, from, to, inUse);
                for (unsigned int k = from; k < to; ++k)
                    model[k / 8] = static_cast<unsigned char>(inUse ? model[k / 8] | (1u << (k % 8))
                                                                    : model[k / 8] & ~(1u << (k % 8)));
                ASSERT_EQ(memcmp(bitmap, model.data(), storage), 0)
                    << (mark == marks[0] ? "markRun, " : "markRunByWords, ") << blocks << " blocks, run [" << from << ", "
                    << to << ") " << (inUse ? "in use" : "free");
            }
            int freeBlocks = 0;
            for (int k = 0; k < blocks; ++k)
                freeBlocks += !(model[static_cast<size_t>(k / 8)] >> (k % 8) & 1);
            EXPECT_EQ(QOVA::bitmap::countFree(bitmap, static_cast<unsigned int>(blocks)), freeBlocks) << blocks;
        }
    }
}

} // namespace
