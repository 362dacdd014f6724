// The host's mixer over the real plug-in's ring buffer, driven by positions of a fake
// time of day; and the ring layouts and test signal it writes.
#include <math.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "common/sample_format.h"
#include "host_fake_clock.h"
#include "qova_output_nosound.h"
#include "run/mixer.h"

using QOVA::FrameSink;
using QOVA::Mixer;
using QOVA::RingAccess;
using QOVA::SampleLayout;
using QOVA::TestSignal;

namespace
{

// The fake time of day and the pass lengths below are in microseconds; the time handed to start
// and pass is in nanoseconds.
const long long kUsPerMs = 1000;

// Keeps the recorded bytes in memory so that a test can compare them with the signal byte by byte.
struct MemorySink : FrameSink
{
    bool append(const unsigned char *data, unsigned int length) override
    {
        // An append is taken whole or refused whole, so nothing of a refused block is left in the
        // vector. A total of exactly refuseAfter bytes is still accepted.
        if (refuseAfter >= 0 && bytes.size() + length > static_cast<size_t>(refuseAfter))
            return false;
        bytes.insert(bytes.end(), data, data + length);
        return true;
    }

    std::vector<unsigned char> bytes;
    long long refuseAfter = -1; // refuse appends that would pass this many bytes
};

} // namespace

// A ring is a whole number of units, rounded up when the frames do not divide: 4096 frames in
// units of 14 are 292.6, so 293 units of 8 bytes make 2344.
TEST(SampleLayout, UnitsMatchTheRingBufferThePlugInAllocates)
{
    struct Case
    {
        QOVA_SOUND_FORMAT format;
        int channels;
        unsigned int unitFrames;
        // Bytes of one unit over all channels together: 24 bits on 3 channels give 9. The last two
        // formats keep 1 whatever the channel count, and the empty format has 0, hence a ring of
        // no bytes.
        unsigned long long unitBytes;
        unsigned long long ringBytes; // of 1024 x 4 frames, as the plug-in sizes it
    } cases[] = {
        {QOVA_SOUND_FORMAT_EMPTY, 2, 1, 0, 0},
        {QOVA_SOUND_FORMAT_BITS8, 2, 1, 2, 8192},
        {QOVA_SOUND_FORMAT_BITS16, 2, 1, 4, 16384},
        {QOVA_SOUND_FORMAT_BITS24, 3, 1, 9, 36864},
        {QOVA_SOUND_FORMAT_BITS32, 1, 1, 4, 16384},
        {QOVA_SOUND_FORMAT_BITS32B, 2, 1, 8, 32768},
        {QOVA_SOUND_FORMAT_ADPCM14, 1, 14, 8, 2344},
        {QOVA_SOUND_FORMAT_ADPCM64, 1, 64, 36, 2304},
        {QOVA_SOUND_FORMAT_ADPCM28, 2, 28, 32, 4704},
        {QOVA_SOUND_FORMAT_BYTES9, 6, 1, 1, 4096},
        {QOVA_SOUND_FORMAT_BYTES10, 1, 1, 1, 4096},
    };
    for (const Case &c : cases)
    {
        const SampleLayout layout = QOVA::sampleLayout(c.format, c.channels);
        EXPECT_EQ(layout.unitFrames, c.unitFrames) << c.format;
        EXPECT_EQ(layout.unitBytes, c.unitBytes) << c.format;
        EXPECT_EQ(QOVA::ringUnits(layout, 4096) * layout.unitBytes, c.ringBytes) << c.format;
        // Ties the PCM test to the numeric values of the formats: exactly 1 to 5 count as PCM, so
        // renumbering them breaks this line.
        EXPECT_EQ(QOVA::isPcmFormat(c.format), c.format >= 1 && c.format <= 5) << c.format;
    }
}

// Half scale in each format's own coding: 8 bits are unsigned around 0x80, so +0.5 is 0x80 + 0x40
// = 0xC0; 16 bits give 0x4000, low byte first; the last format is a float, 0.5 being 0x3F000000.
TEST(TestSignal, PcmSamplesAreLittleEndianAtHalfScaleOnEveryChannel)
{
    // At 1760 Hz a 440 Hz cycle is four frames: 0, +0.5, 0, -0.5.
    struct Case
    {
        QOVA_SOUND_FORMAT format;
        std::vector<unsigned char> frame1; // +0.5, first channel
        std::vector<unsigned char> frame3; // -0.5
        std::vector<unsigned char> silence;
    } cases[] = {
        {QOVA_SOUND_FORMAT_BITS8, {0xC0}, {0x40}, {0x80}},
        {QOVA_SOUND_FORMAT_BITS16, {0x00, 0x40}, {0x00, 0xC0}, {0x00, 0x00}},
        {QOVA_SOUND_FORMAT_BITS24, {0x00, 0x00, 0x40}, {0x00, 0x00, 0xC0}, {0, 0, 0}},
        {QOVA_SOUND_FORMAT_BITS32, {0x00, 0x00, 0x00, 0x40}, {0x00, 0x00, 0x00, 0xC0}, {0, 0, 0, 0}},
        {QOVA_SOUND_FORMAT_BITS32B, {0x00, 0x00, 0x00, 0x3F}, {0x00, 0x00, 0x00, 0xBF}, {0, 0, 0, 0}},
    };
    for (const Case &c : cases)
    {
        const SampleLayout layout = QOVA::sampleLayout(c.format, 2);
        const TestSignal signal(layout, 1760);
        // One byte more than four units, preset to 0xEE, shows whether write goes past its end.
        std::vector<unsigned char> out(4 * layout.unitBytes + 1, 0xEE);
        signal.write(8, 4, out.data()); // frame 8 is where a cycle starts
        // Width is one channel's sample. Channels are interleaved, so the second channel starts
        // one width into the frame while a step to the next frame is a whole unit.
        const size_t width = c.silence.size();
        for (int channel = 0; channel < 2; ++channel)
        {
            const unsigned char *frames = out.data() + channel * width;
            EXPECT_EQ(std::vector<unsigned char>(frames, frames + width), c.silence) << c.format;
            frames += layout.unitBytes;
            EXPECT_EQ(std::vector<unsigned char>(frames, frames + width), c.frame1) << c.format;
            // From frame 1 to frame 3; frame 2 is the zero crossing between the two peaks and is
            // not compared.
            frames += 2 * layout.unitBytes;
            EXPECT_EQ(std::vector<unsigned char>(frames, frames + width), c.frame3) << c.format;
        }
        EXPECT_EQ(out.back(), 0xEE) << "wrote past its units, format " << c.format;
    }
}

// The pattern depends neither on the start, here unit 5, nor on the rate. The loop leaves out the
// extra last byte, which must still be 0.
TEST(TestSignal, OtherFormatsGetTheFixedPattern)
{
    const SampleLayout layout = QOVA::sampleLayout(QOVA_SOUND_FORMAT_ADPCM28, 2);
    std::vector<unsigned char> out(3 * layout.unitBytes + 1, 0);
    TestSignal(layout, 48000).write(5, 3, out.data());
    for (size_t i = 0; i + 1 < out.size(); ++i)
        ASSERT_EQ(out[i], TestSignal::kPatternByte) << i;
    EXPECT_EQ(out.back(), 0);
}

TEST(TestSignal, KeepsItsPhaseFarIntoTheStream)
{
    const SampleLayout layout = QOVA::sampleLayout(QOVA_SOUND_FORMAT_BITS16, 1);
    const TestSignal signal(layout, 48000);
    // A day at 48 kHz is a whole number of tone cycles.
    const unsigned long long day = 48000ull * 86400;
    // 440 x 86400 cycles fit the day exactly, so both calls must give the same sample. A sine
    // taken of the unreduced angle, some 2.4e8 radians, would have lost too many digits for this
    // comparison.
    for (unsigned long long frame = 0; frame < 200; ++frame)
        EXPECT_DOUBLE_EQ(signal.value(day + frame), signal.value(frame));
    // Pins pitch and amplitude, since the loop above would also pass for a constant signal.
    EXPECT_NEAR(signal.value(1), 0.5 * sin(2 * M_PI * 440 / 48000), 1e-12);
}

// Runs a mixer over the ring of an initialised plug-in. A test sets the rate, and the time if it
// matters, then calls initDriver, since the mixer takes the rate when it is built; start comes
// next, and then the passes.
class MixerTest : public FakeClockHost
{
  protected:
    void initDriver(QOVA_SOUND_FORMAT format, int channels, int bufferFrames, int buffers)
    {
        ASSERT_EQ(init(state, format, channels, bufferFrames, buffers), QOVA_OK);
        layout = QOVA::sampleLayout(format, channels);
        // The ring is counted in units, not frames: 200 frames of a 64-frame codec are 4 units.
        // The cast widens the product before it is formed.
        ring = QOVA::ringUnits(layout, static_cast<unsigned long long>(bufferFrames) * buffers);
        // Tests that need another lock build a second mixer from the same layout, rate and ring,
        // and must do so before start.
        mixer.reset(new Mixer(layout, rate, ring, RingAccess{desc->lock, state}));
    }

    void TearDown() override
    {
        desc->close(state);
        FakeClockHost::TearDown();
    }

    // Passes whose lengths cycle through `periodsUs` until the time of day reaches endUs.
    void runUntil(long long endUs, std::vector<long long> periodsUs)
    {
        // endUs is an absolute time of day, so callers add gFakeTodUs to a duration. The last pass
        // may end past it by less than one period, and each call begins the cycle of periods anew.
        for (size_t i = 0; gFakeTodUs < endUs; ++i)
        {
            // The clock moves first, so that the pass sees a position and a monotonic time of the
            // same instant.
            advanceUs(periodsUs[i % periodsUs.size()]);
            ASSERT_TRUE(mixer->pass(position(), monoNs)) << mixer->error();
        }
    }

    // The signal's bytes for stream frames [first, first + count).
    std::vector<unsigned char> signalBytes(unsigned long long first, unsigned long long count) const
    {
        // Built from a new TestSignal, so the expected bytes depend on the frame number alone and
        // not on anything the mixer did.
        std::vector<unsigned char> bytes(count * layout.unitBytes);
        TestSignal(layout, rate).write(first, static_cast<unsigned int>(count), bytes.data());
        return bytes;
    }

    SampleLayout layout;
    unsigned long long ring = 0;
    std::unique_ptr<Mixer> mixer;
    MemorySink sink;
};

// The longest pass, 5 ms, plays 240 frames and so stays inside the ring of 300. Two seconds are
// 96,000 frames, or some 320 turns of the ring.
TEST_F(MixerTest, TheRecordingIsTheSignalAcrossEveryWrapOfTheRing)
{
    useRate(48000);
    setTimeOfDayUs(777 * kUsPerMs + 250);
    // A ring of 300 frames that no pass length divides.
    initDriver(QOVA_SOUND_FORMAT_BITS16, 2, 100, 3);
    mixer->record(&sink);
    ASSERT_TRUE(mixer->start(position(), monoNs)) << mixer->error();
    EXPECT_EQ(mixer->framesWritten(), 300u);
    // The whole ring holds the signal after the first fill.
    EXPECT_EQ(std::vector<unsigned char>(static_cast<unsigned char *>(buffer(instance)),
                                         static_cast<unsigned char *>(buffer(instance)) + 1200),
              signalBytes(0, 300));

    runUntil(gFakeTodUs + 2000 * kUsPerMs, {3000, 4300, 2100, 5000});

    const unsigned long long played = mixer->tracker().played();
    // Within 1 ms of the clock, 48 frames, and one more for rounding.
    EXPECT_NEAR(static_cast<double>(played), static_cast<double>(mixer->tracker().expected()), 48.0 + 1);
    EXPECT_EQ(mixer->underruns(), 0u);
    // Without an underrun each pass writes as many frames as were played, which keeps one full
    // ring written ahead.
    EXPECT_EQ(mixer->framesWritten(), played + 300);
    ASSERT_EQ(sink.bytes.size(), played * 4);
    EXPECT_TRUE(sink.bytes == signalBytes(0, played)) << "the recording breaks somewhere";
}

// The ring holds 16,384 frames, 16.4 ms at this rate, so passes of up to 10.4 ms cannot drain it.
// The first restart falls near 4,295 ms and the second near 8,590 ms, just before the end of the
// run.
TEST_F(MixerTest, TheRecordingIsTheSignalAcrossPositionRestartsAtOneMegahertz)
{
    useRate(1000000);
    setTimeOfDayUs(4250 * kUsPerMs); // 45 ms before the first restart
    initDriver(QOVA_SOUND_FORMAT_BITS8, 1, 4096, 4);
    mixer->record(&sink);
    ASSERT_TRUE(mixer->start(position(), monoNs)) << mixer->error();
    runUntil(8650 * kUsPerMs, {10000, 10400, 9700});

    EXPECT_EQ(mixer->tracker().restarts(), 2u);
    EXPECT_EQ(mixer->tracker().resyncs(), 0u);
    EXPECT_EQ(mixer->underruns(), 0u);
    const unsigned long long played = mixer->tracker().played();
    EXPECT_NEAR(static_cast<double>(played), static_cast<double>(mixer->tracker().expected()), 1000.0 + 3);
    ASSERT_EQ(sink.bytes.size(), played);
    EXPECT_TRUE(sink.bytes == signalBytes(0, played)) << "the recording breaks somewhere";
}

TEST_F(MixerTest, AnUnderrunIsCountedRecordedAsTheStaleRingAndWritingResumesAtThePlayPosition)
{
    useRate(48000);
    setTimeOfDayUs(100 * kUsPerMs);
    initDriver(QOVA_SOUND_FORMAT_BITS16, 1, 100, 3); // 300 frames, 6.25 ms
    mixer->record(&sink);
    ASSERT_TRUE(mixer->start(position(), monoNs));
    runUntil(gFakeTodUs + 50 * kUsPerMs, {5000});
    EXPECT_EQ(mixer->underruns(), 0u);
    const unsigned long long before = mixer->tracker().played();
    const unsigned long long writtenBefore = mixer->framesWritten();

    // Of the 480 frames the first 300 are still the signal and the other 180 come from the ring's
    // second turn.
    advanceUs(10000); // 480 frames: past the 300 written ahead
    ASSERT_TRUE(mixer->pass(position(), monoNs));
    EXPECT_EQ(mixer->underruns(), 1u);
    const unsigned long long after = mixer->tracker().played();
    EXPECT_EQ(after, before + 480);
    // Resumed at the play position: a whole ring written, nothing for the skipped frames.
    EXPECT_EQ(mixer->framesWritten(), writtenBefore + 300);

    // What the device played: the signal up to the end of what was written, then the
    // ring again from its start, holding frames one ring earlier.
    ASSERT_EQ(sink.bytes.size(), after * 2);
    const std::vector<unsigned char> good = signalBytes(0, before + 300);
    EXPECT_TRUE(std::equal(good.begin(), good.end(), sink.bytes.begin()));
    // Frame before + 300 lands where frame `before` was written, one ring earlier, so the 180
    // stale frames start at `before`.
    const std::vector<unsigned char> stale = signalBytes(before, 180);
    EXPECT_TRUE(std::equal(stale.begin(), stale.end(), sink.bytes.begin() + (before + 300) * 2));

    // From here on the recording is the signal again.
    runUntil(gFakeTodUs + 50 * kUsPerMs, {5000});
    EXPECT_EQ(mixer->underruns(), 1u);
    const unsigned long long end = mixer->tracker().played();
    // The signal is tied to the stream's frame number: after the gap it goes on at frame `after`,
    // and the 180 frames it missed are dropped, not played late.
    const std::vector<unsigned char> resumed = signalBytes(after, end - after);
    EXPECT_TRUE(std::equal(resumed.begin(), resumed.end(), sink.bytes.begin() + after * 2));
}

// 200 frames in units of 64 are 3.125, rounded up to 4: the first fill therefore writes 256
// frames, more than the 200 asked of the plug-in.
TEST_F(MixerTest, CodecFormatsAreWrittenInWholeCodecFrames)
{
    useRate(48000);
    initDriver(QOVA_SOUND_FORMAT_ADPCM64, 2, 100, 2); // 200 frames: 4 codec frames of 72 bytes
    ASSERT_EQ(bufferLength(instance), 288u);
    unsigned char *bytes = static_cast<unsigned char *>(buffer(instance));
    ASSERT_TRUE(mixer->start(position(), monoNs));
    for (unsigned int i = 0; i < 288; ++i)
        ASSERT_EQ(bytes[i], TestSignal::kPatternByte) << i;
    EXPECT_EQ(mixer->framesWritten(), 256u);

    // 144 frames are 2.25 units. Only the two complete ones, 128 frames, are refilled; the
    // remaining 16 wait until their unit has been played.
    advanceUs(3000); // 144 frames: two codec frames played
    ASSERT_TRUE(mixer->pass(position(), monoNs));
    EXPECT_EQ(mixer->framesWritten(), 256u + 128);
    EXPECT_EQ(mixer->underruns(), 0u);
}

// With no bytes to a unit there is nothing to lock or write. Played passes written by 960 frames
// here, and that must not count as an underrun.
TEST_F(MixerTest, TheEmptyFormatLocksNothingAndStillFollowsThePosition)
{
    useRate(48000);
    initDriver(QOVA_SOUND_FORMAT_EMPTY, 2, 1024, 4);
    mixer.reset(new Mixer(layout, rate, ring,
                          RingAccess{[](QOVA_OUTPUT_STATE *, unsigned int, unsigned int, void **, void **,
                                        unsigned int *, unsigned int *) -> QOVA_RESULT {
                                         ADD_FAILURE() << "lock called";
                                         return QOVA_OK;
                                     },
                                     state}));
    ASSERT_TRUE(mixer->start(position(), monoNs));
    advanceUs(20000);
    ASSERT_TRUE(mixer->pass(position(), monoNs));
    EXPECT_EQ(mixer->tracker().played(), 960u);
    EXPECT_EQ(mixer->framesWritten(), 0u);
    EXPECT_EQ(mixer->underruns(), 0u);
}

TEST_F(MixerTest, RegionsThatDoNotCoverTheRequestStopTheMixer)
{
    useRate(48000);
    initDriver(QOVA_SOUND_FORMAT_BITS16, 2, 1024, 4);
    // A lock that hands out one byte less than asked.
    mixer.reset(new Mixer(layout, rate, ring,
                          RingAccess{[](QOVA_OUTPUT_STATE *on, unsigned int offset, unsigned int length, void **p1,
                                        void **p2, unsigned int *l1, unsigned int *l2) -> QOVA_RESULT {
                                         // The real lock runs first and only its first length is
                                         // falsified, so the mixer has to compare the sum of both
                                         // regions with its request.
                                         const QOVA_RESULT r =
                                             QOVA::OutputNoSound::lockCallback(on, offset, length, p1, p2, l1, l2);
                                         *l1 -= 1;
                                         return r;
                                     },
                                     state}));
    EXPECT_FALSE(mixer->start(position(), monoNs));
    EXPECT_EQ(mixer->error(), "lock at offset 0 handed out 16383 + 0 bytes for a request of 16384");

    mixer.reset(new Mixer(layout, rate, ring,
                          RingAccess{[](QOVA_OUTPUT_STATE *, unsigned int, unsigned int, void **, void **,
                                        unsigned int *, unsigned int *) -> QOVA_RESULT { return QOVA_ERR_RESOURCE; },
                                     state}));
    EXPECT_FALSE(mixer->start(position(), monoNs));
    // rfind from position 0 matches at the start of the text only, so this checks the message's
    // beginning.
    EXPECT_EQ(mixer->error().rfind("the plug-in refuses to lock ", 0), 0u) << mixer->error();
    EXPECT_NE(mixer->error().find(" (lock returned QOVA_ERR_RESOURCE)"), std::string::npos) << mixer->error();
}

TEST_F(MixerTest, ASinkThatRefusesStopsTheRecordingNotTheMixer)
{
    useRate(48000);
    initDriver(QOVA_SOUND_FORMAT_BITS16, 2, 1024, 4);
    // A pass plays 480 frames, 1920 bytes: two passes make 3840 bytes, and the third would exceed
    // the limit.
    sink.refuseAfter = 4000;
    mixer->record(&sink);
    ASSERT_TRUE(mixer->start(position(), monoNs));
    runUntil(gFakeTodUs + 100 * kUsPerMs, {10000});
    EXPECT_TRUE(mixer->recordingStopped());
    EXPECT_LE(sink.bytes.size(), 4000u);
    // The refusal leaves whole frames of 4 bytes in the sink.
    EXPECT_EQ(sink.bytes.size() % 4, 0u);
    EXPECT_EQ(mixer->underruns(), 0u);
    // All 100 ms were played: position and refills went on after the recording had ended.
    EXPECT_EQ(mixer->tracker().played(), 4800u);
}

namespace
{

// The plug-in's lock, counting its calls; refuses past a limit so that a pass that
// would loop far longer fails instead.
unsigned long long gLockCalls = 0;
const unsigned long long kLockCallLimit = 100000;

// The lock's signature has no room for a counter, hence the global. A test sets it to zero just
// before the pass it measures.
QOVA_RESULT countingLock(QOVA_OUTPUT_STATE *on, unsigned int offset, unsigned int length, void **p1, void **p2,
                         unsigned int *l1, unsigned int *l2)
{
    if (++gLockCalls > kLockCallLimit)
        return QOVA_ERR_RESOURCE;
    return QOVA::OutputNoSound::lockCallback(on, offset, length, p1, p2, l1, l2);
}

} // namespace

// The fixture for passes that span far more than a ring: it measures their work in lock calls, as
// each ring recorded and each fill costs one.
class BoundedMixerTest : public MixerTest
{
  protected:
    void SetUp() override
    {
        MixerTest::SetUp();
        useRate(48000);
        initDriver(QOVA_SOUND_FORMAT_BITS16, 2, 100, 3); // 300 frames
        // Replaces the mixer initDriver built, so the sink must be attached after this line.
        mixer.reset(new Mixer(layout, rate, ring, RingAccess{countingLock, state}));
        mixer->record(&sink);
        gLockCalls = 0;
    }
};

// Positions and times are given by hand and the fake clock stands still. The 480 frames played
// match the 10 ms of monotonic time at 48 kHz, not the distance between the two positions.
TEST_F(BoundedMixerTest, APositionBackFromPastTheCycleIsAResyncNotAWrappedCount)
{
    // Once the tracker took this for a step of -999 frames: the count wrapped near 2^64
    // and the recording looped some 6e16 times.
    ASSERT_TRUE(mixer->start(0xFFFFFFFFu, monoNs)) << mixer->error();
    ASSERT_TRUE(mixer->pass(4290671328u, monoNs + 10000000)) << mixer->error();
    EXPECT_EQ(mixer->tracker().played(), 480u);
    EXPECT_EQ(mixer->tracker().resyncs(), 1u);
    EXPECT_EQ(sink.bytes.size(), 480u * 4);
    EXPECT_EQ(mixer->framesUnrecorded(), 0u);
    EXPECT_LE(gLockCalls, 1u + 2 + 1); // the first fill, two rings recorded, one fill
    // A step of 480,000 in the position is 480 frames. Following it normally shows that the resync
    // took the new position as its base.
    ASSERT_TRUE(mixer->pass(4290671328u + 480000, monoNs + 20000000)) << mixer->error();
    EXPECT_EQ(mixer->tracker().played(), 960u);
}

// The limit bounds the recording only: the played count still takes in all 240,000 frames of the
// stop, and the 237,600 beyond the limit are counted as unrecorded.
TEST_F(BoundedMixerTest, APassRecordsAtMostItsLimitAndCountsTheRest)
{
    mixer->limitPasses(50000000); // 50 ms: 2400 frames
    ASSERT_TRUE(mixer->start(position(), monoNs));
    runUntil(gFakeTodUs + 30 * kUsPerMs, {5000});
    const unsigned long long before = mixer->tracker().played();
    ASSERT_EQ(sink.bytes.size(), before * 4);

    gLockCalls = 0;
    advanceUs(5000 * kUsPerMs); // a host stopped for 5 s
    ASSERT_TRUE(mixer->pass(position(), monoNs));
    EXPECT_EQ(mixer->tracker().played(), before + 240000);
    EXPECT_EQ(sink.bytes.size(), (before + 2400) * 4);
    EXPECT_EQ(mixer->framesUnrecorded(), 240000u - 2400);
    // 2400 frames are recorded in 8 steps of one ring, and the ninth call writes the ring ahead.
    EXPECT_EQ(gLockCalls, 2400u / 300 + 1);
    // What was recorded continues the signal, then the stale ring the device looped over.
    const std::vector<unsigned char> good = signalBytes(0, before + 300);
    EXPECT_TRUE(std::equal(good.begin(), good.end(), sink.bytes.begin()));

    // The next pass records from the new play position on.
    const unsigned long long resumed = mixer->tracker().played();
    runUntil(gFakeTodUs + 30 * kUsPerMs, {5000});
    // The recording has no filler for the frames left out: the new ones follow directly on the
    // 2400.
    EXPECT_EQ(sink.bytes.size(), (before + 2400 + mixer->tracker().played() - resumed) * 4);
    EXPECT_EQ(mixer->framesUnrecorded(), 240000u - 2400);
}

// The flag is looked at between rings, not before the first, so a pass that fits into one ring is
// recorded in full even when a stop was already requested.
TEST_F(BoundedMixerTest, AStopRequestEndsALongRecordingAfterItsFirstRing)
{
    // The mixer reads the flag through this pointer during its passes, so the variable has to
    // outlive the last of them.
    volatile sig_atomic_t stop = 0;
    mixer->stopWhen(&stop);
    ASSERT_TRUE(mixer->start(position(), monoNs));
    stop = 1;
    advanceUs(5000); // 240 frames: inside one ring, all recorded
    ASSERT_TRUE(mixer->pass(position(), monoNs));
    EXPECT_EQ(sink.bytes.size(), 240u * 4);

    gLockCalls = 0;
    advanceUs(500 * kUsPerMs);
    ASSERT_TRUE(mixer->pass(position(), monoNs));
    EXPECT_EQ(sink.bytes.size(), (240u + 300) * 4);
    // 500 ms are 24,000 frames: one ring of 300 is recorded, and the other 23,700 are counted.
    EXPECT_EQ(mixer->framesUnrecorded(), 24000u - 300);
    EXPECT_EQ(gLockCalls, 2u); // one ring recorded, one written ahead
    EXPECT_EQ(mixer->underruns(), 1u);
    // The first fill, the refill of the 240 played, then a whole new ring after the underrun; the
    // frames skipped in between are not counted as written.
    EXPECT_EQ(mixer->framesWritten(), 300u + 240 + 300);
}
