// Counts of the process's threads, descriptors and mappings.
#include "check/process_figures.h"

#include <dirent.h>
#include <stdio.h>
#include <string.h>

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

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const bool kAllocatorMapsAsItGoes = true;
#else
const bool kAllocatorMapsAsItGoes = false;
#endif

// The lines of /proc/self/maps into *all, those naming a file (a path) into *files.
void countMappings(int *all, int *files)
{
    *all = *files = -1;
    FILE *file = fopen("/proc/self/maps", "r");
    if (!file)
        return;
    *all = *files = 0;
    char line[4096];
    while (fgets(line, sizeof(line), file))
    {
        ++*all;
        *files += strchr(line, '/') != nullptr;
    }
    fclose(file);
}

} // namespace

ProcessFigures processFigures()
{
    ProcessFigures figures;
    figures.threads = entries("/proc/self/task", false);
    figures.descriptors = entries("/proc/self/fd", true);
    countMappings(&figures.mappings, &figures.fileMappings);
    return figures;
}

bool ProcessFigures::operator==(const ProcessFigures &other) const
{
    return threads == other.threads && descriptors == other.descriptors && fileMappings == other.fileMappings &&
           (kAllocatorMapsAsItGoes || mappings == other.mappings);
}

std::string processFiguresText(const ProcessFigures &figures)
{
    return "threads " + std::to_string(figures.threads) + ", descriptors " + std::to_string(figures.descriptors) +
           ", mappings " + std::to_string(figures.mappings) + " (" + std::to_string(figures.fileMappings) + " of files)";
}

} // namespace QOVA
