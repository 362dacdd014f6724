// The process state a plug-in must leave alone, taken and compared.
#include "check/process_state.h"

#include <fenv.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

#include "check/signal_name.h"
#include "common/text_format.h"

// Takes a snapshot of process-wide settings and puts the differences between two snapshots into
// words. processState fills a ProcessState from the working directory, umask, environment, signals
// and floating-point control; processStateChanges compares two of them in that same order and
// joins the differences through addChange. Nothing is kept between calls, so the caller holds the
// earlier snapshot. Both snapshots must come from processState, since the comparison indexes the
// dispositions by signal number and needs the environment sorted.
extern char **environ;

namespace QOVA
{

namespace
{

// The MXCSR's exception flags, which arithmetic sets: not part of the control.
const unsigned int kMxcsrFlags = 0x3F;

void readFloatingPointControl(ProcessState *state)
{
#if defined(__i386__) || defined(__x86_64__)
    unsigned short x87 = 0;
    unsigned int sse = 0;
    __asm__ __volatile__("fnstcw %0" : "=m"(x87));
    __asm__ __volatile__("stmxcsr %0" : "=m"(sse));
    state->x87Control = x87;
    // An MXCSR of 0x1FA0 is kept as 0x1F80, so an inexact result between two snapshots does not
    // count as a change.
    state->sseControl = sse & ~kMxcsrFlags;
#else
    // Other processors give the rounding mode alone; sseControl stays 0 and so compares equal.
    state->x87Control = static_cast<unsigned int>(fegetround());
#endif
}

void readSignals(ProcessState *state)
{
    // There is no signal 0, so signal n sits at index n - 1.
    state->dispositions.resize(NSIG - 1);
    for (int signal = 1; signal < NSIG; ++signal)
    {
        SignalDisposition &disposition = state->dispositions[signal - 1];
        struct sigaction action;
        // Emptied before the query, because an unknown signal keeps this mask and sameSignals
        // still reads it.
        sigemptyset(&disposition.mask);
        disposition.known = sigaction(signal, nullptr, &action) == 0;
        if (!disposition.known)
            continue; // one the C library keeps for itself
        disposition.handler = reinterpret_cast<void *>(action.sa_handler);
        disposition.flags = action.sa_flags;
        disposition.mask = action.sa_mask;
    }
    sigemptyset(&state->blocked);
    // With a null set nothing is blocked; the call just reports the current mask.
    sigprocmask(SIG_BLOCK, nullptr, &state->blocked);
}

// The same signals in both sets. Only the signals count: the C library leaves the
// bytes of a sigaction's mask past the kernel's part as they happen to be.
bool sameSignals(const sigset_t &one, const sigset_t &other)
{
    for (int signal = 1; signal < NSIG; ++signal)
        if (sigismember(&one, signal) != sigismember(&other, signal))
            return false;
    return true;
}

std::string handlerText(const SignalDisposition &disposition)
{
    // Asked first: an unknown entry's handler is null, the value SIG_DFL has on Linux, and would
    // read as the default.
    if (!disposition.known)
        return "none";
    if (disposition.handler == reinterpret_cast<void *>(SIG_DFL))
        return "the default";
    if (disposition.handler == reinterpret_cast<void *>(SIG_IGN))
        return "ignored";
    return formatText("a handler at %p", disposition.handler);
}

void addChange(std::string *changes, const std::string &change)
{
    *changes += (changes->empty() ? "" : ", ") + change;
}

// The entries in `of` and not in `but`, escaped, each followed by `how`.
std::string entriesNotIn(const std::vector<std::string> &of, const std::vector<std::string> &but, const char *how)
{
    std::vector<std::string> only;
    // Needs both lists sorted. Duplicates count: an entry held twice in `of` and once in `but` is
    // listed once.
    std::set_difference(of.begin(), of.end(), but.begin(), but.end(), std::back_inserter(only));
    std::string text;
    for (const std::string &entry : only)
        text += (text.empty() ? "" : ", ") + escapedText(entry) + how;
    return text;
}

void addEnvironmentChange(const ProcessState &before, const ProcessState &now, std::string *changes)
{
    if (before.environment == now.environment)
        return;
    // A variable given a new value shows up in both lists: going from A=1 to A=2 gives "A=2 added,
    // A=1 gone".
    const std::string added = entriesNotIn(now.environment, before.environment, " added");
    const std::string gone = entriesNotIn(before.environment, now.environment, " gone");
    addChange(changes, "the environment (" + added + (added.empty() || gone.empty() ? "" : ", ") + gone + ")");
}

void addSignalChanges(const ProcessState &before, const ProcessState &now, std::string *changes)
{
    for (int signal = 1; signal < NSIG; ++signal)
    {
        const SignalDisposition &was = before.dispositions[signal - 1];
        const SignalDisposition &is = now.dispositions[signal - 1];
        // A changed handler is reported alone; flags and mask are compared only while the handler
        // is the same.
        if (was.known != is.known || was.handler != is.handler)
            addChange(changes, "the disposition of " + signalName(signal) + " from " + handlerText(was) + " to " +
                                   handlerText(is));
        else if (was.flags != is.flags || !sameSignals(was.mask, is.mask))
            addChange(changes, "the flags or mask of " + signalName(signal) + "'s handler");
        // Blocking is separate from the disposition, so one signal can add two changes.
        if (sigismember(&before.blocked, signal) != sigismember(&now.blocked, signal))
            addChange(changes, signalName(signal) + (sigismember(&now.blocked, signal) ? " blocked" : " unblocked"));
    }
}

std::string floatingPointText(const ProcessState &state)
{
    return formatText("x87 0x%04x, MXCSR 0x%04x", state.x87Control, state.sseControl);
}

} // namespace

ProcessState processState()
{
    ProcessState state;
    char directory[PATH_MAX];
    state.workingDirectory = getcwd(directory, sizeof(directory)) ? directory : "";
    // umask returns the old mask only while setting a new one, so 022 is in force just until the
    // next line restores it.
    state.umask = umask(022);
    umask(state.umask);
    // environ itself can be null, as after clearenv. The entries are copied, so later changes to
    // the environment leave the snapshot as it was.
    for (char **entry = environ; entry && *entry; ++entry)
        state.environment.push_back(*entry);
    // Sorting keeps a mere reordering from counting as a change, and entriesNotIn depends on it.
    std::sort(state.environment.begin(), state.environment.end());
    readSignals(&state);
    readFloatingPointControl(&state);
    return state;
}

std::string processStateChanges(const ProcessState &before, const ProcessState &now)
{
    std::string changes;
    if (before.workingDirectory != now.workingDirectory)
        addChange(&changes, "the working directory from " + quoted(before.workingDirectory) + " to " +
                                quoted(now.workingDirectory));
    if (before.umask != now.umask)
        addChange(&changes, formatText("the umask from %03o to %03o", before.umask, now.umask));
    addEnvironmentChange(before, now, &changes);
    addSignalChanges(before, now, &changes);
    if (before.x87Control != now.x87Control || before.sseControl != now.sseControl)
        addChange(&changes, "the floating-point control from " + floatingPointText(before) + " to " +
                                floatingPointText(now));
    return changes;
}

} // namespace QOVA
