// What qova-host prints: the plug-in's description, the progress line and the
// summary of a run, as text or as one JSON object.
#ifndef QOVA_HOST_SUMMARY_H
#define QOVA_HOST_SUMMARY_H

#include <string>
#include <vector>

#include "verdict.h"

namespace QOVA
{

// The version of the JSON objects' shape: raised when a key changes meaning or goes.
const int kJsonSchema = 2;

struct DriverInfo
{
    std::string name;
    unsigned int caps = 0;
};

// What the plug-in says about itself.
struct PluginInfo
{
    std::string path;
    std::string name;
    unsigned int version = 0;
    int outputType = 0;
    unsigned int instanceSize = 0;
    int drivers = 0;
    std::vector<DriverInfo> driverList; // as many as the plug-in reports, up to a bound
    int driver = 0;                     // the one opened
};

// What --info reports of one format at the current settings: the bytes init took
// from the pool for its ring, or the result it refused with.
struct FormatRing
{
    std::string format;
    bool accepted = false;
    unsigned long long ringBytes = 0;
    std::string refusal; // the result's name when not accepted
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
    bool simulatedClock = false; // then the wall time and host CPU are not reported: the run is deterministic

    // What was measured.
    double wallSeconds = 0;                // from the program's start to the summary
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
    unsigned int firstPeriodUnderruns = 0;  // of those, at the first pass
    unsigned long long staleFrames = 0;     // played from a ring not refreshed
    unsigned long long latePeriods = 0;
    double cpuPercent = 0; // of one core, over the run
    int poolBytesPeak = 0;
    int poolBlocksPeak = 0; // block pool only
    int poolBlocks = 0;
    int poolBlockSize = 0;
    std::string wavPath; // empty: no recording
    unsigned long long wavFrames = 0;
    unsigned long long wavMissingFrames = 0; // played but not in the file
    bool wavComplete = true; // false: frames are missing (file full or a write failed)

    // The verdict.
    std::vector<BrokenLimit> broken;
};

// The lines printed before the run: the plug-in and the settings.
std::string describeRun(const PluginInfo &plugin, const RunSummary &run);

// The progress line, without line end or carriage return. `played` and `written`
// both count frames from the run's start.
std::string progressLine(double seconds, unsigned long long played, unsigned long long written, double driftPpm,
                         double cpuPercent);

// --info: the plug-in, its drivers, the settings and each format's ring, as text
// lines or as one JSON object and a line end.
std::string infoText(const PluginInfo &plugin, const RunSummary &settings, const std::vector<FormatRing> &rings);
std::string infoJson(const PluginInfo &plugin, const RunSummary &settings, const std::vector<FormatRing> &rings);

// The summary as text lines.
std::string summaryText(const RunSummary &run);

// The plug-in, the settings and the summary as one JSON object and a line end.
std::string summaryJson(const PluginInfo &plugin, const RunSummary &run);

} // namespace QOVA

#endif
