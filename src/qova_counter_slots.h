// The test every pool operation makes of its 32 counter slots: whether any slot holds a
// thread identifier. All 32 are read each time, since a host may write them directly.
//
// Private to the library (hidden visibility). The two forms are inline, so the check
// sits in each frame of the pool without a call.
#ifndef QOVA_COUNTER_SLOTS_H
#define QOVA_COUNTER_SLOTS_H

#include "qova_cpu_dispatch.h"
#include "qova_memory.h"

#pragma GCC visibility push(hidden)

namespace QOVA
{
namespace counterslots
{

static_assert(MEMPOOL_COUNTER_SLOTS == 32, "the AVX2 form reads four vectors of eight slots");

// The plain form: four accumulators of 32-bit ORs and no early exit, free of branches.
inline __attribute__((always_inline)) bool anyRegisteredPlain(const unsigned int *threads)
{
    unsigned int registered[4] = {0, 0, 0, 0};
#pragma GCC unroll 8
    for (int slot = 0; slot < MEMPOOL_COUNTER_SLOTS; slot += 4)
    {
        registered[0] |= threads[slot];
        registered[1] |= threads[slot + 1];
        registered[2] |= threads[slot + 2];
        registered[3] |= threads[slot + 3];
    }
    return (registered[0] | registered[1] | registered[2] | registered[3]) != 0;
}

// The AVX2 form, only where the CPU runs AVX2: the 128 bytes ORed as four 32-byte
// vectors, which need no alignment. Written as assembly, so that no compiler flag and
// no target attribute is needed and the check stays inline in frames built for any
// CPU. It overwrites ymm0, and its vzeroupper clears the upper halves of every vector
// register (ymm0 to ymm15, to ymm7 on the 32-bit target), so what it declares clobbered
// follows what the unit is built for: for AVX, where the compiler may keep 256-bit
// values in any of them, all of them; for SSE without AVX, where it keeps 128-bit
// values only, xmm0 alone; without SSE (the 32-bit build), none, since the compiler
// keeps nothing there.
inline __attribute__((always_inline)) bool anyRegisteredAvx2(const unsigned int *threads)
{
    typedef unsigned int EightSlots[8];
    const EightSlots *slots = reinterpret_cast<const EightSlots *>(threads);
    unsigned char any;
    __asm__("vmovdqu %1, %%ymm0\n\t"
            "vpor %2, %%ymm0, %%ymm0\n\t"
            "vpor %3, %%ymm0, %%ymm0\n\t"
            "vpor %4, %%ymm0, %%ymm0\n\t"
            "vptest %%ymm0, %%ymm0\n\t"
            "vzeroupper\n\t"
            "setnz %0"
            : "=q"(any)
            : "m"(slots[0]), "m"(slots[1]), "m"(slots[2]), "m"(slots[3])
#if defined(__AVX__) && defined(__x86_64__)
            : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11",
              "xmm12", "xmm13", "xmm14", "xmm15", "cc");
#elif defined(__AVX__)
            : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "cc");
#elif defined(__SSE__)
            : "xmm0", "cc");
#else
            : "cc");
#endif
    return any != 0;
}

// threads is a pool's mCounterThread. The AVX2 form where the CPU dispatch settled
// kFormAvx2, which the first pool constructed does; before that, the plain form, to
// the same result. The AVX2 form is the expected one, laid out as the straight path
// through the frames.
inline __attribute__((always_inline)) bool anyRegistered(const unsigned int *threads)
{
    const bool avx2 = cpu::formSoFar() == cpu::kFormAvx2;
    return __builtin_expect(avx2, 1) ? anyRegisteredAvx2(threads) : anyRegisteredPlain(threads);
}

} // namespace counterslots
} // namespace QOVA

#pragma GCC visibility pop

#endif
