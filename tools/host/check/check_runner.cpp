// The conformance run: each group of checks in a child process.
#include "check/check_runner.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "check/check_table.h"
#include "common/exit_status.h"
#include "common/monotonic_time.h"
#include "common/text_format.h"

namespace QOVA
{

namespace
{

const char kLoadGroup[] = "load";
const char kLoadingChecks[] = "load."; // they load the plug-in step by step; the runner loads it for the rest

double realSeconds()
{
    return monotonicNs() * 1e-9;
}

struct Slot
{
    CheckResult result;
    bool done = false;
};

// A need that did not pass, or null.
const char *unmetNeed(const CheckDefinition &check, const std::vector<Slot> &slots)
{
    const std::vector<CheckDefinition> &table = checkTable();
    for (const char *const *need = check.needs; *need; ++need)
        for (size_t i = 0; i < table.size(); ++i)
            if (strcmp(table[i].name, *need) == 0 && !(slots[i].done && slots[i].result.outcome == CHECK_PASSED))
                return *need;
    return nullptr;
}

void writeAll(int fd, const std::string &text)
{
    size_t written = 0;
    while (written < text.size())
    {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n <= 0)
            _exit(2);
        written += static_cast<size_t>(n);
    }
}

// One line a message: "B index" as a check begins, "R index outcome seconds detail"
// when it ends; the detail's line ends become spaces.
void report(int fd, size_t index, CheckOutcome outcome, double seconds, std::string detail)
{
    for (char &c : detail)
        if (c == '\n')
            c = ' ';
    writeAll(fd, formatText("R %zu %d %.6f ", index, static_cast<int>(outcome), seconds) + detail + "\n");
}

// The child: runs the group's checks not yet done, in order. The target is never
// destroyed: the process ends here, and a plug-in's thread may still run in it.
void runGroup(const std::string &plugin, const CheckOptions &options, const std::string &group, std::vector<Slot> slots,
              int fd)
{
    // A sanitizer runtime turns a crash into its own report and exit status: the
    // default actions come back, so that a crash ends the child with its signal.
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        ::signal(signal, SIG_DFL);
    // Standard output takes the report alone (one JSON object with --json): whatever
    // the plug-in prints goes to standard error.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    alarm(kCheckGroupSeconds);
    const std::vector<CheckDefinition> &table = checkTable();
    CheckTarget *target = new CheckTarget(plugin, options);
    for (size_t i = 0; i < table.size(); ++i)
    {
        if (group != table[i].group || slots[i].done)
            continue;
        slots[i].done = true;
        if (const char *need = unmetNeed(table[i], slots))
        {
            slots[i].result.outcome = CHECK_SKIPPED;
            report(fd, i, CHECK_SKIPPED, 0, std::string("needs ") + need + ", which did not pass");
            continue;
        }
        writeAll(fd, formatText("B %zu\n", i));
        const double start = realSeconds();
        std::string detail;
        const bool loads = strncmp(table[i].name, kLoadingChecks, strlen(kLoadingChecks)) == 0;
        const bool passed = (loads || target->prepare(&detail)) && table[i].run(*target, &detail);
        slots[i].result.outcome = passed ? CHECK_PASSED : CHECK_FAILED;
        report(fd, i, slots[i].result.outcome, realSeconds() - start, detail);
    }
    _exit(0);
}

std::string endedBy(int status)
{
    if (WIFSIGNALED(status))
    {
        const int signal = WTERMSIG(status);
        const char *name = sigabbrev_np(signal);
        const std::string named = name ? std::string("SIG") + name : "signal " + std::to_string(signal);
        if (signal == SIGALRM)
            return formatText("did not finish within %u s (", kCheckGroupSeconds) + named + ")";
        return "crashed with " + named;
    }
    return formatText("ended with exit status %d", WEXITSTATUS(status));
}

// Reads a child's messages into the slots; the check it began last and did not end
// fails with what ended the child. A stop request ends the child at once; true when
// that failed a check as interrupted.
bool collect(int fd, pid_t child, std::vector<Slot> &slots, double groupStart, const volatile sig_atomic_t *stop)
{
    std::string text;
    char buffer[4096];
    ssize_t n;
    bool stopped = false;
    while ((n = read(fd, buffer, sizeof(buffer))) > 0 || (n < 0 && errno == EINTR))
    {
        if (n > 0)
            text.append(buffer, static_cast<size_t>(n));
        else if (*stop && !stopped)
        {
            stopped = true;
            kill(child, SIGKILL);
        }
    }
    close(fd);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }

    long begun = -1;
    double reported = 0; // seconds of the checks this child ended
    size_t at = 0;
    while (at < text.size())
    {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            break; // a line cut off by the crash
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        size_t index = 0;
        int outcome = 0;
        double seconds = 0;
        int consumed = 0;
        if (sscanf(line.c_str(), "B %zu", &index) == 1 && line[0] == 'B' && index < slots.size())
        {
            begun = static_cast<long>(index);
        }
        else if (sscanf(line.c_str(), "R %zu %d %lf %n", &index, &outcome, &seconds, &consumed) == 3 &&
                 index < slots.size())
        {
            slots[index].done = true;
            slots[index].result.outcome = static_cast<CheckOutcome>(outcome);
            slots[index].result.seconds = seconds;
            reported += seconds;
            slots[index].result.detail = line.substr(static_cast<size_t>(consumed));
            if (static_cast<long>(index) == begun)
                begun = -1;
        }
    }
    if (begun >= 0)
    {
        Slot &slot = slots[static_cast<size_t>(begun)];
        slot.done = true;
        slot.result.outcome = CHECK_FAILED;
        slot.result.seconds = realSeconds() - groupStart - reported;
        slot.result.detail =
            stopped ? std::string("interrupted during this check") : "the plug-in " + endedBy(status) + " during this check";
        return stopped;
    }
    return false;
}

// Fails the checks from `first` to `end` not done yet.
void failRest(std::vector<Slot> &slots, size_t first, size_t end, const std::string &detail)
{
    for (size_t i = first; i < end; ++i)
        if (!slots[i].done)
        {
            slots[i].done = true;
            slots[i].result.outcome = CHECK_FAILED;
            slots[i].result.detail = detail;
        }
}

} // namespace

ConformanceRun runConformance(const std::string &pluginPath, const CheckOptions &options,
                              const volatile sig_atomic_t *stop)
{
    ConformanceRun run;
    run.plugin = pluginPath;
    const double start = realSeconds();
    const std::vector<CheckDefinition> &table = checkTable();
    std::vector<Slot> slots(table.size());
    bool interruptionFailed = false; // a check failed as interrupted
    for (size_t i = 0; i < table.size(); ++i)
    {
        slots[i].result.name = table[i].name;
        slots[i].result.group = table[i].group;
    }
    for (size_t first = 0; first < table.size();)
    {
        const std::string group = table[first].group;
        size_t end = first;
        while (end < table.size() && group == table[end].group)
            ++end;
        // Each child runs what is left of the group; a crash ends one check.
        while (!*stop)
        {
            size_t left = 0;
            for (size_t i = first; i < end; ++i)
                left += !slots[i].done;
            if (left == 0)
                break;
            int pipeEnds[2];
            if (pipe(pipeEnds) != 0)
            {
                failRest(slots, first, end, std::string("no pipe for the check process: ") + strerror(errno));
                break;
            }
            fflush(nullptr);
            const double groupStart = realSeconds();
            const pid_t child = fork();
            if (child == 0)
            {
                close(pipeEnds[0]);
                runGroup(pluginPath, options, group, slots, pipeEnds[1]);
            }
            close(pipeEnds[1]);
            if (child < 0)
            {
                failRest(slots, first, end, std::string("no check process: ") + strerror(errno));
                close(pipeEnds[0]);
                break;
            }
            size_t before = left;
            interruptionFailed = collect(pipeEnds[0], child, slots, groupStart, stop) || interruptionFailed;
            left = 0;
            for (size_t i = first; i < end; ++i)
                left += !slots[i].done;
            if (left == before && !*stop)
            {
                // The child died between checks: nothing would change on a retry. (A
                // stop that ended it is the interruption's, reported below.)
                failRest(slots, first, end, "the check process ended before this check began");
            }
        }
        first = end;
    }
    for (Slot &slot : slots)
    {
        if (!slot.done && *stop && !interruptionFailed)
        {
            // Stopped between two children: the first check not run fails, so that no
            // report of a cut-short run (JUnit counts only failures) reads as passed.
            slot.result.outcome = CHECK_FAILED;
            slot.result.detail = "interrupted before this check began";
            interruptionFailed = true;
        }
        else if (!slot.done)
            slot.result.detail = "not run: the check run was interrupted";
        run.interrupted = run.interrupted || !slot.done || interruptionFailed;
        run.results.push_back(slot.result);
    }
    run.seconds = realSeconds() - start;
    return run;
}

bool conformanceCannotLoad(const ConformanceRun &run)
{
    if (run.interrupted)
        return false; // a load check stopped by a signal says nothing of the plug-in
    for (const CheckResult &result : run.results)
        if (result.group == kLoadGroup && result.name.compare(0, strlen(kLoadingChecks), kLoadingChecks) == 0 &&
            result.outcome != CHECK_PASSED)
            return true;
    return false;
}

int conformanceStatus(const ConformanceRun &run)
{
    if (conformanceCannotLoad(run) || !run.outputFailure.empty())
        return kExitFailure;
    for (const CheckResult &result : run.results)
        if (result.outcome != CHECK_PASSED)
            return kExitNotPassed;
    return kExitOk;
}

} // namespace QOVA
