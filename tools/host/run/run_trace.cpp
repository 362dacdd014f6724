// The per-period record of a run.
#include "run/run_trace.h"

#include <errno.h>
#include <stdio_ext.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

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
        {"clock_step_s", "seconds the time of day was stepped by at this reading (--clock-step-at)"},
        {"stall_ms", "milliseconds the host's loop stalled before this reading (--stall-at)"},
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
    char line[320];
    snprintf(line, sizeof(line), "%.6f,%u,%llu,%llu,%llu,%.3f,%u,%u,%u,%llu,%lld,%.6f,%u\n", p.timeNs / 1e9,
             p.position, p.played, p.expected, p.ahead, p.latenessNs / 1e6, p.restarts, p.resyncs, p.underruns,
             p.staleFrames, p.margin, p.clockStepNs / 1e9, p.stallMs);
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

} // namespace QOVA
