// A load like an engine's, shared by the benchmarks: about 2,000 live objects of 16 to
// 1,024 bytes, each step freeing a random live one and allocating a new one; in the
// variant, 3,000 long-lived small objects (16 to 64 bytes) are allocated first and
// stay. The sequence is fixed by a seed, so every allocator runs the same one.
#ifndef QOVA_BENCH_ENGINE_LOAD_H
#define QOVA_BENCH_ENGINE_LOAD_H

#include <random>
#include <vector>

#include <benchmark/benchmark.h>

namespace enginebench
{

const int kArenaBytes = 4 << 20; // the block pool's area
const int kBlockSize = 64;
const int kLive = 2000;
const int kLongLived = 3000;
const int kSteps = 1 << 16; // the step sequence, repeated as often as the benchmark asks

struct EngineLoad
{
    std::vector<int> longLivedSizes; // allocated first, never freed
    std::vector<int> liveSizes;      // the churned objects' first sizes
    std::vector<int> victim;         // step i frees the live object at this index...
    std::vector<int> size;           // ...and allocates one of this size in its place

    explicit EngineLoad(bool withLongLived)
    {
        std::mt19937 rng(withLongLived ? 17 : 7);
        if (withLongLived)
            for (int i = 0; i < kLongLived; ++i)
                longLivedSizes.push_back(16 + static_cast<int>(rng() % 49));
        for (int i = 0; i < kLive; ++i)
            liveSizes.push_back(16 + static_cast<int>(rng() % 1009));
        for (int i = 0; i < kSteps; ++i)
        {
            victim.push_back(static_cast<int>(rng() % kLive));
            size.push_back(16 + static_cast<int>(rng() % 1009));
        }
    }
};

// Runs the load on one allocator: the set-up outside the timed loop, then one step per
// iteration. alloc(bytes) and release(pointer) are the allocator's (release is never
// given null); an allocation that fails stops the benchmark with an error.
template <typename Alloc, typename Release>
void runEngineLoad(benchmark::State &state, const EngineLoad &load, Alloc alloc, Release release)
{
    std::vector<void *> longLived;
    std::vector<void *> live;
    for (int bytes : load.longLivedSizes)
        longLived.push_back(alloc(bytes));
    for (int bytes : load.liveSizes)
        live.push_back(alloc(bytes));
    bool failed = false;
    int step = 0;
    for (auto _ : state)
    {
        void *&slot = live[static_cast<size_t>(load.victim[static_cast<size_t>(step)])];
        if (slot)
            release(slot);
        slot = alloc(load.size[static_cast<size_t>(step)]);
        failed |= !slot;
        benchmark::DoNotOptimize(slot);
        step = (step + 1) & (kSteps - 1);
    }
    for (void *p : live)
        if (p)
            release(p);
    for (void *p : longLived)
        if (p)
            release(p);
    if (failed)
        state.SkipWithError("an allocation failed");
}

} // namespace enginebench

#endif
