// The play position on a fake time of day (linked statically so the clock can be
// wrapped): the 32-bit product, its restart near 0, and the rate read before the clock.
#include <sys/time.h>

#include <gtest/gtest.h>

#include "host_fixture.h"

namespace
{

const long kBaseSecond = 500000;
long long gFakeMs = 0; // milliseconds after the start of the base second
unsigned char *gRateChanger = nullptr; // system record to change

} // namespace

extern "C" int __wrap_gettimeofday(struct timeval *tv, void *)
{
    tv->tv_sec = kBaseSecond + static_cast<long>(gFakeMs / 1000);
    tv->tv_usec = static_cast<long>(gFakeMs % 1000) * 1000 + 999;
    // A rate change made while the clock is read must not be seen by that reading.
    if (gRateChanger)
    {
        const unsigned int one = 1;
        memcpy(gRateChanger + QOVA_SYSTEM_OUTPUT_RATE_OFFSET, &one, sizeof(one));
    }
    return 0;
}

class PositionTest : public HostTest
{
  protected:
    void SetUp() override
    {
        gFakeMs = 0;
        HostTest::SetUp();
        unsigned int ignored;
        desc->getPosition(state, &ignored); // records the base second
    }

    void TearDown() override
    {
        gRateChanger = nullptr;
        HostTest::TearDown();
    }

    unsigned int positionAt(long long ms)
    {
        gFakeMs = ms;
        unsigned int position = 0xFFFFFFFFu;
        EXPECT_EQ(desc->getPosition(state, &position), QOVA_OK);
        return position;
    }
};

TEST_F(PositionTest, CountsFramesAtTheRateAndRestartsWithTheProduct)
{
    struct Case
    {
        unsigned int rate;
        long long ms;
        unsigned int position;
    } cases[] = {
        {48000, 0, 0},
        {48000, 1, 48},
        {48000, 1000, 48000},
        {48000, 89478, 4294944},
        {48000, 89479, 24}, // 89479 * 48000 passed 2^32
        {44100, 1000, 44100},
        {44100, 97391, 4294943},
        {44100, 97392, 19},
        {1000000, 4294, 4294000},
        {1000000, 4295, 32}, // 4,295,000,000 mod 2^32 = 32,704
        {8000, 4294967, 4294964}, // the last millisecond before the clock restarts
        {8000, 4294968, 0},      // the clock itself restarted
    };
    for (const Case &c : cases)
    {
        setRate(c.rate);
        EXPECT_EQ(positionAt(c.ms), c.position) << c.rate << " Hz at " << c.ms << " ms";
    }
}

TEST_F(PositionTest, InstancesWithOneRateAgreeWhateverTheirInit)
{
    unsigned char *other = newInstance();
    ASSERT_EQ(init(state, QOVA_SOUND_FORMAT_BITS16, 2, 512, 2), QOVA_OK);
    gFakeMs = 12345;
    unsigned int a = 0, b = 1;
    desc->getPosition(state, &a);
    desc->getPosition(stateOf(other), &b);
    EXPECT_EQ(a, 12345u * 48);
    EXPECT_EQ(a, b);
    EXPECT_EQ(desc->close(state), QOVA_OK);
}

TEST_F(PositionTest, RateIsReadBeforeTheClock)
{
    setRate(48000);
    gRateChanger = systemRecord();
    EXPECT_EQ(positionAt(1000), 48000u);
    gRateChanger = nullptr;
    EXPECT_EQ(positionAt(1000), 1u);
}
