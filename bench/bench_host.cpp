// One pass of qova-host's mixer at the defaults (48 kHz, 2 x 16 bits, 10 ms: 480
// frames) and the test signal it writes, next to the plain memset of the same 1,920
// bytes, so the ratios can be read from one run. The signal is written from its table
// of encoded phases (48 kHz has 600) and, for comparison, computed per sample at a
// rate with more phases than the table holds. A pass's share of its 10 ms period is
// the host's CPU use bar the wake-ups. The ratios are printed from one run.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "common/plugin_instance.h"
#include "common/sample_format.h"
#include "qova_memory.h"
#include "qova_output.h"
#include "ratio_report.h"
#include "run/mixer.h"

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
    const unsigned int rate = 48000;
    QOVA::PluginInstance instance(QOVAGetOutputDescriptionEx(), &pool, rate);
    const QOVA::DriverSettings settings; // bits16, 2 channels, 1024 x 4 frames
    if (!instance.made() || instance.init(settings) != QOVA_OK)
    {
        s.SkipWithError("init refused");
        return;
    }

    const QOVA::SampleLayout layout = QOVA::sampleLayout(settings.format, settings.channels);
    QOVA::Mixer mixer(layout, rate, QOVA::ringUnits(layout, 4096), QOVA::RingAccess{instance.description()->lock, instance.state()});
    unsigned int position = 0;
    unsigned long long ns = 0;
    mixer.start(position, ns);
    for (auto _ : s)
    {
        position = (position + kFrames) % QOVA::kPositionCycle;
        ns += 10000000;
        benchmark::DoNotOptimize(mixer.pass(position, ns));
    }
}
BENCHMARK(BM_MixerPass);

} // namespace

int main(int argc, char **argv)
{
    return ratioreport::runWithRatios(argc, argv,
                                      {
                                          {"BM_SignalFromTable", "BM_MemsetPassBytes", "test signal from the table / memset"},
                                          {"BM_SignalPerSample", "BM_MemsetPassBytes", "test signal per sample / memset"},
                                          {"BM_MixerPass", "BM_MemsetPassBytes", "mixer pass / memset"},
                                      });
}
