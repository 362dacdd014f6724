// The block-use bitmap: the first-fit search in its portable, SSE2 and AVX2 forms (the
// choice among them is the header's findRun) and the marking of runs.
#include "qova_bitmap.h"

#include <immintrin.h>
#include <stdint.h>
#include <string.h>

namespace QOVA
{
namespace bitmap
{

namespace
{

// The portable form reads the bitmap a machine word at a time. On this little-endian
// target the word loaded from byte k * sizeof(BitWord) holds block k * kWordBits + i
// in bit i.
typedef unsigned long BitWord;
const unsigned int kWordBits = sizeof(BitWord) * 8;
const BitWord kAllUsed = ~static_cast<BitWord>(0);

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "bitmap words are loaded little-endian");

// Blocks word * bits-of-Word onwards, one bit each, 1 for in use. Blocks at or past
// `bound` read as in use, and only the bytes holding blocks below `bound` are read, so
// nothing past byte (bound + 7) / 8 - 1 of the bitmap is ever touched.
template <typename Word> Word usedWord(const unsigned char *bitmap, unsigned int word, unsigned int bound)
{
    const unsigned int bits = sizeof(Word) * 8;
    const unsigned int first = word * bits;
    if (first >= bound)
        return static_cast<Word>(~static_cast<Word>(0));
    const unsigned char *bytes = bitmap + word * sizeof(Word);
    if (bound - first >= bits)
    {
        Word whole;
        memcpy(&whole, bytes, sizeof(whole)); // the bitmap need not be word-aligned
        return whole;
    }
    const unsigned int valid = bound - first;
    Word used = static_cast<Word>(~static_cast<Word>(0) << valid);
    for (unsigned int i = 0; i * 8 < valid; ++i)
        used |= static_cast<Word>(static_cast<Word>(bytes[i]) << (i * 8));
    return used;
}

// Bit i is set where bits i to i + count - 1 of freeBits are all set (1 <= count <=
// kWordBits). Runs that would reach past the top of the word are not reported.
BitWord runStarts(BitWord freeBits, unsigned int count)
{
    unsigned int have = 1;
    while (have * 2 <= count)
    {
        freeBits &= freeBits >> have;
        have *= 2;
    }
    if (have < count)
        freeBits &= freeBits >> (count - have);
    return freeBits;
}

// Moves to the next word of the bitmap below `end`; false past the last one.
bool nextWord(const unsigned char *bitmap, unsigned int end, unsigned int wholeWords, unsigned int *word,
              BitWord *used)
{
    ++*word;
    if (*word < wholeWords)
    {
        memcpy(used, bitmap + *word * sizeof(BitWord), sizeof(*used));
        return true;
    }
    if (*word * kWordBits >= end)
        return false;
    *used = usedWord<BitWord>(bitmap, *word, end);
    return true;
}

// The answers every form gives without looking at the bitmap: true with *result set
// for a count of 0 or a run that cannot fit below the bound.
bool settledWithoutSearch(int start, int count, int bound, int *result)
{
    if (count == 0)
    {
        *result = start;
        return true;
    }
    if (start >= bound || count > bound - start)
    {
        *result = -1;
        return true;
    }
    return false;
}

// The longest run the vector forms' window finds: a 64-block word and the next one
// hold every run of up to 65 blocks that starts in the first.
const int kWindowRun = 65;

} // namespace

// ================================================================================
// The portable search: runs of any count, a machine word at a time, on any CPU
// (docs/pool-search.md)
// Finds   in each word, first a run that began in earlier words (the free blocks
//         carried, and those at the word's bottom counted with count-trailing-zeros),
//         then runs inside the word (runStarts); the free blocks at its top are
//         carried into the next word.
// Passes  words wholly in use, in a tight loop.
// Tail    none: it reads the last word below the bound a byte at a time (usedWord).
// ================================================================================
int findRunPortable(const unsigned char *bitmap, int start, int count, int bound)
{
    int settled;
    if (settledWithoutSearch(start, count, bound, &settled))
        return settled;

    const unsigned int end = static_cast<unsigned int>(bound);
    const unsigned int wholeWords = end / kWordBits;
    const unsigned int needed = static_cast<unsigned int>(count);
    unsigned int word = static_cast<unsigned int>(start) / kWordBits;
    // Blocks below the start count as in use.
    BitWord used = usedWord<BitWord>(bitmap, word, end) | ((static_cast<BitWord>(1) << (start % kWordBits)) - 1);
    unsigned int carried = 0; // free blocks reaching up to the top of the previous word
    for (;;)
    {
        if (used == kAllUsed)
        {
            carried = 0;
            do
            {
                if (!nextWord(bitmap, end, wholeWords, &word, &used))
                    return -1;
            } while (used == kAllUsed);
        }
        const unsigned int base = word * kWordBits;
        const unsigned int low = used ? static_cast<unsigned int>(__builtin_ctzl(used)) : kWordBits;
        if (carried + low >= needed)
            return static_cast<int>(base - carried);
        if (used == 0)
        {
            carried += kWordBits;
        }
        else
        {
            if (needed <= kWordBits)
            {
                const BitWord starts = runStarts(~used, needed);
                if (starts)
                    return static_cast<int>(base + static_cast<unsigned int>(__builtin_ctzl(starts)));
            }
            carried = static_cast<unsigned int>(__builtin_clzl(used));
        }
        if (!nextWord(bitmap, end, wholeWords, &word, &used))
            return -1;
    }
}

// The vector forms: one source, compiled once for each instruction set; their three
// strategies under banners of the same shape as the one above.
namespace
{
namespace sse2
{
#define QOVA_VECTOR_BYTES 16
#define QOVA_VECTOR_TARGET "sse2"
#include "qova_bitmap_vector.inc"
#undef QOVA_VECTOR_BYTES
#undef QOVA_VECTOR_TARGET
} // namespace sse2

namespace avx2
{
#define QOVA_VECTOR_BYTES 32
#define QOVA_VECTOR_TARGET "avx2"
#include "qova_bitmap_vector.inc"
#undef QOVA_VECTOR_BYTES
#undef QOVA_VECTOR_TARGET
} // namespace avx2
} // namespace

int findRunSse2(const unsigned char *bitmap, int start, int count, int bound)
{
    return sse2::findRun(bitmap, start, count, bound);
}

int findRunAvx2(const unsigned char *bitmap, int start, int count, int bound)
{
    return avx2::findRun(bitmap, start, count, bound);
}

namespace
{

// Sets (inUse) or clears the mask's bits in one word of the bitmap. A word that would
// reach past the bitmap's `storage` bytes is written byte by byte, up to its end only.
// Whole-word writes keep the search's word loads that follow fast.
void markWord(unsigned char *bitmap, unsigned int storage, unsigned int word, BitWord mask, bool inUse)
{
    unsigned char *bytes = bitmap + word * sizeof(BitWord);
    const unsigned int offset = word * static_cast<unsigned int>(sizeof(BitWord));
    if (storage - offset >= sizeof(BitWord))
    {
        BitWord bits;
        memcpy(&bits, bytes, sizeof(bits));
        bits = inUse ? bits | mask : bits & ~mask;
        memcpy(bytes, &bits, sizeof(bits));
        return;
    }
    for (unsigned int i = 0; offset + i < storage; ++i)
    {
        const unsigned int part = static_cast<unsigned char>(mask >> (i * 8));
        bytes[i] = static_cast<unsigned char>(inUse ? bytes[i] | part : bytes[i] & ~part);
    }
}

} // namespace

void markRunByWords(unsigned char *bitmap, unsigned int storage, unsigned int from, unsigned int to, bool inUse)
{
    const unsigned int firstWord = from / kWordBits;
    const unsigned int lastWord = (to - 1) / kWordBits;
    for (unsigned int word = firstWord; word <= lastWord; ++word)
    {
        BitWord mask = kAllUsed;
        if (word == firstWord)
            mask &= kAllUsed << (from % kWordBits);
        if (word == lastWord)
            mask &= kAllUsed >> (kWordBits - 1 - (to - 1) % kWordBits);
        markWord(bitmap, storage, word, mask, inUse);
    }
}

namespace
{

// Set bits of a word, counted in place: on the 32-bit target the compiler's own count
// would be a call into its runtime library.
unsigned int bitCount(BitWord bits)
{
    const BitWord ones = kAllUsed / 255; // 0x01 in every byte
    bits -= (bits >> 1) & (ones * 0x55);
    bits = (bits & (ones * 0x33)) + ((bits >> 2) & (ones * 0x33));
    bits = (bits + (bits >> 4)) & (ones * 0x0f);
    return static_cast<unsigned int>((bits * ones) >> (kWordBits - 8));
}

} // namespace

int countFree(const unsigned char *bitmap, unsigned int blocks)
{
    int freeBlocks = 0;
    for (unsigned int word = 0; word * kWordBits < blocks; ++word)
        freeBlocks += static_cast<int>(bitCount(~usedWord<BitWord>(bitmap, word, blocks)));
    return freeBlocks;
}

} // namespace bitmap
} // namespace QOVA
