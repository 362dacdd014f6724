// qova-host's mixer: keeps the plug-in's ring buffer filled ahead of the play
// position and, when asked, records what a device would have played.
//
// Ring offsets follow the tracker's continuous count of frames played, not the raw
// position, so a restart of the position moves nothing in the ring. Each pass:
//   1. the reading goes to the PositionTracker, which says how far the device got;
//   2. with a recording, the units between the previous and the new play position
//      are read through `lock` and appended, a ring's worth at a time (after an
//      underrun the device would have looped over the stale ring, and so does the
//      recording). A pass records at most the units of its time limit; what the
//      device played beyond it (a host stopped or starved for longer) and what is
//      left when a stop is requested inside the pass are counted, not recorded;
//   3. if the device played past everything written, the pass is an underrun and
//      writing resumes at the play position;
//   4. the units up to one ring ahead of the play position are locked and the test
//      signal is written into both regions.
// A ring without sample data (the empty format) is never locked; only the position
// is followed.
#ifndef QOVA_HOST_MIXER_H
#define QOVA_HOST_MIXER_H

#include <signal.h>

#include <string>

#include "common/plugin_instance.h"
#include "qova_output.h"
#include "run/position_tracker.h"
#include "run/run_counts.h"
#include "run/test_signal.h"

namespace QOVA
{

// Where a recording goes: a WAV file in the program, memory in tests.
class FrameSink
{
  public:
    virtual ~FrameSink() {}

    // Appends the bytes; false when they could not all be stored.
    virtual bool append(const unsigned char *data, unsigned int bytes) = 0;
};

class Mixer
{
  public:
    // ringUnits: the ring's length in units (see ringUnits()), whose bytes must fit
    // an unsigned 32-bit offset.
    Mixer(const SampleLayout &layout, unsigned int rate, unsigned long long ringUnits, RingAccess ring);

    // Records every pass from now on into `sink` (null: no recording). The sink gets
    // the ring's bytes unchanged.
    void record(FrameSink *sink) { mSink = sink; }

    // Ends the recording after the units that hold the first `frames` sample frames
    // played, so that a recording of a run of --frames holds exactly those; what
    // plays after them is neither recorded nor counted as left out. Default: no end.
    void recordAtMost(unsigned long long frames) { mRecordEndUnit = ringUnits(mLayout, frames); }

    // The most one pass records: the units that `ns` nanoseconds of play hold at the
    // rate, and at least one (default: one second). A pass thus locks the ring at
    // most limit / ring + 1 times for the recording and once for writing ahead.
    void limitPasses(unsigned long long ns);

    // The engine clock's age at start(), for the drift bound (see
    // PositionTracker::setClockAge).
    void setClockAge(unsigned long long ns) { mTracker.setClockAge(ns); }

    // A flag (set by a signal handler) that, when set, ends a pass's recording after
    // its first ring, so that a pass ending a run still records a period that the
    // ring holds; null: none.
    void stopWhen(const volatile sig_atomic_t *flag) { mStop = flag; }

    // The first reading (see PositionTracker::start for its bracket): fills the whole
    // ring ahead of it.
    // False when lock handed out regions that do not match the request; see error().
    bool start(unsigned int position, unsigned long long nowNs, unsigned long long bracketNs = 0);

    // One pass with a new reading. False as for start().
    bool pass(unsigned int position, unsigned long long nowNs, unsigned long long bracketNs = 0);

    const PositionTracker &tracker() const { return mTracker; }

    // Sample frames written into the ring so far.
    unsigned long long framesWritten() const { return mUnitsWritten * mLayout.unitFrames; }

    // Passes at which the device had played past everything written.
    unsigned int underruns() const { return mUnderruns; }

    // Sample frames the device played past everything written, from a ring not
    // refreshed (a recording holds them as stale audio).
    unsigned long long staleFrames() const { return mStaleUnits * mLayout.unitFrames; }

    // Sample frames written ahead of the play position.
    unsigned long long framesAhead() const { return (mWrittenUntil - mPlayedUnit) * mLayout.unitFrames; }

    // Sample frames that were written ahead of the play position at the last reading,
    // before the pass wrote: how close the device came to an underrun. Below 0: it
    // played past everything written.
    long long marginFrames() const { return mMarginUnits * static_cast<long long>(mLayout.unitFrames); }

    // Frames the device played that a recording left out: beyond a pass's limit, or
    // after a stop request inside a pass.
    unsigned long long framesUnrecorded() const { return mUnitsUnrecorded * mLayout.unitFrames; }

    // Sample frames of the recording played from a ring not refreshed (stale audio
    // the sink got); at most staleFrames().
    unsigned long long staleFramesRecorded() const { return mStaleUnitsRecorded * mLayout.unitFrames; }

    // Everything above and the tracker's figures at the last reading.
    RunCounts counts() const;

    // True once the sink refused bytes; recording stopped there.
    bool recordingStopped() const { return mRecordingStopped; }

    // What went wrong when start() or pass() returned false.
    const std::string &error() const { return mError; }

  private:
    enum Direction
    {
        WRITE_SIGNAL,
        READ_INTO_SINK
    };

    // Locks units [first, first + count) of the stream, count at most one ring, and
    // writes the signal into the regions or appends them to the sink.
    bool transfer(unsigned long long first, unsigned long long count, Direction direction);
    bool recordPlayed(unsigned long long playedUnit);
    bool fillAhead();
    bool holdsSamples() const { return mLayout.unitBytes != 0 && mRingUnits != 0; }

    SampleLayout mLayout;
    TestSignal mSignal;
    unsigned long long mRingUnits;
    RingAccess mRing;
    PositionTracker mTracker;
    FrameSink *mSink = nullptr;
    const volatile sig_atomic_t *mStop = nullptr;
    unsigned long long mPassLimitUnits;
    unsigned long long mRecordEndUnit = ~0ull; // the first unit past the recording
    unsigned long long mPlayedUnit = 0;   // the device's unit in the stream
    unsigned long long mWrittenUntil = 0; // units before it hold the signal
    unsigned long long mUnitsWritten = 0;
    unsigned long long mUnitsUnrecorded = 0;
    unsigned int mUnderruns = 0;
    unsigned long long mStaleUnits = 0;
    unsigned long long mStaleUnitsRecorded = 0;
    long long mMarginUnits = 0;
    bool mRecordingStopped = false;
    std::string mError;
};

} // namespace QOVA

#endif
