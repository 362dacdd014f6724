// The play position the interface calls for at a moment of the simulated clock, for
// the position checks to judge every reading against (see common/engine_clock.h for
// what the interface fixes).
#ifndef QOVA_HOST_POSITION_REFERENCE_H
#define QOVA_HOST_POSITION_REFERENCE_H

namespace QOVA
{

// The engine clock `seconds` and `micros` (below a million) after the start of its
// base second, in milliseconds: the whole milliseconds it counts (which restart at
// each wrap of its 32-bit microseconds, each wrap dropping 0.704 ms), plus the
// fraction of the current millisecond. A plug-in that reads the clock as the
// interface says reads its whole part.
double engineClockMs(unsigned int seconds, unsigned int micros);

// The position the interface calls for at that clock and `rate`: the clock's
// milliseconds times the rate, modulo 2^32, divided by 1000, taken exactly (not
// rounded to a frame). Between 0 and the product's cycle, 4294967.296.
double expectedPosition(double clockMs, unsigned int rate);

// How far `position` lies from `expected`, in frames. Where one of the two has
// restarted at the product's wrap and the other not yet, the frames between them
// across the wrap.
double positionError(unsigned int position, double expected);

// How far a reading may lie from the expected position at `rate`: a millisecond's
// frames and one more (the clock counts whole milliseconds, the division truncates).
double positionTolerance(unsigned int rate);

} // namespace QOVA

#endif
