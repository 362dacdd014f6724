// The first-fit search alone, on the bitmaps the engine-like load (engine_load.h)
// leaves in a block pool of 4 MiB of 64-byte blocks: each form of the bitmap module
// against the portable word scan (the form the pool had before the vector forms) and
// the block-at-a-time reference, all on identical bitmaps, finding identical runs.
#include <string.h>

#include <vector>

#include "engine_load.h"
#include "qova_bitmap.h"
#include "qova_cpu_dispatch.h"
#include "qova_memory.h"
#include "ratio_report.h"
#include "reference_search.h"

namespace
{

using enginebench::EngineLoad;

// Replays the engine-like load on a real block pool, freezes the bitmap at regular steps, and
// times each search form over those frozen copies. Snapshots does the replay once per load, and
// snapshotsFor hands the same two sets to every benchmark. runSearches first checks a form's
// answers against the stored reference ones, then times it, so a form that disagrees reports an
// error and no time. main pairs the results by name into ratios.
const char kFile[] = "bench";
const int kWarmUpSteps = 20000;
// Enough searches that the branch predictor cannot learn them by heart, as it would
// a few hundred repeated ones: in the pool every search meets a new bitmap.
const int kSnapshots = 2048;

// One search as the pool makes it: the bitmap after a step's free, from mFirstFree,
// for the blocks of the step's allocation.
struct Search
{
    // A copy, since the pool goes on changing its own bitmap after the snapshot.
    std::vector<unsigned char> bitmap;
    int firstFree;
    int count;
    int found;
};

struct Snapshots
{
    std::vector<Search> searches;
    int blocks = 0;
    double blocksPassed = 0; // mean blocks from mFirstFree to the run found

    // The pool and its area live only as long as this constructor; what outlasts it is the copied
    // bitmaps and their answers.
    explicit Snapshots(const EngineLoad &load)
    {
        std::vector<unsigned char> area(static_cast<size_t>(enginebench::kArenaBytes));
        QOVA::MemPool pool;
        pool.init(area.data(), enginebench::kArenaBytes, enginebench::kBlockSize);
        pool.setCallbacks(nullptr, nullptr, nullptr);
        // Read back from the pool, not computed as area over block size, because the bitmap itself
        // takes part of the area.
        blocks = pool.mNumBlocks;
        const size_t bytes = static_cast<size_t>(QOVA::bitmap::bytesForBits(blocks));

        // Allocated before the churn, so that these objects are already in place when the live
        // ones look for room.
        std::vector<void *> kept;
        for (int size : load.longLivedSizes)
            kept.push_back(pool.alloc(size, kFile, __LINE__, 0));
        std::vector<void *> live;
        for (int size : load.liveSizes)
            live.push_back(pool.alloc(size, kFile, __LINE__, 0));
        // 20000 + 2048 * 16 = 52768 steps; snapshots fall on steps 20000, 20016 and so on to
        // 52752, which makes exactly 2048.
        const int steps = kWarmUpSteps + kSnapshots * 16;
        for (int i = 0; i < steps; ++i)
        {
            // The mask wraps the recorded steps around, which works only while kSteps is a power
            // of two.
            const size_t at = static_cast<size_t>(i) & (enginebench::kSteps - 1);
            void *&slot = live[static_cast<size_t>(load.victim[at])];
            pool.free(slot, kFile, __LINE__, 0);
            if (i >= kWarmUpSteps && (i - kWarmUpSteps) % 16 == 0)
            {
                // Taken between the free and the allocation, the very state in which the pool
                // would search.
                Search s;
                s.bitmap.assign(pool.mBitmap, pool.mBitmap + bytes);
                s.firstFree = pool.mFirstFree;
                // The 16-byte header is added and the sum rounded up to whole blocks: with 64-byte
                // blocks, 100 bytes give (100 + 16 + 63) / 64 = 2.
                s.count = (load.size[at] + 16 + enginebench::kBlockSize - 1) / enginebench::kBlockSize;
                s.found = referenceFindRun(s.bitmap.data(), static_cast<int>(bytes), s.firstFree, s.count, blocks);
                blocksPassed += s.found - s.firstFree;
                searches.push_back(s);
            }
            // slot refers into live, so the new pointer replaces the freed one and the clean-up
            // below frees each current object once.
            slot = pool.alloc(load.size[at], kFile, __LINE__, 0);
        }
        blocksPassed /= static_cast<double>(searches.size());
        for (void *p : live)
            pool.free(p, kFile, __LINE__, 0);
        for (void *p : kept)
            pool.free(p, kFile, __LINE__, 0);
        pool.close();
    }
};

const Snapshots &snapshotsFor(const benchmark::State &state)
{
    // Both sets are built on the first call, whichever argument it has, and outside the timed
    // loop; later benchmarks reuse them.
    static const Snapshots churnOnly{EngineLoad(false)};
    static const Snapshots withLongLived{EngineLoad(true)};
    return state.range(0) ? withLongLived : churnOnly;
}

template <typename Find> void runSearches(benchmark::State &state, bool available, Find find)
{
    // Must come before any call of find, which could otherwise execute instructions this CPU
    // lacks.
    if (!available)
    {
        state.SkipWithError("this CPU does not run the form");
        return;
    }
    const Snapshots &snaps = snapshotsFor(state);
    for (const Search &s : snaps.searches)
    {
        if (find(s) != s.found)
        {
            state.SkipWithError("the form found another run than the reference");
            return;
        }
    }
    size_t i = 0;
    for (auto _ : state)
    {
        const Search &s = snaps.searches[i];
        benchmark::DoNotOptimize(find(s));
        // Wraps from 2047 to 0 with a comparison, so that no division is added to the timed work.
        i = i + 1 == snaps.searches.size() ? 0 : i + 1;
    }
    state.counters["blocks_passed"] = snaps.blocksPassed;
}

// The form is a template argument, so each instantiation names its function directly instead of
// carrying a pointer to it.
template <QOVA::bitmap::FindRunForm form> void BM_Form(benchmark::State &state, bool available)
{
    const int blocks = snapshotsFor(state).blocks;
    runSearches(state, available, [blocks](const Search &s) { return form(s.bitmap.data(), s.firstFree, s.count, blocks); });
}

void BM_Portable(benchmark::State &state)
{
    BM_Form<QOVA::bitmap::findRunPortable>(state, true);
}

void BM_Sse2(benchmark::State &state)
{
    BM_Form<QOVA::bitmap::findRunSse2>(state, QOVA::cpu::hasSse2());
}

void BM_Avx2(benchmark::State &state)
{
    BM_Form<QOVA::bitmap::findRunAvx2>(state, QOVA::cpu::hasAvx2());
}

void BM_Chosen(benchmark::State &state)
{
    BM_Form<QOVA::bitmap::findRun>(state, true);
}

void BM_BlockAtATime(benchmark::State &state)
{
    const int blocks = snapshotsFor(state).blocks;
    const int bytes = QOVA::bitmap::bytesForBits(blocks);
    runSearches(state, true, [blocks, bytes](const Search &s) {
        return referenceFindRun(s.bitmap.data(), bytes, s.firstFree, s.count, blocks);
    });
}

// The argument is what snapshotsFor reads as state.range(0); together with the argument name it
// makes names such as BM_Sse2/longLived:1.
BENCHMARK(BM_BlockAtATime)->ArgName("longLived")->Arg(0)->Arg(1);
BENCHMARK(BM_Portable)->ArgName("longLived")->Arg(0)->Arg(1);
BENCHMARK(BM_Sse2)->ArgName("longLived")->Arg(0)->Arg(1);
BENCHMARK(BM_Avx2)->ArgName("longLived")->Arg(0)->Arg(1);
BENCHMARK(BM_Chosen)->ArgName("longLived")->Arg(0)->Arg(1);

} // namespace

int main(int argc, char **argv)
{
    // These strings must match the registered names exactly, so renaming a benchmark or its
    // argument means changing them here too.
    return ratioreport::runWithRatios(
        argc, argv,
        {
            {"BM_Portable/longLived:0", "BM_Sse2/longLived:0", "engine load, SSE2 speed-up over the word scan"},
            {"BM_Portable/longLived:0", "BM_Avx2/longLived:0", "engine load, AVX2 speed-up over the word scan"},
            {"BM_Portable/longLived:0", "BM_Chosen/longLived:0", "engine load, chosen form's speed-up"},
            {"BM_BlockAtATime/longLived:0", "BM_Portable/longLived:0", "engine load, word scan over block at a time"},
            {"BM_Portable/longLived:1", "BM_Sse2/longLived:1", "long-lived first, SSE2 speed-up over the word scan"},
            {"BM_Portable/longLived:1", "BM_Avx2/longLived:1", "long-lived first, AVX2 speed-up over the word scan"},
            {"BM_Portable/longLived:1", "BM_Chosen/longLived:1", "long-lived first, chosen form's speed-up"},
        });
}
