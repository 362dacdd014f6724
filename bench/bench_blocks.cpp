// The block pool next to its baselines, measured in the same run, with the ratios
// printed from it:
//   the first-fit word scan against the plain block-at-a-time search, over 16,384
//   blocks of a fragmented bitmap, finding the same runs;
//   a fragmenting workload (mixed sizes, random frees) on a block-mode pool against
//   malloc and free doing the same.
#include <stdlib.h>

#include <random>
#include <vector>

#include "qova_memory.h"
#include "ratio_report.h"
#include "reference_search.h"

namespace
{

const char kFile[] = "bench";
const int kSearchBlocks = 16384;

// An external pool of 16,384 one-byte blocks over a fragmented bitmap: runs in use of
// 1 to 12 blocks between free gaps of 1 to 7, and in the last quarter now and then a
// gap of 20 to 60, so that most requests scan far before they fit.
struct FragmentedBitmap
{
    QOVA::MemPool global;
    SharedGlobals globals{};
    QOVA::MemPool pool;
    std::vector<int> requests = {1, 4, 8, 16, 24, 48, 100};
    std::vector<int> expected;

    FragmentedBitmap()
    {
        globals.mMemPool = &global;
        gGlobal = &globals;
        pool.initCustom(nullptr, kSearchBlocks, 1);
        std::mt19937 rng(99);
        int block = 0;
        while (block < kSearchBlocks)
        {
            const int used = 1 + static_cast<int>(rng() % 12);
            pool.set(block, 1, used);
            block += used;
            const bool wide = block > kSearchBlocks * 3 / 4 && rng() % 16 == 0;
            block += wide ? 20 + static_cast<int>(rng() % 41) : 1 + static_cast<int>(rng() % 7);
        }
        pool.mFirstFree = 0;
        while (pool.mBitmap[pool.mFirstFree / 8] >> (pool.mFirstFree % 8) & 1)
            ++pool.mFirstFree;
        for (int n : requests)
            expected.push_back(referenceFindRun(pool.mBitmap, kSearchBlocks / 8, pool.mFirstFree, n, kSearchBlocks));
    }

    ~FragmentedBitmap()
    {
        pool.close();
        gGlobal = nullptr;
    }

    // The pool's search, through an allocation and its release; -1 when nothing fits.
    int poolFind(int n)
    {
        QOVA::MemBlockHeader *d = static_cast<QOVA::MemBlockHeader *>(pool.alloc(n, kFile, __LINE__, 0));
        if (!d)
            return -1;
        const int first = d->firstBlock;
        pool.free(d, kFile, __LINE__, 0);
        return first;
    }
};

void BM_SearchBlockAtATime(benchmark::State &s)
{
    FragmentedBitmap map;
    for (auto _ : s)
    {
        for (int n : map.requests)
        {
            int first = referenceFindRun(map.pool.mBitmap, kSearchBlocks / 8, map.pool.mFirstFree, n, kSearchBlocks);
            benchmark::DoNotOptimize(first);
        }
    }
}
BENCHMARK(BM_SearchBlockAtATime);

void BM_SearchWordScan(benchmark::State &s)
{
    FragmentedBitmap map;
    for (size_t i = 0; i < map.requests.size(); ++i)
    {
        if (map.poolFind(map.requests[i]) != map.expected[i])
        {
            s.SkipWithError("the word scan found another run than the reference");
            return;
        }
    }
    for (auto _ : s)
    {
        for (int n : map.requests)
        {
            int first = map.poolFind(n);
            benchmark::DoNotOptimize(first);
        }
    }
}
BENCHMARK(BM_SearchWordScan);

// The same fragmenting stream for both: 512 slots, each step freeing a live slot or
// filling an empty one with a size that is small (16 to 256 bytes) seven times in ten,
// medium (up to 2 KB) a quarter of the time and large (up to 16 KB) otherwise.
struct Workload
{
    static const int kSlots = 512;
    static const int kSteps = 20000;
    std::vector<int> slot;
    std::vector<int> size; // 0: free the slot

    Workload()
    {
        std::mt19937 rng(5);
        std::vector<bool> live(kSlots, false);
        for (int i = 0; i < kSteps; ++i)
        {
            const int at = static_cast<int>(rng() % kSlots);
            int bytes = 0;
            if (!live[static_cast<size_t>(at)])
            {
                const unsigned int kind = rng() % 100;
                bytes = kind < 70 ? 16 + static_cast<int>(rng() % 241)
                                  : (kind < 95 ? 16 + static_cast<int>(rng() % 2033) : 16 + static_cast<int>(rng() % 16369));
            }
            live[static_cast<size_t>(at)] = bytes != 0;
            slot.push_back(at);
            size.push_back(bytes);
        }
    }

    template <typename Alloc, typename Free> void run(Alloc alloc, Free release) const
    {
        void *held[kSlots] = {};
        for (size_t i = 0; i < slot.size(); ++i)
        {
            void *&p = held[slot[i]];
            if (size[i])
            {
                p = alloc(size[i]);
                benchmark::DoNotOptimize(p);
            }
            else
            {
                release(p);
                p = nullptr;
            }
        }
        for (void *p : held)
            if (p)
                release(p);
    }
};

void BM_FragmentingMalloc(benchmark::State &s)
{
    const Workload work;
    for (auto _ : s)
        work.run([](int bytes) { return malloc(static_cast<size_t>(bytes)); }, [](void *p) { free(p); });
}
BENCHMARK(BM_FragmentingMalloc)->Unit(benchmark::kMicrosecond);

void BM_FragmentingBlockPool(benchmark::State &s)
{
    const Workload work;
    const int blockSize = static_cast<int>(s.range(0));
    const int length = 4 << 20;
    std::vector<unsigned char> area(static_cast<size_t>(length));
    QOVA::MemPool pool;
    pool.init(area.data(), length, blockSize);
    pool.setCallbacks(nullptr, nullptr, nullptr);
    int refused = 0;
    for (auto _ : s)
    {
        work.run(
            [&pool, &refused](int bytes) {
                void *p = pool.alloc(bytes, kFile, __LINE__, 0);
                refused += !p;
                return p;
            },
            [&pool](void *p) {
                if (p)
                    pool.free(p, kFile, __LINE__, 0);
            });
    }
    if (refused)
        s.SkipWithError("the pool ran out of blocks");
    pool.close();
}
BENCHMARK(BM_FragmentingBlockPool)->Arg(32)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return ratioreport::runWithRatios(
        argc, argv,
        {
            {"BM_SearchBlockAtATime", "BM_SearchWordScan", "block-at-a-time search / pool search (alloc+free)"},
            {"BM_FragmentingBlockPool/32", "BM_FragmentingMalloc", "fragmenting, 32-byte block pool / malloc"},
            {"BM_FragmentingBlockPool/64", "BM_FragmentingMalloc", "fragmenting, 64-byte block pool / malloc"},
            {"BM_FragmentingBlockPool/256", "BM_FragmentingMalloc", "fragmenting, 256-byte block pool / malloc"},
        });
}
