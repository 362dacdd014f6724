// An output of a run (the WAV file, the trace, the chart) as the run loop and the
// program see it: it gets every reading, and after the run it completes its file and
// reports what went wrong into the run's one list of failures.
#ifndef QOVA_HOST_RUN_OUTPUT_H
#define QOVA_HOST_RUN_OUTPUT_H

#include "run/run_trace.h"

namespace QOVA
{

struct RunReport;

class RunOutput
{
  public:
    virtual ~RunOutput() {}

    // Each reading of the run, in order, the first one included.
    virtual void add(const TracePoint &point) = 0;

    // True once a write failed (the reader of a pipe gone, a full disk, a file size
    // limit): the run ends after that pass, as its verdict is in.
    virtual bool failed() const = 0;

    // After the run, once the verdict on the limits is in: completes the file. A
    // failure (a write that failed, a file cut short, a reader gone) goes into
    // report->verdict with its reason; what the file holds may go into the report.
    virtual void finish(RunReport *report) = 0;
};

} // namespace QOVA

#endif
