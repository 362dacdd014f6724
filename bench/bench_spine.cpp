// The mixing path and the heap-mode pool, each next to the system call or library
// routine it stands on, with the ratios printed from one run.
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "common/plugin_instance.h"
#include "qova_memory.h"
#include "qova_output.h"
#include "ratio_report.h"

namespace
{

// The plug-in at bits16, 2 channels, 1024 x 4 frames, 48 kHz, in a heap-mode pool.
struct Host
{
    // Declared before instance, which is given its address: members are built in this order and
    // destroyed in reverse, so the pool outlives the instance.
    QOVA::MemPool pool;
    QOVA::PluginInstance instance{QOVAGetOutputDescriptionEx(), &pool, 48000};
    QOVA_OUTPUT_STATE *state;
    const QOVA::QOVA_OUTPUT_DESCRIPTION_EX *desc;

    // state and desc are read from instance, so they must stay declared after it.
    Host() : state(instance.state()), desc(instance.description()) { instance.init(QOVA::DriverSettings()); }
};

void BM_GetTimeOfDay(benchmark::State &s)
{
    struct timeval tv;
    for (auto _ : s)
    {
        gettimeofday(&tv, nullptr);
        benchmark::DoNotOptimize(tv);
    }
}
BENCHMARK(BM_GetTimeOfDay);

void BM_GetPosition(benchmark::State &s)
{
    // Built ahead of the loop, so the set-up is not timed.
    Host host;
    unsigned int position;
    for (auto _ : s)
    {
        host.desc->getPosition(host.state, &position);
        benchmark::DoNotOptimize(position);
    }
}
BENCHMARK(BM_GetPosition);

void BM_Lock(benchmark::State &s)
{
    Host host;
    void *p1, *p2;
    unsigned int l1, l2, offset = 0;
    for (auto _ : s)
    {
        host.desc->lock(host.state, offset, 4096, &p1, &p2, &l1, &l2);
        benchmark::DoNotOptimize(p1);
        benchmark::DoNotOptimize(p2);
        // The offset is never reduced here: with the 16,384-byte buffer described at Host, the
        // range first passes the end at 13,000 + 4,096 = 17,096.
        offset += 1000;
    }
}
BENCHMARK(BM_Lock);

void BM_MallocFree64(benchmark::State &s)
{
    for (auto _ : s)
    {
        void *p = malloc(64);
        // Without this the compiler may drop the malloc and free pair altogether.
        benchmark::DoNotOptimize(p);
        free(p);
    }
}
BENCHMARK(BM_MallocFree64);

void BM_PoolAllocFree64(benchmark::State &s)
{
    QOVA::MemPool pool;
    for (auto _ : s)
    {
        void *p = pool.alloc(64, __FILE__, __LINE__, 0);
        benchmark::DoNotOptimize(p);
        // Freed within the iteration, so the loop never holds more than one block.
        pool.free(p, __FILE__, __LINE__, 0);
    }
}
BENCHMARK(BM_PoolAllocFree64);

} // namespace

int main(int argc, char **argv)
{
    // Names must match the registered ones exactly, or the ratio is not printed; BM_Lock is in no
    // pair and shows only its own time.
    return ratioreport::runWithRatios(
        argc, argv,
        {
            {"BM_GetPosition", "BM_GetTimeOfDay", "getPosition / one gettimeofday"},
            {"BM_PoolAllocFree64", "BM_MallocFree64", "heap pool alloc+free of 64 bytes / malloc+free"},
        });
}
