// What the runner makes of one check process: the messages of its channel in the order
// a check process keeps are recorded with the time between a begin and its result;
// any other order is a violation; and the way the process ended is laid on the check
// it was running, or on the one it ended last, or on its whole group.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check/check_channel.h"
#include "check/check_progress.h"
#include "check/check_table.h"

namespace
{

// The drivers group: drivers.count, drivers.names, drivers.caps.
struct DriversGroup
{
    QOVA::CheckLedger ledger{std::vector<bool>(QOVA::checkTable().size(), true)};
    size_t first = QOVA::checkIndexOf("drivers.count");
    size_t end = ledger.groupEnd(first);
    QOVA::ProcessProgress progress{&ledger, first, end, 2.5};

    // Feeds "B1 R1 ..." ('B' or 'R' and an offset in the group, at one second a
    // message); the violation of the first message refused, or empty.
    std::string feed(const std::vector<std::string> &messages)
    {
        double seconds = 100;
        for (const std::string &m : messages)
        {
            QOVA::ChannelMessage message;
            message.kind = m[0] == 'B' ? QOVA::CHANNEL_BEGIN : QOVA::CHANNEL_RESULT;
            message.index = first + static_cast<size_t>(m[1] - '0');
            message.outcome = QOVA::CHECK_PASSED;
            message.detail = "seen " + m;
            std::string violation;
            if (!progress.take(message, seconds++, &violation))
                return violation;
        }
        return "";
    }

    const QOVA::CheckResult &result(size_t offset) const { return ledger.result(first + offset); }
    bool pending(size_t offset) const { return ledger.pending(first + offset); }
};

QOVA::CheckProcessEnd ended(QOVA::CheckProcessEnding how, int value = 0, const std::string &reason = "")
{
    QOVA::CheckProcessEnd end;
    end.how = how;
    end.value = value;
    end.reason = reason;
    end.seconds = 110;
    return end;
}

TEST(CheckProgress, TheGroupInOrderIsRecordedWithEachChecksTime)
{
    DriversGroup group;
    EXPECT_EQ(group.feed({"B0", "R0", "B1", "R1", "B2", "R2"}), "");
    EXPECT_FALSE(group.progress.finish(ended(QOVA::PROCESS_EXITED)));
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(group.result(i).outcome, QOVA::CHECK_PASSED);
        EXPECT_EQ(group.result(i).detail, "seen R" + std::to_string(i));
        EXPECT_DOUBLE_EQ(group.result(i).seconds, 1);
    }
}

TEST(CheckProgress, AMessageOutOfOrderIsAViolation)
{
    const struct
    {
        std::vector<std::string> messages;
        const char *violation;
    } cases[] = {
        {{"B1"}, "a begin of drivers.names, where drivers.count came next"},
        {{"R0"}, "a result of drivers.count, which had not begun"},
        {{"B0", "B1"}, "a begin of drivers.names while drivers.count was running"},
        {{"B0", "R1"}, "a result of drivers.names while drivers.count was running"},
        {{"B0", "R0", "R0"}, "a result of drivers.count, which had not begun"},
        {{"B0", "R0", "B0"}, "a begin of drivers.count, where drivers.names came next"},
        {{"B0", "R0", "B1", "R1", "B2", "R2", "B2"}, "a begin of drivers.caps, with no check of its group left"},
        {{"B0", "R0", "B3"}, "a begin of ownership.host-part, where drivers.names came next"},
        // The row just past the group is the next group's first check, never this
        // process's: a result or a begin of it is not taken with no check running.
        {{"R3"}, "a result of ownership.host-part, which had not begun"},
        {{"B0", "R0", "B1", "R1", "B2", "R2", "R3"}, "a result of ownership.host-part, which had not begun"},
        {{"B0", "R0", "B1", "R1", "B2", "R2", "B3"}, "a begin of ownership.host-part, with no check of its group left"},
    };
    for (const auto &c : cases)
    {
        DriversGroup group;
        EXPECT_EQ(group.feed(c.messages), c.violation);
        EXPECT_TRUE(group.ledger.pending(group.end)) << c.violation; // the next group's, untouched
    }
}

// The check running when the process ended ends in error, timed from its begin to the
// end; the checks after it stay for the next process.
TEST(CheckProgress, HowTheProcessEndedIsTheRunningChecksError)
{
    const struct
    {
        QOVA::CheckProcessEnd end;
        const char *detail;
    } cases[] = {
        {ended(QOVA::PROCESS_SIGNALLED, SIGSEGV), "the plug-in crashed with SIGSEGV during this check"},
        {ended(QOVA::PROCESS_EXITED, 7), "the plug-in ended the check process with exit status 7 during this check"},
        {ended(QOVA::PROCESS_STOPPED, SIGSTOP), "the plug-in stopped the check process with SIGSTOP during this check"},
        {ended(QOVA::PROCESS_TIMED_OUT),
         "this check did not finish within 2.5 s (--check-timeout); its process was ended"},
        {ended(QOVA::PROCESS_VIOLATED, 0, "an outcome of 9, outside 0 to 2"),
         "during this check, the report channel carried an outcome of 9, outside 0 to 2: the plug-in wrote to it, or "
         "corrupted the check process"},
        {ended(QOVA::PROCESS_INTERRUPTED), "interrupted during this check"},
    };
    for (const auto &c : cases)
    {
        DriversGroup group;
        ASSERT_EQ(group.feed({"B0", "R0", "B1"}), "");
        EXPECT_EQ(group.progress.finish(c.end), c.end.how == QOVA::PROCESS_INTERRUPTED) << c.detail;
        EXPECT_EQ(group.result(0).outcome, QOVA::CHECK_PASSED);
        EXPECT_EQ(group.result(1).outcome, QOVA::CHECK_ERROR);
        EXPECT_EQ(group.result(1).detail, c.detail);
        EXPECT_DOUBLE_EQ(group.result(1).seconds, 110 - 102);
        EXPECT_TRUE(group.pending(2));
    }
}

// A violation with no check running is laid on the check that ended last, whose
// result may have been forged; a process that ended no check fails its whole group.
TEST(CheckProgress, AnEndBetweenChecksFallsOnTheLastOrOnTheGroup)
{
    DriversGroup afterOne;
    ASSERT_EQ(afterOne.feed({"B0", "R0"}), "");
    afterOne.progress.finish(ended(QOVA::PROCESS_VIOLATED, 0, "a message cut short"));
    EXPECT_EQ(afterOne.result(0).outcome, QOVA::CHECK_ERROR);
    EXPECT_EQ(afterOne.result(0).detail, "after this check ended, the report channel carried a message cut short: the "
                                         "plug-in wrote to it, or corrupted the check process");
    EXPECT_DOUBLE_EQ(afterOne.result(0).seconds, 1);
    EXPECT_TRUE(afterOne.pending(1));

    DriversGroup none;
    none.progress.finish(ended(QOVA::PROCESS_SIGNALLED, SIGKILL));
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(none.result(i).outcome, QOVA::CHECK_ERROR);
        EXPECT_EQ(none.result(i).detail, "the check process ended before this check began (it ended with SIGKILL)");
    }

    DriversGroup crashedBetween;
    ASSERT_EQ(crashedBetween.feed({"B0", "R0"}), "");
    crashedBetween.progress.finish(ended(QOVA::PROCESS_SIGNALLED, SIGSEGV));
    EXPECT_EQ(crashedBetween.result(0).outcome, QOVA::CHECK_PASSED);
    EXPECT_TRUE(crashedBetween.pending(1)); // for the next process

    DriversGroup stopped;
    stopped.progress.finish(ended(QOVA::PROCESS_INTERRUPTED));
    EXPECT_TRUE(stopped.pending(0)); // the runner's to record
}

} // namespace
