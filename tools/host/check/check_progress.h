// What one check process reports, applied to the ledger as it arrives, and what its
// end leaves to record. A check process runs the pending checks of its group in the
// table's order, each a begin and then its result; a message out of that order is a
// violation of the channel (check_channel.h checks each message by itself), and the
// process is ended for it. The runner's side; one process at a time.
#ifndef QOVA_HOST_CHECK_PROGRESS_H
#define QOVA_HOST_CHECK_PROGRESS_H

#include <stddef.h>

#include <string>

#include "check/check_channel.h"
#include "check/check_ledger.h"
#include "check/check_process.h"

namespace QOVA
{

class ProcessProgress
{
  public:
    // A process that runs the pending checks of the group [first, end) of `ledger`,
    // each allowed `timeoutSeconds` (for the text of a check that took longer).
    ProcessProgress(CheckLedger *ledger, size_t first, size_t end, double timeoutSeconds);

    // One message (a ChannelListener): a begin of the group's next pending check, when
    // none is running, or the result of the one running, which the ledger records with
    // the time between the two messages. Anything else is a violation.
    bool take(const ChannelMessage &message, double seconds, std::string *violation);

    // Records what the process's end leaves: the check it was running ends in error
    // with how the process ended; a violation when none was running is laid on the
    // check it ended last (or, with none, the next); a process that ended no check
    // ends every pending check of its group in error (a new one would fare no better).
    // A process ended by a stop leaves nothing else to record. True when it ended a
    // check as interrupted.
    bool finish(const CheckProcessEnd &end);

  private:
    CheckLedger *mLedger;
    size_t mFirst;
    size_t mEnd;
    double mTimeoutSeconds;
    size_t mRunning;  // the check begun and not ended, or mEnd
    double mRunningSince = 0;
    size_t mLastEnded; // or mEnd
};

} // namespace QOVA

#endif
