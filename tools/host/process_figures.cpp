// Counts of the process's threads, descriptors and mappings.
#include "process_figures.h"

#include <dirent.h>
#include <stdio.h>

namespace QOVA
{

namespace
{

// Entries of a /proc directory other than "." and "..", less the directory's own
// descriptor where it lists descriptors.
int entries(const char *path, bool ownDescriptor)
{
    DIR *dir = opendir(path);
    if (!dir)
        return -1;
    int count = 0;
    while (const struct dirent *entry = readdir(dir))
        if (entry->d_name[0] != '.')
            ++count;
    closedir(dir);
    return ownDescriptor ? count - 1 : count;
}

int lines(const char *path)
{
    FILE *file = fopen(path, "r");
    if (!file)
        return -1;
    int count = 0;
    for (int c; (c = getc(file)) != EOF;)
        count += c == '\n';
    fclose(file);
    return count;
}

} // namespace

ProcessFigures processFigures()
{
    ProcessFigures figures;
    figures.threads = entries("/proc/self/task", false);
    figures.descriptors = entries("/proc/self/fd", true);
    figures.mappings = lines("/proc/self/maps");
    return figures;
}

std::string processFiguresText(const ProcessFigures &figures)
{
    return "threads " + std::to_string(figures.threads) + ", descriptors " + std::to_string(figures.descriptors) +
           ", mappings " + std::to_string(figures.mappings);
}

} // namespace QOVA
