// What qova-host prints: the plug-in's description, the progress line and the
// summary of a run, as text or as one JSON object.
#ifndef QOVA_HOST_SUMMARY_H
#define QOVA_HOST_SUMMARY_H

#include <string>

namespace QOVA
{

// What the plug-in says about itself.
struct PluginInfo
{
    std::string path;
    std::string name;
    unsigned int version = 0;
    int outputType = 0;
    unsigned int instanceSize = 0;
    int drivers = 0;
    std::string driverName;
    unsigned int driverCaps = 0;
};

struct RunSummary
{
    // The settings of the run.
    std::string format;
    int rate = 0;
    int channels = 0;
    int bufferFrames = 0;
    int buffers = 0;
    int periodMs = 0;
    double runSeconds = 0; // as asked for; 0: until interrupted
    unsigned long long ringBytes = 0;
    bool blockPool = false;

    // What was measured.
    double seconds = 0;                    // monotonic time from the first to the last reading
    bool interrupted = false;              // ended by SIGINT or SIGTERM
    unsigned long long framesAdvanced = 0; // by the play position
    unsigned long long framesExpected = 0; // by real time at the rate
    unsigned long long framesWritten = 0;
    double driftPpm = 0;
    double driftBoundPpm = 0;
    unsigned int restarts = 0;
    unsigned int resyncs = 0;
    unsigned int underruns = 0;
    unsigned long long latePeriods = 0;
    double cpuPercent = 0; // of one core, over the run
    int poolBytesPeak = 0;
    int poolBlocksPeak = 0; // block pool only
    int poolBlocks = 0;
    int poolBlockSize = 0;
    std::string wavPath; // empty: no recording
    unsigned long long wavFrames = 0;
    bool wavComplete = true; // false: the file filled up or a write failed
};

// The lines printed before the run: the plug-in and the settings.
std::string describeRun(const PluginInfo &plugin, const RunSummary &run);

// The progress line, without line end or carriage return.
std::string progressLine(double seconds, unsigned int position, unsigned long long written, double driftPpm,
                         double cpuPercent);

// The summary as text lines.
std::string summaryText(const RunSummary &run);

// The plug-in, the settings and the summary as one JSON object and a line end.
std::string summaryJson(const PluginInfo &plugin, const RunSummary &run);

} // namespace QOVA

#endif
