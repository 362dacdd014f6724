// The first-fit search done the plain way, one block at a time: the reference every
// form of the pool's search must agree with (the portable word scan, SSE2, AVX2 and the
// one findRun calls), which test_bitmap and fuzz_bitmap compare them with, and the
// yardstick bench_bitmap and bench_blocks check them against before they time them. It
// passes a fully used group of 32 blocks that begins at a multiple of 32 with one
// four-byte test, made only where the four bytes lie inside the bitmap's storage.
#ifndef QOVA_TESTS_REFERENCE_SEARCH_H
#define QOVA_TESTS_REFERENCE_SEARCH_H

#include <limits.h>

// The first block of the first run of `count` free blocks from `start`, the run ending
// below `bound` and below `secondBound`; -1 when there is none. Block k is bit k % 8 of
// bitmap[k / 8], 1 for in use; storageBytes is how many bytes the bitmap has.
inline int referenceFindRun(const unsigned char *bitmap, int storageBytes, int start, int count, int bound,
                            int secondBound = INT_MAX)
{
    int p = start;
    int run = 0;
    while (run < count && p < bound && p < secondBound)
    {
        if ((bitmap[p / 8] >> (p % 8)) & 1)
            run = 0;
        else
            ++run;

        const int byte = p / 8;
        if (p % 32 == 0 && byte + 4 <= storageBytes && bitmap[byte] == 0xFF && bitmap[byte + 1] == 0xFF &&
            bitmap[byte + 2] == 0xFF && bitmap[byte + 3] == 0xFF)
            p += 32;
        else
            ++p;
    }
    return run == count ? p - count : -1;
}

#endif
