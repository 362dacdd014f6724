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
//
// Threads: a pool guards itself only with mCrit, which a constructed or closed pool
// does not have. The library allocates from the global pool on the caller's thread
// (the output buffer, strdup, and every critical section and semaphore the OS layer
// creates), so a host that uses the library from several threads must give the
// global pool a lock, by setting it up with init() (which keeps the default heap
// callbacks until the owner clears them), or else serialise every call that reaches
// it. An unlocked pool used from two threads at once loses figures and blocks.
#ifndef QOVA_MEMORY_H
#define QOVA_MEMORY_H

#include "qova.h"
#include "qova_c.h"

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
// Where a callback field holds one of these defaults, the pool calls the system heap
// itself instead of calling through the field, to the same effect; any other
// callback, a host's own, is called through its field.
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
    // The counter update reads all 32 slots every time and asks for the calling
    // thread's identifier only when some slot is registered.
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

    // ---- Block and external modes -------------------------------------------------
    // The blocks are numbered 0 to mNumBlocks - 1, each mBlockSize bytes; block k is
    // bit k % 8 of byte k / 8 of mBitmap, 1 for in use. Bits of blocks at mNumBlocks
    // and above are never read as blocks and never written. An allocation is a run of
    // ceil(gross size / mBlockSize) blocks, found first-fit from mFirstFree; every
    // block below mFirstFree is in use.
    //
    // Block paths: alloc, realloc and free take them when their callback is null,
    // under the pool's lock, with the frames' figures and counters as above.
    //   alloc    marks the first run that fits. Block mode: the header is at the start
    //            of the run. External mode: the descriptor comes from the global pool,
    //            taken while this pool's lock is held (this pool's lock always before
    //            the global pool's, never the reverse); when none comes, the run just
    //            marked is released again and alloc returns null with the pool as it
    //            was. A size of 0 in external mode names 0 blocks at mFirstFree.
    //   realloc  keeps the run where it is when the blocks behind it are free (always
    //            so when it does not grow); otherwise marks the first run that fits
    //            and, in block mode, moves the old size's bytes there, the two runs
    //            possibly overlapping either way (copied as memmove does). In external
    //            mode the caller's descriptor stays and only its firstBlock changes.
    //            When no run fits, null: the old run is in use again, the bitmap and
    //            mFirstFree are exactly as before, the caller's allocation untouched.
    //   free     marks the run free; the memory is not cleared.
    //
    // init: block mode over the caller's area. The area is skipped up to the next
    //   multiple of 256 (0 to 255 bytes); there the bitmap begins, in a reserve of
    //   whole blocks with one bit for every block the rest could hold; the blocks
    //   follow, and a tail shorter than one block is left over. The pool is closed
    //   first (see close), every block marked free, the block area zeroed, all figures
    //   and mFirstFree set to 0, and the lock created in gMemoryCrit (nothing is
    //   allocated). The default heap callbacks stay installed: the blocks serve
    //   allocations only once the owner clears them (setCallbacks). Only one pool set
    //   up by init may exist at a time, since all share gMemoryCrit.
    //   The checks run in this order, and each refusal leaves pool and area untouched:
    //   QOVA_ERR_RESOURCE     memory is null or length is 0.
    //   QOVA_ERR_INVALID_ARG  blockSize is not a positive power of two, length is
    //                         negative, or the area's last byte would lie past the top
    //                         of the address space.
    //   QOVA_ERR_RESOURCE     the area does not reach the first multiple of 256 at or
    //                         above memory (length not greater than the bytes skipped).
    //   QOVA_OK               set up; an area too small for any block after the
    //                         reserve gives a valid pool of 0 blocks.
    //   Any other result is the lock creation's: the pool is set up but runs unlocked.
    //   Headers and callers' memory start at block boundaries of the area, so block
    //   sizes of 1 and 2 give them no 4-byte alignment (the target tolerates that).
    //   Never touches the skipped bytes, the reserve behind the bitmap's bytes, the
    //   bits behind the last block or the leftover tail. Takes no lock: call it while
    //   no other thread uses the pool.
    QOVA_RESULT init(void *memory, int length, int blockSize);

    // initCustom: external mode over a region the pool never reads or writes (base is
    //   only recorded in mBlockMemory and may be null). The pool is closed first, then
    //   holds (length / blockSize) blocks rounded down to a multiple of 4; a partial
    //   last block is not counted. The bitmap of (mNumBlocks + 7) / 8 bytes and the
    //   lock come from the global pool; figures and mFirstFree are 0 and the three
    //   callbacks cleared, so the pool is in external mode at once. Each allocation
    //   is then a 16-byte descriptor from the global pool naming its run; the region
    //   holds no header and ceil(size / mBlockSize) blocks serve a request.
    //   QOVA_ERR_RESOURCE     length is 0: nothing touched. Or the global pool has no
    //                         bitmap: the pool is closed (heap mode, no bitmap,
    //                         getAvailable 0) with mNumBlocks, mSizeBytes and
    //                         mBlockSize already holding the new values.
    //   QOVA_ERR_INVALID_ARG  blockSize is 0 or less, or length is negative: nothing
    //                         touched.
    //   QOVA_OK               set up.
    //   Any other result is the lock creation's: external mode, running unlocked.
    //   Needs gGlobal set. Takes no lock of its own; the global pool takes its own.
    //   Never called on the global pool itself.
    QOVA_RESULT initCustom(void *base, int length, int blockSize);

    // set: marks the count blocks from start as in use (value nonzero) or free (0):
    //   the two ends of the run masked within their machine words, whole words
    //   between them. A run that reaches outside the existing blocks (0 to
    //   mNumBlocks - 1, none without a bitmap) is clipped to them; a negative count
    //   does nothing at all. Then, for the clipped run [from, to): marking in use with
    //   from == mFirstFree moves mFirstFree to to; marking free with from < mFirstFree
    //   lowers it to from; otherwise it stays. Never writes past the bitmap's bytes
    //   for the existing blocks (a word that would is written a byte at a time) and
    //   changes no bit of another block. Changes no figure or header; takes no lock
    //   (the pool's operations call it under theirs).
    void set(int start, int value, int count);

    // setCallbacks: installs three heap callbacks, or clears all three (all null) so
    //   that alloc, realloc and free take the block paths. Writing the three fields of
    //   the record directly does the same; either way, switch only while the pool
    //   holds no live allocation and no other thread uses it, since an allocation is
    //   resized and released in the mode it was made in. With the callbacks cleared
    //   on a pool that has no blocks, alloc returns null.
    //   QOVA_ERR_INVALID_ARG  some but not all three are null: nothing changed.
    //   QOVA_OK               the three fields hold the arguments.
    QOVA_RESULT setCallbacks(MemAllocCallback allocCallback, MemReallocCallback reallocCallback,
                             MemFreeCallback freeCallback);

    // getSize: the size most recently recorded for the allocation behind ptr (ptr - 16,
    //   or the descriptor itself in external mode), in every mode. file and line are
    //   not used. Takes no lock; ptr is not checked.
    int getSize(void *ptr, const char *file, int line);

    // getAvailable: bytes in free blocks, counted over the first mNumBlocks bits; 0 for
    //   a pool without a bitmap. Takes no lock: while other threads allocate the
    //   figure is a snapshot.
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

// The global pool's plain entry points, QOVA_Memory_allocC and the others, are in
// qova_c.h, included above.

#endif
