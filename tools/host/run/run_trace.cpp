// The per-period record of a run.
#include "run/run_trace.h"

#include <errno.h>
#include <stdio_ext.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "common/text_format.h"

namespace QOVA
{

TracePoint tracePoint(const RunCounts &now, const RunCounts &before, unsigned int position, long long latenessNs)
{
    TracePoint point;
    point.timeNs = now.elapsedNs;
    point.position = position;
    point.played = now.played;
    point.expected = now.expected;
    point.ahead = now.ahead;
    point.margin = now.margin;
    point.latenessNs = latenessNs;
    point.restarts = now.restarts - before.restarts;
    point.resyncs = now.resyncs - before.resyncs;
    point.underruns = now.underruns - before.underruns;
    point.staleFrames = now.staleFrames - before.staleFrames;
    return point;
}

const std::vector<NamedField> &traceColumns()
{
    static const std::vector<NamedField> columns = {
        {"time_s", "seconds of the host's monotonic clock since the first reading"},
        {"position", "the play position as the plug-in reported it"},
        {"played_frames", "frames played since the first reading, by the host's continuous count"},
        {"expected_frames", "frames the monotonic clock calls for since the first reading"},
        {"ahead_frames", "frames written ahead of the play position after the pass"},
        {"lateness_ms", "how late the wake-up came after its deadline"},
        {"restart", "restarts of the position at this reading"},
        {"resync", "resynchronisations on the monotonic clock at this reading"},
        {"underrun", "1 when the device had played past everything written"},
        {"stale_frames", "frames it played from a ring not refreshed"},
        {"margin_frames", "frames the ring held ahead of the play position at the reading, below 0 for an underrun"},
    };
    return columns;
}

std::string traceCsvHeader()
{
    std::string header;
    for (const NamedField &column : traceColumns())
        header += std::string(header.empty() ? "" : ",") + column.name;
    return header + "\n";
}

std::string traceCsvLine(const TracePoint &p)
{
    char line[256];
    snprintf(line, sizeof(line), "%.6f,%u,%llu,%llu,%llu,%.3f,%u,%u,%u,%llu,%lld\n", p.timeNs / 1e9, p.position,
             p.played, p.expected, p.ahead, p.latenessNs / 1e6, p.restarts, p.resyncs, p.underruns, p.staleFrames,
             p.margin);
    return line;
}

bool TraceFile::open(const std::string &path, std::string *message)
{
    close();
    mPath = path;
    mError = 0;
    mWholeBytes = 0;
    mReadings = 0;
    mFile = path == "-" ? stdout : fopen(path.c_str(), "w");
    if (!mFile)
    {
        *message = writeError(path, errno);
        return false;
    }
    write(traceCsvHeader());
    return true;
}

bool TraceFile::append(const TracePoint &point)
{
    if (!mFile || mError)
        return false;
    if (!write(traceCsvLine(point)))
        return false;
    ++mReadings;
    return true;
}

// Each line is pushed out as it is written, so that after a failure the bytes of the
// whole lines on file are known and the file can be cut back to them, rather than
// end in a line cut short by a full disk or a file size limit.
bool TraceFile::write(const std::string &text)
{
    if (fwrite(text.data(), 1, text.size(), mFile) != text.size() || fflush(mFile) != 0)
    {
        mError = errno ? errno : EIO;
        return false;
    }
    mWholeBytes += text.size();
    return true;
}

bool TraceFile::close(std::string *message)
{
    if (!mFile)
        return true;
    if (fflush(mFile) != 0 && !mError)
        mError = errno ? errno : EIO;
    // A file that failed loses the part of a line it took; stdio's copy of the rest is
    // dropped first, so that closing does not write it after all.
    struct stat status;
    bool cut = false;
    if (mError && mFile != stdout && fstat(fileno(mFile), &status) == 0 && S_ISREG(status.st_mode))
    {
        __fpurge(mFile);
        cut = ftruncate(fileno(mFile), static_cast<off_t>(mWholeBytes)) == 0;
    }
    if (mFile != stdout && fclose(mFile) != 0 && !mError)
        mError = errno ? errno : EIO;
    mFile = nullptr;
    if (mError && message)
        *message = writeError(mPath, mError) +
                   (cut ? "; it holds the " + std::to_string(mReadings) + " whole readings written" : "");
    return mError == 0;
}

void ChartTrace::add(const TracePoint &point)
{
    if (point.restarts)
    {
        mRestarts += point.restarts;
        if (mRestartNs.size() < kMaxMarks)
            mRestartNs.push_back(point.timeNs);
    }
    mUnderruns += point.underruns;
    ChartPoint p;
    p.firstNs = p.lastNs = point.timeNs;
    p.errorMin = p.errorMax = static_cast<long long>(point.played - point.expected);
    p.marginMin = p.marginMax = mPoints.empty() ? static_cast<long long>(point.ahead) : point.margin;
    p.latenessMinNs = p.latenessMaxNs = point.latenessNs;
    p.underruns = point.underruns;
    p.restarts = point.restarts;
    mPoints.push_back(p);
    if (mPoints.size() < kMaxPoints)
        return;
    // Full: merge neighbours in pairs, keeping what the chart shows.
    std::vector<ChartPoint> merged;
    merged.reserve(kMaxPoints / 2);
    for (size_t i = 0; i + 1 < mPoints.size(); i += 2)
    {
        const ChartPoint &a = mPoints[i];
        ChartPoint b = mPoints[i + 1];
        b.firstNs = a.firstNs;
        b.errorMin = std::min(a.errorMin, b.errorMin);
        b.errorMax = std::max(a.errorMax, b.errorMax);
        b.marginMin = std::min(a.marginMin, b.marginMin);
        b.marginMax = std::max(a.marginMax, b.marginMax);
        b.latenessMinNs = std::min(a.latenessMinNs, b.latenessMinNs);
        b.latenessMaxNs = std::max(a.latenessMaxNs, b.latenessMaxNs);
        b.underruns += a.underruns;
        b.restarts += a.restarts;
        merged.push_back(b);
    }
    mPoints.swap(merged);
}

} // namespace QOVA
