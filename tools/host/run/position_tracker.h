// Follows the plug-in's play position from one reading to the next.
//
// The position is (ms x rate mod 2^32) / 1000 of a millisecond clock, so it restarts
// near 0 every 2^32 / 1000 = 4,294,967.296 positions, and it jumps with the time of
// day. Each reading comes with the host's own monotonic time; the tracker turns the
// readings into one continuous count of frames played and checks every step against
// the monotonic clock:
//   - a position lower than the last one is a restart: the step is the rest of the
//     cycle plus the new position, the cycle's 0.296 frames beyond its whole
//     positions carried until they make a frame;
//   - whole cycles that passed unseen between two readings (a host stopped for
//     seconds) are added as the monotonic clock says, with their fractions;
//   - a step that still disagrees with the monotonic clock by more than 100 ms plus
//     half of each of its two readings' brackets (the time of day was set, or the
//     millisecond clock itself wrapped) is replaced by the monotonic clock's frames:
//     a resync;
//   - a step that comes out negative (only a position past the cycle, which no
//     millisecond clock gives, can do that) is a resync too.
// A step across a restart is exact to about a frame; a step is never negative and
// never more than the monotonic clock's frames plus that tolerance, so the
// count never runs backwards and never jumps by more than real time allows. A
// monotonic reading below the previous one counts as no time passed. The count and
// the monotonic frames stop at kMaxFrames, far beyond any real run, so that sums of
// them with a ring's length stay inside 64 bits; a clock step that reaches it is a
// resync.
#ifndef QOVA_HOST_POSITION_TRACKER_H
#define QOVA_HOST_POSITION_TRACKER_H

#include "common/engine_clock.h"

namespace QOVA
{

class PositionTracker
{
  public:
    // Where the count and framesIn() stop: 2^62 frames, 34 years at 4 GHz.
    static constexpr unsigned long long kMaxFrames = 1ull << 62;

    explicit PositionTracker(unsigned int rate);

    // A reading is the play position and the monotonic time in nanoseconds, dated
    // halfway between the host's clock read just before the call and the one just
    // after: `bracketNs` apart, the time the call took (a host stopped or preempted
    // inside it makes that long). The position may belong anywhere in the bracket,
    // so a step's check allows half of each of its readings' brackets, and the drift
    // bound the widest bracket since start().

    // The first reading.
    void start(unsigned int position, unsigned long long nowNs, unsigned long long bracketNs = 0);

    // A later reading. Returns the frames played since the previous reading.
    unsigned long long update(unsigned int position, unsigned long long nowNs, unsigned long long bracketNs = 0);

    // Frames played since start().
    unsigned long long played() const { return mPlayed; }

    // Frames that the monotonic time since start() calls for at the rate.
    unsigned long long expected() const { return framesIn(mLastNs - mStartNs); }

    unsigned long long elapsedNs() const { return mLastNs - mStartNs; }

    // (played - expected) / expected in parts per million; 0 before time has passed.
    double driftPpm() const;

    // The drift that a millisecond clock allows over the elapsed time: each reading
    // is up to 1 ms and one frame off, each wrap of the engine clock drops 0.704 ms
    // (its microseconds wrap at 2^32, its milliseconds restart with them), and the
    // first and the last reading are each dated up to half the widest bracket off,
    // so (1 ms + wraps x 0.704 ms + the widest bracket + 1 frame) over the expected
    // frames, in ppm: a delayed reading never fails a correct plug-in. 0 before a
    // frame's time has passed.
    double driftBoundPpm() const;

    unsigned long long widestBracketNs() const { return mWidestBracketNs; }

    // The engine clock's age at start(): how long it had counted since its first
    // reading. Kept across start(); 0 until set.
    void setClockAge(unsigned long long ns) { mClockAgeNs = ns; }

    // Wraps of the engine clock the elapsed time may span, at most: it counts from
    // the whole second of its first reading, so it may be up to a second older than
    // its age says.
    unsigned int clockWraps() const;

    // Restarts and resyncs seen; both stop at UINT_MAX.
    unsigned int restarts() const { return mRestarts; }
    unsigned int resyncs() const { return mResyncs; }

    // Frames that `ns` nanoseconds hold at the rate, rounded down; at most kMaxFrames.
    unsigned long long framesIn(unsigned long long ns) const;

  private:
    unsigned int mRate;
    unsigned int mLast = 0;
    unsigned long long mStartNs = 0;
    unsigned long long mLastNs = 0;
    unsigned long long mClockAgeNs = 0;
    unsigned long long mLastBracketNs = 0;
    unsigned long long mWidestBracketNs = 0;
    unsigned long long mPlayed = 0;
    unsigned int mRestarts = 0;
    unsigned int mResyncs = 0;
    unsigned int mCarriedThousandths = 0; // of a frame, below 1000: see kCycleThousandths
};

} // namespace QOVA

#endif
