// Writes qova-host's manual page, from the option table that --help reads, to the
// file named by its one argument.
#include <stdio.h>

#include <string>

#include "common/host_options.h"

int main(int argc, char **argv)
{
    if (argc != 2)
    {
        fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    const std::string page = QOVA::hostManPage("qova-host", QOVA_HOST_VERSION);
    FILE *out = fopen(argv[1], "w");
    if (!out || fwrite(page.data(), 1, page.size(), out) != page.size() || fclose(out) != 0)
    {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
