// Where a conformance run stands: for each check of the table, whether the run takes
// it in (--only), whether it is done, and its result. The runner keeps one; each check
// process gets a copy as it starts, to know which checks are left and which needs
// passed. Not thread-safe: one process, one thread.
#ifndef QOVA_HOST_CHECK_LEDGER_H
#define QOVA_HOST_CHECK_LEDGER_H

#include <stddef.h>

#include <string>
#include <vector>

#include "check/check_result.h"

namespace QOVA
{

class CheckLedger
{
  public:
    // Every check of the table, a flag a row: those not selected take no part (they
    // are neither run nor reported).
    explicit CheckLedger(const std::vector<bool> &selected);

    size_t size() const { return mEntries.size(); }
    // Selected and not done yet.
    bool pending(size_t index) const;
    const CheckResult &result(size_t index) const { return mEntries[index].result; }

    // Stores the result of check `index`, which is done from then on.
    void record(size_t index, CheckOutcome outcome, const std::string &detail, double seconds);

    // The first need of check `index` that did not pass, or null.
    const char *unmetNeed(size_t index) const;

    // The end of the group that check `first` begins: the first row of another group,
    // or size().
    size_t groupEnd(size_t first) const;
    // The first pending check in [first, end), or `end`.
    size_t firstPending(size_t first, size_t end) const;
    // Records every pending check in [first, end) with `outcome`, `detail` and no time.
    void recordPending(size_t first, size_t end, CheckOutcome outcome, const std::string &detail);

    // The results of the selected checks, in the table's order.
    std::vector<CheckResult> results() const;

  private:
    struct Entry
    {
        CheckResult result;
        bool selected = false;
        bool done = false;
    };
    std::vector<Entry> mEntries;
};

} // namespace QOVA

#endif
