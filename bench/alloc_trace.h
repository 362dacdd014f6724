// A recorded allocation sequence (see alloc_recorder.c), read into memory for replay.
//
// The file: the 8 bytes "QOVATRC1", then events, each a tag byte and unsigned LEB128
// numbers (7 bits a byte, low first):
//   0 malloc, 1 calloc, 2 realloc   slot, size in bytes (calloc: count times size)
//   3 free                          slot
//   4 thread                        index of the thread that makes the events that
//                                   follow (0 until the first such event)
// A slot names one live object; a freed slot may be named again by a later malloc or
// calloc. A realloc keeps its slot. Calls that failed were not recorded.
#ifndef QOVA_BENCH_ALLOC_TRACE_H
#define QOVA_BENCH_ALLOC_TRACE_H

#include <stdint.h>

#include <string>
#include <vector>

namespace alloctrace
{

enum Kind : uint8_t
{
    kMalloc = 0,
    kCalloc = 1,
    kRealloc = 2,
    kFree = 3,
};

struct Op
{
    uint32_t slot;
    uint32_t size; // not used by kFree
    uint8_t kind;
    uint8_t thread;
};

struct Trace
{
    std::string name;
    std::vector<Op> ops;
    uint32_t slots = 0;                     // one more than the highest slot named
    std::vector<std::vector<uint32_t>> perThread; // each thread's op indices, in order
    uint64_t peakBytes = 0;                 // of live objects, as asked for

    // The most live blocks of `blockSize` bytes (a power of two) the objects held at once,
    // each with the pool's 16-byte header.
    uint64_t peakBlocks(unsigned int blockSize) const;
};

// Reads the trace at path. False, with *error set, for a file that is not a whole trace,
// names a slot that is not live (or live where it must not be), more than 256 threads, or
// a size the pool could never take (2^31 - 16 bytes or more).
bool readTrace(const std::string &path, Trace *trace, std::string *error);

// Every trace file of each directory QOVA_TRACES names (colon-separated), or of
// defaultDirectory when it is not set, each directory's files in name order, every
// trace named after its file. False, with *error set, for a file readTrace refuses.
bool readTraces(const char *defaultDirectory, std::vector<Trace> *traces, std::string *error);

} // namespace alloctrace

#endif
