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

// The load on one allocator: alloc(bytes) and release(pointer) are the allocator's
// (release is never given null). Construction makes the set-up, each step() frees one
// live object and allocates one in its place, and destruction releases everything.
template <typename Alloc, typename Release> class EngineRun
{
  public:
    EngineRun(const EngineLoad &load, Alloc alloc, Release release) : mLoad(load), mAlloc(alloc), mRelease(release)
    {
        for (int bytes : load.longLivedSizes)
            mLongLived.push_back(mAlloc(bytes));
        for (int bytes : load.liveSizes)
            mLive.push_back(mAlloc(bytes));
    }
    ~EngineRun()
    {
        for (void *p : mLive)
            if (p)
                mRelease(p);
        for (void *p : mLongLived)
            if (p)
                mRelease(p);
    }
    EngineRun(const EngineRun &) = delete;
    EngineRun &operator=(const EngineRun &) = delete;

    // False when the allocation failed.
    bool step()
    {
        void *&slot = mLive[static_cast<size_t>(mLoad.victim[static_cast<size_t>(mStep)])];
        if (slot)
            mRelease(slot);
        slot = mAlloc(mLoad.size[static_cast<size_t>(mStep)]);
        benchmark::DoNotOptimize(slot);
        mStep = (mStep + 1) & (kSteps - 1);
        return slot != nullptr;
    }

  private:
    const EngineLoad &mLoad;
    Alloc mAlloc;
    Release mRelease;
    std::vector<void *> mLongLived;
    std::vector<void *> mLive;
    int mStep = 0;
};

// Runs the load on one allocator, the set-up outside the timed loop and one step per
// iteration; an allocation that fails stops the benchmark with an error.
template <typename Alloc, typename Release>
void runEngineLoad(benchmark::State &state, const EngineLoad &load, Alloc alloc, Release release)
{
    bool failed = false;
    {
        EngineRun<Alloc, Release> run(load, alloc, release);
        for (auto _ : state)
            failed |= !run.step();
    }
    if (failed)
        state.SkipWithError("an allocation failed");
}

} // namespace enginebench

#endif
