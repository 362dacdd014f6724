// This build of the shipped library against another build of it, in one process: the
// baseline is the library file QOVA_BASELINE_LIBRARY names, a copy of another build's
// libqova_output_nosound.so (loading this build's own file twice would give the same
// library once). Both are loaded on their own with dlopen and reached through the
// pool's exported member functions, and each benchmark does the same work on both in
// alternating slices, the order swapped every pair, so that a change in the machine's
// speed reaches both alike. Each reports this build's time over the baseline's, the
// median over the pairs: below 1 where this build is faster.
//
// The work: the engine-like load (engine_load.h), with and without its long-lived
// objects, 65,536 steps a slice; and every recorded trace (QOVA_TRACES, as for
// bench_replay) replayed whole on a block pool of 16-byte blocks, a slice each.
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "alloc_replay.h"
#include "alloc_trace.h"
#include "engine_load.h"
#include "qova_memory.h"
#include "ratio_report.h"

namespace
{

using alloctrace::Trace;
using QOVA::MemPool;

const char kFile[] = "bench";
const int kEngineSlice = 1 << 16;
const int kPairs = 15;

// One build of the library, loaded on its own, its pool reached through the exported
// member functions (on both targets a member function takes `this` as its first
// argument, as these pointers do).
class Build
{
  public:
    bool load(const char *path, std::string *error)
    {
        mHandle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!mHandle)
        {
            *error = dlerror();
            return false;
        }
        return find("_ZN4QOVA7MemPoolC1Ev", &construct, error) && find("_ZN4QOVA7MemPool4initEPvii", &init, error) &&
               find("_ZN4QOVA7MemPool12setCallbacksEPFPvjjEPFS1_S1_jjEPFvS1_jE", &setCallbacks, error) &&
               find("_ZN4QOVA7MemPool5allocEiPKcij", &alloc, error) &&
               find("_ZN4QOVA7MemPool6callocEiPKcij", &zeroed, error) &&
               find("_ZN4QOVA7MemPool7reallocEPviPKcij", &resize, error) &&
               find("_ZN4QOVA7MemPool4freeEPvPKcij", &release, error) &&
               find("_ZN4QOVA7MemPool5closeEv", &close, error);
    }

    void (*construct)(MemPool *) = nullptr;
    QOVA_RESULT (*init)(MemPool *, void *, int, int) = nullptr;
    QOVA_RESULT (*setCallbacks)(MemPool *, QOVA::MemAllocCallback, QOVA::MemReallocCallback,
                                QOVA::MemFreeCallback) = nullptr;
    void *(*alloc)(MemPool *, int, const char *, int, unsigned int) = nullptr;
    void *(*zeroed)(MemPool *, int, const char *, int, unsigned int) = nullptr;
    void *(*resize)(MemPool *, void *, int, const char *, int, unsigned int) = nullptr;
    void (*release)(MemPool *, void *, const char *, int, unsigned int) = nullptr;
    void (*close)(MemPool *) = nullptr;

  private:
    template <typename Function> bool find(const char *symbol, Function *function, std::string *error)
    {
        *function = reinterpret_cast<Function>(dlsym(mHandle, symbol));
        if (!*function)
            *error = std::string("no symbol ") + symbol;
        return *function != nullptr;
    }

    void *mHandle = nullptr;
};

// A block-mode pool of one build over an area of its own, with the calls a replay
// makes (alloc_replay.h).
class BuildPool
{
  public:
    BuildPool(const Build &build, unsigned int blockSize, uint64_t areaBytes)
        : mBuild(build), mArea(static_cast<size_t>(areaBytes))
    {
        mBuild.construct(pool());
        mBuild.init(pool(), mArea.data(), static_cast<int>(areaBytes), static_cast<int>(blockSize));
        mBuild.setCallbacks(pool(), nullptr, nullptr, nullptr);
    }
    ~BuildPool()
    {
        mBuild.close(pool());
    }
    BuildPool(const BuildPool &) = delete;
    BuildPool &operator=(const BuildPool &) = delete;

    void *alloc(uint32_t size)
    {
        return mBuild.alloc(pool(), static_cast<int>(size), kFile, __LINE__, 0);
    }
    void *zeroed(uint32_t size)
    {
        return mBuild.zeroed(pool(), static_cast<int>(size), kFile, __LINE__, 0);
    }
    void *resize(void *p, uint32_t size)
    {
        return mBuild.resize(pool(), p, static_cast<int>(size), kFile, __LINE__, 0);
    }
    void release(void *p)
    {
        mBuild.release(pool(), p, kFile, __LINE__, 0);
    }

  private:
    // The record is the other build's: constructed by it, in storage of its size.
    MemPool *pool()
    {
        return reinterpret_cast<MemPool *>(mStorage);
    }

    const Build &mBuild;
    std::vector<unsigned char> mArea;
    alignas(MemPool) unsigned char mStorage[sizeof(MemPool)];
};

Build sBaseline;
Build sCurrent;

// A slice's seconds.
template <typename Work> double timed(Work work)
{
    const auto begin = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// Runs slice(build, pool) kPairs times on each build, alternating and the order
// swapped every pair, after one slice each to warm up. The iteration time is this
// build's; the counters are both builds' median slice and the median of the ratios.
template <typename Slice> void comparePairs(benchmark::State &state, BuildPool &baseline, BuildPool &current, Slice slice)
{
    bool ok = slice(baseline) && slice(current);
    std::vector<double> baselineTimes, currentTimes, ratios;
    for (auto _ : state)
    {
        double baselineTime = 0, currentTime = 0;
        const bool baselineFirst = ratios.size() % 2 == 0;
        if (baselineFirst)
            baselineTime = timed([&] { ok &= slice(baseline); });
        currentTime = timed([&] { ok &= slice(current); });
        if (!baselineFirst)
            baselineTime = timed([&] { ok &= slice(baseline); });
        state.SetIterationTime(currentTime);
        baselineTimes.push_back(baselineTime);
        currentTimes.push_back(currentTime);
        ratios.push_back(currentTime / baselineTime);
    }
    if (!ok)
    {
        state.SkipWithError("an allocation failed");
        return;
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    };
    state.counters["baseline_ms"] = median(baselineTimes) * 1e3;
    state.counters["current_ms"] = median(currentTimes) * 1e3;
    state.counters["current/baseline"] = median(ratios);
}

// The engine-like load on a pool of each build, one run of it each, kEngineSlice steps
// a slice.
void compareEngine(benchmark::State &state, const enginebench::EngineLoad &load)
{
    BuildPool baseline(sBaseline, enginebench::kBlockSize, enginebench::kArenaBytes);
    BuildPool current(sCurrent, enginebench::kBlockSize, enginebench::kArenaBytes);
    auto runOn = [&load](BuildPool &pool) {
        auto alloc = [&pool](int bytes) { return pool.alloc(static_cast<uint32_t>(bytes)); };
        auto release = [&pool](void *p) { pool.release(p); };
        return std::make_unique<enginebench::EngineRun<decltype(alloc), decltype(release)>>(load, alloc, release);
    };
    auto baselineRun = runOn(baseline);
    auto currentRun = runOn(current);
    comparePairs(state, baseline, current, [&](BuildPool &pool) {
        auto &run = &pool == &baseline ? *baselineRun : *currentRun;
        bool ok = true;
        for (int i = 0; i < kEngineSlice; ++i)
            ok &= run.step();
        return ok;
    });
}

// A whole trace replayed on a 16-byte block pool of each build, a slice each.
void compareReplay(benchmark::State &state, const Trace &trace)
{
    const uint64_t area = alloctrace::blockPoolArea(trace, 16);
    if (area > alloctrace::kLargestArea)
    {
        state.SkipWithError("the trace needs a larger area than this process can give");
        return;
    }
    BuildPool baseline(sBaseline, 16, area);
    BuildPool current(sCurrent, 16, area);
    std::vector<void *> table(trace.slots, nullptr);
    comparePairs(state, baseline, current,
                 [&](BuildPool &pool) { return alloctrace::replay(pool, trace, table); });
}

// The console output, and then each benchmark's median ratio again, in one table.
class RatioReporter : public benchmark::ConsoleReporter
{
  public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
        {
            const auto ratio = run.counters.find("current/baseline");
            if (!run.error_occurred && run.run_type == Run::RT_Iteration && ratio != run.counters.end())
                mRatios.emplace_back(run.run_name.function_name, ratio->second.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void print() const
    {
        printf("\nRatios, this build / the baseline, medians of %d alternating slice pairs:\n", kPairs);
        for (const auto &ratio : mRatios)
            printf("  %-58s %7.3f\n", ratio.first.c_str(), ratio.second);
    }

  private:
    std::vector<std::pair<std::string, double>> mRatios;
};

} // namespace

int main(int argc, char **argv)
{
    const char *baselinePath = getenv("QOVA_BASELINE_LIBRARY");
    if (!baselinePath || !*baselinePath)
    {
        printf("bench_compare: nothing compared; set QOVA_BASELINE_LIBRARY to a copy of another build's "
               "libqova_output_nosound.so\n");
        return 0;
    }
    char baselineReal[PATH_MAX], currentReal[PATH_MAX];
    if (!realpath(baselinePath, baselineReal) || !realpath(QOVA_CURRENT_LIBRARY, currentReal))
    {
        fprintf(stderr, "bench_compare: cannot find %s or %s\n", baselinePath, QOVA_CURRENT_LIBRARY);
        return 1;
    }
    if (std::string(baselineReal) == currentReal)
    {
        fprintf(stderr, "bench_compare: QOVA_BASELINE_LIBRARY is this build's own library; give a copy of another build's\n");
        return 1;
    }
    std::string error;
    if (!sBaseline.load(baselineReal, &error) || !sCurrent.load(currentReal, &error))
    {
        fprintf(stderr, "bench_compare: %s\n", error.c_str());
        return 1;
    }
    static std::vector<Trace> traces; // the benchmarks refer to them until the end
    if (!alloctrace::readTraces(QOVA_BENCH_TRACE_DIR, &traces, &error))
    {
        fprintf(stderr, "bench_compare: %s\n", error.c_str());
        return 1;
    }

    printf("cpu: %s\nsearch form: %s\nbaseline: %s\ncurrent:  %s\n", ratioreport::cpuModel().c_str(),
           QOVA::bitmap::chosenFormName(), baselineReal, currentReal);
    static const enginebench::EngineLoad churnOnly(false);
    static const enginebench::EngineLoad withLongLived(true);
    std::vector<benchmark::internal::Benchmark *> registered = {
        benchmark::RegisterBenchmark("compare/engine", [](benchmark::State &s) { compareEngine(s, churnOnly); }),
        benchmark::RegisterBenchmark("compare/engine_long_lived",
                                     [](benchmark::State &s) { compareEngine(s, withLongLived); }),
    };
    for (const Trace &trace : traces)
    {
        const Trace *t = &trace;
        registered.push_back(benchmark::RegisterBenchmark(("compare/replay_block16/" + trace.name).c_str(),
                                                          [t](benchmark::State &s) { compareReplay(s, *t); }));
    }
    for (benchmark::internal::Benchmark *b : registered)
        b->Iterations(kPairs)->UseManualTime()->Unit(benchmark::kMillisecond);
    std::vector<char *> args(argv, argv + argc);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    reporter.print();
    return 0;
}
