// The memory pool: the allocator every library allocation passes through.
//
// A pool works in one of three modes:
//   heap mode      after construction or close(): each allocation is a block from the
//                  alloc callback with a 16-byte MemBlockHeader at its start; the
//                  caller holds the address 16 bytes past the header.
//   block mode     after init() over caller memory, once the owner has cleared the
//                  three callbacks: each allocation is a run of fixed-size blocks
//                  with its header at the start of the run.
//   external mode  after initCustom(): runs of blocks in a region the pool never
//                  touches; the caller holds a separate MemBlockHeader, the descriptor.
//
// The record is shared with the host in memory, so its layout is fixed (see the
// static_asserts below for the 32-bit target).
#ifndef QOVA_MEMORY_H
#define QOVA_MEMORY_H

#include "qova.h"

struct QOVA_OS_CRITICALSECTION;

namespace QOVA
{

// One allocation's bookkeeping. In heap and block mode it sits directly in front of
// the caller's memory; in external mode it is the descriptor the caller holds.
struct MemBlockHeader
{
    int size;              // bytes the caller asked for
    int numBlocks;         // blocks the allocation occupies; 0 in heap mode
    int firstBlock;        // first block of the run; never written in heap mode
    unsigned int reserved; // never written by the pool
};

static_assert(sizeof(MemBlockHeader) == 16, "MemBlockHeader is four 32-bit words");

// Heap callbacks. `block` is always the header's address; `flags` is the caller's,
// passed through unchanged.
typedef void *(*MemAllocCallback)(unsigned int size, unsigned int flags);
typedef void *(*MemReallocCallback)(void *block, unsigned int size, unsigned int flags);
typedef void (*MemFreeCallback)(void *block, unsigned int flags);

// The defaults forward to QOVA_OS_Memory_Alloc, _Realloc and _Free and ignore flags.
void *Memory_DefaultMalloc(unsigned int size, unsigned int flags);
void *Memory_DefaultRealloc(void *block, unsigned int size, unsigned int flags);
void Memory_DefaultFree(void *block, unsigned int flags);

enum
{
    MEMPOOL_COUNTER_SLOTS = 32
};

class MemPool
{
  public:
    // Heap mode, default callbacks, no critical section (the pool takes no lock),
    // every counter slot free, every other field zero. Allocates nothing.
    MemPool();

    // Back to heap mode: gives an external bitmap back to the global pool, installs
    // the default callbacks, clears the block geometry, mBlocksUsed, mBlocksUsedPeak,
    // mBytesCurrent and mBytesPeak, and frees mCrit if there is one.
    // Leaves mBlockBytesPeak, mOverheadAtPeak, mFirstFree, mBlockSize and the counter
    // slots alone. Takes no lock; releases no live allocation and never touches the
    // caller's block-mode memory.
    void close();

    // Allocation operations. `file` and `line` name the call site and are not used;
    // `flags` goes unchanged to the heap callback the operation calls.
    // All four hold mCrit (when there is one) across header, callback or block path,
    // figures and counter updates; mCrit is recursive, so a holder may re-enter.
    //
    // alloc: the caller's pointer (header + 16, or the descriptor in external mode),
    //   or null when the callback or the block path has nothing. Null also, with
    //   nothing changed, for a negative size or one whose gross size (size + 16, or
    //   size alone in external mode) would exceed the signed 32-bit range.
    void *alloc(int size, const char *file, int line, unsigned int flags);

    // calloc: alloc, then the first size bytes set to zero after the lock is left.
    //   In external mode nothing is zeroed: the region is never touched.
    void *calloc(int size, const char *file, int line, unsigned int flags);

    // realloc: ptr null gives alloc(size, file, line, 0) (flags 0, not the caller's).
    //   Otherwise the allocation is resized, possibly moved, and the new caller's
    //   pointer returned. The peaks see the net change only. On failure (the callback
    //   or block path has nothing, or the size is refused as for alloc) the result is
    //   null, the old allocation stays valid and figures and counters are as before.
    void *realloc(void *ptr, int size, const char *file, int line, unsigned int flags);

    // free: releases a pointer this pool returned. A null pointer does nothing.
    //   Any other pointer is not checked. In external mode the descriptor goes back
    //   to the global pool after the lock is left.
    void free(void *ptr, const char *file, int line, unsigned int flags);

    // Block and external modes: set-up, the bitmap and inspection.
    QOVA_RESULT init(void *memory, int length, int blockSize);
    QOVA_RESULT initCustom(void *base, int length, int blockSize);
    void set(int start, int value, int count);
    int getSize(void *ptr, const char *file, int line);
    int getAvailable();

    // Per-thread counters, keyed by QOVA_OS_Thread_GetCurrentID.
    // A registration is a slot of the table below naming the calling thread and a
    // counter; while it is there and not paused, every allocation operation by a
    // caller with the same identifier adds the bytes allocated to the counter and
    // subtracts the bytes released (wrapping modulo 2^32). Where all threads share one
    // identifier (the process identifier on Linux), every counter counts every thread.
    // The counter's storage must outlive its registration; its registering thread
    // removes it. `file` and `line` are not used. Nothing is allocated, nothing is
    // reported, and the counter's value is never read or set here.
    //
    // Thread safety: each of the three holds mCrit (when there is one, as the
    // allocation operations do), so registration, pausing and removal may run on any
    // thread at the same time as one another and as allocations. A pool that was only
    // constructed has no lock: its callers serialise these with its other operations.
    //
    // addCounter: takes the lowest free slot for (calling thread, counter), unpaused.
    //   Does nothing when the table is full, when `counter` is null (it would be
    //   written through), or when the identifier cannot be had. Registering a counter
    //   twice takes two slots, and it then counts twice.
    void addCounter(unsigned int *counter, const char *file, int line);

    // removeCounter: frees the lowest slot that holds the calling thread and `counter`,
    //   only that one. No such slot, or no identifier: nothing happens.
    void removeCounter(unsigned int *counter, const char *file, int line);

    // pauseCounter: sets the paused flag of that same lowest matching slot; a paused
    //   counter keeps its value and stops changing until paused is set false again.
    //   No such slot, or no identifier: nothing happens.
    void pauseCounter(unsigned int *counter, bool paused, const char *file, int line);

    // Fields: a binary interface shared with the host, read directly by the owner.
    unsigned char *mBitmap;     // block-use bitmap, one bit per block; null without blocks
    void *mBlockMemory;         // block area (block mode) or the external region's base
    bool mExternal;             // true in external mode
    int mSizeBytes;             // mNumBlocks * mBlockSize
    int mNumBlocks;
    int mBlocksUsed;            // sum of numBlocks over the live allocations
    int mBlocksUsedPeak;
    int mBytesCurrent;          // sum of size over the live allocations
    int mBytesPeak;
    int mBlockBytesPeak;        // mBlocksUsedPeak * mBlockSize when that peak last rose
    int mOverheadAtPeak;        // mBlockBytesPeak - mBytesPeak at the same moment
    int mFirstFree;             // every block below it is in use
    unsigned int mCounterThread[MEMPOOL_COUNTER_SLOTS]; // 0 marks a free slot
    unsigned int *mCounter[MEMPOOL_COUNTER_SLOTS];
    unsigned char mCounterPaused[MEMPOOL_COUNTER_SLOTS];
    MemAllocCallback mAllocCallback;     // null: alloc takes the block path
    MemReallocCallback mReallocCallback; // null: realloc takes the block path
    MemFreeCallback mFreeCallback;       // null: free takes the block path
    QOVA_OS_CRITICALSECTION *mCrit;      // the pool's lock; null: the pool runs unlocked
    int mBlockSize;

  private:
    // Adds delta to every unpaused counter slot of the calling thread.
    void updateCounters(int delta);
    void addToFigures(int size, int blocks);
    void removeFromFigures(const MemBlockHeader *header);
    MemBlockHeader *headerOf(void *ptr) const;
    void *callerPointer(MemBlockHeader *header) const;
    bool grossSize(int size, int *gross) const;

    // Block paths, taken under the lock when the matching callback is null.
    MemBlockHeader *allocBlocks(int gross, int *blocks);
    MemBlockHeader *reallocBlocks(MemBlockHeader *old, int gross, int *blocks);
    void freeBlocks(MemBlockHeader *header);
};

#if defined(__i386__)
static_assert(sizeof(MemPool) == 356, "MemPool record is 356 bytes on the target");
static_assert(__builtin_offsetof(MemPool, mBitmap) == 0, "layout");
static_assert(__builtin_offsetof(MemPool, mBlockMemory) == 4, "layout");
static_assert(__builtin_offsetof(MemPool, mExternal) == 8, "layout");
static_assert(__builtin_offsetof(MemPool, mSizeBytes) == 12, "layout");
static_assert(__builtin_offsetof(MemPool, mNumBlocks) == 16, "layout");
static_assert(__builtin_offsetof(MemPool, mBlocksUsed) == 20, "layout");
static_assert(__builtin_offsetof(MemPool, mBlocksUsedPeak) == 24, "layout");
static_assert(__builtin_offsetof(MemPool, mBytesCurrent) == 28, "layout");
static_assert(__builtin_offsetof(MemPool, mBytesPeak) == 32, "layout");
static_assert(__builtin_offsetof(MemPool, mBlockBytesPeak) == 36, "layout");
static_assert(__builtin_offsetof(MemPool, mOverheadAtPeak) == 40, "layout");
static_assert(__builtin_offsetof(MemPool, mFirstFree) == 44, "layout");
static_assert(__builtin_offsetof(MemPool, mCounterThread) == 48, "layout");
static_assert(__builtin_offsetof(MemPool, mCounter) == 176, "layout");
static_assert(__builtin_offsetof(MemPool, mCounterPaused) == 304, "layout");
static_assert(__builtin_offsetof(MemPool, mAllocCallback) == 336, "layout");
static_assert(__builtin_offsetof(MemPool, mReallocCallback) == 340, "layout");
static_assert(__builtin_offsetof(MemPool, mFreeCallback) == 344, "layout");
static_assert(__builtin_offsetof(MemPool, mCrit) == 348, "layout");
static_assert(__builtin_offsetof(MemPool, mBlockSize) == 352, "layout");
#endif

} // namespace QOVA

// ---------------------------------------------------------------------------------
// Accounting and shared allocations on the global pool (gGlobal->mMemPool), which is
// reached on every call and never checked: only after gGlobal has been set.
namespace QOVA
{

// A counter of the global pool for the length of a scope: net bytes allocated through
// the global pool by callers with the constructing thread's identifier while it is
// registered and not paused (see MemPool::addCounter); wraps modulo 2^32, so freeing
// memory allocated before it reads as a large value. Its address is the registered
// counter: pause it with gGlobal->mMemPool->pauseCounter(&counter.mCount, ...).
// It must be destroyed on the thread that constructed it. Allocates nothing.
class LocalMemoryCounter
{
  public:
    // mCount 0, then registered with the global pool. A full table leaves it
    // unregistered, and it stays at 0.
    LocalMemoryCounter();

    // Calls remove.
    ~LocalMemoryCounter();

    // Removes the registration; mCount keeps its last value. A second call, or the
    // destructor after an early call, finds nothing to remove.
    void remove();

    unsigned int mCount; // read directly by the owner
};

// One allocation that several holders share: the first alloc allocates it and the
// free that matches the last outstanding alloc releases it. A plain record with no
// constructor: place it in zeroed storage (static storage, say) or clear it before
// first use. No lock: callers serialise alloc and free on one record.
class MemSingleton
{
  public:
    // Count 0: mMemory = the global pool's alloc(size, file, line, 0), null included.
    // Then the count rises in every case and mMemory is returned: later holders get
    // the first holder's allocation (or its null) whatever size they ask for, and no
    // new attempt is made until the count is back to 0.
    void *alloc(int size, const char *file, int line);

    // Lowers a non-zero count; once it is 0 (also when it was 0 on entry) gives a
    // non-null mMemory back to the global pool and clears it. Call once per alloc,
    // whether that alloc gave null or not; extra calls on an empty record do nothing.
    void free(const char *file, int line);

    void *mMemory; // the shared allocation; null when there is none
    int mRefCount; // alloc calls not yet matched by free
};

static_assert(sizeof(LocalMemoryCounter) == 4, "LocalMemoryCounter is its counter");
#if defined(__i386__)
static_assert(sizeof(MemSingleton) == 8, "MemSingleton is two 32-bit words");
static_assert(__builtin_offsetof(MemSingleton, mRefCount) == 4, "layout");
#endif

} // namespace QOVA

// Plain entry points for callers that cannot call class members: the global pool's
// alloc, calloc, realloc and free with `flags` 0 and the caller's `file` and `line`.
// Their results, failures and thread safety are exactly the pool's; nothing is added.
extern "C" {
void *QOVA_Memory_allocC(int size, const char *file, int line);
void *QOVA_Memory_callocC(int size, const char *file, int line);
void *QOVA_Memory_reallocC(void *ptr, int size, const char *file, int line);
void QOVA_Memory_freeC(void *ptr, const char *file, int line);
}

#endif
