// The record of every mixer period, written as CSV with --trace (and kept for the
// chart of --chart, see chart_trace.h).
#ifndef QOVA_HOST_RUN_TRACE_H
#define QOVA_HOST_RUN_TRACE_H

#include <stdio.h>

#include <string>
#include <vector>

#include "common/named_field.h"
#include "run/run_counts.h"

namespace QOVA
{

// One period: the reading and what the pass did with it.
struct TracePoint
{
    unsigned long long timeNs = 0;      // monotonic, since the first reading
    unsigned int position = 0;          // as the plug-in reported it
    unsigned long long played = 0;      // frames, the host's continuous count
    unsigned long long expected = 0;    // frames the monotonic time calls for
    unsigned long long ahead = 0;       // frames written ahead of the play position
    long long margin = 0;               // of them, those written before this reading (see RunCounts)
    long long latenessNs = 0;           // the wake-up after its deadline
    unsigned int restarts = 0;          // position restarts at this reading
    unsigned int resyncs = 0;           // resynchronisations on the monotonic clock
    unsigned int underruns = 0;         // 1: the device played past what was written
    unsigned long long staleFrames = 0; // frames it played from a ring not refreshed
    long long clockStepNs = 0;          // the time of day's steps that took effect at this reading
    unsigned int stallMs = 0;           // the host's stalls that took effect at this reading
};

// The point of a reading at `position`: the running counts of `now`, the restarts,
// resyncs, underruns and stale frames since `before` (the previous reading's counts).
TracePoint tracePoint(const RunCounts &now, const RunCounts &before, unsigned int position, long long latenessNs);

// The columns of the CSV, in order: the header line names them.
const std::vector<NamedField> &traceColumns();

// The CSV header line and one line per point, each with its line end.
std::string traceCsvHeader();
std::string traceCsvLine(const TracePoint &point);

// Writes the CSV to a file as the run goes ("-": standard output).
class TraceFile
{
  public:
    TraceFile() {}
    ~TraceFile() { close(); }
    TraceFile(const TraceFile &) = delete;
    TraceFile &operator=(const TraceFile &) = delete;

    // Creates the file and writes the header. False with the reason in *message.
    bool open(const std::string &path, std::string *message);
    // False once a write failed; later lines are dropped.
    bool append(const TracePoint &point);
    // True once a write failed.
    bool failed() const { return mError != 0; }
    // Flushes and closes. False when any write failed; *message says why, and a file
    // is cut back to the whole lines it took (the header and the readings before the
    // failure).
    bool close(std::string *message = nullptr);

  private:
    bool write(const std::string &text);

    FILE *mFile = nullptr;
    std::string mPath;
    int mError = 0;                     // errno of the first failed write
    unsigned long long mWholeBytes = 0; // of the lines written in whole
    unsigned long long mReadings = 0;   // lines written in whole after the header
};

} // namespace QOVA

#endif
