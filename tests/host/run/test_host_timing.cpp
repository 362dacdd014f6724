// The host's timing parts on fake clocks: the position tracker fed by the real
// plug-in over a fake time of day, and the period schedule.
#include <gtest/gtest.h>

#include "host_fake_clock.h"
#include "run/period_schedule.h"
#include "run/position_tracker.h"

using QOVA::PeriodSchedule;
using QOVA::PositionTracker;
using QOVA::kEngineClockWrapNs;
using QOVA::kPositionCycle;

namespace
{

const long long kUsPerMs = 1000;
const unsigned long long kNsPerMs = 1000000;

} // namespace

class TrackerTest : public FakeClockHost
{
  protected:
    // Passes every periodUs until the time of day reaches endUs; checks every step
    // against the frames the monotonic clock gives, within the millisecond clock's
    // rounding and a frame per restart.
    void runUntil(PositionTracker &tracker, long long endUs, long long periodUs)
    {
        while (gFakeTodUs < endUs)
        {
            advanceUs(periodUs);
            const unsigned long long before = tracker.played();
            const unsigned int restartsBefore = tracker.restarts();
            const unsigned long long step = tracker.update(position(), monoNs);
            EXPECT_EQ(tracker.played(), before + step);
            const long long want = static_cast<long long>(periodUs) * rate / 1000000;
            const long long slack = rate / 1000 + 2 + (tracker.restarts() - restartsBefore);
            ASSERT_LE(static_cast<long long>(step), want + slack) << "at " << gFakeTodUs << " us";
            ASSERT_GE(static_cast<long long>(step), want - slack) << "at " << gFakeTodUs << " us";
        }
    }

    // Times the 32-bit product ms x rate passes a multiple of 2^32 from one time of day to another.
    unsigned long long productWraps(long long fromUs, long long toUs) const
    {
        const unsigned long long from = static_cast<unsigned long long>(fromUs / kUsPerMs) * rate;
        const unsigned long long to = static_cast<unsigned long long>(toUs / kUsPerMs) * rate;
        return (to >> 32) - (from >> 32);
    }
};

TEST_F(TrackerTest, SteadyPassesCountFramesAsRealTimeDoes)
{
    useRate(48000);
    setTimeOfDayUs(123456);
    PositionTracker tracker(rate);
    tracker.start(position(), monoNs);
    runUntil(tracker, 123456 + 10000 * kUsPerMs, 10 * kUsPerMs);

    EXPECT_EQ(tracker.expected(), 480000u);
    EXPECT_EQ(tracker.played(), 480000u); // whole milliseconds at 48 frames each
    EXPECT_EQ(tracker.restarts(), 0u);
    EXPECT_EQ(tracker.resyncs(), 0u);
    EXPECT_DOUBLE_EQ(tracker.driftPpm(), 0.0);
    EXPECT_NEAR(tracker.driftBoundPpm(), (1e-3 + 1.0 / 48000) / 10 * 1e6, 1e-9);
}

// A run of a 1 ns --seconds lasts some 40 us; the position's millisecond step then
// is 48 frames against one the clock calls for. It once broke the drift limit.
TEST(TrackerBound, AMillisecondStepWithinTheFirstFramesStaysWithinTheBound)
{
    PositionTracker tracker(48000);
    tracker.start(0, 1000000000ull);
    tracker.update(48, 1000000000ull + 40800);
    ASSERT_EQ(tracker.expected(), 1u);
    EXPECT_DOUBLE_EQ(tracker.driftPpm(), 47e6);
    EXPECT_LE(tracker.driftPpm(), tracker.driftBoundPpm());
}

TEST_F(TrackerTest, RestartsAtOneMegahertzAreFollowedWithoutALostOrExtraFrame)
{
    useRate(1000000);
    const long long startUs = 1500 * kUsPerMs + 321;
    const long long endUs = 14000 * kUsPerMs;
    setTimeOfDayUs(startUs);
    PositionTracker tracker(rate);
    tracker.start(position(), monoNs);
    runUntil(tracker, endUs, 10 * kUsPerMs + 7);

    const unsigned long long wraps = productWraps(startUs, gFakeTodUs);
    EXPECT_EQ(wraps, 3u); // at 4.295 s, 8.590 s and 12.885 s of the time of day
    EXPECT_EQ(tracker.restarts(), wraps);
    EXPECT_EQ(tracker.resyncs(), 0u);
    const long long off = static_cast<long long>(tracker.played()) - static_cast<long long>(tracker.expected());
    EXPECT_LE(off > 0 ? off : -off, 1000 + 1 + 3); // a millisecond, rounding, a frame per restart
}

// A cycle of the product is 4,294,967.296 positions: over hundreds of restarts the
// 0.296 frames each holds beyond its whole positions add up, and are counted.
TEST_F(TrackerTest, HundredsOfRestartsLoseNoFrames)
{
    useRate(1000000);
    const long long startUs = 2 * kUsPerMs;
    const long long endUs = 2000000 * kUsPerMs; // 2000 s, before the millisecond clock wraps
    setTimeOfDayUs(startUs);
    PositionTracker tracker(rate);
    tracker.start(position(), monoNs);
    runUntil(tracker, endUs, 10 * kUsPerMs);

    EXPECT_EQ(tracker.restarts(), productWraps(startUs, gFakeTodUs));
    EXPECT_EQ(tracker.restarts(), 465u);
    EXPECT_EQ(tracker.resyncs(), 0u);
    // Every reading on a whole millisecond: nothing but the positions' rounding and
    // the carry may be off.
    const long long off = static_cast<long long>(tracker.played()) - static_cast<long long>(tracker.expected());
    EXPECT_LE(off > 0 ? off : -off, 2);
}

TEST_F(TrackerTest, WholeCyclesMissedWhileTheHostStalledAreAddedFromTheClock)
{
    useRate(1000000);
    setTimeOfDayUs(2000 * kUsPerMs);
    PositionTracker tracker(rate);
    tracker.start(position(), monoNs);

    advanceUs(9500 * kUsPerMs); // more than two cycles of 4.295 s, no reading between
    const unsigned long long step = tracker.update(position(), monoNs);
    EXPECT_NEAR(static_cast<double>(step), 9500000.0, 1000.0 + 3);
    EXPECT_EQ(tracker.restarts(), productWraps(2000 * kUsPerMs, gFakeTodUs));
    EXPECT_EQ(tracker.restarts(), 2u);
    EXPECT_EQ(tracker.resyncs(), 0u);
}

TEST_F(TrackerTest, ATimeOfDaySetBackIsAResyncOnTheMonotonicClock)
{
    useRate(48000);
    setTimeOfDayUs(30000 * kUsPerMs);
    PositionTracker tracker(rate);
    tracker.start(position(), monoNs);
    runUntil(tracker, 30100 * kUsPerMs, 10 * kUsPerMs);
    const unsigned long long played = tracker.played();

    // The system time goes back a second while 10 ms pass.
    monoNs += 10 * kNsPerMs;
    setTimeOfDayUs(gFakeTodUs - 990 * kUsPerMs);
    EXPECT_EQ(tracker.update(position(), monoNs), 480u);
    EXPECT_EQ(tracker.resyncs(), 1u);
    EXPECT_EQ(tracker.restarts(), 0u);
    EXPECT_EQ(tracker.played(), played + 480);

    // From the new position on, steps are the position's own again.
    runUntil(tracker, gFakeTodUs + 200 * kUsPerMs, 10 * kUsPerMs);
    EXPECT_EQ(tracker.resyncs(), 1u);
}

TEST_F(TrackerTest, ATimeOfDaySetForwardIsAResyncToo)
{
    useRate(48000);
    setTimeOfDayUs(1000 * kUsPerMs);
    PositionTracker tracker(rate);
    tracker.start(position(), monoNs);
    monoNs += 10 * kNsPerMs;
    setTimeOfDayUs(gFakeTodUs + 3600000 * kUsPerMs);
    EXPECT_EQ(tracker.update(position(), monoNs), 480u);
    EXPECT_EQ(tracker.resyncs(), 1u);
}

TEST_F(TrackerTest, TheMillisecondClockWrappingAtARateNotAMultipleOfAThousandIsAResync)
{
    // The microsecond value wraps at 4,294,967.296 ms and the position restarts at 0,
    // which at 44.1 kHz is no restart of the product: the cycle estimate is off by
    // far more than the tolerance.
    useRate(44100);
    const long long startUs = 4294967296LL - 300 * kUsPerMs;
    setTimeOfDayUs(startUs);
    PositionTracker tracker(rate);
    tracker.start(position(), monoNs);
    runUntil(tracker, startUs + 600 * kUsPerMs, 10 * kUsPerMs);

    EXPECT_EQ(tracker.resyncs(), 1u);
    const long long off = static_cast<long long>(tracker.played()) - static_cast<long long>(tracker.expected());
    EXPECT_LE(off > 0 ? off : -off, 44 + 2);
}

TEST_F(TrackerTest, DriftOfAFastClockIsMeasuredWithinTheBound)
{
    useRate(48000);
    setTimeOfDayUs(50000 * kUsPerMs);
    PositionTracker tracker(rate);
    tracker.start(position(), monoNs);
    // The time of day runs 200 ppm fast against the monotonic clock.
    for (int pass = 0; pass < 1000; ++pass)
    {
        gFakeTodUs += 10002;
        monoNs += 10 * kNsPerMs;
        tracker.update(position(), monoNs);
    }
    EXPECT_EQ(tracker.resyncs(), 0u);
    EXPECT_NEAR(tracker.driftPpm(), 200.0, tracker.driftBoundPpm());
    EXPECT_GT(tracker.driftBoundPpm(), 0.0);
}

TEST(PeriodSchedule, OversleepDoesNotAccumulate)
{
    const unsigned long long start = 7 * kNsPerMs;
    PeriodSchedule schedule(start, 10, 0);
    unsigned long long now = start;
    for (int pass = 1; pass <= 1000; ++pass)
    {
        now += 200000; // the pass takes 0.2 ms
        const unsigned int sleep = schedule.next(now);
        EXPECT_GE(sleep, 1u);
        now += sleep * kNsPerMs + 700000; // every sleep overshoots by 0.7 ms
        ASSERT_GE(now, start + pass * 10 * kNsPerMs);
        ASSERT_LT(now, start + pass * 10 * kNsPerMs + 2 * kNsPerMs) << "pass " << pass;
    }
    EXPECT_EQ(schedule.late(), 0u);
    EXPECT_FALSE(schedule.finished(now));
}

TEST(PeriodSchedule, APassThatOverrunsSkipsTheDeadlinesItMissed)
{
    PeriodSchedule schedule(0, 10, 0);
    EXPECT_EQ(schedule.next(2 * kNsPerMs), 8u);
    EXPECT_EQ(schedule.deadline(), 10 * kNsPerMs);
    // The pass at 10 ms runs until 45 ms: 20, 30 and 40 are gone.
    EXPECT_EQ(schedule.next(45 * kNsPerMs), 5u);
    EXPECT_EQ(schedule.deadline(), 50 * kNsPerMs);
    EXPECT_EQ(schedule.late(), 3u);
    // A wake-up a fraction of a millisecond early still sleeps up to the deadline.
    EXPECT_EQ(schedule.next(49 * kNsPerMs + 500000), 11u);
    EXPECT_EQ(schedule.deadline(), 60 * kNsPerMs);
}

TEST(PeriodSchedule, TheEndIsTheLastDeadline)
{
    PeriodSchedule schedule(0, 10, 25 * kNsPerMs);
    EXPECT_EQ(schedule.next(1 * kNsPerMs), 9u);
    EXPECT_FALSE(schedule.finished(10 * kNsPerMs));
    EXPECT_EQ(schedule.next(10 * kNsPerMs), 10u);
    EXPECT_EQ(schedule.next(20 * kNsPerMs), 5u); // not 30: the run ends at 25
    EXPECT_EQ(schedule.deadline(), 25 * kNsPerMs);
    EXPECT_FALSE(schedule.finished(25 * kNsPerMs - 1));
    EXPECT_TRUE(schedule.finished(25 * kNsPerMs));
    EXPECT_EQ(schedule.next(26 * kNsPerMs), 0u);
}

TEST(PositionTracker, AbsurdOrBackwardReadingsAreRestartsOrResyncsNeverAHugeCount)
{
    const unsigned long long ms = 1000000;
    const unsigned long long start = 5000 * ms;
    struct Case
    {
        const char *what;
        unsigned int rate;
        unsigned int first;
        unsigned int next;
        unsigned long long nowNs; // of the second reading
        unsigned long long step;
        unsigned int restarts;
        unsigned int resyncs;
    } cases[] = {
        // Past the cycle and back by 999: once a negative step of -999 inside the tolerance.
        {"back from past the cycle", 48000, 0xFFFFFFFFu, 4290671328u, start + 10 * ms, 480, 0, 1},
        {"back from past the cycle, no time", 48000, 0xFFFFFFFFu, 4290671328u, start, 0, 0, 1},
        {"forward past the cycle", 48000, 0, 0xFFFFFFFFu, start + 10 * ms, 480, 0, 1},
        {"back by one position", 48000, 1000, 999, start + 10 * ms, 480, 0, 1},
        {"an ordinary restart", 48000, kPositionCycle - 100, 380, start + 10 * ms, 480, 1, 0},
        // 2^32 / 1000 frames a cycle: counted as 4,294,967 the million cycles once came
        // out 296,000 frames short, a resync.
        {"a million cycles unseen", 1000000, 0, 0, start + 4294967296000000ull, 4294967296000ull, 1000000, 0},
        {"a monotonic clock gone back", 48000, 5000, 5000, start - 10 * ms, 0, 0, 0},
        {"a monotonic clock gone back, the position on", 48000, 5000, 5480, start - 10 * ms, 480, 0, 0},
        {"a zero rate", 0, 0, 10, start + 10 * ms, 0, 0, 1},
    };
    for (const Case &c : cases)
    {
        PositionTracker tracker(c.rate);
        tracker.start(c.first, start);
        EXPECT_EQ(tracker.update(c.next, c.nowNs), c.step) << c.what;
        EXPECT_EQ(tracker.played(), c.step) << c.what;
        EXPECT_EQ(tracker.restarts(), c.restarts) << c.what;
        EXPECT_EQ(tracker.resyncs(), c.resyncs) << c.what;
        EXPECT_EQ(tracker.elapsedNs(), c.nowNs > start ? c.nowNs - start : 0) << c.what;
        // The top of the monotonic clock at the top rate: the count stops at its
        // ceiling and stays there; it never wraps.
        PositionTracker top(0xFFFFFFFFu);
        top.start(c.first, start);
        top.update(c.next, c.nowNs);
        top.update(c.next, ~0ull);
        EXPECT_EQ(top.played(), PositionTracker::kMaxFrames) << c.what;
        EXPECT_EQ(top.expected(), PositionTracker::kMaxFrames) << c.what;
        EXPECT_EQ(top.update(c.first, ~0ull), 0u) << c.what;
        EXPECT_EQ(top.played(), PositionTracker::kMaxFrames) << c.what;
    }
}

// The bound allows 0.704 ms for each wrap of the engine clock that a run, started at
// the clock's age, may span; the clock may be up to a second older than its age.
TEST(TrackerBound, EachWrapOfTheEngineClockTheRunMaySpanWidensTheBound)
{
    const unsigned long long s = 1000000000ull;
    const unsigned long long wrap = kEngineClockWrapNs;
    const struct
    {
        unsigned long long ageNs;
        unsigned long long elapsedNs;
        unsigned int wraps;
    } cases[] = {
        {0, 10 * s, 0},
        {0, wrap - 2 * s, 0},
        {0, wrap - s / 2, 1}, // within the second the clock may be older by
        {0, 2 * 3600 * s, 1},
        {4290 * s, 20 * s, 1},
        {wrap + s, 100 * s, 0}, // the wrap lies before the run
        {wrap - s / 2, s, 1},   // at the wrap itself
        {0, 3 * wrap, 3},
        {400000000 * s, 366ull * 24 * 3600 * s, 7362},
    };
    for (const auto &c : cases)
    {
        PositionTracker tracker(48000);
        tracker.setClockAge(c.ageNs);
        tracker.start(0, 7 * s);
        tracker.update(0, 7 * s + c.elapsedNs);
        EXPECT_EQ(tracker.clockWraps(), c.wraps) << c.ageNs << " + " << c.elapsedNs;
        const double frames = 48 + c.wraps * 0.704 * 48 + 1;
        EXPECT_NEAR(tracker.driftBoundPpm(), frames / tracker.expected() * 1e6, 1e-9)
            << c.ageNs << " + " << c.elapsedNs;
    }
}

// A reading is dated halfway between two reads of the host's clock: the first and
// the last may each be half the widest bracket off, so the bound allows the whole of
// it. A new run starts without one.
TEST(TrackerBound, TheWidestBracketOfAReadingWidensTheBound)
{
    const unsigned long long s = 1000000000ull;
    PositionTracker tracker(48000);
    tracker.start(0, 7 * s, 30 * kNsPerMs);
    tracker.update(48000, 8 * s, 2 * kNsPerMs);
    EXPECT_EQ(tracker.widestBracketNs(), 30 * kNsPerMs);
    EXPECT_NEAR(tracker.driftBoundPpm(), (48 + 30 * 48 + 1) / 48000.0 * 1e6, 1e-9);
    tracker.start(0, 9 * s);
    tracker.update(48000, 10 * s);
    EXPECT_EQ(tracker.widestBracketNs(), 0u);
    EXPECT_NEAR(tracker.driftBoundPpm(), (48 + 1) / 48000.0 * 1e6, 1e-9);
}

// A host stopped inside a reading: the clock read before the call and the one after
// are 1.5 s apart, the position was taken at the end, and the reading is dated in the
// middle, 0.75 s (36,000 frames) before its position. Neither that step nor the next
// is a clock step; once they were two resyncs. The same jump between two quick
// readings still is two, and a jump past what the bracket allows is one.
TEST(TrackerBracket, APositionTakenAnywhereInItsBracketIsNoResync)
{
    const unsigned long long s = 1000000000ull;
    struct Case
    {
        const char *what;
        unsigned long long bracketNs; // of the middle reading
        unsigned int aheadFrames;     // how far its position is ahead of its date
        unsigned int resyncs;
    } const cases[] = {
        {"stopped inside the reading", 1500 * kNsPerMs, 36000, 0},
        {"the same jump, a quick reading", 0, 36000, 2},
        {"a jump past half the bracket", 1500 * kNsPerMs, 36000 + 4800 + 200, 1},
    };
    for (const Case &c : cases)
    {
        PositionTracker tracker(48000);
        tracker.start(480000, 10 * s);
        // Dated 760 ms after the first reading; the next one 760 ms after it.
        const unsigned int middle = 480000 + 760 * 48 + c.aheadFrames;
        tracker.update(middle, 10 * s + 760 * kNsPerMs, c.bracketNs);
        tracker.update(middle + 480, 10 * s + 1520 * kNsPerMs);
        EXPECT_EQ(tracker.resyncs(), c.resyncs) << c.what;
        if (c.resyncs == 0)
        {
            EXPECT_EQ(tracker.played(), tracker.expected()) << c.what;
        }
    }
}
