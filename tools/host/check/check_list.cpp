// The list of the checks.
#include "check/check_list.h"

#include <algorithm>

#include "check/check_table.h"

namespace QOVA
{

std::string checkList(const std::vector<bool> &selected)
{
    const std::vector<CheckDefinition> &table = checkTable();
    size_t width = 0;
    for (const CheckDefinition &check : table)
        width = std::max(width, std::string(check.name).size());
    std::string text;
    for (size_t i = 0; i < table.size(); ++i)
    {
        if (!selected[i])
            continue;
        std::string needs;
        for (const char *const *need = table[i].needs; *need; ++need)
            needs += std::string(needs.empty() ? "; needs " : ", ") + *need;
        // A row without its line shows as such (the list's test fails on it).
        const char *requirement = table[i].requirement ? table[i].requirement : "(no requirement given)";
        text += table[i].name + std::string(width - std::string(table[i].name).size() + 2, ' ') + requirement +
                needs + "\n";
    }
    return text;
}

} // namespace QOVA
