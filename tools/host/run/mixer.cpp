// The mixer's passes over the plug-in's ring buffer.
#include "run/mixer.h"

#include <algorithm>

#include "common/result_name.h"

namespace QOVA
{

namespace
{

// Keeps a ring buffer written one ring ahead of the play position, counting in units of the layout
// along a stream that never wraps. start() sets the tracker and fills the ring; each pass() then
// takes a reading, records what was played, settles an underrun and refills. Recording has to come
// first, since refilling overwrites the units it reads. Both directions go through transfer(),
// which alone maps stream units to ring offsets and leaves the reason in mError on failure.
const unsigned long long kDefaultPassLimitNs = 1000000000ull;

} // namespace

Mixer::Mixer(const SampleLayout &layout, unsigned int rate, unsigned long long ringUnits, RingAccess ring)
    : mLayout(layout), mSignal(layout, rate), mRingUnits(ringUnits), mRing(ring), mTracker(rate)
{
    limitPasses(kDefaultPassLimitNs);
}

void Mixer::limitPasses(unsigned long long ns)
{
    // Rounds down to whole units; the floor of one lets recordPlayed() advance even when the limit
    // is shorter than a unit.
    const unsigned long long units = mTracker.framesIn(ns) / mLayout.unitFrames;
    mPassLimitUnits = units ? units : 1;
}

bool Mixer::start(unsigned int position, unsigned long long nowNs, unsigned long long bracketNs)
{
    mTracker.start(position, nowNs, bracketNs);
    mPlayedUnit = 0;
    mWrittenUntil = 0;
    return !holdsSamples() || fillAhead();
}

bool Mixer::pass(unsigned int position, unsigned long long nowNs, unsigned long long bracketNs)
{
    mTracker.update(position, nowNs, bracketNs);
    if (!holdsSamples())
        return true; // the empty format: only the position is followed
    const unsigned long long playedUnit = mTracker.played() / mLayout.unitFrames;
    // Runs while mPlayedUnit is still the previous position and mWrittenUntil is not yet moved by
    // an underrun; recordPlayed() needs both to find its start and its stale units.
    if (mSink && !mRecordingStopped && !recordPlayed(playedUnit))
        return false;
    mPlayedUnit = playedUnit;
    // Both below 2^62 (see PositionTracker::kMaxFrames): the difference fits.
    mMarginUnits = static_cast<long long>(mWrittenUntil) - static_cast<long long>(mPlayedUnit);

    // Played to 1300 with 1000 written: 300 stale units, and writing resumes at 1300. The skipped
    // units never enter mUnitsWritten.
    if (mPlayedUnit > mWrittenUntil)
    {
        ++mUnderruns;
        mStaleUnits += mPlayedUnit - mWrittenUntil;
        mWrittenUntil = mPlayedUnit;
    }
    return fillAhead();
}

// Appends the units from the previous play position up to playedUnit (or the
// recording's end), at most the pass's limit; a stop request ends it after the first
// ring. The rest is counted.
bool Mixer::recordPlayed(unsigned long long playedUnit)
{
    const unsigned long long until = std::min(playedUnit, mRecordEndUnit);
    if (until <= mPlayedUnit)
        return true;
    const unsigned long long end = mPlayedUnit + std::min(until - mPlayedUnit, mPassLimitUnits);
    unsigned long long unit = mPlayedUnit;
    // The first round runs even when a stop is already requested; the flag is only looked at from
    // the second on.
    while (unit < end && (unit == mPlayedUnit || !(mStop && *mStop)))
    {
        // One lock covers at most one ring, so a longer stretch reads the same bytes again, lap by
        // lap.
        const unsigned long long count = std::min(end - unit, mRingUnits);
        if (!transfer(unit, count, READ_INTO_SINK))
            return false;
        // Units from the last written one on were played from the ring as it was.
        if (!mRecordingStopped && unit + count > mWrittenUntil)
            mStaleUnitsRecorded += unit + count - std::max(unit, mWrittenUntil);
        unit += count;
    }
    // With 5000 units due and a limit of 3000, 2000 are counted here. Units past the recording's
    // end are not, as until is already cut to it.
    mUnitsUnrecorded += until - unit;
    return true;
}

RunCounts Mixer::counts() const
{
    RunCounts c;
    c.elapsedNs = mTracker.elapsedNs();
    c.played = mTracker.played();
    c.expected = mTracker.expected();
    c.written = framesWritten();
    c.ahead = framesAhead();
    c.margin = marginFrames();
    c.staleFrames = staleFrames();
    c.staleRecorded = staleFramesRecorded();
    c.unrecorded = framesUnrecorded();
    c.restarts = mTracker.restarts();
    c.resyncs = mTracker.resyncs();
    c.underruns = mUnderruns;
    c.driftPpm = mTracker.driftPpm();
    c.driftBoundPpm = mTracker.driftBoundPpm();
    c.clockWraps = mTracker.clockWraps();
    c.widestBracketNs = mTracker.widestBracketNs();
    return c;
}

bool Mixer::fillAhead()
{
    // At most one ring is due, because pass() has raised mWrittenUntil to the play position by
    // now. With a ring of 1000, 1000 written and 300 played, units 1000 to 1299 are written.
    const unsigned long long target = mPlayedUnit + mRingUnits;
    if (target <= mWrittenUntil)
        return true;
    if (!transfer(mWrittenUntil, target - mWrittenUntil, WRITE_SIGNAL))
        return false;
    mUnitsWritten += target - mWrittenUntil;
    mWrittenUntil = target;
    return true;
}

bool Mixer::transfer(unsigned long long first, unsigned long long count, Direction direction)
{
    const unsigned int unitBytes = static_cast<unsigned int>(mLayout.unitBytes); // a ring's bytes fit 32 bits

    // With 1000 units of 4 bytes, unit 2300 sits at byte 1200. A request for 900 units is 3600
    // bytes and runs over the ring's end, so it splits into 2800 and 800.
    const unsigned int offset = static_cast<unsigned int>(first % mRingUnits) * unitBytes;
    const unsigned int length = static_cast<unsigned int>(count) * unitBytes;
    void *region[2] = {nullptr, nullptr};
    unsigned int regionLength[2] = {0, 0};
    const QOVA_RESULT result =
        mRing.lock(mRing.state, offset, length, &region[0], &region[1], &regionLength[0], &regionLength[1]);
    if (result != QOVA_OK)
    {
        mError = "the plug-in refuses to lock " + std::to_string(length) + " bytes of its ring at offset " +
                 std::to_string(offset) + " (lock returned " + resultName(result) + ")";
        return false;
    }
    // The regions must cover the request exactly and split it on a unit boundary.
    if (regionLength[0] + regionLength[1] != length || regionLength[0] % unitBytes != 0 ||
        (regionLength[0] && !region[0]) || (regionLength[1] && !region[1]))
    {
        mError = "lock at offset " + std::to_string(offset) + " handed out " + std::to_string(regionLength[0]) +
                 " + " + std::to_string(regionLength[1]) + " bytes for a request of " + std::to_string(length);
        return false;
    }

    unsigned long long unit = first;
    for (int i = 0; i < 2; ++i)
    {
        unsigned char *bytes = static_cast<unsigned char *>(region[i]);
        // A request that does not wrap may leave a region empty, and the check above lets its
        // pointer be null then.
        if (regionLength[i] == 0)
            continue;
        // A sink that refuses bytes ends the recording but is no failure: the transfer still
        // returns true and the ring goes on being filled.
        if (direction == WRITE_SIGNAL)
            mSignal.write(unit, regionLength[i] / unitBytes, bytes);
        else if (!mRecordingStopped && !mSink->append(bytes, regionLength[i]))
            mRecordingStopped = true;
        // The second region continues the stream where the first ended, which keeps the signal
        // unbroken across the ring's end.
        unit += regionLength[i] / unitBytes;
    }
    return true;
}

} // namespace QOVA
