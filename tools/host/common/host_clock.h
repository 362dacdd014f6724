// The clock qova-host's run loop reads: monotonic time, sleeps and the process's CPU
// time. A seam: the loop reads every time through it, so a run can be driven by a
// clock other than the system's.
#ifndef QOVA_HOST_HOST_CLOCK_H
#define QOVA_HOST_HOST_CLOCK_H

namespace QOVA
{

class HostClock
{
  public:
    virtual ~HostClock() {}

    // Monotonic time in nanoseconds; never goes backwards.
    virtual unsigned long long nowNs() = 0;

    // Sleeps for about `ms` milliseconds (at least that, unless a signal cuts it
    // short, which lets a stop request end the run at once).
    virtual void sleepMs(unsigned int ms) = 0;

    // CPU seconds the process used so far, user and system.
    virtual double cpuSeconds() = 0;
};

// The system's clocks: the monotonic time (monotonic_time.h), the OS layer's sleep
// (cut short by a signal) and getrusage.
class SystemClock : public HostClock
{
  public:
    unsigned long long nowNs() override;
    void sleepMs(unsigned int ms) override;
    double cpuSeconds() override;
};

} // namespace QOVA

#endif
