// What a process holds that a plug-in could leave behind: threads, open descriptors
// and memory mappings, counted from /proc/self. Under AddressSanitizer and
// ThreadSanitizer the program's allocator maps anonymous memory of its own as it goes
// (freed blocks wait in quarantine), so there only the mappings of files are compared.
#ifndef QOVA_HOST_PROCESS_FIGURES_H
#define QOVA_HOST_PROCESS_FIGURES_H

#include <string>

namespace QOVA
{

struct ProcessFigures
{
    int threads = 0;
    int descriptors = 0;  // the one the count itself opens not included
    int mappings = 0;     // all of them
    int fileMappings = 0; // of those, the ones of a file

    // The same threads, descriptors and mappings (or file mappings, see above).
    bool operator==(const ProcessFigures &other) const;
};

// The figures now; -1 for a count /proc does not give.
ProcessFigures processFigures();

// "threads 1, descriptors 4, mappings 30 (12 of files)".
std::string processFiguresText(const ProcessFigures &figures);

} // namespace QOVA

#endif
