// One check process: started, set up, watched and ended with its process group.
#include "check/check_process.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "common/monotonic_time.h"

namespace QOVA
{

namespace
{

// The exit status of a child whose runner was gone before it could run anything.
const int kRunnerGone = 125;

void noteChild(int)
{
    // Nothing: SIGCHLD only has to end the runner's wait.
}

// The runner's signals while a check process runs: SIGCHLD, SIGINT and SIGTERM
// blocked, so that none is lost between a look at the process and the wait, and let
// through during the wait alone; SIGCHLD handled, so that it ends the wait.
class SignalWindow
{
  public:
    SignalWindow()
    {
        sigset_t watched;
        sigemptyset(&watched);
        for (int signal : {SIGCHLD, SIGINT, SIGTERM})
            sigaddset(&watched, signal);
        sigprocmask(SIG_BLOCK, &watched, &mBefore);
        mWait = mBefore;
        for (int signal : {SIGCHLD, SIGINT, SIGTERM})
            sigdelset(&mWait, signal);
        struct sigaction action;
        memset(&action, 0, sizeof(action));
        action.sa_handler = noteChild;
        sigemptyset(&action.sa_mask);
        sigaction(SIGCHLD, &action, &mChildAction);
    }
    ~SignalWindow()
    {
        sigaction(SIGCHLD, &mChildAction, nullptr);
        sigprocmask(SIG_SETMASK, &mBefore, nullptr);
    }
    SignalWindow(const SignalWindow &) = delete;
    SignalWindow &operator=(const SignalWindow &) = delete;

    const sigset_t &before() const { return mBefore; }
    const sigset_t &wait() const { return mWait; }

  private:
    sigset_t mBefore;
    sigset_t mWait;
    struct sigaction mChildAction;
};

// Closes every descriptor above standard error but `keep`.
void closeDescriptorsBut(int keep)
{
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return;
    std::vector<int> open;
    while (const struct dirent *entry = readdir(dir))
    {
        const int fd = atoi(entry->d_name);
        if (entry->d_name[0] != '.' && fd > STDERR_FILENO && fd != keep && fd != dirfd(dir))
            open.push_back(fd);
    }
    closedir(dir);
    for (int fd : open)
        close(fd);
}

// The child's side, up to its body (see check_process.h); never returns.
[[noreturn]] void becomeCheckProcess(int channel, pid_t runner, const sigset_t &mask,
                                     const std::function<void(int)> &body)
{
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != runner)
        _exit(kRunnerGone);
    for (int signal : {SIGINT, SIGTERM, SIGCHLD, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        ::signal(signal, SIG_DFL);
    ::signal(SIGTTOU, SIG_IGN);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    const int input = open("/dev/null", O_RDONLY);
    if (input >= 0 && input != STDIN_FILENO)
    {
        dup2(input, STDIN_FILENO);
        close(input);
    }
    dup2(STDERR_FILENO, STDOUT_FILENO);
    closeDescriptorsBut(channel);
    body(channel);
    _exit(0);
}

// The runner's watch over one check process.
struct Watch
{
    pid_t child = -1;
    int channel = -1; // the read end; -1 once every writer has closed it
    ChannelReader reader;
    double deadline = 0;
    bool reaped = false;
    CheckProcessEnd end;

    explicit Watch(size_t checkCount) : reader(checkCount) {}
};

bool violated(Watch &watch, const std::string &why)
{
    watch.end.how = PROCESS_VIOLATED;
    watch.end.reason = why;
    return false;
}

// Takes what the channel holds now and hands each whole message on; each begin gives
// the check `timeoutSeconds` from its arrival. False when the channel broke a rule.
bool drain(Watch &watch, const ChannelListener &listen, double timeoutSeconds)
{
    char buffer[4096];
    while (watch.channel >= 0)
    {
        const ssize_t n = read(watch.channel, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break; // nothing more for now
        if (n == 0)
        {
            close(watch.channel); // every writer has gone
            watch.channel = -1;
            break;
        }
        watch.reader.take(buffer, static_cast<size_t>(n));
        ChannelMessage message;
        while (watch.reader.next(&message))
        {
            std::string violation;
            const double now = monotonicSeconds();
            if (!listen(message, now, &violation))
                return violated(watch, violation);
            if (message.kind == CHANNEL_BEGIN)
                watch.deadline = now + timeoutSeconds;
        }
        if (!watch.reader.violation().empty())
            return violated(watch, watch.reader.violation());
    }
    return true;
}

void waitForSignalsOrInput(const Watch &watch, double seconds, const sigset_t &mask)
{
    struct pollfd input = {watch.channel, POLLIN, 0}; // a descriptor of -1 is not polled
    struct timespec wait;
    wait.tv_sec = static_cast<time_t>(seconds);
    wait.tv_nsec = static_cast<long>((seconds - static_cast<double>(wait.tv_sec)) * 1e9);
    ppoll(&input, 1, &wait, &mask);
}

// Whether the child has ended or stopped; if so, how, in watch.end.
bool childEnded(Watch &watch)
{
    int status = 0;
    if (waitpid(watch.child, &status, WNOHANG | WUNTRACED) != watch.child)
        return false;
    watch.reaped = !WIFSTOPPED(status);
    watch.end.how = WIFSTOPPED(status) ? PROCESS_STOPPED : WIFSIGNALED(status) ? PROCESS_SIGNALLED : PROCESS_EXITED;
    watch.end.value = WIFSTOPPED(status) ? WSTOPSIG(status) : WIFSIGNALED(status) ? WTERMSIG(status)
                                                                                   : WEXITSTATUS(status);
    return true;
}

// Watches until the child ends or must be ended: its channel broke a rule, the run is
// to stop, or its time ran out.
void watch(Watch &w, const ChannelListener &listen, double timeoutSeconds, const volatile sig_atomic_t *stop,
           const sigset_t &waitMask)
{
    while (drain(w, listen, timeoutSeconds))
    {
        if (*stop)
        {
            w.end.how = PROCESS_INTERRUPTED;
            return;
        }
        if (childEnded(w))
            return;
        const double left = w.deadline - monotonicSeconds();
        if (left <= 0)
        {
            w.end.how = PROCESS_TIMED_OUT;
            return;
        }
        waitForSignalsOrInput(w, left, waitMask);
    }
}

// Ends the child's process group and the child, and takes what the channel still
// holds: the messages the child sent before it ended.
void finish(Watch &w, const ChannelListener &listen, double timeoutSeconds)
{
    w.end.seconds = monotonicSeconds();
    kill(-w.child, SIGKILL);
    if (!w.reaped)
    {
        kill(w.child, SIGKILL);
        while (waitpid(w.child, nullptr, 0) < 0 && errno == EINTR)
        {
        }
    }
    if (w.end.how != PROCESS_VIOLATED && drain(w, listen, timeoutSeconds) && w.end.how == PROCESS_EXITED &&
        w.reader.partial())
        violated(w, "a message cut short");
    if (w.channel >= 0)
        close(w.channel);
}

CheckProcessEnd notStarted(const char *what)
{
    CheckProcessEnd end;
    end.how = PROCESS_NOT_STARTED;
    end.reason = std::string(what) + strerror(errno);
    end.seconds = monotonicSeconds();
    return end;
}

} // namespace

CheckProcessEnd runCheckProcess(const std::function<void(int channel)> &body, size_t checkCount,
                                const ChannelListener &listen, double timeoutSeconds,
                                const volatile sig_atomic_t *stop)
{
    int ends[2];
    if (pipe(ends) != 0)
        return notStarted("no pipe for the check process: ");
    const SignalWindow window;
    fflush(nullptr);
    const pid_t runner = getpid();
    const pid_t child = fork();
    if (child == 0)
    {
        close(ends[0]);
        becomeCheckProcess(ends[1], runner, window.before(), body);
    }
    close(ends[1]);
    if (child < 0)
    {
        close(ends[0]);
        return notStarted("no check process: ");
    }
    setpgid(child, child); // as the child does: the group is there before the runner may end it
    fcntl(ends[0], F_SETFL, O_NONBLOCK);
    Watch w(checkCount);
    w.child = child;
    w.channel = ends[0];
    w.deadline = monotonicSeconds() + timeoutSeconds;
    watch(w, listen, timeoutSeconds, stop, window.wait());
    finish(w, listen, timeoutSeconds);
    return w.end;
}

} // namespace QOVA
