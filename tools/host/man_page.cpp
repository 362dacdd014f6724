// Writes qova-host's manual page to the file named by its one argument: the options
// from the table that --help reads, the trace's columns and the JSON summary's
// members from the run's own lists of them.
#include <stdio.h>

#include <string>
#include <vector>

#include "common/option_help.h"
#include "run/run_trace.h"
#include "run/summary_members.h"

int main(int argc, char **argv)
{
    if (argc != 2)
    {
        fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    const std::vector<QOVA::ManFileFields> files = {
        {"The trace's columns (--trace)", QOVA::traceColumns()},
        {"The JSON summary's members (--json)", QOVA::summaryMembers()},
    };
    const std::string page = QOVA::hostManPage("qova-host", QOVA_HOST_VERSION, files);
    FILE *out = fopen(argv[1], "w");
    if (!out || fwrite(page.data(), 1, page.size(), out) != page.size() || fclose(out) != 0)
    {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
