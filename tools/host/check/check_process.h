// One check process: a child of the runner that runs a group's checks and reports on
// its channel (check_channel.h), watched from the runner. The watchdog is the
// runner's, not an alarm in the child, so a child that is stopped, or that ignores or
// blocks signals, is ended on time all the same. However the process ends, its whole
// process group is then ended with SIGKILL, so that a process the plug-in started
// goes with it; the runner never waits for the channel's end of file, which such a
// process may hold off for good.
//
// The child is set up before it runs its checks: a process group of its own (a
// terminal's Ctrl-C reaches the runner alone, which ends the group); SIGKILL should
// the runner die; the default action for SIGINT, SIGTERM and SIGCHLD (the runner's
// handlers are no use there) and for the crash signals (a sanitizer's handler would
// turn a crash into an exit status); SIGTTOU ignored, so that it may write on a
// terminal from its background group; standard input from /dev/null, standard output
// onto standard error (standard output is the report's alone); and no descriptor but
// those three and its channel (a plug-in cannot reach the runner's JUnit file).
//
// This is no sandbox: the plug-in runs in the check process with all its rights.
#ifndef QOVA_HOST_CHECK_PROCESS_H
#define QOVA_HOST_CHECK_PROCESS_H

#include <signal.h>
#include <stddef.h>

#include <functional>
#include <string>

#include "check/check_channel.h"

namespace QOVA
{

enum CheckProcessEnding
{
    PROCESS_EXITED,      // it ended by itself; `value` is its exit status
    PROCESS_SIGNALLED,   // the signal `value` ended it
    PROCESS_STOPPED,     // the signal `value` stopped it; then it was ended
    PROCESS_TIMED_OUT,   // a check took longer than allowed; then it was ended
    PROCESS_INTERRUPTED, // the run was asked to stop; it was ended
    PROCESS_VIOLATED,    // its channel broke a rule, `reason` says which; then it was ended
    PROCESS_NOT_STARTED  // no pipe or no process: `reason` says why
};

struct CheckProcessEnd
{
    CheckProcessEnding how = PROCESS_EXITED;
    int value = 0;
    std::string reason;
    double seconds = 0; // monotonic, when the runner saw it end
};

// Called with each message from the channel as it arrives and the monotonic time it
// arrived at; false, with why in *violation, when the message breaks the order the
// process must keep (check_progress.h). Then the process is ended as PROCESS_VIOLATED.
typedef std::function<bool(const ChannelMessage &message, double seconds, std::string *violation)> ChannelListener;

// Starts a check process that runs `body` with its channel's descriptor (and ends
// with exit status 0 if the body returns), hands every message of the channel to
// `listen`, and returns once the process and its group are gone. The process has
// `timeoutSeconds` until its first begin and from each begin to the next message
// that begins a check, or to its end. `checkCount` bounds the channel's check
// indexes. `stop`, set by a signal handler (for SIGINT or SIGTERM), ends the process
// at once. Runs on the one thread of the runner: it blocks SIGCHLD, SIGINT and SIGTERM
// but while it waits, and handles SIGCHLD while it runs.
CheckProcessEnd runCheckProcess(const std::function<void(int channel)> &body, size_t checkCount,
                                const ChannelListener &listen, double timeoutSeconds,
                                const volatile sig_atomic_t *stop);

} // namespace QOVA

#endif
