// The per-period record of a run.
#include "run_trace.h"

#include <errno.h>
#include <string.h>

namespace QOVA
{

// Turns two snapshots of the run's counters into one period's record, which can go out as a CSV
// line or into a bounded history for the chart. Restarts, resyncs, underruns and stale frames
// become differences between the snapshots, while time, played, expected and ahead stay running
// totals. The file side keeps its first error in mError: later appends then refuse, and close
// reports it. The chart side halves its points when full.
TracePoint tracePoint(const RunCounts &now, const RunCounts &before, unsigned int position, long long latenessNs)
{
    TracePoint point;
    point.timeNs = now.elapsedNs;
    point.position = position;
    point.played = now.played;
    point.expected = now.expected;
    point.ahead = now.ahead;
    point.latenessNs = latenessNs;
    point.restarts = now.restarts - before.restarts;
    point.resyncs = now.resyncs - before.resyncs;
    point.underruns = now.underruns - before.underruns;
    point.staleFrames = now.staleFrames - before.staleFrames;
    return point;
}

std::string traceCsvHeader()
{
    return "time_s,position,played_frames,expected_frames,ahead_frames,lateness_ms,restart,resync,underrun,"
           "stale_frames\n";
}

std::string traceCsvLine(const TracePoint &p)
{
    char line[256];
    snprintf(line, sizeof(line), "%.6f,%u,%llu,%llu,%llu,%.3f,%u,%u,%u,%llu\n", p.timeNs / 1e9, p.position, p.played,
             p.expected, p.ahead, p.latenessNs / 1e6, p.restarts, p.resyncs, p.underruns, p.staleFrames);
    return line;
}

bool TraceFile::open(const std::string &path, std::string *message)
{
    close();
    mPath = path;
    mError = 0;
    mFile = path == "-" ? stdout : fopen(path.c_str(), "w");
    if (!mFile)
    {
        *message = "cannot write '" + path + "': " + strerror(errno);
        return false;
    }
    const std::string header = traceCsvHeader();
    // A failed header write still returns true; the error is kept, so append refuses and close
    // reports it.
    if (fwrite(header.data(), 1, header.size(), mFile) != header.size())
        mError = errno ? errno : EIO;
    return true;
}

bool TraceFile::append(const TracePoint &point)
{
    if (!mFile || mError)
        return false;
    const std::string line = traceCsvLine(point);
    if (fwrite(line.data(), 1, line.size(), mFile) != line.size())
    {
        mError = errno ? errno : EIO;
        return false;
    }
    return true;
}

bool TraceFile::close(std::string *message)
{
    if (!mFile)
        return true;
    // Buffered output can fail as late as this, so flush before judging. stdout is flushed but
    // never closed.
    if (fflush(mFile) != 0 && !mError)
        mError = errno ? errno : EIO;
    // fclose is tested before mError, so the file is closed even after an earlier error.
    if (mFile != stdout && fclose(mFile) != 0 && !mError)
        mError = errno ? errno : EIO;
    mFile = nullptr;
    if (mError && message)
        *message = "cannot write '" + mPath + "': " + strerror(mError);
    return mError == 0;
}

void ChartTrace::add(const TracePoint &point)
{
    if (point.restarts)
    {
        mRestarts += point.restarts;
        // Only the marks are capped; the totals above keep counting.
        if (mRestartNs.size() < kMaxMarks)
            mRestartNs.push_back(point.timeNs);
    }
    if (point.underruns)
    {
        mUnderruns += point.underruns;
        if (mUnderrunNs.size() < kMaxMarks)
            mUnderrunNs.push_back(point.timeNs);
    }
    mPoints.push_back(point);
    if (mPoints.size() < kMaxPoints)
        return;
    // Full: merge neighbours in pairs, keeping what the chart shows.
    std::vector<TracePoint> merged;
    merged.reserve(kMaxPoints / 2);
    for (size_t i = 0; i + 1 < mPoints.size(); i += 2)
    {
        const TracePoint &a = mPoints[i];
        TracePoint b = mPoints[i + 1];
        // The unsigned difference wraps when playback is behind; the cast makes it negative again,
        // so 90 played of 100 gives -10.
        const long long errorA = static_cast<long long>(a.played - a.expected);
        const long long errorB = static_cast<long long>(b.played - b.expected);
        if ((errorA < 0 ? -errorA : errorA) > (errorB < 0 ? -errorB : errorB))
            b.played = b.expected + static_cast<unsigned long long>(errorA); // the error is what is drawn
        if (a.latenessNs > b.latenessNs)
            b.latenessNs = a.latenessNs;
        // Each point holds its own period's counts, so a merged pair needs their sum.
        b.restarts += a.restarts;
        b.resyncs += a.resyncs;
        b.underruns += a.underruns;
        b.staleFrames += a.staleFrames;
        merged.push_back(b);
    }
    mPoints.swap(merged);
}

} // namespace QOVA
