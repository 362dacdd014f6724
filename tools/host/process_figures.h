// What a process holds that a plug-in could leave behind: threads, open descriptors
// and memory mappings, counted from /proc/self.
#ifndef QOVA_HOST_PROCESS_FIGURES_H
#define QOVA_HOST_PROCESS_FIGURES_H

#include <string>

namespace QOVA
{

struct ProcessFigures
{
    int threads = 0;
    int descriptors = 0; // the one the count itself opens not included
    int mappings = 0;

    bool operator==(const ProcessFigures &other) const
    {
        return threads == other.threads && descriptors == other.descriptors && mappings == other.mappings;
    }
};

// The figures now; -1 for a count /proc does not give.
ProcessFigures processFigures();

// "threads 1, descriptors 4, mappings 30".
std::string processFiguresText(const ProcessFigures &figures);

} // namespace QOVA

#endif
