// One group's checks, in its check process.
#include "check/check_group.h"

#include <errno.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "check/check_channel.h"
#include "check/check_table.h"
#include "check/check_target.h"
#include "common/text_format.h"

namespace QOVA
{

namespace
{

const int kChannelGone = 2;

void send(int channel, const std::string &frame)
{
    size_t written = 0;
    while (written < frame.size())
    {
        const ssize_t n = write(channel, frame.data() + written, frame.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            _exit(kChannelGone);
        written += static_cast<size_t>(n);
    }
}

// A process the plug-in started and left: what it is, or empty when there is none.
std::string leftProcess()
{
    siginfo_t info;
    memset(&info, 0, sizeof(info));
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return std::string(); // no child at all
    if (info.si_pid != 0)
        return formatText("the plug-in started a process (pid %d) that ended and was never waited for",
                          static_cast<int>(info.si_pid));
    return "the plug-in started a process that was still running when the check ended";
}

// Check `index` against the target: its outcome, what was seen in *detail.
CheckOutcome runOne(CheckTarget &target, size_t index, const CheckLedger &ledger, std::string *detail)
{
    const CheckDefinition &check = checkTable()[index];
    if (const char *need = ledger.unmetNeed(index))
    {
        *detail = std::string("needs ") + need + ", which did not pass";
        return CHECK_SKIPPED;
    }
    const bool loads = strncmp(check.name, kLoadingChecks, strlen(kLoadingChecks)) == 0;
    return (loads || target.prepare(detail)) && check.run(target, detail) ? CHECK_PASSED : CHECK_FAILED;
}

} // namespace

void runGroupChecks(const std::string &pluginPath, const CheckOptions &options, size_t first, size_t end,
                    CheckLedger ledger, int channel)
{
    // Never destroyed: the process ends after the group, and a plug-in's thread may
    // still run in it.
    CheckTarget *target = new CheckTarget(pluginPath, options);
    for (size_t i = ledger.firstPending(first, end); i < end; i = ledger.firstPending(i + 1, end))
    {
        send(channel, beginFrame(i));
        std::string detail;
        CheckOutcome outcome = runOne(*target, i, ledger, &detail);
        const std::string left = outcome == CHECK_SKIPPED ? std::string() : leftProcess();
        if (!left.empty())
        {
            outcome = CHECK_FAILED;
            detail = left + "; a plug-in must leave no process behind (the check saw: " + detail + ")";
        }
        ledger.record(i, outcome, detail, 0);
        send(channel, resultFrame(i, outcome, detail));
        if (!left.empty())
            return;
    }
}

} // namespace QOVA
