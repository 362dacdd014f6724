// The OS layer: the only code in the library that calls the operating system.
//
// Plain functions of the global scope with C++ linkage, so every exported symbol
// carries its argument types. Memory the layer needs comes from the global pool
// (gGlobal->mMemPool); operations that reach it may run only once gGlobal is set.
#ifndef QOVA_OS_H
#define QOVA_OS_H

#include <pthread.h>
#include <semaphore.h>

#include "qova.h"

// A recursive critical section. It is the system mutex itself: the pointer the layer
// hands out is the mutex's address. Its storage is gMemoryCrit or a block of exactly
// this size from the global pool.
struct QOVA_OS_CRITICALSECTION
{
    pthread_mutex_t mMutex;
};

// Storage of the one critical section created with the memory flag. Zero at load.
extern QOVA_OS_CRITICALSECTION gMemoryCrit;

#if defined(__i386__)
static_assert(sizeof(QOVA_OS_CRITICALSECTION) == 24, "the mutex is 24 bytes on the target");
#endif

// ---------------------------------------------------------------------------------
// Heap memory: malloc, realloc and free with their own rules for null and size 0.
// The size is converted to size_t, so a negative size asks for an impossible amount
// and gives null. Nothing is counted, aligned or locked here.
void *QOVA_OS_Memory_Alloc(int size);
void *QOVA_OS_Memory_Realloc(void *ptr, int size);
void QOVA_OS_Memory_Free(void *ptr);

// ---------------------------------------------------------------------------------
// Clock. Microseconds at millisecond resolution, counted from the start of the whole
// second of the time of day in which the clock was first read in this process:
//   ((s - base) * 1000 + us / 1000) * 1000, every step modulo 2^32.
// It follows the time of day (it jumps when the system time is set) and wraps every
// 4,294,967,296 us. The base is recorded by the first reading with one atomic
// compare-and-swap, so concurrent first readings agree on it. Lock-free, no allocation.
//
// Stores the value through `us` when it is not null, and returns it either way.
unsigned int QOVA_OS_Time_GetNs(unsigned int *us);

// Sleeps `ms` milliseconds, the whole of it: the microsecond count is not wrapped to
// 32 bits. A sleep cut short by a signal ends early. Always QOVA_OK.
QOVA_RESULT QOVA_OS_Time_Sleep(unsigned int ms);

// The engine clock: QOVA_OS_Time_GetNs divided by 1000. Because the division follows
// the microsecond wrap, the value restarts at 0 with it and never exceeds 4,294,967.
// QOVA_ERR_INVALID_ARG for a null `ms` (nothing is read or stored), else QOVA_OK.
QOVA_RESULT QOVA_Time_Get(unsigned int *ms);

// Same as QOVA_OS_Time_Sleep.
QOVA_RESULT QOVA_Time_Sleep(unsigned int ms);

// ---------------------------------------------------------------------------------
// Thread identity: the process identifier (getpid). On Linux all threads of a process
// share it, so per-thread counters keyed by it count every thread.
// QOVA_ERR_INVALID_ARG for a null `id` (nothing stored), else QOVA_OK.
QOVA_RESULT QOVA_OS_Thread_GetCurrentID(unsigned int *id);

// ---------------------------------------------------------------------------------
// Critical sections. Recursive: the holder may enter again and leaves as often.
//
// Create: with `memory` true the storage is gMemoryCrit and nothing is allocated
//   (at most one such section exists at a time; creating it again while in use is the
//   caller's fault); otherwise it comes from the global pool.
//   QOVA_ERR_INVALID_ARG  `crit` is null; nothing done.
//   QOVA_ERR_RESOURCE     the pool has no memory, or the system refuses the recursive
//                         attribute or the mutex; pool storage is given back.
//   QOVA_OK               *crit holds the section. *crit is written on success only.
QOVA_RESULT QOVA_OS_CriticalSection_Create(QOVA_OS_CRITICALSECTION **crit, bool memory);

// Free: destroys the mutex (its result is not examined) and gives pool storage back;
// gMemoryCrit stays where it is and may be created again. No thread may hold it.
//   QOVA_ERR_INVALID_ARG for null, else QOVA_OK.
QOVA_RESULT QOVA_OS_CriticalSection_Free(QOVA_OS_CRITICALSECTION *crit);

// Enter waits without time-out; Leave releases one level.
//   QOVA_ERR_INVALID_ARG  null: nothing done (a pool without a lock relies on this).
//   QOVA_ERR_RESOURCE     the system refused (for example Leave by a non-holder).
QOVA_RESULT QOVA_OS_CriticalSection_Enter(QOVA_OS_CRITICALSECTION *crit);
QOVA_RESULT QOVA_OS_CriticalSection_Leave(QOVA_OS_CRITICALSECTION *crit);

#endif
