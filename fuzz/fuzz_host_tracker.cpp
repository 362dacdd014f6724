// qova-host's position tracker and mixer under arbitrary play positions, rates and
// monotonic clock steps, over a ring of the exact announced size (so the address
// sanitizer sees any access past it). After every pass:
//   - the count of frames played never runs backwards, never passes the tracker's
//     ceiling, and never steps further than the clock's frames and the tolerance;
//   - the pass locked the ring at most limit / ring + 2 times and recorded at most
//     its limit;
//   - every unit played is either recorded or counted as left out.
//
// Input: a header (rate, format, channels, ring frames, pass limit, first position),
// then readings of an opcode byte and its fields. The opcode's low bits choose the
// clock step (none, microseconds, a 32-bit count of nanoseconds, or any 64-bit
// value, backwards included) and the position (any 32-bit value, or the previous one
// plus a small step, wrapping at the cycle as the millisecond clock's product does);
// bit 4 raises or lowers the stop request.
#include <signal.h>
#include <string.h>

#include <vector>

#include "common/engine_clock.h"
#include "common/sample_format.h"
#include "fuzz_support.h"
#include "run/mixer.h"
#include "run/position_tracker.h"

using QOVA::Mixer;
using QOVA::PositionTracker;
using QOVA::SampleLayout;

namespace
{

const int kMaxReadings = 64;
const unsigned int kMaxRingFrames = 1u << 11;
// The pass limit is chosen at most this many rings, so that one input stays fast.
const unsigned long long kMaxLimitRings = 64;

// The ring the fake plug-in hands out, as the real one splits a request at its end.
struct FakeRing
{
    std::vector<unsigned char> bytes;
    unsigned int unitBytes = 0;
    unsigned long long calls = 0;

    static FakeRing *current;

    static QOVA_RESULT lock(QOVA_OUTPUT_STATE *, unsigned int offset, unsigned int length, void **p1, void **p2,
                            unsigned int *l1, unsigned int *l2)
    {
        FakeRing &r = *current;
        ++r.calls;
        const unsigned int size = static_cast<unsigned int>(r.bytes.size());
        FUZZ_CHECK(offset < size && length != 0 && length <= size);
        FUZZ_CHECK(offset % r.unitBytes == 0 && length % r.unitBytes == 0);
        *p1 = r.bytes.data() + offset;
        *l1 = length <= size - offset ? length : size - offset;
        *p2 = *l1 < length ? r.bytes.data() : nullptr;
        *l2 = length - *l1;
        return QOVA_OK;
    }
};

FakeRing *FakeRing::current = nullptr;

struct CountingSink : QOVA::FrameSink
{
    unsigned long long bytes = 0;
    unsigned int unitBytes = 0;

    bool append(const unsigned char *data, unsigned int length) override
    {
        FUZZ_CHECK(length != 0 && length % unitBytes == 0);
        // Touches the first and last byte, so a region outside the ring is seen.
        volatile unsigned char sum = static_cast<unsigned char>(data[0] + data[length - 1]);
        (void)sum;
        bytes += length;
        return true;
    }
};

unsigned long long u64(FuzzInput &in)
{
    const unsigned long long low = in.u32();
    return low | static_cast<unsigned long long>(in.u32()) << 32;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    unsigned int rate = in.u32();
    if (rate == 0)
        rate = 1; // the host refuses a zero rate before it builds a mixer
    const QOVA_SOUND_FORMAT format = static_cast<QOVA_SOUND_FORMAT>(in.byte() % (QOVA_SOUND_FORMAT_MAX + 1));
    const int channels = 1 + in.byte() % 8;
    const unsigned int ringFrames = 1 + in.u32() % kMaxRingFrames;
    const SampleLayout layout = QOVA::sampleLayout(format, channels);
    const unsigned long long ringUnits = QOVA::ringUnits(layout, ringFrames);
    const bool samples = layout.unitBytes != 0;

    // The pass limit in nanoseconds, halved until it holds at most kMaxLimitRings rings.
    const PositionTracker clock(rate);
    unsigned long long limitNs = u64(in);
    while (clock.framesIn(limitNs) / layout.unitFrames > kMaxLimitRings * ringUnits)
        limitNs /= 2;
    unsigned long long limitUnits = clock.framesIn(limitNs) / layout.unitFrames;
    if (limitUnits == 0)
        limitUnits = 1;

    FakeRing ring;
    ring.bytes.assign(static_cast<size_t>(ringUnits * layout.unitBytes), 0);
    ring.unitBytes = static_cast<unsigned int>(layout.unitBytes);
    FakeRing::current = &ring;
    CountingSink sink;
    sink.unitBytes = ring.unitBytes;
    volatile sig_atomic_t stop = 0;

    Mixer mixer(layout, rate, ringUnits, QOVA::RingAccess{FakeRing::lock, nullptr});
    mixer.limitPasses(limitNs);
    mixer.stopWhen(&stop);
    if (samples)
        mixer.record(&sink);

    unsigned int position = in.u32();
    unsigned long long now = u64(in);
    FUZZ_CHECK(mixer.start(position, now));
    FUZZ_CHECK(ring.calls == (samples ? 1u : 0u));

    const PositionTracker &tracker = mixer.tracker();
    const unsigned long long tolerance = rate / 10 + 2 * (rate / 1000) + 2;
    for (int reading = 0; reading < kMaxReadings && !in.empty(); ++reading)
    {
        const uint8_t op = in.byte();
        unsigned long long clockStep = 0;
        switch (op & 3)
        {
        case 0:
            break;
        case 1:
            clockStep = static_cast<unsigned long long>(in.u32() % 20000000) * 1000;
            break;
        case 2:
            clockStep = in.u32();
            break;
        default:
            clockStep = u64(in) - now; // any reading, backwards included
            break;
        }
        if (op & 4)
            position = in.u32();
        else
            position = (position + (in.u32() % 200000)) % (QOVA::kPositionCycle + 1);
        if (op & 16)
            stop = !stop;

        const unsigned long long playedBefore = tracker.played();
        const unsigned long long elapsedBefore = tracker.elapsedNs();
        const unsigned long long callsBefore = ring.calls;
        const unsigned long long bytesBefore = sink.bytes;
        const unsigned long long previousNs = now;
        now += clockStep;

        FUZZ_CHECK(mixer.pass(position, now));

        const unsigned long long step = tracker.played() - playedBefore;
        FUZZ_CHECK(tracker.played() >= playedBefore);
        FUZZ_CHECK(tracker.played() <= PositionTracker::kMaxFrames);
        FUZZ_CHECK(tracker.elapsedNs() >= elapsedBefore);
        const unsigned long long clockFrames = clock.framesIn(now > previousNs ? now - previousNs : 0);
        FUZZ_CHECK(step <= clockFrames + tolerance);

        const unsigned long long calls = ring.calls - callsBefore;
        if (!samples)
            FUZZ_CHECK(calls == 0);
        FUZZ_CHECK(calls <= limitUnits / ringUnits + 2);
        FUZZ_CHECK(sink.bytes - bytesBefore <= limitUnits * layout.unitBytes);
        if (samples)
            FUZZ_CHECK(sink.bytes / layout.unitBytes + mixer.framesUnrecorded() / layout.unitFrames ==
                       tracker.played() / layout.unitFrames);
        FUZZ_CHECK(mixer.framesWritten() <= (tracker.played() / layout.unitFrames + ringUnits) * layout.unitFrames ||
                   !samples);
    }
    return 0;
}
