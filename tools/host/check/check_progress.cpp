// A check process's messages and end, applied to the ledger.
#include "check/check_progress.h"

#include "check/check_table.h"
#include "check/signal_name.h"
#include "common/text_format.h"

namespace QOVA
{

namespace
{

// Follows the violation's reason directly in both texts that use it, unfinished() and finish(),
// hence the leading colon.
const char kChannelBlame[] = ": the plug-in wrote to it, or corrupted the check process";

// The index must be a row of the table, as nothing here checks it; for a message, that rests on
// the bound `checkCount` sets on the channel's indexes.
std::string nameOf(size_t index)
{
    return checkTable()[index].name;
}

// The detail of a check the process was running when it ended.
std::string unfinished(const CheckProcessEnd &end, double timeoutSeconds)
{
    // Without a default, every ending has its own case, and PROCESS_NOT_STARTED alone falls
    // through to the bare reason.
    switch (end.how)
    {
    case PROCESS_EXITED:
        return formatText("the plug-in ended the check process with exit status %d during this check", end.value);
    case PROCESS_SIGNALLED: return "the plug-in crashed with " + signalName(end.value) + " during this check";
    case PROCESS_STOPPED:
        return "the plug-in stopped the check process with " + signalName(end.value) + " during this check";
    case PROCESS_TIMED_OUT:
        return formatText("this check did not finish within %g s (--check-timeout); its process was ended",
                          timeoutSeconds);
    case PROCESS_INTERRUPTED: return "interrupted during this check";
    case PROCESS_VIOLATED: return "during this check, the report channel carried " + end.reason + kChannelBlame;
    case PROCESS_NOT_STARTED: break;
    }
    return end.reason;
}

// How a process that ended no check ended, after "it ".
std::string howItEnded(const CheckProcessEnd &end, double timeoutSeconds)
{
    // finish() handles a violation, a process not started and a stop before it needs this text, so
    // the default is only a fallback.
    switch (end.how)
    {
    case PROCESS_EXITED: return formatText("ended with exit status %d", end.value);
    case PROCESS_SIGNALLED: return "ended with " + signalName(end.value);
    case PROCESS_STOPPED: return "was stopped with " + signalName(end.value);
    case PROCESS_TIMED_OUT: return formatText("took longer than %g s", timeoutSeconds);
    default: return "ended";
    }
}

} // namespace

// The group is half open, so `end` is no row of it and can stand for "none" in mRunning and
// mLastEnded. For the drivers group, rows 7 to 9, that value is 10.
ProcessProgress::ProcessProgress(CheckLedger *ledger, size_t first, size_t end, double timeoutSeconds)
    : mLedger(ledger), mFirst(first), mEnd(end), mTimeoutSeconds(timeoutSeconds), mRunning(end), mLastEnded(end)
{
}

bool ProcessProgress::take(const ChannelMessage &message, double seconds, std::string *violation)
{
    // Asked of the ledger anew for each message: recording a result is what moves it on. A begin
    // records nothing, so the running check is still the one found here.
    const size_t next = mLedger->firstPending(mFirst, mEnd);
    const bool running = mRunning != mEnd; // mEnd is a row too: the next group's first check
    // `next < mEnd` matters once the group is done: with rows 7 to 9 recorded, next is 10, and a
    // begin of row 10, another group's check, would match without it.
    if (message.kind == CHANNEL_BEGIN && !running && next < mEnd && message.index == next)
    {
        mRunning = message.index;
        mRunningSince = seconds;
        return true;
    }
    if (message.kind == CHANNEL_RESULT && running && message.index == mRunning)
    {
        // Both times are arrivals at the runner: a begin at 12.50 and a result at 12.75 record
        // 0.25 s. mLastEnded has to be set before mRunning is cleared.
        mLedger->record(mRunning, message.outcome, message.detail, seconds - mRunningSince);
        mLastEnded = mRunning;
        mRunning = mEnd;
        return true;
    }
    const std::string what = std::string(message.kind == CHANNEL_BEGIN ? "a begin of " : "a result of ") +
                             nameOf(message.index);
    // A running check explains a wrong message of either kind, so it is tested first. Nothing in
    // this object changes on a violation, so finish() still finds which check was running.
    if (running)
        *violation = what + " while " + nameOf(mRunning) + " was running";
    else if (message.kind == CHANNEL_RESULT)
        *violation = what + ", which had not begun";
    else
        *violation = what + (next < mEnd ? ", where " + nameOf(next) + " came next" : ", with no check of its group left");
    return false;
}

bool ProcessProgress::finish(const CheckProcessEnd &end)
{
    // Only the running check is recorded; those after it stay pending for the next process that
    // runGroup starts. The true returned for an interruption keeps finishInterrupted from marking
    // a second check as interrupted.
    if (mRunning != mEnd)
    {
        mLedger->record(mRunning, CHECK_ERROR, unfinished(end, mTimeoutSeconds), end.seconds - mRunningSince);
        return end.how == PROCESS_INTERRUPTED;
    }
    if (end.how == PROCESS_VIOLATED)
    {
        const bool ended = mLastEnded != mEnd;
        // With no check ended there is a pending one to blame, since runGroup starts a process
        // only while the group has one and this process recorded none.
        const size_t blamed = ended ? mLastEnded : mLedger->firstPending(mFirst, mEnd);
        // A check that had ended is recorded a second time, now as an error, and keeps the seconds
        // it already had; one that never began gets 0.
        mLedger->record(blamed, CHECK_ERROR,
                        std::string(ended ? "after this check ended" : "before this check began") +
                            ", the report channel carried " + end.reason + kChannelBlame,
                        ended ? mLedger->result(blamed).seconds : 0);
    }
    else if (end.how == PROCESS_NOT_STARTED)
        mLedger->recordPending(mFirst, mEnd, CHECK_ERROR, end.reason);
    else if (mLastEnded == mEnd && end.how != PROCESS_INTERRUPTED)
        mLedger->recordPending(mFirst, mEnd, CHECK_ERROR,
                               "the check process ended before this check began (it " +
                                   howItEnded(end, mTimeoutSeconds) + ")");
    // By here the process has taken at least one check off the pending ones, or the run is
    // stopping; runGroup's loop relies on this to come to an end.
    return false;
}

} // namespace QOVA
