// The OS layer: the only code in the library that calls the operating system.
//
// Plain functions of the global scope with C++ linkage, so every exported symbol
// carries its argument types. Memory the layer needs comes from the global pool
// (gGlobal->mMemPool); operations that reach it may run only once gGlobal is set.
// The one exception is a new thread's start record, taken from the system heap.
// Creating or freeing a critical section without the memory flag, and creating or
// freeing a semaphore, allocate or release through that pool on the caller's thread:
// callers on several threads need a global pool with a lock (MemPool::init gives it
// one) or must serialise those calls themselves.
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

// Sleeps `ms` milliseconds, the whole of it (nanosleep): the microsecond count is not
// wrapped to 32 bits, so 4,294,968 ms is not 704 us. A sleep cut short by a signal ends early. Always QOVA_OK.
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


// ---------------------------------------------------------------------------------
// Files: buffered streams (fopen). The handle is the FILE pointer itself. Positions
// and sizes are unsigned 32-bit and pass through a signed 32-bit file position, so
// only files of less than 2^31 bytes are served, on every build: also where the
// system's own file offset is 64-bit, nothing of 2^31 or more is opened or sought,
// and no size comes back wrapped. No lock of the layer's own; a stream is used by
// one thread at a time.
//
// Open: fopen(name, mode); `mode` is handed over unchanged and never modified, and
//   `unused` has no effect. With `size` not null the stream is moved to its end, the
//   position there is stored through `size` and the stream is moved back to the start
//   (4,294,967,295 for a stream that cannot seek, such as a pipe). Without `size` the
//   stream stays where fopen put it.
//   QOVA_ERR_INVALID_ARG     `name` or `handle` is null; nothing opened, nothing stored.
//   QOVA_ERR_FILE_NOT_FOUND  fopen failed, whatever the reason, or the file holds 2^31
//                            bytes or more (it is closed again): *handle is null and
//                            *size is not written.
//   QOVA_OK                  *handle holds the stream.
QOVA_RESULT QOVA_OS_File_Open(const char *name, char *mode, int unused, unsigned int *size, void **handle);

// Close: fclose; its result is not examined.
//   QOVA_ERR_INVALID_ARG for a null handle (nothing done), else QOVA_OK.
QOVA_RESULT QOVA_OS_File_Close(void *handle);

// Read: fread of `count` single bytes into `buffer`; the number read goes to
// *bytesRead. The stream's own indicators decide the result and stay set until a
// seek: once the end has been met every read, of 0 bytes too, gives FILE_END.
//   QOVA_ERR_INVALID_ARG  the handle or `bytesRead` is null, or `buffer` is null with
//                         `count` above 0; nothing read, nothing stored.
//   QOVA_ERR_FILE_END     the end-of-file indicator is set, even when bytes were read;
//                         it takes precedence over an error.
//   QOVA_ERR_FILE_IO      the error indicator is set (bytes and count still delivered).
//   QOVA_OK               otherwise.
QOVA_RESULT QOVA_OS_File_Read(void *handle, void *buffer, unsigned int count, unsigned int *bytesRead);

// Seek: fseek to `offset` from the start. A success clears the end-of-file indicator;
// a seek past the end succeeds, and the next read then meets the end.
//   QOVA_ERR_INVALID_ARG  null handle; nothing done.
//   QOVA_ERR_FILE_IO      `offset` is 2^31 or more (the stream is not touched), or the
//                         system refused the seek (the stream as the system left it).
//   QOVA_OK               otherwise.
QOVA_RESULT QOVA_OS_File_Seek(void *handle, unsigned int offset);

// ---------------------------------------------------------------------------------
// Debug output: writes `text` to stderr byte for byte (fprintf with "%s": no prefix,
// no line end added, percent signs written as they are). stderr is unbuffered, so the
// bytes are handed to the system before the call returns. A null `text` writes
// nothing. The write's result is ignored. Always QOVA_OK. Any thread.
QOVA_RESULT QOVA_OS_Debug_OutputStr(const char *text);

// ---------------------------------------------------------------------------------
// Threads. A priority is mapped to a POSIX policy and priority when the thread is
// created. Values below LOWEST count as NORMAL, values above REALTIME_HIGH as
// REALTIME_HIGH:
//   LOWEST, LOW, NORMAL       SCHED_OTHER, 0
//   REALTIME_LOW, _MID, _HIGH SCHED_FIFO, 90, 94, 99
// Signed 32-bit with a fixed type, so any int value (7, -5) is a valid priority.
enum QOVA_THREAD_PRIORITY : int
{
    QOVA_THREAD_PRIORITY_LOWEST = -2,
    QOVA_THREAD_PRIORITY_LOW = -1,
    QOVA_THREAD_PRIORITY_NORMAL = 0,
    QOVA_THREAD_PRIORITY_REALTIME_LOW = 1,
    QOVA_THREAD_PRIORITY_REALTIME_MID = 2,
    QOVA_THREAD_PRIORITY_REALTIME_HIGH = 3
};

// A thread's start function. Its result is the thread's exit value, never collected.
typedef unsigned int (*QOVA_OS_THREAD_FUNCTION)(void *param);

// Create: runs function(param) on a new thread (pthread_create with the system's
// default attributes and stack; `name`, `stack` and `stackSize` are not used). The
// function and parameter travel in a small start record from QOVA_OS_Memory_Alloc,
// not from the global pool, so threads can be made before gGlobal is set; the new
// thread frees it before it calls the function. The new thread's scheduling is then
// set from the priority table (pthread_setschedparam, for the normal priorities too);
// a refusal, for example of real-time scheduling without the right to it, is ignored
// and the thread keeps the scheduling it started with. The thread may already be
// running before that. Last the thread is detached, so the system reclaims its stack
// and descriptor once it ends; the layer keeps no record of it.
//   QOVA_ERR_INVALID_ARG  `function` or `handle` is null; no thread, nothing stored.
//   QOVA_ERR_RESOURCE     no memory for the start record, or pthread_create refused;
//                         no thread, the record is given back, *handle not written.
//   QOVA_OK               *handle holds the thread's pthread_t identifier.
// Any thread.
QOVA_RESULT QOVA_OS_Thread_Create(const char *name, QOVA_OS_THREAD_FUNCTION function, void *param,
                                  QOVA_THREAD_PRIORITY priority, void *stack, int stackSize, void **handle);

// Destroy: does nothing (neither stops, joins nor detaches the thread; it was detached
// when created). Always QOVA_OK, for any handle, null included.
QOVA_RESULT QOVA_OS_Thread_Destroy(void *handle);

// ---------------------------------------------------------------------------------
// Semaphores: the system's unnamed counting semaphore itself, private to the process,
// in storage of exactly its size from the global pool. Starts with the count 0. Any
// thread may wait and signal; it is freed when no thread waits on it.
struct QOVA_OS_SEMAPHORE
{
    sem_t mSemaphore;
};

#if defined(__i386__)
static_assert(sizeof(QOVA_OS_SEMAPHORE) == 16, "the semaphore is 16 bytes on the target");
#endif

// Create: storage from the global pool ("src/qova_os_misc", flags 0), then sem_init
// (not shared, count 0).
//   QOVA_ERR_INVALID_ARG  `semaphore` is null; nothing allocated.
//   QOVA_ERR_RESOURCE     the pool returned null, or sem_init refused (the storage is
//                         given back); *semaphore is not written.
//   QOVA_OK               *semaphore holds the new semaphore.
QOVA_RESULT QOVA_OS_Semaphore_Create(QOVA_OS_SEMAPHORE **semaphore);

// Free: sem_destroy (result not examined), then the storage goes back to the pool.
//   QOVA_ERR_INVALID_ARG for null (nothing done), else QOVA_OK.
QOVA_RESULT QOVA_OS_Semaphore_Free(QOVA_OS_SEMAPHORE *semaphore);

// Wait: sem_wait, blocking without time-out until the count is above 0, then lowering
// it by one. Not retried when interrupted.
//   QOVA_ERR_INVALID_ARG  null; nothing done.
//   QOVA_ERR_RESOURCE     sem_wait failed, for example interrupted by a signal handler;
//                         the count as the system left it.
//   QOVA_OK               the count was lowered.
QOVA_RESULT QOVA_OS_Semaphore_Wait(QOVA_OS_SEMAPHORE *semaphore);

// Signal: sem_post, raising the count by one and waking one waiter. `unused` has no
// effect.
//   QOVA_ERR_INVALID_ARG  null; nothing done.
//   QOVA_ERR_RESOURCE     sem_post failed (the count is at the system's maximum).
//   QOVA_OK               the count was raised.
QOVA_RESULT QOVA_OS_Semaphore_Signal(QOVA_OS_SEMAPHORE *semaphore, bool unused);

// ---------------------------------------------------------------------------------
// Dynamic libraries. Opaque: the pointer handed out is the loader's handle itself. The
// loader counts loads: loading a library again gives the same handle, and it is
// unloaded at the last matching Free. Any thread.
struct QOVA_OS_LIBRARY;

// Load: dlopen(name, RTLD_LAZY): functions are bound at their first call and the
// library's symbols are not offered to libraries loaded later. `name` is searched for
// as the loader searches.
//   QOVA_ERR_INVALID_ARG     `name` or `library` is null; the loader is not called.
//   QOVA_ERR_FILE_NOT_FOUND  the loader refused, whatever the reason; *library is null.
//   QOVA_OK                  *library holds the handle.
QOVA_RESULT QOVA_OS_Library_Load(const char *name, QOVA_OS_LIBRARY **library);

// GetProcAddress: dlsym(library, symbol). A null library reaches the loader as it is,
// which takes it as its default scope: the global symbols of the process.
//   QOVA_ERR_INVALID_ARG  `symbol` or `address` is null (the loader is not called), or
//                         the symbol was not found or its address is null (*address
//                         then holds null).
//   QOVA_OK               *address holds the symbol's address.
QOVA_RESULT QOVA_OS_Library_GetProcAddress(QOVA_OS_LIBRARY *library, const char *symbol, void **address);

// Free: dlclose; its result is not examined. No symbol of the library may be in use.
//   QOVA_ERR_INVALID_ARG for null (nothing done), else QOVA_OK.
QOVA_RESULT QOVA_OS_Library_Free(QOVA_OS_LIBRARY *library);

#endif
