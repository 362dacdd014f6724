// What the runner takes on trust of the one table of checks: the names are unique,
// each need names a check that runs before it (a need named wrongly, or run after,
// would skip its check for good, and --only would select past the table), and a
// group's checks are adjacent, so that one check process runs them.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check/check_table.h"

namespace
{

TEST(CheckTableRows, EachNeedRunsBeforeItsCheckAndEachGroupIsAdjacent)
{
    const std::vector<QOVA::CheckDefinition> &table = QOVA::checkTable();
    std::set<std::string> names;
    std::set<std::string> groupsEnded;
    for (size_t i = 0; i < table.size(); ++i)
    {
        const QOVA::CheckDefinition &check = table[i];
        EXPECT_TRUE(names.insert(check.name).second) << check.name << " twice";
        EXPECT_EQ(QOVA::checkIndexOf(check.name), i) << check.name;
        for (const char *const *need = check.needs; *need; ++need)
            EXPECT_LT(QOVA::checkIndexOf(*need), i) << check.name << " needs " << *need;
        if (i > 0 && std::string(table[i - 1].group) != check.group)
            groupsEnded.insert(table[i - 1].group);
        EXPECT_EQ(groupsEnded.count(check.group), 0u) << check.name << " after its group " << check.group << " ended";
    }
    EXPECT_EQ(QOVA::checkIndexOf("no.such-check"), table.size());
}

} // namespace
