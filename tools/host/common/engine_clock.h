// What the interface fixes about the engine clock and the play position, for the
// host's run and its checks alike.
//
// The engine clock counts microseconds in 32 bits from the start of the second of its
// first reading, at millisecond resolution, so it wraps every 2^32 us (71 min 34.967
// s), and its milliseconds restart with it: each wrap drops the 0.704 ms between 2^32
// us and the next whole millisecond. The play position is (ms x rate mod 2^32) / 1000,
// so it restarts near 0 every 2^32 / 1000 = 4,294,967.296 positions and never exceeds
// the whole part of that.
#ifndef QOVA_HOST_ENGINE_CLOCK_H
#define QOVA_HOST_ENGINE_CLOCK_H

namespace QOVA
{

// The engine clock's wrap, in nanoseconds, and what each wrap drops.
constexpr unsigned long long kEngineClockWrapNs = 4294967296000ull;
constexpr double kEngineClockWrapLossSeconds = 704e-6;

// Whole positions in one cycle of the 32-bit product: the highest position there is.
constexpr unsigned int kPositionCycle = 4294967;

} // namespace QOVA

#endif
