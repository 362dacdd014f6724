// qova-host: loads the no-sound output plug-in as a sound engine does and drives it
// in real time. The parts it is made of live in qova_host_core; this file wires them
// to the system: the loader, the clocks, signals, the terminal and the exit code.
#include <dlfcn.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "check_report.h"
#include "conformance.h"
#include "elf_length.h"
#include "host_clock.h"
#include "host_options.h"
#include "host_pool.h"
#include "mixer.h"
#include "period_schedule.h"
#include "plugin_instance.h"
#include "qova_memory.h"
#include "qova_os.h"
#include "qova_output.h"
#include "result_name.h"
#include "run_trace.h"
#include "sample_layout.h"
#include "standard_output.h"
#include "summary.h"
#include "svg_chart.h"
#include "verdict.h"
#include "wav_writer.h"

using namespace QOVA;

namespace
{

const char kProgram[] = "qova-host";
const int kLimitBroken = 3; // exit status of a run that broke a limit
const int kMaxListedDrivers = 64;
const char kPluginFile[] = "libqova_output_nosound.so";
const char kEntryPoint[] = "QOVAGetOutputDescriptionEx";
const unsigned long long kProgressEveryNs = 250000000ull;
// A pass records what two periods and a second of lateness hold; a host stopped for
// longer leaves the rest out of the recording (and says so).
const unsigned long long kRecordedLatenessNs = 1000000000ull;

volatile sig_atomic_t gStopRequested = 0;
unsigned long long gProgramStartNs = 0;

void requestStop(int)
{
    gStopRequested = 1;
}

unsigned long long monotonicNs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<unsigned long long>(now.tv_sec) * 1000000000ull + static_cast<unsigned long long>(now.tv_nsec);
}

double cpuSeconds()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The process's CPU time since cpuStart as a share of one core over the wall time.
double cpuPercentSince(double cpuStart, unsigned long long wallStartNs, unsigned long long nowNs)
{
    const double wall = (nowNs - wallStartNs) / 1e9;
    return wall > 0 ? (cpuSeconds() - cpuStart) / wall * 100 : 0.0;
}

// The plug-in built beside this program (the build tree) or, for an installed
// program, in the library directory of its prefix, found through the program's own
// path.
std::string defaultPluginPath()
{
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0)
        return kPluginFile; // left to the loader's search
    self[length] = '\0';
    char *slash = strrchr(self, '/');
    const std::string dir(self, slash ? static_cast<size_t>(slash - self + 1) : 0);
    const std::string beside = dir + kPluginFile;
    if (access(beside.c_str(), F_OK) == 0)
        return beside;
    const std::string installed = dir + QOVA_HOST_LIBDIR_FROM_BINDIR "/" + kPluginFile;
    char resolved[PATH_MAX];
    return realpath(installed.c_str(), resolved) ? std::string(resolved) : installed; // without the "bin/.."
}

int usageError(const std::string &message)
{
    fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram, message.c_str(), kProgram);
    return 2;
}

int failure(const std::string &message)
{
    fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    return 1;
}

// Standard output's flushes are checked (see standard_output.h); standard error's are
// not, as nothing is left to report a failure on.
void flushReport(FILE *to)
{
    if (to == stdout)
        flushStandardOutput();
    else
        fflush(to);
}

void warn(const std::string &message)
{
    fprintf(stderr, "%s: warning: %s\n", kProgram, message.c_str());
}

void installSignalHandlers()
{
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a signal cuts the sleep short
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Run at exit, once the session is gone: output that could not be written fails the
// program, whatever it was about to return.
void finishStandardOutput()
{
    std::string message;
    if (!closeStandardOutput(&message))
    {
        fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
        _exit(1);
    }
}

// Everything a run holds, given back in reverse order however the run ends: the
// instance closes into the pool, the library is unloaded last.
class Session
{
  public:
    Session(const HostSettings &settings, HostClock &clock)
        : mSettings(settings), mClock(clock),
          mReport(settings.wav == "-" || settings.trace == "-" || settings.chart == "-" ? stderr : stdout)
    {
    }

    ~Session()
    {
        mInstance.reset();
        if (mLibrary)
            QOVA_OS_Library_Free(mLibrary);
    }

    int run();
    int info();

  private:
    int load();
    int makeInstance();
    int openDriver();
    int mix(Mixer &mixer, RunSummary &summary, TraceFile *trace, ChartTrace *chart);
    bool readPosition(unsigned int *position, unsigned long long *nowNs);
    RunSummary settingsSummary() const;
    DriverSettings driverSettings(QOVA_SOUND_FORMAT format) const;

    const HostSettings &mSettings;
    HostClock &mClock;
    FILE *mReport; // the description and summary: standard error when an output takes standard output
    HostPool mPool;
    QOVA_OS_LIBRARY *mLibrary = nullptr;
    QOVA_OUTPUT_DESCRIPTION_EX *mDesc = nullptr;
    std::unique_ptr<PluginInstance> mInstance;
    PluginInfo mInfo;
    std::string mError;
};

// The loader's own words for the last failure, if it kept any.
std::string loaderReason()
{
    const char *reason = dlerror();
    return reason ? std::string(": ") + reason : std::string();
}

int Session::load()
{
    mInfo.path = mSettings.plugin.empty() ? defaultPluginPath() : mSettings.plugin;
    std::string truncated;
    if (!elfLengthIsWhole(mInfo.path, &truncated))
        return failure(truncated); // the loader would die of SIGBUS on it
    dlerror(); // forget an older failure
    QOVA_RESULT result = QOVA_OS_Library_Load(mInfo.path.c_str(), &mLibrary);
    if (result != QOVA_OK)
        return failure("QOVA_OS_Library_Load(\"" + mInfo.path + "\") returned " + resultName(result) +
                       loaderReason());

    void *entry = nullptr;
    dlerror();
    result = QOVA_OS_Library_GetProcAddress(mLibrary, kEntryPoint, &entry);
    if (result != QOVA_OK)
        return failure(std::string("QOVA_OS_Library_GetProcAddress(") + kEntryPoint + ") returned " +
                       resultName(result) + loaderReason());

    mDesc = reinterpret_cast<QOVA_OUTPUT_DESCRIPTION_EX *(*)()>(entry)();
    if (!mDesc)
        return failure(std::string(kEntryPoint) + " returned no description");
    if (!mDesc->getNumDrivers || !mDesc->getDriverName || !mDesc->getDriverCaps || !mDesc->init ||
        !mDesc->close || !mDesc->getPosition || !mDesc->lock)
        return failure("the plug-in's description lacks a callback the host needs");
    if (mDesc->instanceSize < sizeof(QOVA_OUTPUT_HOST_PART))
        return failure("the plug-in announces an instance of " + std::to_string(mDesc->instanceSize) +
                       " bytes, less than the host's own part of " + std::to_string(sizeof(QOVA_OUTPUT_HOST_PART)));

    mInfo.name = mDesc->name ? mDesc->name : "";
    mInfo.version = mDesc->version;
    mInfo.outputType = mDesc->outputType;
    mInfo.instanceSize = mDesc->instanceSize;
    return 0;
}

// The instance, and the drivers it reports; the chosen one must exist.
int Session::makeInstance()
{
    mInstance.reset(new PluginInstance(mDesc, mPool.pool(), static_cast<unsigned int>(mSettings.rate)));
    if (!mInstance->made())
        return failure("no memory for an instance of " + std::to_string(mDesc->instanceSize) + " bytes");
    QOVA_OUTPUT_STATE *state = mInstance->state();

    QOVA_RESULT result = mDesc->getNumDrivers(state, &mInfo.drivers);
    if (result != QOVA_OK)
        return failure("getNumDrivers returned " + resultName(result));
    if (mInfo.drivers <= 0)
        return failure("the plug-in reports " + std::to_string(mInfo.drivers) + " drivers; it has none to open");
    mInfo.driver = mSettings.driver;
    for (int i = 0; i < mInfo.drivers && i < kMaxListedDrivers; ++i)
    {
        DriverInfo driver;
        char name[64] = {};
        result = mDesc->getDriverName(state, i, name, sizeof(name) - 1);
        if (result != QOVA_OK)
            return failure("getDriverName(" + std::to_string(i) + ") returned " + resultName(result));
        driver.name = name;
        result = mDesc->getDriverCaps(state, i, &driver.caps);
        if (result != QOVA_OK)
            return failure("getDriverCaps(" + std::to_string(i) + ") returned " + resultName(result));
        mInfo.driverList.push_back(driver);
    }
    if (mSettings.driver >= mInfo.drivers)
        return failure("driver " + std::to_string(mSettings.driver) + " does not exist: the plug-in reports " +
                       std::to_string(mInfo.drivers) + " driver" + (mInfo.drivers == 1 ? "" : "s"));
    return 0;
}

DriverSettings Session::driverSettings(QOVA_SOUND_FORMAT format) const
{
    DriverSettings driver;
    driver.driver = mSettings.driver;
    driver.format = format;
    driver.channels = mSettings.channels;
    driver.bufferFrames = mSettings.bufferFrames;
    driver.buffers = mSettings.buffers;
    return driver;
}

int Session::openDriver()
{
    const QOVA_RESULT result = mInstance->init(driverSettings(mSettings.format));
    if (result != QOVA_OK)
        return failure(std::string("init(") + formatName(mSettings.format) + ", " +
                       std::to_string(mSettings.channels) + " channels, " + std::to_string(mSettings.bufferFrames) +
                       " x " + std::to_string(mSettings.buffers) + " frames) returned " + resultName(result));
    return 0;
}

RunSummary Session::settingsSummary() const
{
    const SampleLayout layout = sampleLayout(mSettings.format, mSettings.channels);
    const unsigned long long ringFrames =
        static_cast<unsigned long long>(mSettings.bufferFrames) * static_cast<unsigned long long>(mSettings.buffers);
    RunSummary summary;
    summary.format = formatName(mSettings.format);
    summary.rate = mSettings.rate;
    summary.channels = mSettings.channels;
    summary.bufferFrames = mSettings.bufferFrames;
    summary.buffers = mSettings.buffers;
    summary.periodMs = mSettings.periodMs;
    summary.runSeconds = mSettings.seconds;
    summary.ringBytes = ringUnits(layout, ringFrames) * layout.unitBytes;
    summary.blockPool = mSettings.pool == HOST_POOL_BLOCK;
    summary.simulatedClock = mClock.simulated();
    return summary;
}

// The plug-in and what init of each format takes from a heap-mode pool at these
// settings, measured on the pool, not computed by the host.
int Session::info()
{
    int status = load();
    if (status)
        return status;
    if ((status = makeInstance()) != 0)
        return status;
    std::vector<FormatRing> rings;
    for (int f = 0; f <= QOVA_SOUND_FORMAT_MAX; ++f)
    {
        const QOVA_SOUND_FORMAT format = static_cast<QOVA_SOUND_FORMAT>(f);
        FormatRing ring;
        ring.format = formatName(format);
        const int before = mPool.pool()->mBytesCurrent;
        const QOVA_RESULT result = mInstance->init(driverSettings(format));
        ring.accepted = result == QOVA_OK;
        ring.ringBytes = static_cast<unsigned long long>(mPool.pool()->mBytesCurrent - before);
        if (!ring.accepted)
            ring.refusal = resultName(result);
        mInstance->close();
        rings.push_back(ring);
    }
    const RunSummary settings = settingsSummary();
    fputs((mSettings.json ? infoJson(mInfo, settings, rings) : infoText(mInfo, settings, rings)).c_str(), mReport);
    flushReport(mReport);
    return 0;
}

bool Session::readPosition(unsigned int *position, unsigned long long *nowNs)
{
    // The reading is dated halfway through the call.
    const unsigned long long before = mClock.nowNs();
    const QOVA_RESULT result = mDesc->getPosition(mInstance->state(), position);
    *nowNs = before + (mClock.nowNs() - before) / 2;
    if (result != QOVA_OK)
        mError = "getPosition returned " + resultName(result);
    return result == QOVA_OK;
}

// What one pass did, from the mixer's counts before and after it.
TracePoint tracePoint(const Mixer &mixer, unsigned int position, unsigned long long sinceStartNs, long long latenessNs,
                      unsigned int restartsBefore, unsigned int resyncsBefore, unsigned int underrunsBefore,
                      unsigned long long staleBefore)
{
    const PositionTracker &t = mixer.tracker();
    TracePoint point;
    point.timeNs = sinceStartNs;
    point.position = position;
    point.played = t.played();
    point.expected = t.expected();
    point.ahead = mixer.framesAhead();
    point.latenessNs = latenessNs;
    point.restarts = t.restarts() - restartsBefore;
    point.resyncs = t.resyncs() - resyncsBefore;
    point.underruns = mixer.underruns() - underrunsBefore;
    point.staleFrames = mixer.staleFrames() - staleBefore;
    return point;
}

int Session::mix(Mixer &mixer, RunSummary &summary, TraceFile *trace, ChartTrace *chart)
{
    const bool verbose = mSettings.verbose && !mSettings.quiet;
    const bool progress = verbose || (!mSettings.quiet && !mSettings.json && mReport == stdout && isatty(STDOUT_FILENO));
    FILE *progressTo = verbose ? stderr : mReport;
    const bool inPlace = isatty(fileno(progressTo)); // a terminal: one line rewritten
    const unsigned long long durationNs = runDurationNs(mSettings.seconds);

    unsigned int position = 0;
    unsigned long long now = 0;
    if (mSettings.clockStartSeconds > 0)
    {
        // The plug-in's clock counts from its first reading: that reading is made at
        // the simulated clock's start, and the clock then moves on to the start asked
        // for, before the run's first reading.
        if (!readPosition(&position, &now))
            return failure(mError);
        mClock.skip(static_cast<unsigned long long>(mSettings.clockStartSeconds * 1e9 + 0.5));
    }
    if (!readPosition(&position, &now))
        return failure(mError);
    const double cpuStart = cpuSeconds();
    const unsigned long long wallStart = now;
    if (!mixer.start(position, now))
        return failure(mixer.error());
    const PositionTracker &t = mixer.tracker();
    const TracePoint first = tracePoint(mixer, position, 0, 0, 0, 0, 0, 0);
    if (trace)
        trace->append(first);
    if (chart)
        chart->add(first);

    PeriodSchedule schedule(now, static_cast<unsigned int>(mSettings.periodMs), durationNs);
    unsigned long long lastProgress = now;
    bool firstPass = true;
    bool more = true;
    while (more)
    {
        const unsigned long long passEnd = mClock.nowNs();
        if (!schedule.finished(passEnd))
        {
            mClock.sleepMs(schedule.next(passEnd));
            // A stop request ends the run after one more reading, so the summary
            // covers the run up to the stop.
            more = !gStopRequested;
        }
        else if (!firstPass)
            break;
        else
            more = false; // the first fill outlasted the run: one reading still covers it
        const long long lateness =
            static_cast<long long>(mClock.nowNs()) - static_cast<long long>(schedule.deadline());
        const unsigned int restarts = t.restarts(), resyncs = t.resyncs(), underruns = mixer.underruns();
        const unsigned long long stale = mixer.staleFrames();
        if (!readPosition(&position, &now))
            return failure(mError);
        if (!mixer.pass(position, now))
            return failure(mixer.error());
        const TracePoint point =
            tracePoint(mixer, position, now - wallStart, more ? lateness : 0, restarts, resyncs, underruns, stale);
        if (trace)
            trace->append(point);
        if (chart)
            chart->add(point);
        if (firstPass)
            summary.firstPeriodUnderruns = mixer.underruns();
        firstPass = false;
        if (progress && now - lastProgress >= kProgressEveryNs)
        {
            lastProgress = now;
            const double cpu = cpuPercentSince(cpuStart, wallStart, now);
            const std::string line = progressLine(t.elapsedNs() / 1e9, t.played(), mixer.framesWritten(),
                                                  t.driftPpm(), cpu);
            fprintf(progressTo, inPlace ? "\r%s\033[K" : "%s\n", line.c_str());
            flushReport(progressTo);
        }
    }
    if (progress && inPlace)
    {
        fputs("\r\033[K", progressTo);
        flushReport(progressTo);
    }

    summary.seconds = t.elapsedNs() / 1e9;
    summary.interrupted = gStopRequested != 0;
    summary.framesAdvanced = t.played();
    summary.framesExpected = t.expected();
    summary.framesWritten = mixer.framesWritten();
    summary.driftPpm = t.driftPpm();
    summary.driftBoundPpm = t.driftBoundPpm();
    summary.restarts = t.restarts();
    summary.resyncs = t.resyncs();
    summary.underruns = mixer.underruns();
    summary.staleFrames = mixer.staleFrames();
    summary.latePeriods = schedule.late();
    summary.cpuPercent = cpuPercentSince(cpuStart, wallStart, now);
    return 0;
}

int Session::run()
{
    int status = load();
    if (status)
        return status;

    const SampleLayout layout = sampleLayout(mSettings.format, mSettings.channels);
    const unsigned long long ringFrames =
        static_cast<unsigned long long>(mSettings.bufferFrames) * static_cast<unsigned long long>(mSettings.buffers);
    const unsigned long long ring = ringUnits(layout, ringFrames);
    RunSummary summary = settingsSummary();

    std::string message;
    if (summary.blockPool && !mPool.useBlocks(summary.ringBytes, &message))
        return failure(message);
    if ((status = makeInstance()) != 0 || (status = openDriver()) != 0)
        return status;
    if (!mSettings.quiet && !mSettings.json)
    {
        fputs(describeRun(mInfo, summary).c_str(), mReport);
        flushReport(mReport);
    }
    if (ringFrames * 1000 < 2ull * mSettings.periodMs * mSettings.rate)
    {
        char text[128];
        snprintf(text, sizeof(text), "the ring holds %.1f ms, less than two %d ms periods: expect underruns",
                 ringFrames * 1000.0 / mSettings.rate, mSettings.periodMs);
        warn(text);
    }

    WavWriter wav;
    bool recording = !mSettings.wav.empty();
    if (recording && !wav.open(mSettings.wav, layout, static_cast<unsigned int>(mSettings.rate), &message))
    {
        // A signal while a FIFO waited for its reader ends the run as interrupted.
        if (!gStopRequested)
            return failure(message);
        recording = false;
    }
    TraceFile trace;
    if (!mSettings.trace.empty() && !trace.open(mSettings.trace, &message))
        return failure(message);
    // The chart is drawn after the run, but its file is opened before it, so a path
    // that cannot be written fails at once rather than after a long run.
    ChartTrace chart;
    FILE *chartFile = nullptr;
    if (!mSettings.chart.empty())
    {
        chartFile = mSettings.chart == "-" ? stdout : fopen(mSettings.chart.c_str(), "w");
        if (!chartFile)
            return failure("cannot write '" + mSettings.chart + "': " + strerror(errno));
    }

    Mixer mixer(layout, static_cast<unsigned int>(mSettings.rate), ring, RingAccess{mDesc->lock, mInstance->state()});
    if (recording)
        mixer.record(&wav);
    mixer.limitPasses(2ull * static_cast<unsigned int>(mSettings.periodMs) * 1000000ull + kRecordedLatenessNs);
    mixer.stopWhen(&gStopRequested);
    status = mix(mixer, summary, mSettings.trace.empty() ? nullptr : &trace, mSettings.chart.empty() ? nullptr : &chart);
    if (status)
    {
        if (chartFile && chartFile != stdout)
            fclose(chartFile);
        return status;
    }
    // A position that stands still while the simulated time of day moves reads some
    // other clock: the run says what its figures mean.
    if (mClock.simulated() && summary.framesAdvanced * 100 < summary.framesExpected)
        warn("the plug-in's position advanced " + std::to_string(summary.framesAdvanced) + " frames where the "
             "simulated clock calls for " + std::to_string(summary.framesExpected) +
             ": it does not follow the simulated time of day (it reads another clock)");

    mInstance->close();
    const MemPool &pool = *mPool.pool();
    summary.poolBytesPeak = pool.mBytesPeak;
    summary.poolBlocksPeak = pool.mBlocksUsedPeak;
    summary.poolBlocks = pool.mNumBlocks;
    summary.poolBlockSize = pool.mBlockSize;

    // Every output is finished before the summary, which reports on them.
    std::vector<std::string> writeFailures;
    if (recording)
    {
        summary.wavPath = mSettings.wav;
        const bool full = mixer.recordingStopped() && !wav.failed();
        if (!wav.close())
            writeFailures.push_back(wav.error());
        summary.wavFrames = wav.dataBytes() / layout.unitBytes;
        summary.wavMissingFrames = summary.framesAdvanced > summary.wavFrames ? summary.framesAdvanced - summary.wavFrames : 0;
        summary.wavComplete = summary.wavMissingFrames == 0;
        if (full)
            warn("the WAV file reached the 4 GiB a RIFF file can hold; recording stopped there");
        if (mixer.framesUnrecorded() != 0)
            warn("the WAV file leaves out " + std::to_string(mixer.framesUnrecorded()) +
                 " frames played while the host was stopped or interrupted");
    }
    if (!mSettings.trace.empty() && !trace.close(&message))
        writeFailures.push_back(message);
    if (!mSettings.chart.empty())
    {
        const std::string title = std::string(kProgram) + ": " + summary.format + ", " +
                                  std::to_string(summary.channels) + " ch at " + std::to_string(summary.rate) +
                                  " Hz, period " + std::to_string(summary.periodMs) + " ms";
        const std::string svg = chartSvg(chart, static_cast<unsigned int>(mSettings.rate), title);
        bool ok = fwrite(svg.data(), 1, svg.size(), chartFile) == svg.size();
        ok = fflush(chartFile) == 0 && ok;
        const int error = errno;
        if (chartFile != stdout)
            ok = fclose(chartFile) == 0 && ok;
        if (!ok)
            writeFailures.push_back("cannot write '" + mSettings.chart + "': " + strerror(error));
    }

    RunFigures figures;
    figures.underruns = summary.underruns - summary.firstPeriodUnderruns;
    figures.driftPpm = summary.driftPpm;
    figures.driftBoundPpm = summary.driftBoundPpm;
    figures.cpuPercent = summary.cpuPercent;
    RunLimits limits;
    limits.maxUnderruns = static_cast<unsigned int>(mSettings.maxUnderruns);
    limits.maxDriftPpm = mSettings.maxDriftPpm;
    limits.maxCpuPercent = mSettings.maxCpuPercent;
    summary.broken = judgeRun(figures, limits);
    summary.wallSeconds = (monotonicNs() - gProgramStartNs) / 1e9;

    fputs((mSettings.json ? summaryJson(mInfo, summary) : summaryText(summary)).c_str(), mReport);
    flushReport(mReport);
    for (const std::string &failed : writeFailures)
        failure(failed);
    if (!writeFailures.empty())
        return 1;
    for (const BrokenLimit &broken : summary.broken)
        fprintf(stderr, "%s: limit broken: %s\n", kProgram, brokenLimitText(broken).c_str());
    return summary.broken.empty() ? 0 : kLimitBroken;
}

// The conformance checks: the report on standard output, JUnit XML where asked. A
// bare file name is a file in the current directory, not one for the loader to
// search.
int check(const HostSettings &settings)
{
    std::string path = settings.plugin.empty() ? defaultPluginPath() : settings.plugin;
    if (path.find('/') == std::string::npos)
        path = "./" + path;
    const ConformanceRun run = runConformance(path);
    writeStandardOutput(settings.json ? checkJson(run) : checkText(run));
    flushStandardOutput();
    if (!settings.junit.empty())
    {
        const std::string xml = checkJunit(run);
        FILE *file = fopen(settings.junit.c_str(), "w");
        bool ok = file && fwrite(xml.data(), 1, xml.size(), file) == xml.size();
        const int error = errno;
        if (file)
            ok = fclose(file) == 0 && ok;
        if (!ok)
            return failure("cannot write '" + settings.junit + "': " + strerror(error ? error : errno));
    }
    return conformanceStatus(run);
}

} // namespace

int main(int argc, char **argv)
{
    gProgramStartNs = monotonicNs();
    installSignalHandlers();
    reserveStandardStreams();
    atexit(finishStandardOutput);
    HostSettings settings;
    std::string message;
    switch (parseHostOptions(argc, argv, &settings, &message))
    {
    case HOST_HELP:
        writeStandardOutput(hostUsage(kProgram));
        return 0;
    case HOST_VERSION:
        printf("%s %s\n", kProgram, QOVA_HOST_VERSION);
        return 0;
    case HOST_USAGE_ERROR:
        return usageError(message);
    case HOST_RUN:
        break;
    }

    if (settings.check)
        return check(settings);
    SimulatedClockSettings simulated;
    simulated.speed = settings.speed;
    simulated.jitterNs = static_cast<unsigned long long>(settings.jitterMs * 1e6 + 0.5);
    std::unique_ptr<HostClock> clock(settings.simulatedClock ? new HostClock(simulated) : new HostClock());
    Session session(settings, *clock);
    return settings.info ? session.info() : session.run();
}
