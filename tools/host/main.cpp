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

#include <string>
#include <vector>

#include "elf_length.h"
#include "host_options.h"
#include "mixer.h"
#include "period_schedule.h"
#include "qova_memory.h"
#include "qova_os.h"
#include "qova_output.h"
#include "result_name.h"
#include "sample_layout.h"
#include "standard_output.h"
#include "summary.h"
#include "wav_writer.h"

using namespace QOVA;

namespace
{

const char kProgram[] = "qova-host";
const char kPluginFile[] = "libqova_output_nosound.so";
const char kEntryPoint[] = "QOVAGetOutputDescriptionEx";
const unsigned int kSystemRecordBytes = 1024;
const unsigned long long kProgressEveryNs = 250000000ull;
const int kPoolBlockSize = 256;
const unsigned long long kPoolAlignment = 256;
// A pass records what two periods and a second of lateness hold; a host stopped for
// longer leaves the rest out of the recording (and says so).
const unsigned long long kRecordedLatenessNs = 1000000000ull;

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

// Everything a run holds, given back in reverse order however the run ends.
class Session
{
  public:
    explicit Session(const HostSettings &settings) : mSettings(settings) {}

    ~Session()
    {
        if (mDriverOpen)
            mDesc->close(state());
        if (mLibrary)
            QOVA_OS_Library_Free(mLibrary);
        if (mPoolArea)
        {
            mPool.close(); // releases the pool's lock; the area is the host's
            free(mPoolArea);
        }
        free(mInstance);
    }

    int run();

  private:
    QOVA_OUTPUT_STATE *state() { return &reinterpret_cast<QOVA_OUTPUT_HOST_PART *>(mInstance)->mState; }
    int load();
    int setUpBlockPool(unsigned long long ringBytes);
    int openDriver();
    int mix(Mixer &mixer, RunSummary &summary);
    bool readPosition(unsigned int *position, unsigned long long *nowNs);

    const HostSettings &mSettings;
    MemPool mPool;
    void *mPoolArea = nullptr; // block pool only
    SharedGlobals mGlobals = {nullptr, &mPool};
    std::vector<unsigned char> mSystem = std::vector<unsigned char>(kSystemRecordBytes);
    QOVA_OS_LIBRARY *mLibrary = nullptr;
    QOVA_OUTPUT_DESCRIPTION_EX *mDesc = nullptr;
    unsigned char *mInstance = nullptr;
    bool mDriverOpen = false;
    PluginInfo mInfo;
    std::string mError;
};

int Session::load()
{
    mInfo.path = mSettings.plugin.empty() ? defaultPluginPath() : mSettings.plugin;
    std::string truncated;
    if (!elfLengthIsWhole(mInfo.path, &truncated))
        return failure(truncated); // the loader would die of SIGBUS on it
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

// A block-mode pool over an area of the host's own, large enough for the ring and its
// header in whole blocks, the bitmap's reserve and the alignment the pool skips.
int Session::setUpBlockPool(unsigned long long ringBytes)
{
    const unsigned long long block = kPoolBlockSize;
    const unsigned long long blocks = (ringBytes + sizeof(MemBlockHeader) + block - 1) / block;
    const unsigned long long bitmapBlocks = (blocks + 8 * block - 1) / (8 * block) + 1;
    const unsigned long long length = (blocks + bitmapBlocks) * block + kPoolAlignment;
    if (length > INT_MAX)
        return failure("a ring of " + std::to_string(ringBytes) + " bytes does not fit a block pool");
    mPoolArea = malloc(length);
    if (!mPoolArea)
        return failure("no memory for a block pool of " + std::to_string(length) + " bytes");

    QOVA_RESULT result = mPool.init(mPoolArea, static_cast<int>(length), kPoolBlockSize);
    if (result != QOVA_OK)
        return failure("MemPool::init(" + std::to_string(length) + " bytes, blocks of " +
                       std::to_string(kPoolBlockSize) + ") returned " + resultName(result));
    // Without the heap callbacks every allocation is a run of the area's blocks.
    result = mPool.setCallbacks(nullptr, nullptr, nullptr);
    if (result != QOVA_OK)
        return failure("MemPool::setCallbacks returned " + resultName(result));
    return 0;
}

int Session::openDriver()
{
    // A zero-filled instance of the announced size; the host's part names the globals
    // and the system record, which carries the output rate.
    mInstance = static_cast<unsigned char *>(calloc(1, mDesc->instanceSize));
    if (!mInstance)
        return failure("no memory for an instance of " + std::to_string(mDesc->instanceSize) + " bytes");
    QOVA_OUTPUT_HOST_PART *host = reinterpret_cast<QOVA_OUTPUT_HOST_PART *>(mInstance);
    host->mGlobals = &mGlobals;
    host->mState.mSystem = mSystem.data();
    const unsigned int rate = static_cast<unsigned int>(mSettings.rate);
    memcpy(mSystem.data() + QOVA_SYSTEM_OUTPUT_RATE_OFFSET, &rate, sizeof(rate));

    QOVA_RESULT result = mDesc->getNumDrivers(state(), &mInfo.drivers);
    if (result != QOVA_OK)
        return failure("getNumDrivers returned " + resultName(result));
    if (mInfo.drivers <= 0)
        return failure("the plug-in reports " + std::to_string(mInfo.drivers) + " drivers; it has none to open");
    char name[64] = {};
    result = mDesc->getDriverName(state(), 0, name, sizeof(name) - 1);
    if (result != QOVA_OK)
        return failure("getDriverName returned " + resultName(result));
    mInfo.driverName = name;
    result = mDesc->getDriverCaps(state(), 0, &mInfo.driverCaps);
    if (result != QOVA_OK)
        return failure("getDriverCaps returned " + resultName(result));

    QOVA_SOUND_FORMAT format = mSettings.format;
    int value = 0;
    result = mDesc->init(state(), 0, 0, &value, mSettings.channels, &format, mSettings.bufferFrames,
                         mSettings.buffers, nullptr);
    // close is safe after a refused init too: it finds no buffer.
    mDriverOpen = true;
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
    const QOVA_RESULT result = mDesc->getPosition(state(), position);
    *nowNs = before + (monotonicNs() - before) / 2;
    if (result != QOVA_OK)
        mError = "getPosition returned " + resultName(result);
    return result == QOVA_OK;
}

int Session::mix(Mixer &mixer, RunSummary &summary)
{
    const bool progress = !mSettings.quiet && !mSettings.json && isatty(STDOUT_FILENO);
    const unsigned long long durationNs = runDurationNs(mSettings.seconds);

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
            flushStandardOutput();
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

    if (summary.blockPool && (status = setUpBlockPool(summary.ringBytes)) != 0)
        return status;
    status = openDriver();
    if (status)
        return status;
    if (!mSettings.quiet && !mSettings.json)
    {
        fputs(describeRun(mInfo, summary).c_str(), stdout);
        flushStandardOutput();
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
    if (recording)
    {
        std::string message;
        if (!wav.open(mSettings.wav, layout, static_cast<unsigned int>(mSettings.rate), &message))
        {
            // A signal while a FIFO waited for its reader ends the run as interrupted.
            if (!gStopRequested)
                return failure(message);
            recording = false;
        }
    }

    Mixer mixer(layout, static_cast<unsigned int>(mSettings.rate), ring, RingAccess{mDesc->lock, state()});
    if (recording)
        mixer.record(&wav);
    mixer.limitPasses(2ull * static_cast<unsigned int>(mSettings.periodMs) * 1000000ull + kRecordedLatenessNs);
    mixer.stopWhen(&gStopRequested);
    status = mix(mixer, summary);
    if (status)
        return status;

    mDesc->close(state());
    mDriverOpen = false;
    summary.poolBytesPeak = mPool.mBytesPeak;
    summary.poolBlocksPeak = mPool.mBlocksUsedPeak;
    summary.poolBlocks = mPool.mNumBlocks;
    summary.poolBlockSize = mPool.mBlockSize;

    bool wavWritten = true;
    if (recording)
    {
        summary.wavPath = mSettings.wav;
        summary.wavFrames = wav.dataBytes() / layout.unitBytes;
        summary.wavComplete = !mixer.recordingStopped() && mixer.framesUnrecorded() == 0;
        wavWritten = !wav.failed() && wav.close();
        if (wavWritten && mixer.recordingStopped())
            warn("the WAV file reached the 4 GiB a RIFF file can hold; recording stopped there");
        if (mixer.framesUnrecorded() != 0)
            warn("the WAV file leaves out " + std::to_string(mixer.framesUnrecorded()) +
                 " frames played while the host was stopped or interrupted");
    }

    fputs((mSettings.json ? summaryJson(mInfo, summary) : summaryText(summary)).c_str(), stdout);
    flushStandardOutput();
    if (!wavWritten)
        return failure("cannot write '" + mSettings.wav + "'");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    installSignalHandlers();
    reserveStandardStreams();
    atexit(finishStandardOutput);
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

    Session session(settings);
    return session.run();
}
