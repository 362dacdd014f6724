// qova-host: loads the no-sound output plug-in as a sound engine does and drives it
// in real time. The parts it is made of live in qova_host_core; this file wires them
// to the system: the loader, the clocks, signals, the terminal and the exit code.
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

#include "host_options.h"
#include "host_pool.h"
#include "mixer.h"
#include "period_schedule.h"
#include "plugin_instance.h"
#include "qova_memory.h"
#include "qova_os.h"
#include "qova_output.h"
#include "result_name.h"
#include "sample_layout.h"
#include "summary.h"
#include "wav_writer.h"

using namespace QOVA;

namespace
{

const char kProgram[] = "qova-host";
const char kPluginFile[] = "libqova_output_nosound.so";
const char kEntryPoint[] = "QOVAGetOutputDescriptionEx";
const unsigned long long kProgressEveryNs = 250000000ull;

volatile sig_atomic_t gStopRequested = 0;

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

// The plug-in built beside this program, found through the program's own path.
std::string defaultPluginPath()
{
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0)
        return kPluginFile; // left to the loader's search
    self[length] = '\0';
    char *slash = strrchr(self, '/');
    return std::string(self, slash ? static_cast<size_t>(slash - self + 1) : 0) + kPluginFile;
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

// Everything a run holds, given back in reverse order however the run ends: the
// instance closes into the pool, the library is unloaded last.
class Session
{
  public:
    explicit Session(const HostSettings &settings) : mSettings(settings) {}

    ~Session()
    {
        mInstance.reset();
        if (mLibrary)
            QOVA_OS_Library_Free(mLibrary);
    }

    int run();

  private:
    int load();
    int openDriver();
    int mix(Mixer &mixer, RunSummary &summary);
    bool readPosition(unsigned int *position, unsigned long long *nowNs);

    const HostSettings &mSettings;
    HostPool mPool;
    QOVA_OS_LIBRARY *mLibrary = nullptr;
    QOVA_OUTPUT_DESCRIPTION_EX *mDesc = nullptr;
    std::unique_ptr<PluginInstance> mInstance;
    PluginInfo mInfo;
    std::string mError;
};

int Session::load()
{
    mInfo.path = mSettings.plugin.empty() ? defaultPluginPath() : mSettings.plugin;
    QOVA_RESULT result = QOVA_OS_Library_Load(mInfo.path.c_str(), &mLibrary);
    if (result != QOVA_OK)
        return failure("QOVA_OS_Library_Load(\"" + mInfo.path + "\") returned " + resultName(result));

    void *entry = nullptr;
    result = QOVA_OS_Library_GetProcAddress(mLibrary, kEntryPoint, &entry);
    if (result != QOVA_OK)
        return failure(std::string("QOVA_OS_Library_GetProcAddress(") + kEntryPoint + ") returned " +
                       resultName(result));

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

int Session::openDriver()
{
    mInstance.reset(new PluginInstance(mDesc, mPool.pool(), static_cast<unsigned int>(mSettings.rate)));
    if (!mInstance->made())
        return failure("no memory for an instance of " + std::to_string(mDesc->instanceSize) + " bytes");
    QOVA_OUTPUT_STATE *state = mInstance->state();

    QOVA_RESULT result = mDesc->getNumDrivers(state, &mInfo.drivers);
    if (result != QOVA_OK)
        return failure("getNumDrivers returned " + resultName(result));
    char name[64] = {};
    result = mDesc->getDriverName(state, 0, name, sizeof(name) - 1);
    if (result != QOVA_OK)
        return failure("getDriverName returned " + resultName(result));
    mInfo.driverName = name;
    result = mDesc->getDriverCaps(state, 0, &mInfo.driverCaps);
    if (result != QOVA_OK)
        return failure("getDriverCaps returned " + resultName(result));

    DriverSettings driver;
    driver.format = mSettings.format;
    driver.channels = mSettings.channels;
    driver.bufferFrames = mSettings.bufferFrames;
    driver.buffers = mSettings.buffers;
    result = mInstance->init(driver);
    if (result != QOVA_OK)
        return failure(std::string("init(") + formatName(mSettings.format) + ", " +
                       std::to_string(mSettings.channels) + " channels, " + std::to_string(mSettings.bufferFrames) +
                       " x " + std::to_string(mSettings.buffers) + " frames) returned " + resultName(result));
    return 0;
}

bool Session::readPosition(unsigned int *position, unsigned long long *nowNs)
{
    // The reading is dated halfway through the call.
    const unsigned long long before = monotonicNs();
    const QOVA_RESULT result = mDesc->getPosition(mInstance->state(), position);
    *nowNs = before + (monotonicNs() - before) / 2;
    if (result != QOVA_OK)
        mError = "getPosition returned " + resultName(result);
    return result == QOVA_OK;
}

int Session::mix(Mixer &mixer, RunSummary &summary)
{
    const bool progress = !mSettings.quiet && !mSettings.json && isatty(STDOUT_FILENO);
    const unsigned long long durationNs = static_cast<unsigned long long>(mSettings.seconds * 1e9);

    unsigned int position = 0;
    unsigned long long now = 0;
    if (!readPosition(&position, &now))
        return failure(mError);
    const double cpuStart = cpuSeconds();
    const unsigned long long wallStart = now;
    if (!mixer.start(position, now))
        return failure(mixer.error());

    PeriodSchedule schedule(now, static_cast<unsigned int>(mSettings.periodMs), durationNs);
    unsigned long long lastProgress = now;
    while (!gStopRequested)
    {
        const unsigned long long passEnd = monotonicNs();
        if (schedule.finished(passEnd))
            break;
        QOVA_Time_Sleep(schedule.next(passEnd));
        if (!readPosition(&position, &now))
            return failure(mError);
        if (!mixer.pass(position, now))
            return failure(mixer.error());
        if (progress && now - lastProgress >= kProgressEveryNs)
        {
            lastProgress = now;
            const PositionTracker &t = mixer.tracker();
            const double cpu = cpuPercentSince(cpuStart, wallStart, now);
            printf("\r%s\033[K",
                   progressLine(t.elapsedNs() / 1e9, position, mixer.framesWritten(), t.driftPpm(), cpu).c_str());
            fflush(stdout);
        }
    }
    if (progress)
        printf("\r\033[K");

    const PositionTracker &t = mixer.tracker();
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

    RunSummary summary;
    summary.format = formatName(mSettings.format);
    summary.rate = mSettings.rate;
    summary.channels = mSettings.channels;
    summary.bufferFrames = mSettings.bufferFrames;
    summary.buffers = mSettings.buffers;
    summary.periodMs = mSettings.periodMs;
    summary.runSeconds = mSettings.seconds;
    summary.ringBytes = ring * layout.unitBytes;
    summary.blockPool = mSettings.pool == HOST_POOL_BLOCK;

    std::string message;
    if (summary.blockPool && !mPool.useBlocks(summary.ringBytes, &message))
        return failure(message);
    status = openDriver();
    if (status)
        return status;
    if (!mSettings.quiet && !mSettings.json)
    {
        fputs(describeRun(mInfo, summary).c_str(), stdout);
        fflush(stdout);
    }
    if (ringFrames * 1000 < 2ull * mSettings.periodMs * mSettings.rate)
    {
        char text[128];
        snprintf(text, sizeof(text), "the ring holds %.1f ms, less than two %d ms periods: expect underruns",
                 ringFrames * 1000.0 / mSettings.rate, mSettings.periodMs);
        warn(text);
    }

    WavWriter wav;
    if (!mSettings.wav.empty())
    {
        if (!wav.open(mSettings.wav, layout, static_cast<unsigned int>(mSettings.rate), &message))
            return failure(message);
    }

    Mixer mixer(layout, static_cast<unsigned int>(mSettings.rate), ring, RingAccess{mDesc->lock, mInstance->state()});
    if (!mSettings.wav.empty())
        mixer.record(&wav);
    status = mix(mixer, summary);
    if (status)
        return status;

    mInstance->close();
    const MemPool &pool = *mPool.pool();
    summary.poolBytesPeak = pool.mBytesPeak;
    summary.poolBlocksPeak = pool.mBlocksUsedPeak;
    summary.poolBlocks = pool.mNumBlocks;
    summary.poolBlockSize = pool.mBlockSize;

    bool wavWritten = true;
    if (!mSettings.wav.empty())
    {
        summary.wavPath = mSettings.wav;
        summary.wavFrames = wav.dataBytes() / layout.unitBytes;
        summary.wavComplete = !mixer.recordingStopped();
        wavWritten = !wav.failed() && wav.close();
        if (wavWritten && mixer.recordingStopped())
            warn("the WAV file reached the 4 GiB a RIFF file can hold; recording stopped there");
    }

    fputs((mSettings.json ? summaryJson(mInfo, summary) : summaryText(summary)).c_str(), stdout);
    fflush(stdout);
    if (!wavWritten)
        return failure("cannot write '" + mSettings.wav + "'");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    HostSettings settings;
    std::string message;
    switch (parseHostOptions(argc, argv, &settings, &message))
    {
    case HOST_HELP:
        fputs(hostUsage(kProgram).c_str(), stdout);
        return 0;
    case HOST_VERSION:
        printf("%s %s\n", kProgram, QOVA_HOST_VERSION);
        return 0;
    case HOST_USAGE_ERROR:
        return usageError(message);
    case HOST_RUN:
        break;
    }

    installSignalHandlers();
    Session session(settings);
    return session.run();
}
