// The state of a conformance run, a check at a time.
#include "check/check_ledger.h"

#include "check/check_table.h"

namespace QOVA
{

// Keeps one entry for each row of the check table, at the same index, so the table's order is also
// the ledger's. An entry is pending while it is selected and not done, and record() is what makes
// it done. Callers walk a group with groupEnd and firstPending, and ask unmetNeed before running a
// check.
CheckLedger::CheckLedger(const std::vector<bool> &selected) : mEntries(checkTable().size())
{
    for (size_t i = 0; i < mEntries.size(); ++i)
    {
        mEntries[i].result.name = checkTable()[i].name;
        mEntries[i].result.group = checkTable()[i].group;
        // A flag vector shorter than the table leaves the remaining rows unselected.
        mEntries[i].selected = i < selected.size() && selected[i];
    }
}

bool CheckLedger::pending(size_t index) const
{
    return mEntries[index].selected && !mEntries[index].done;
}

void CheckLedger::record(size_t index, CheckOutcome outcome, const std::string &detail, double seconds)
{
    Entry &entry = mEntries[index];
    entry.done = true;
    entry.result.outcome = outcome;
    entry.result.detail = detail;
    entry.result.seconds = seconds;
}

const char *CheckLedger::unmetNeed(size_t index) const
{
    for (const char *const *need = checkTable()[index].needs; *need; ++need)
    {
        const size_t at = checkIndexOf(*need);
        // A need that is not done counts as unmet, so needs must be recorded before the checks
        // that name them.
        if (at >= mEntries.size() || !mEntries[at].done || mEntries[at].result.outcome != CHECK_PASSED)
            return *need;
    }
    return nullptr;
}

size_t CheckLedger::groupEnd(size_t first) const
{
    size_t end = first;
    // Stops at the first change of group: for groups A, A, B, starting at 0 gives 2.
    while (end < mEntries.size() && mEntries[end].result.group == mEntries[first].result.group)
        ++end;
    return end;
}

size_t CheckLedger::firstPending(size_t first, size_t end) const
{
    while (first < end && !pending(first))
        ++first;
    return first;
}

void CheckLedger::recordPending(size_t first, size_t end, CheckOutcome outcome, const std::string &detail)
{
    for (size_t i = first; i < end; ++i)
        if (pending(i))
            record(i, outcome, detail, 0);
}

std::vector<CheckResult> CheckLedger::results() const
{
    std::vector<CheckResult> results;
    for (const Entry &entry : mEntries)
        if (entry.selected)
            results.push_back(entry.result);
    return results;
}

} // namespace QOVA
