// Result codes and the globals record shared between the host and every plug-in.
#ifndef QOVA_H
#define QOVA_H

// Signed 32-bit result of every operation that can fail. There are no exceptions.
typedef int QOVA_RESULT;

enum
{
    QOVA_OK = 0,
    QOVA_ERR_FILE_IO = 19,        // a file read reported an error, or a seek failed
    QOVA_ERR_FILE_END = 21,       // a read reached the end of the file
    QOVA_ERR_FILE_NOT_FOUND = 22, // opening a file or a dynamic library failed
    QOVA_ERR_INVALID_ARG = 36,    // a required pointer was null, an argument is out of range, or a symbol is missing
    QOVA_ERR_RESOURCE = 40        // memory or an OS resource could not be had, or a pool was given no memory
};

namespace QOVA
{
class MemPool;
}

// Owned by the host. The library reads only mMemPool, the pool that serves every
// allocation the library makes.
struct SharedGlobals
{
    void *mHostReserved;        // the host's; never read here
    QOVA::MemPool *mMemPool;
};

// The globals of the latest output init; null until the first one. Every library
// operation that allocates goes to gGlobal->mMemPool and does not check either pointer.
// The library stores and loads it with relaxed atomic operations, so inits on several
// threads at once are defined and the last store stands; a host that reads it while
// another thread may run an init does the same (__atomic_load_n).
extern SharedGlobals *gGlobal;

#if defined(__i386__)
static_assert(sizeof(SharedGlobals) == 8, "SharedGlobals is two 32-bit words");
#endif

#endif
