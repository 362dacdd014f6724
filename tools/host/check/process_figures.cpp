// Counts of the process's threads, descriptors, mappings and heap.
#include "check/process_figures.h"

#include <dirent.h>
#include <dlfcn.h>
#include <malloc.h>
#include <stdio.h>
#include <string.h>
#include <sys/sysmacros.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer allocator's own figures (its interface header is not installed by
// every compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
extern "C" size_t __sanitizer_get_heap_size();
#endif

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
// The sanitizer's allocator serves the process: it maps as it goes, and serves the
// loader too (see process_figures.h).
const bool kSanitizerAllocator = true;

void heapFigures(ProcessFigures *figures)
{
    figures->heapBytes = static_cast<long long>(__sanitizer_get_current_allocated_bytes());
    figures->heapMappedBytes = static_cast<long long>(__sanitizer_get_heap_size());
}
#else
const bool kSanitizerAllocator = false;

typedef struct mallinfo2 (*HeapInfo)();
typedef struct mallinfo (*OldHeapInfo)();

// The C library's figures: by mallinfo2 where it has it (2.33 and later), else by
// mallinfo, whose int fields hold a check process's heap; both found at run time, so
// that the program also runs on the older systems.
void heapFigures(ProcessFigures *figures)
{
    static const HeapInfo heapInfo = reinterpret_cast<HeapInfo>(dlsym(RTLD_DEFAULT, "mallinfo2"));
    static const OldHeapInfo oldHeapInfo = reinterpret_cast<OldHeapInfo>(dlsym(RTLD_DEFAULT, "mallinfo"));
    if (heapInfo)
    {
        const struct mallinfo2 heap = heapInfo();
        figures->heapBytes = static_cast<long long>(heap.uordblks + heap.hblkhd);
        figures->heapMappedBytes = static_cast<long long>(heap.arena + heap.hblkhd);
    }
    else if (oldHeapInfo)
    {
        const struct mallinfo heap = oldHeapInfo();
        figures->heapBytes = static_cast<long long>(static_cast<unsigned int>(heap.uordblks)) +
                             static_cast<unsigned int>(heap.hblkhd);
        figures->heapMappedBytes = static_cast<long long>(static_cast<unsigned int>(heap.arena)) +
                                   static_cast<unsigned int>(heap.hblkhd);
    }
}
#endif

// One line of /proc/self/maps.
struct Mapping
{
    unsigned long long start = 0;
    unsigned long long end = 0;
    char access[5] = {};
    unsigned int major = 0;
    unsigned int minor = 0;
    unsigned long long inode = 0;
    bool ofFile = false; // it names a path
};

// Calls `each` for every mapping; false when /proc/self/maps cannot be read.
template <typename Each> bool forEachMapping(Each each)
{
    FILE *file = fopen("/proc/self/maps", "r");
    if (!file)
        return false;
    char line[4096];
    while (fgets(line, sizeof(line), file))
    {
        Mapping mapping;
        unsigned long long offset = 0;
        if (sscanf(line, "%llx-%llx %4s %llx %x:%x %llu", &mapping.start, &mapping.end, mapping.access, &offset,
                   &mapping.major, &mapping.minor, &mapping.inode) == 7)
        {
            mapping.ofFile = strchr(line, '/') != nullptr;
            each(mapping);
        }
        // The rest of a line longer than the buffer (a long path) is not a mapping.
        while (!strchr(line, '\n') && fgets(line, sizeof(line), file))
        {
        }
    }
    fclose(file);
    return true;
}

void mappingFigures(ProcessFigures *figures)
{
    const bool read = forEachMapping([&](const Mapping &mapping) {
        ++figures->mappings;
        figures->fileMappings += mapping.ofFile;
        if (strcmp(mapping.access, "---p") != 0 && strcmp(mapping.access, "---s") != 0)
            figures->mappedBytes += static_cast<long long>(mapping.end - mapping.start);
    });
    if (!read)
        figures->mappings = figures->fileMappings = -1;
}

} // namespace

ProcessFigures processFigures()
{
    ProcessFigures figures;
    figures.threads = entries("/proc/self/task", false);
    figures.descriptors = entries("/proc/self/fd", true);
    mappingFigures(&figures);
    // Last: what the counts above allocated is given back by now.
    heapFigures(&figures);
    return figures;
}

long long memoryInUse(const ProcessFigures &figures)
{
    return figures.heapBytes + figures.mappedBytes - figures.heapMappedBytes;
}

std::string processFiguresText(const ProcessFigures &figures)
{
    return "threads " + std::to_string(figures.threads) + ", descriptors " + std::to_string(figures.descriptors) +
           ", mappings " + std::to_string(figures.mappings) + " (" + std::to_string(figures.fileMappings) +
           " of files), heap " + std::to_string(figures.heapBytes) + " bytes";
}

std::string processFiguresChanges(const ProcessFigures &before, const ProcessFigures &now, bool acrossLoads)
{
    const bool heapCompared = !(acrossLoads && kSanitizerAllocator);
    const struct
    {
        const char *name;
        long long before;
        long long now;
    } figures[] = {
        {"threads", before.threads, now.threads},
        {"descriptors", before.descriptors, now.descriptors},
        {"mappings", kSanitizerAllocator ? 0 : before.mappings, kSanitizerAllocator ? 0 : now.mappings},
        {"mappings of files", before.fileMappings, now.fileMappings},
        {"the heap's bytes in use", heapCompared ? before.heapBytes : 0, heapCompared ? now.heapBytes : 0},
    };
    std::string changes;
    for (const auto &figure : figures)
        if (figure.before != figure.now)
            changes += std::string(changes.empty() ? "" : ", ") + figure.name +
                       (changes.empty() ? " went" : "") + " from " + std::to_string(figure.before) + " to " +
                       std::to_string(figure.now);
    return changes;
}

int mappingsOfFile(dev_t device, ino_t inode)
{
    int count = 0;
    forEachMapping([&](const Mapping &mapping) {
        count += mapping.major == major(device) && mapping.minor == minor(device) && mapping.inode == inode;
    });
    return count;
}

} // namespace QOVA
