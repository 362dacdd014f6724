// One pass of qova-host's mixer at the defaults (48 kHz, 2 x 16 bits, 10 ms: 480
// frames) and the test signal it writes, next to the plain memset of the same 1,920
// bytes, so the ratios can be read from one run. The signal is written from its table
// of encoded phases (48 kHz has 600) and, for comparison, computed per sample at a
// rate with more phases than the table holds. A pass's share of its 10 ms period is
// the host's CPU use bar the wake-ups.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "mixer.h"
#include "qova_memory.h"
#include "qova_output.h"
#include "sample_layout.h"

namespace
{

const unsigned int kFrames = 480;

void BM_MemsetPassBytes(benchmark::State &s)
{
    std::vector<unsigned char> bytes(kFrames * 4);
    unsigned char fill = 0;
    for (auto _ : s)
    {
        memset(bytes.data(), fill++, bytes.size());
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_MemsetPassBytes);

void signalWrite(benchmark::State &s, unsigned int rate)
{
    const QOVA::SampleLayout layout = QOVA::sampleLayout(QOVA_SOUND_FORMAT_BITS16, 2);
    const QOVA::TestSignal signal(layout, rate);
    std::vector<unsigned char> bytes(kFrames * 4);
    unsigned long long frame = 0;
    for (auto _ : s)
    {
        signal.write(frame, kFrames, bytes.data());
        benchmark::DoNotOptimize(bytes.data());
        frame += kFrames;
    }
}

void BM_SignalFromTable(benchmark::State &s)
{
    signalWrite(s, 48000);
}
BENCHMARK(BM_SignalFromTable);

void BM_SignalPerSample(benchmark::State &s)
{
    signalWrite(s, 96001); // gcd(440, 96001) = 1: 96,001 phases, more than the table holds
}
BENCHMARK(BM_SignalPerSample);

// The mixer over the real plug-in's ring, fed positions 480 frames apart.
void BM_MixerPass(benchmark::State &s)
{
    QOVA::MemPool pool;
    SharedGlobals globals = {nullptr, &pool};
    std::vector<unsigned char> system(1024);
    const unsigned int rate = 48000;
    memcpy(system.data() + QOVA_SYSTEM_OUTPUT_RATE_OFFSET, &rate, sizeof(rate));
    QOVA::QOVA_OUTPUT_DESCRIPTION_EX *desc = QOVAGetOutputDescriptionEx();
    unsigned char *instance = static_cast<unsigned char *>(calloc(1, desc->instanceSize));
    QOVA_OUTPUT_HOST_PART *host = reinterpret_cast<QOVA_OUTPUT_HOST_PART *>(instance);
    host->mGlobals = &globals;
    host->mState.mSystem = system.data();
    QOVA_SOUND_FORMAT format = QOVA_SOUND_FORMAT_BITS16;
    int value = 0;
    desc->init(&host->mState, 0, 0, &value, 2, &format, 1024, 4, nullptr);

    const QOVA::SampleLayout layout = QOVA::sampleLayout(format, 2);
    QOVA::Mixer mixer(layout, rate, QOVA::ringUnits(layout, 4096), QOVA::RingAccess{desc->lock, &host->mState});
    unsigned int position = 0;
    unsigned long long ns = 0;
    mixer.start(position, ns);
    for (auto _ : s)
    {
        position = (position + kFrames) % QOVA::PositionTracker::kPositionCycle;
        ns += 10000000;
        benchmark::DoNotOptimize(mixer.pass(position, ns));
    }
    desc->close(&host->mState);
    free(instance);
}
BENCHMARK(BM_MixerPass);

} // namespace

BENCHMARK_MAIN();
