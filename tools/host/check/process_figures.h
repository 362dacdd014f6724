// What a process holds that a plug-in could leave behind or take outside the host's
// pool: threads, open descriptors, memory mappings (counted from /proc/self) and the
// bytes its heap has handed out. Under AddressSanitizer and ThreadSanitizer the
// program's allocator maps anonymous memory of its own as it goes (freed blocks wait
// in quarantine), so there only the mappings of files are compared; the heap's
// figures are the sanitizer allocator's, which also serves the loader, whose books
// then grow by some bytes with every dlopen and dlclose of any library: across loads
// the heap is not compared there.
#ifndef QOVA_HOST_PROCESS_FIGURES_H
#define QOVA_HOST_PROCESS_FIGURES_H

#include <sys/types.h>

#include <string>

namespace QOVA
{

struct ProcessFigures
{
    int threads = 0;
    int descriptors = 0;  // the one the count itself opens not included
    int mappings = 0;     // all of them
    int fileMappings = 0; // of those, the ones of a file
    long long heapBytes = 0;       // handed out by the heap and not given back
    long long heapMappedBytes = 0; // of the mapped bytes below, those the heap mapped for itself
    long long mappedBytes = 0;     // mapped with some access (reservations without any left out)
};

// The figures now; -1 for a count /proc does not give.
ProcessFigures processFigures();

// The memory the process holds, apart from what its heap keeps free: the heap's bytes
// handed out and every mapping the heap did not make itself.
long long memoryInUse(const ProcessFigures &figures);

// "threads 1, descriptors 4, mappings 30 (12 of files), heap 70312 bytes".
std::string processFiguresText(const ProcessFigures &figures);

// What differs between two sets of figures in threads, descriptors, mappings (or file
// mappings, see above) and heap bytes, in words: "descriptors went from 6 to 1006, the
// heap's bytes in use from 41608 to 105608"; empty when nothing does. `acrossLoads`:
// the library was unloaded and loaded again in between (see above).
std::string processFiguresChanges(const ProcessFigures &before, const ProcessFigures &now, bool acrossLoads);

// The mappings of the file with this device and inode now (0 when /proc does not say).
int mappingsOfFile(dev_t device, ino_t inode);

} // namespace QOVA

#endif
