// The callbacks timed in a child process.
#include "check/callback_timing.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "check/check_support.h"
#include "check/signal_name.h"
#include "common/monotonic_time.h"
#include "common/text_format.h"

namespace QOVA
{

namespace
{

const unsigned long long kWaitNs = 1000000000ull;     // init, close and the driver queries
const unsigned long long kMixingPathNs = 10000000ull; // getPosition and lock
const int kRounds = 3;

bool onMixingPath(int step)
{
    return strcmp(kCallbackOrder[step], "getPosition") == 0 || strcmp(kCallbackOrder[step], "lock") == 0;
}

unsigned long long boundNs(int step)
{
    return onMixingPath(step) ? kMixingPathNs : kWaitNs;
}

// What a callback must keep to, for the detail.
std::string boundText(int step)
{
    return onMixingPath(step) ? "getPosition and lock run on the mixing path and must return within 10 ms"
                              : "an engine waits at most 1 s for init, close or a driver query";
}

// One callback's time, as the child reports it; a step of -1 ends the reports.
struct Timing
{
    int step;
    unsigned long long ns;
};

// In the child: rounds of the seven callbacks, each one's time written as it returns,
// until a round in which each kept its bound, or the last; then the end.
[[noreturn]] void timeRounds(CheckTarget &target, int fd)
{
    for (int round = 0; round < kRounds; ++round)
    {
        bool over = false;
        std::unique_ptr<PluginInstance> instance = newInstance(target);
        int step = 0;
        unsigned long long start = monotonicNs();
        callEach(target, *instance, [&](const char *) {
            const Timing timing{step, monotonicNs() - start};
            over = over || timing.ns > boundNs(step);
            if (write(fd, &timing, sizeof(timing)) != sizeof(timing))
                _exit(2);
            ++step;
            start = monotonicNs();
            return true;
        });
        if (!over)
            break;
    }
    const Timing end{-1, 0};
    _exit(write(fd, &end, sizeof(end)) == sizeof(end) ? 0 : 2);
}

enum Received
{
    RECEIVED,
    TIMED_OUT,
    CLOSED // the child ended, or wrote something that is not a timing
};

// The child's next timing, waited for at most kWaitNs.
Received receive(int fd, Timing *timing)
{
    struct pollfd readable = {fd, POLLIN, 0};
    const unsigned long long deadline = monotonicNs() + kWaitNs;
    for (;;)
    {
        const unsigned long long now = monotonicNs();
        if (now >= deadline)
            return TIMED_OUT;
        const int ready = poll(&readable, 1, static_cast<int>((deadline - now + 999999) / 1000000));
        if (ready > 0)
            break;
        if (ready < 0 && errno != EINTR)
            return CLOSED;
    }
    ssize_t got;
    while ((got = read(fd, timing, sizeof(*timing))) < 0 && errno == EINTR)
    {
    }
    // A write of a timing is atomic on a pipe, so a read gets it whole.
    return got == sizeof(*timing) && timing->step >= -1 && timing->step < kCallbackCount ? RECEIVED : CLOSED;
}

// Waits for the child's end: its status.
int reap(pid_t child)
{
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    return status;
}

// How the child ended while callback `step` ran.
std::string endedIn(int status, int step)
{
    std::string how = formatText("ended with exit status %d", WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        how = "crashed with " + signalName(WTERMSIG(status));
    return std::string("the plug-in ") + how + " in " + kCallbackOrder[step] + " (timed in a process of its own)";
}

// Reads the child's timings into times[step] until its end, and reaps it. False with
// the detail when a callback did not return within kWaitNs (the child is then ended)
// or the child ended in one.
bool collect(int fd, pid_t child, std::vector<std::vector<unsigned long long>> *times, std::string *detail)
{
    int next = 0; // the callback the child calls next
    for (;;)
    {
        Timing timing;
        const Received received = receive(fd, &timing);
        if (received == TIMED_OUT)
        {
            kill(child, SIGKILL);
            reap(child);
            *detail = std::string(kCallbackOrder[next]) + " did not return within 1 s; " + boundText(next);
            return false;
        }
        if (received == CLOSED)
        {
            *detail = endedIn(reap(child), next);
            return false;
        }
        if (timing.step < 0)
            break;
        (*times)[timing.step].push_back(timing.ns);
        next = (timing.step + 1) % kCallbackCount;
    }
    reap(child);
    return true;
}

// "20.1, 20.0 and 20.2 ms".
std::string msText(const std::vector<unsigned long long> &times)
{
    std::string text;
    for (size_t i = 0; i < times.size(); ++i)
        text += std::string(i == 0 ? "" : i + 1 == times.size() ? " and " : ", ") + formatText("%.1f", times[i] * 1e-6);
    return text + " ms";
}

// True when no callback was over its bound in each round it ran in; else false with
// the first that was, and its times, in *detail.
bool eachInTime(const std::vector<std::vector<unsigned long long>> &times, std::string *detail)
{
    for (int step = 0; step < kCallbackCount; ++step)
    {
        bool overInEach = !times[step].empty();
        for (unsigned long long ns : times[step])
            overInEach = overInEach && ns > boundNs(step);
        if (overInEach)
        {
            const size_t rounds = times[step].size();
            *detail = std::string(kCallbackOrder[step]) + " took more than " +
                      (onMixingPath(step) ? "10 ms" : "1 s") +
                      (rounds == 1 ? std::string(" in its one round") : formatText(" in each of %zu rounds", rounds)) +
                      " (" + msText(times[step]) + "); " + boundText(step);
            return false;
        }
    }
    return true;
}

} // namespace

bool callbacksReturnInTime(CheckTarget &target, std::string *detail)
{
    int ends[2];
    if (pipe(ends) != 0)
    {
        *detail = std::string("no pipe to time the callbacks through: ") + strerror(errno);
        return false;
    }
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0)
    {
        close(ends[0]);
        timeRounds(target, ends[1]);
    }
    const int forkError = errno;
    close(ends[1]);
    if (child < 0)
    {
        close(ends[0]);
        *detail = std::string("no process to time the callbacks in: ") + strerror(forkError);
        return false;
    }
    std::vector<std::vector<unsigned long long>> times(kCallbackCount);
    const bool ran = collect(ends[0], child, &times, detail);
    close(ends[0]);
    return ran && eachInTime(times, detail);
}

} // namespace QOVA
