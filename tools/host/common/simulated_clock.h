// A clock the host advances itself, for runs that cover hours in seconds: one
// monotonic time and one time of day, moved on together by the host's waits. The
// plug-in is not told: the process's time of day follows this clock while it is
// installed (see time_of_day.h).
#ifndef QOVA_HOST_SIMULATED_CLOCK_H
#define QOVA_HOST_SIMULATED_CLOCK_H

#include <sys/time.h>

namespace QOVA
{

struct SimulatedClockSettings
{
    // Simulated seconds per real second; 0: as fast as the host runs.
    double speed = 0;
    // Each wait ends late by a pseudo-random time from 0 up to this, the same
    // sequence on every run.
    unsigned long long jitterNs = 0;
};

class SimulatedClock
{
  public:
    // The time of day starts at the beginning of kStartSecond, the monotonic time at
    // kStartNs: both fixed, so every run sees the same readings.
    static constexpr long kStartSecond = 1700000000;
    static constexpr unsigned long long kStartNs = 1000000000ull;
    // The furthest the host may move the clock on before a run: the time of day,
    // kStartSecond plus this plus a run of a year, stays below 2^31 s, the last
    // second a 32-bit time_t holds.
    static constexpr double kMaxSkipSeconds = 400000000;

    explicit SimulatedClock(const SimulatedClockSettings &settings);

    // The monotonic time in nanoseconds.
    unsigned long long nowNs() const { return mNowNs; }

    // The time of day, at microsecond resolution.
    struct timeval timeOfDay() const;

    // The time of day in nanoseconds since the epoch.
    unsigned long long timeOfDayNs() const;

    // Moves both clocks on by `ns`, at once (nothing waits).
    void advance(unsigned long long ns);

    // A wait of `ns` as a sleeping thread sees it: the clocks move on by `ns` plus
    // this wait's jitter, and with a speed set the call returns no earlier than the
    // real time the simulated time since construction calls for. The real sleep is
    // cut short by a signal. Returns the jitter added.
    unsigned long long wait(unsigned long long ns);

  private:
    unsigned long long nextJitter();

    SimulatedClockSettings mSettings;
    unsigned long long mNowNs = kStartNs;
    unsigned long long mRandom = 0x9e3779b97f4a7c15ull; // xorshift state, never 0
    unsigned long long mRealStartNs = 0;
};

// True when a position advanced by less than a hundredth of the frames the simulated
// clock calls for: it does not follow the simulated time of day (the plug-in reads
// another clock), since no rounding of a millisecond clock loses that much.
inline bool followsSimulatedClock(double advancedFrames, double expectedFrames)
{
    return advancedFrames * 100 >= expectedFrames;
}

} // namespace QOVA

#endif
