// The block-use bitmap of the block and external pools: the first-fit run search and
// the marking of runs. Block k is bit k % 8 of byte k / 8, 1 for in use.
//
// Private to the library: every function here has hidden visibility, so none of them
// is exported from the shared library; the static library used by the tests reaches
// them all, each search form among them.
#ifndef QOVA_BITMAP_H
#define QOVA_BITMAP_H

#include "qova_cpu_dispatch.h"

#pragma GCC visibility push(hidden)

namespace QOVA
{
namespace bitmap
{

// The bytes that hold `bits` bits, for bits not negative; worked in unsigned
// arithmetic, which needs no correction for a signed division.
inline int bytesForBits(int bits)
{
    const unsigned int count = static_cast<unsigned int>(bits);
    return static_cast<int>(count / 8 + (count % 8 != 0));
}

// First fit: the lowest block q >= start with blocks q to q + count - 1 all free and
// q + count <= bound, or -1 when there is none; a count of 0 gives start. start and
// count are not negative. Reads no byte of the bitmap past (bound + 7) / 8 - 1, and
// never writes. Every form gives the same answer: that of the search one block at a
// time which the tests and the fuzzer hold each to (tests/support/reference_search.h).
// The portable one is a machine word at a time and runs anywhere. The SSE2 and AVX2
// forms may be called only where cpu::hasSse2 or cpu::hasAvx2 says so; on the 32-bit
// target they realign the stack themselves, so a caller with a 4-byte aligned stack
// may call them. How each searches: docs/pool-search.md.
typedef int (*FindRunForm)(const unsigned char *bitmap, int start, int count, int bound);
int findRunPortable(const unsigned char *bitmap, int start, int count, int bound);
int findRunSse2(const unsigned char *bitmap, int start, int count, int bound);
int findRunAvx2(const unsigned char *bitmap, int start, int count, int bound);

// The form the CPU dispatch settled (qova_cpu_dispatch.h), safe from any thread.
// Inline, so that the pool calls that form directly.
inline int findRun(const unsigned char *bitmap, int start, int count, int bound)
{
    switch (cpu::settledForm())
    {
    case cpu::kFormAvx2:
        return findRunAvx2(bitmap, start, count, bound);
    case cpu::kFormSse2:
        return findRunSse2(bitmap, start, count, bound);
    case cpu::kFormPortable:
    case cpu::kFormUnknown: // settledForm never gives it
        break;
    }
    return findRunPortable(bitmap, start, count, bound);
}

// markRun's general path, for any run: the two ends masked within their machine
// words, whole words between; a word that would reach past the bitmap's `storage`
// bytes is written a byte at a time, up to the last byte only.
void markRunByWords(unsigned char *bitmap, unsigned int storage, unsigned int from, unsigned int to, bool inUse);

// markRun's inline paths: blocks offset to offset + length - 1 of the Word at `at`,
// which need not be aligned, in one read-modify-write of it. length is at least 1
// and offset + length at most the Word's bits.
template <typename Word>
inline __attribute__((always_inline)) void markWithinWord(unsigned char *at, unsigned int offset, unsigned int length,
                                                          bool inUse)
{
    Word bits;
    __builtin_memcpy(&bits, at, sizeof(bits));
    const Word mask = (static_cast<Word>(~static_cast<Word>(0)) >> (sizeof(Word) * 8 - length)) << offset;
    bits = inUse ? bits | mask : bits & ~mask;
    __builtin_memcpy(at, &bits, sizeof(bits));
}

// Marks blocks [from, to), a non-empty run of the bitmap's blocks, in use (inUse) or
// free, changing no other block's bit and no byte past the bitmap's `storage` bytes.
// A run within the two 32-bit words from the one holding `from`, where those 8 bytes
// lie inside the storage, as most runs are, is one read-modify-write of them, inline;
// on the 32-bit target, where a 64-bit variable shift is several instructions, a run
// within the first of those words, where its 4 bytes lie inside the storage, is one
// read-modify-write of that word alone. Any other goes to markRunByWords.
inline void markRun(unsigned char *bitmap, unsigned int storage, unsigned int from, unsigned int to, bool inUse)
{
    const unsigned int byte = from / 32 * 4;
    const unsigned int offset = from % 32;
    const unsigned int length = to - from;
    if (sizeof(void *) < 8 && offset + length <= 32 && storage - byte >= 4)
    {
        markWithinWord<unsigned int>(bitmap + byte, offset, length, inUse);
        return;
    }
    if (offset + length <= 64 && storage - byte >= 8)
    {
        markWithinWord<unsigned long long>(bitmap + byte, offset, length, inUse);
        return;
    }
    markRunByWords(bitmap, storage, from, to, inUse);
}

// The free blocks among blocks 0 to blocks - 1; reads only their bytes.
int countFree(const unsigned char *bitmap, unsigned int blocks);

} // namespace bitmap
} // namespace QOVA

#pragma GCC visibility pop

#endif
