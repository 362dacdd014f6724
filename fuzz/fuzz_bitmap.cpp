// The bitmap module on fuzzed bitmaps: every search form the CPU runs against the
// block-at-a-time reference, and run marking against a plain bit model. The bitmap is
// a heap block of exactly its storage, so a read or write past it stops the run.
//
// Input: a block count (16 bits, 1 to 4096 blocks), the bitmap's bytes, then
// operations, each an opcode byte and its fields: even opcodes search (start and count
// 16 bits each, a bound byte: 0 for the block count, otherwise a bound inside it),
// odd ones mark a run (from and length 16 bits each, clipped to the blocks).
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fuzz_support.h"
#include "qova_bitmap.h"
#include "qova_cpu_dispatch.h"
#include "reference_search.h"

namespace
{

const int kMaxBlocks = 4096;
const int kMaxOperations = 64;

bool modelBit(const std::vector<unsigned char> &model, int block)
{
    return (model[static_cast<size_t>(block / 8)] >> (block % 8)) & 1;
}

void checkSearch(const unsigned char *bitmap, int storage, int start, int count, int bound)
{
    const int expected = referenceFindRun(bitmap, storage, start, count, bound);
    FUZZ_CHECK(QOVA::bitmap::findRunPortable(bitmap, start, count, bound) == expected);
    if (QOVA::cpu::hasSse2())
        FUZZ_CHECK(QOVA::bitmap::findRunSse2(bitmap, start, count, bound) == expected);
    if (QOVA::cpu::hasAvx2())
        FUZZ_CHECK(QOVA::bitmap::findRunAvx2(bitmap, start, count, bound) == expected);
    FUZZ_CHECK(QOVA::bitmap::findRun(bitmap, start, count, bound) == expected);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    const int blocks = 1 + static_cast<int>((in.byte() | in.byte() << 8) % kMaxBlocks);
    const int storage = QOVA::bitmap::bytesForBits(blocks);
    unsigned char *bitmap = static_cast<unsigned char *>(malloc(static_cast<size_t>(storage)));
    FUZZ_CHECK(bitmap != nullptr);
    std::vector<unsigned char> model(static_cast<size_t>(storage));
    for (int i = 0; i < storage; ++i)
        model[static_cast<size_t>(i)] = bitmap[i] = in.byte();

    for (int op = 0; op < kMaxOperations && (op == 0 || !in.empty()); ++op)
    {
        const uint8_t opcode = in.byte();
        const int first = (in.byte() | in.byte() << 8) % (blocks + 1);
        const int length = (in.byte() | in.byte() << 8) % (kMaxBlocks + 1);
        if (opcode % 2 == 0)
        {
            const uint8_t boundByte = in.byte();
            const int bound = boundByte == 0 ? blocks : first + boundByte % (blocks - first + 1);
            checkSearch(bitmap, storage, first, length, bound);
            continue;
        }
        const int to = first + length < blocks ? first + length : blocks;
        if (first >= to)
            continue;
        const bool inUse = opcode & 2;
        QOVA::bitmap::markRun(bitmap, static_cast<unsigned int>(storage), static_cast<unsigned int>(first),
                              static_cast<unsigned int>(to), inUse);
        for (int k = first; k < to; ++k)
        {
            unsigned char &byte = model[static_cast<size_t>(k / 8)];
            byte = static_cast<unsigned char>(inUse ? byte | (1u << (k % 8)) : byte & ~(1u << (k % 8)));
        }
        FUZZ_CHECK(memcmp(bitmap, model.data(), static_cast<size_t>(storage)) == 0);
        int freeBlocks = 0;
        for (int k = 0; k < blocks; ++k)
            freeBlocks += !modelBit(model, k);
        FUZZ_CHECK(QOVA::bitmap::countFree(bitmap, static_cast<unsigned int>(blocks)) == freeBlocks);
    }
    free(bitmap);
    return 0;
}
