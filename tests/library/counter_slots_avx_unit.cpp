// A unit built for AVX2 (see tests/library/CMakeLists.txt), as a host or a packager may
// build the library's sources: the compiler keeps 256-bit values in the vector
// registers, and the counter-slot check, inlined here, must leave every one of them as
// it was. Called only where the CPU runs AVX2.
#include <immintrin.h>

#include "qova_counter_slots.h"

bool vectorsSurviveTheAvx2Check(const unsigned int *threads, bool *any)
{
    const __m256i seeds[7] = {
        _mm256_set1_epi32(0x11111111), _mm256_set1_epi32(0x22222222), _mm256_set1_epi32(0x33333333),
        _mm256_set1_epi32(0x44444444), _mm256_set1_epi32(0x55555555), _mm256_set1_epi32(0x66666666),
        _mm256_set1_epi32(0x77777777),
    };
    __m256i v0 = seeds[0], v1 = seeds[1], v2 = seeds[2], v3 = seeds[3], v4 = seeds[4], v5 = seeds[5], v6 = seeds[6];
    // The empty statements put the values in vector registers on either side of the
    // check, and order the three: threads passes through the first, the result through
    // the second.
    __asm__ volatile("" : "+x"(v0), "+x"(v1), "+x"(v2), "+x"(v3), "+x"(v4), "+x"(v5), "+x"(v6), "+r"(threads));
    bool found = QOVA::counterslots::anyRegisteredAvx2(threads);
    __asm__ volatile("" : "+x"(v0), "+x"(v1), "+x"(v2), "+x"(v3), "+x"(v4), "+x"(v5), "+x"(v6), "+q"(found));
    *any = found;

    const __m256i after[7] = {v0, v1, v2, v3, v4, v5, v6};
    bool same = true;
    for (int i = 0; i < 7; ++i)
        same &= _mm256_testc_si256(_mm256_cmpeq_epi32(after[i], seeds[i]), _mm256_set1_epi32(-1)) != 0;
    return same;
}
