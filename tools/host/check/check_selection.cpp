// The checks of a run, by name, with what they need.
#include "check/check_selection.h"

#include "check/check_table.h"
#include "common/text_format.h"

namespace QOVA
{

namespace
{

void selectWithNeeds(size_t index, std::vector<bool> *selected)
{
    // Marking a check before following its needs visits a shared need once, and would end the
    // recursion even if needs formed a circle.
    if ((*selected)[index])
        return;
    (*selected)[index] = true;
    for (const char *const *need = checkTable()[index].needs; *need; ++need)
        selectWithNeeds(checkIndexOf(*need), selected);
}

} // namespace

bool selectChecks(const std::vector<std::string> &names, std::vector<bool> *selected, std::string *message)
{
    const size_t count = checkTable().size();
    // With no names every flag starts true and the loop below has nothing to do.
    selected->assign(count, names.empty());
    for (const std::string &name : names)
    {
        const size_t index = checkIndexOf(name);
        // checkIndexOf gives the table's size for an unknown name. *selected may by then hold the
        // flags of earlier names, so it is of no use after false.
        if (index == count)
        {
            *message = "--only: no check is named " + quoted(name) + " (qova-host --check --list names them)";
            return false;
        }
        selectWithNeeds(index, selected);
    }
    return true;
}

} // namespace QOVA
