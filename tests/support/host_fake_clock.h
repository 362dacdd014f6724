// The plug-in's play position on a fake time of day, next to a fake monotonic clock,
// for the host's tests (link with WRAP gettimeofday). Both clocks advance together
// unless a test moves the time of day on its own.
#ifndef QOVA_TESTS_HOST_FAKE_CLOCK_H
#define QOVA_TESTS_HOST_FAKE_CLOCK_H

#include <sys/time.h>

#include "host_fixture.h"

namespace
{

const long kFakeBaseSecond = 700000;
long long gFakeTodUs = 0; // microseconds of the time of day after the base second

} // namespace

extern "C" int __wrap_gettimeofday(struct timeval *tv, void *)
{
    tv->tv_sec = kFakeBaseSecond + static_cast<long>(gFakeTodUs / 1000000);
    tv->tv_usec = static_cast<long>(gFakeTodUs % 1000000);
    return 0;
}

class FakeClockHost : public HostTest
{
  protected:
    void SetUp() override
    {
        HostTest::SetUp();
        // The first reading of the process records the base second; every later
        // test finds it already there.
        gFakeTodUs = 0;
        position();
    }

    void useRate(unsigned int rate)
    {
        this->rate = rate;
        setRate(rate);
    }

    unsigned int position()
    {
        unsigned int value = 0;
        EXPECT_EQ(desc->getPosition(state, &value), QOVA_OK);
        return value;
    }

    // Moves both clocks on.
    void advanceUs(long long us)
    {
        gFakeTodUs += us;
        monoNs += static_cast<unsigned long long>(us) * 1000;
    }

    // Puts the time of day at `us` after the base second; the monotonic clock goes on.
    void setTimeOfDayUs(long long us) { gFakeTodUs = us; }

    unsigned int rate = 48000;
    unsigned long long monoNs = 5000000000ull; // any start will do
};

#endif
