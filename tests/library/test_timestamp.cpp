// The CPU-usage time stamp on a fake time of day (gettimeofday is wrapped at link time).
#include <limits.h>
#include <math.h>
#include <string.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include "qova_os.h"
#include "qova_timestamp.h"

using QOVA::TimeStamp;

namespace
{

// The first reading of the process records the base second; the fixture takes it at
// kBaseSecond, so a clock value v microseconds (a multiple of 1000) is the time of day
// kBaseSecond + v / 10^6 seconds.
const long kBaseSecond = 2000000;
long gFakeSeconds = kBaseSecond;
long gFakeMicros = 0;

void setClock(unsigned int us)
{
    gFakeSeconds = kBaseSecond + static_cast<long>(us / 1000000u);
    gFakeMicros = static_cast<long>(us % 1000000u);
}

} // namespace

extern "C" int __wrap_gettimeofday(struct timeval *tv, void *)
{
    tv->tv_sec = gFakeSeconds;
    tv->tv_usec = gFakeMicros;
    return 0;
}

class TimeStampTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        setClock(0);
        ASSERT_EQ(QOVA_OS_Time_GetNs(nullptr), 0u); // the base is the fake's
    }

    void in(unsigned int us)
    {
        setClock(us);
        EXPECT_EQ(ts.stampIn(), QOVA_OK);
    }

    void out(unsigned int us, int damping)
    {
        setClock(us);
        EXPECT_EQ(ts.stampOut(damping), QOVA_OK);
    }

    void pause(unsigned int us, bool paused)
    {
        setClock(us);
        EXPECT_EQ(ts.setPaused(paused), QOVA_OK);
    }

    float usage()
    {
        float value = -1.0f;
        EXPECT_EQ(ts.getCPUUsage(&value), QOVA_OK);
        return value;
    }

    TimeStamp ts;
};

TEST_F(TimeStampTest, NewObjectIsAllZeroAndReportsZero)
{
    EXPECT_EQ(ts.mIn, 0u);
    EXPECT_EQ(ts.mOut, 0u);
    EXPECT_EQ(ts.mPauseStart, 0u);
    EXPECT_EQ(ts.mPauseEnd, 0u);
    EXPECT_EQ(ts.mLastOut, 0u);
    EXPECT_EQ(ts.mOutCopy, 0u);
    EXPECT_EQ(ts.mUsageAccum, 0.0f);
    EXPECT_EQ(ts.mTimeAccum, 0.0f);
    EXPECT_FALSE(ts.mPaused);
    EXPECT_EQ(ts.mPausedTotal, 0u);
    EXPECT_EQ(ts.mPauseDepth, 0);
    EXPECT_FALSE(ts.mStampedIn);
    EXPECT_EQ(usage(), 0.0f);
}

TEST_F(TimeStampTest, GetCPUUsageRefusesNull)
{
    EXPECT_EQ(ts.getCPUUsage(nullptr), QOVA_ERR_INVALID_ARG);
}

TEST_F(TimeStampTest, UndampedUsageIsTheBusyShareOfThePeriod)
{
    struct Case
    {
        bool pauseInside;
        float usage;
    } cases[] = {{false, 40.0f}, {true, 30.0f}};
    for (const Case &c : cases)
    {
        ts = TimeStamp();
        in(6000);
        EXPECT_TRUE(ts.mStampedIn);
        if (c.pauseInside)
        {
            pause(7000, true);
            pause(8000, false);
            EXPECT_EQ(ts.mPausedTotal, 1000u);
        }
        out(10000, 0);
        EXPECT_EQ(usage(), c.usage);
        EXPECT_EQ(ts.mTimeAccum, 10000.0f);
        EXPECT_EQ(ts.mOut, 10000u);
        EXPECT_EQ(ts.mOutCopy, 10000u);
        EXPECT_EQ(ts.mLastOut, 10000u);
        EXPECT_EQ(ts.mPausedTotal, 0u);
        EXPECT_EQ(ts.mPauseDepth, 0);
        EXPECT_FALSE(ts.mStampedIn);
    }
}

TEST_F(TimeStampTest, DampingCarriesEarlierPeriodsOver)
{
    in(6000);
    out(10000, 50); // T 10000; sum 4000 * 100 / 5000 = 80
    EXPECT_EQ(ts.mUsageAccum, 80.0f);
    EXPECT_EQ(usage(), 40.0f);
    in(15000);
    out(20000, 50); // T 10000 + 5000; sum 40 + 5000 * 100 / 7500
    EXPECT_EQ(ts.mTimeAccum, 15000.0f);
    EXPECT_NEAR(ts.mUsageAccum, 40.0f + 200.0f / 3.0f, 1e-4);
    EXPECT_NEAR(usage(), 20.0f + 100.0f / 3.0f, 1e-4);
}

TEST_F(TimeStampTest, NestedPausesCollectOneInterval)
{
    in(2000);
    pause(3000, true);
    pause(4000, true);
    EXPECT_EQ(ts.mPauseDepth, 2);
    EXPECT_EQ(ts.mPauseStart, 3000u);
    pause(5000, false);
    EXPECT_EQ(ts.mPausedTotal, 0u);
    EXPECT_TRUE(ts.mPaused == false);
    pause(7000, false);
    EXPECT_EQ(ts.mPauseEnd, 7000u);
    EXPECT_EQ(ts.mPausedTotal, 4000u);
    out(10000, 0);
    EXPECT_EQ(usage(), 40.0f); // 8000 - 4000 busy of 10000
}

TEST_F(TimeStampTest, UnbalancedUnpauseIsCarriedUntilStampOut)
{
    in(1000);
    pause(2000, false);
    EXPECT_EQ(ts.mPauseDepth, -1);
    EXPECT_EQ(ts.mPauseEnd, 0u);
    pause(3000, true); // back to depth 0: no start time taken
    EXPECT_EQ(ts.mPauseDepth, 0);
    EXPECT_EQ(ts.mPauseStart, 0u);
    EXPECT_TRUE(ts.mPaused);
    pause(4000, true);
    EXPECT_EQ(ts.mPauseStart, 4000u);
    pause(6000, false);
    EXPECT_EQ(ts.mPausedTotal, 2000u);
    pause(7000, false); // unbalanced again
    EXPECT_EQ(ts.mPauseDepth, -1);
    out(10000, 0);
    EXPECT_EQ(ts.mPauseDepth, 0);
    EXPECT_EQ(usage(), 70.0f); // 9000 - 2000 busy of 10000
}

TEST_F(TimeStampTest, SetPausedWhileIdleChangesNothing)
{
    for (int round = 0; round < 2; ++round)
    {
        unsigned char before[sizeof(TimeStamp)];
        memcpy(before, &ts, sizeof ts);
        pause(3000, true);
        pause(4000, false);
        pause(5000, true);
        EXPECT_EQ(memcmp(before, &ts, sizeof ts), 0) << round;
        // Idle again after a period.
        in(6000);
        out(10000, 0);
    }
}

TEST_F(TimeStampTest, StampOutWithoutStampInMeasuresFromTheLastStampIn)
{
    in(6000);
    out(10000, 0);
    out(20000, 0);
    EXPECT_EQ(usage(), 140.0f); // 14000 busy of 10000
}

TEST_F(TimeStampTest, ClockRestartAddsNoUsageAndTheSumsDecay)
{
    in(6000);
    out(10000, 50);
    in(20000);
    out(3000, 50); // below both mLastOut and mIn
    EXPECT_EQ(ts.mTimeAccum, 5000.0f);
    EXPECT_EQ(ts.mUsageAccum, 40.0f);
    EXPECT_EQ(usage(), 20.0f);
    EXPECT_EQ(ts.mLastOut, 3000u);
}

TEST_F(TimeStampTest, PausedTimeBeyondTheBusyTimeWraps)
{
    in(5000);
    pause(6000, true);
    pause(9000, false);
    in(8000); // paused time is kept across a second stampIn
    out(10000, 0);
    const float busy = 4294967296.0f - 1000.0f;
    EXPECT_FLOAT_EQ(usage(), busy * 100.0f / 10000.0f);
}

// Three periods, then the sums, for comparing dampings.
struct Sums
{
    float usage;
    float time;
    float reported;

    bool operator==(const Sums &o) const
    {
        return usage == o.usage && time == o.time && reported == o.reported;
    }
};

TEST_F(TimeStampTest, DampingIsHeldToZeroThroughNinetyNine)
{
    auto run = [this](int damping) {
        ts = TimeStamp();
        in(6000);
        out(10000, damping);
        in(12000);
        out(20000, damping);
        in(25000);
        out(40000, damping);
        EXPECT_TRUE(isfinite(usage())) << damping;
        return Sums{ts.mUsageAccum, ts.mTimeAccum, ts.mCPUUsage};
    };
    struct Case
    {
        int given;
        int actsAs;
    } cases[] = {{100, 99}, {101, 99}, {1000, 99}, {INT_MAX, 99}, {-1, 0}, {-100, 0}, {INT_MIN, 0}};
    for (const Case &c : cases)
        EXPECT_TRUE(run(c.given) == run(c.actsAs)) << c.given;
    EXPECT_FALSE(run(99) == run(98));
    EXPECT_FALSE(run(0) == run(1));
}

TEST_F(TimeStampTest, EmptyPeriodWithNothingCarriedOverAddsNoUsage)
{
    in(1000);
    out(5000, 0);
    EXPECT_EQ(usage(), 80.0f);
    out(5000, 0); // T = 0: nothing to divide by
    EXPECT_EQ(ts.mTimeAccum, 0.0f);
    EXPECT_EQ(usage(), 0.0f);
    out(5000, 0);
    EXPECT_EQ(usage(), 0.0f);
}

// Empty periods at one clock value shrink the carried time towards zero while the busy
// time from the old stampIn stays: unchecked, each share would grow without bound.
TEST_F(TimeStampTest, UsageStaysFiniteAndDecaysOverManyEmptyPeriods)
{
    const int dampings[] = {50, 90, 99};
    for (int damping : dampings)
    {
        ts = TimeStamp();
        in(1000);
        out(10000, damping);
        float highest = 0.0f;
        for (int i = 0; i < 20000; ++i)
        {
            out(10000, damping);
            const float value = usage();
            ASSERT_TRUE(isfinite(value)) << damping << " " << i;
            ASSERT_GE(value, 0.0f) << damping << " " << i;
            // No share above 2^32 * 100 enters the sum once the divisor is 1 or more.
            ASSERT_LE(ts.mUsageAccum, 4294967296.0f * 100.0f * 100.0f) << damping << " " << i;
            highest = value > highest ? value : highest;
        }
        EXPECT_GT(highest, 1000.0f) << damping; // the shares did grow for a while
        EXPECT_LT(ts.mTimeAccum * (1.0f - damping / 100.0f), 1.0f) << damping;
        EXPECT_LT(usage(), 1e-3f) << damping; // and then decayed away
    }
}
