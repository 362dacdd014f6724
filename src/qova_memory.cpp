// The memory pool: heap mode, the shared frames of alloc, calloc, realloc and free,
// the figures, the per-thread counter updates, and the block and external modes.
#include "qova_memory.h"

#include <limits.h>
#include <stdint.h>
#include <string.h>

#include "qova_bitmap.h"
#include "qova_counter_slots.h"
#include "qova_cpu_dispatch.h"
#include "qova_global.h"
#include "qova_os.h"

namespace QOVA
{

namespace
{

// The file every call of this module to the global pool names, each with its own line
// (__LINE__) but for LocalMemoryCounter's two, whose lines the interface fixes.
const char kSourceFile[] = "../src/qova_memory";
const int kHeaderBytes = static_cast<int>(sizeof(MemBlockHeader));

// The calling thread's identifier, or 0 when it cannot be had (0 is never one).
unsigned int callingThread()
{
    unsigned int thread = 0;
    if (QOVA_OS_Thread_GetCurrentID(&thread) != QOVA_OK)
        return 0;
    return thread;
}

} // namespace

void *Memory_DefaultMalloc(unsigned int size, unsigned int)
{
    return QOVA_OS_Memory_Alloc(static_cast<int>(size));
}

void *Memory_DefaultRealloc(void *block, unsigned int size, unsigned int)
{
    return QOVA_OS_Memory_Realloc(block, static_cast<int>(size));
}

void Memory_DefaultFree(void *block, unsigned int)
{
    QOVA_OS_Memory_Free(block);
}

// The helpers of the frames and the block paths: file-local, so that none of them is
// part of the library's binary interface.
namespace
{

// The bytes an allocation takes: size, plus the header in heap and block mode. False
// for a size the pool refuses.
bool grossSize(const MemPool &pool, int size, int *gross)
{
    if (size < 0)
        return false;
    if (pool.mExternal)
    {
        *gross = size;
        return true;
    }
    // The header travels with the allocation; the sum must stay a valid signed size.
    if (size > INT_MAX - kHeaderBytes)
        return false;
    *gross = size + kHeaderBytes;
    return true;
}

MemBlockHeader *headerOf(const MemPool &pool, void *ptr)
{
    if (pool.mExternal)
        return static_cast<MemBlockHeader *>(ptr);
    return reinterpret_cast<MemBlockHeader *>(static_cast<unsigned char *>(ptr) - kHeaderBytes);
}

void *callerPointer(const MemPool &pool, MemBlockHeader *header)
{
    if (pool.mExternal)
        return header;
    return reinterpret_cast<unsigned char *>(header) + kHeaderBytes;
}

// Adds delta to every unpaused counter slot of the calling thread, once some slot is
// known to be registered. Out of line: most pools never register a counter.
__attribute__((noinline)) void updateRegisteredCounters(MemPool &pool, int delta)
{
    const unsigned int thread = callingThread();
    if (thread == 0)
        return;
    for (int slot = 0; slot < MEMPOOL_COUNTER_SLOTS; ++slot)
    {
        if (pool.mCounterThread[slot] == thread && !pool.mCounterPaused[slot])
            *pool.mCounter[slot] += static_cast<unsigned int>(delta); // wraps modulo 2^32 by design
    }
}

// The counter update of every operation: the slots are read each time (see
// qova_counter_slots.h); the system call for the thread identifier is made only when
// some slot could match.
inline __attribute__((always_inline)) void updateCounters(MemPool &pool, int delta)
{
    if (counterslots::anyRegistered(pool.mCounterThread))
        updateRegisteredCounters(pool, delta);
}

// The heap callbacks, called through the record's fields. Where a field holds the
// library's own default, the system heap is called directly, to the same effect and
// without the indirect call; any other callback is called as installed. The default
// is the expected case, so that it is the straight path through the frame.
void *heapAlloc(const MemPool &pool, int gross, unsigned int flags)
{
    if (__builtin_expect(pool.mAllocCallback == Memory_DefaultMalloc, 1))
        return QOVA_OS_Memory_Alloc(gross);
    return pool.mAllocCallback(static_cast<unsigned int>(gross), flags);
}

void *heapRealloc(const MemPool &pool, MemBlockHeader *old, int gross, unsigned int flags)
{
    if (__builtin_expect(pool.mReallocCallback == Memory_DefaultRealloc, 1))
        return QOVA_OS_Memory_Realloc(old, gross);
    return pool.mReallocCallback(old, static_cast<unsigned int>(gross), flags);
}

void heapFree(const MemPool &pool, MemBlockHeader *header, unsigned int flags)
{
    if (__builtin_expect(pool.mFreeCallback == Memory_DefaultFree, 1))
        QOVA_OS_Memory_Free(header);
    else
        pool.mFreeCallback(header, flags);
}

void addToFigures(MemPool &pool, int size, int blocks)
{
    pool.mBytesCurrent += size;
    if (pool.mBytesCurrent > pool.mBytesPeak)
        pool.mBytesPeak = pool.mBytesCurrent;

    pool.mBlocksUsed += blocks;
    if (pool.mBlocksUsed > pool.mBlocksUsedPeak)
    {
        pool.mBlocksUsedPeak = pool.mBlocksUsed;
        pool.mBlockBytesPeak = pool.mBlocksUsed * pool.mBlockSize;
        pool.mOverheadAtPeak = pool.mBlockBytesPeak - pool.mBytesPeak;
    }
}

// size and blocks are the header's, read by the caller before the pool's fields are
// written: the compiler cannot tell that the header does not overlap them.
void removeFromFigures(MemPool &pool, int size, int blocks)
{
    pool.mBytesCurrent -= size;
    pool.mBlocksUsed -= blocks;
}

// Block and external modes. The bitmap's search and marking are qova_bitmap's.

// The blocks that exist: mNumBlocks with a bitmap, none without.
int existingBlocks(const MemPool &pool)
{
    return pool.mBitmap ? pool.mNumBlocks : 0;
}

MemBlockHeader *blockAt(const MemPool &pool, int block)
{
    return reinterpret_cast<MemBlockHeader *>(static_cast<unsigned char *>(pool.mBlockMemory) +
                                              static_cast<size_t>(block) * static_cast<size_t>(pool.mBlockSize));
}

// Blocks for a gross size; false when the pool has no block size to divide by.
bool blocksFor(const MemPool &pool, int gross, int *blocks)
{
    const int size = pool.mBlockSize;
    if (size <= 0)
        return false;
    if ((size & (size - 1)) == 0)
    {
        // Block mode always, external mode mostly: a shift instead of a division.
        *blocks = (gross >> __builtin_ctz(static_cast<unsigned int>(size))) + ((gross & (size - 1)) != 0);
        return true;
    }
    *blocks = gross / size + (gross % size != 0);
    return true;
}

void clearFigures(MemPool &pool)
{
    pool.mBlocksUsed = 0;
    pool.mBlocksUsedPeak = 0;
    pool.mBytesCurrent = 0;
    pool.mBytesPeak = 0;
    pool.mBlockBytesPeak = 0;
    pool.mOverheadAtPeak = 0;
    pool.mFirstFree = 0;
}

// mFirstFree after blocks [from, to) were marked: past a run marked in use that begins
// at it, back to the start of a freed run below it.
void moveFirstFree(MemPool &pool, int from, int to, bool inUse)
{
    if (inUse)
    {
        if (from == pool.mFirstFree)
            pool.mFirstFree = to;
    }
    else if (from < pool.mFirstFree)
    {
        pool.mFirstFree = from;
    }
}

// Marks a run within the pool's blocks (none for a count of 0 or less, as an external
// allocation of 0 bytes has) and moves mFirstFree. A run the search has just found
// from mFirstFree comes here directly: set()'s clipping is for runs read from a header.
void markBlocks(MemPool &pool, int from, int count, bool inUse)
{
    const int to = from + count;
    if (count > 0)
        bitmap::markRun(pool.mBitmap, static_cast<unsigned int>(bitmap::bytesForBits(pool.mNumBlocks)),
                        static_cast<unsigned int>(from), static_cast<unsigned int>(to), inUse);
    moveFirstFree(pool, from, to, inUse);
}

// Block paths, taken under the lock when the matching callback is null. Each gives
// back the header with firstBlock written and the number of blocks it marked, or null.
MemBlockHeader *allocBlocks(MemPool &pool, int gross, int *blocks)
{
    int count;
    if (!blocksFor(pool, gross, &count))
        return nullptr;
    const int start = bitmap::findRun(pool.mBitmap, pool.mFirstFree, count, existingBlocks(pool));
    if (start < 0)
        return nullptr;
    markBlocks(pool, start, count, true);

    MemBlockHeader *header;
    if (pool.mExternal)
    {
        // Taken under our lock: the external pool's lock always comes before the
        // global pool's.
        header = static_cast<MemBlockHeader *>(globalPool()->alloc(kHeaderBytes, kSourceFile, __LINE__, 0));
        if (!header)
        {
            markBlocks(pool, start, count, false);
            return nullptr;
        }
    }
    else
    {
        header = blockAt(pool, start);
    }
    header->firstBlock = start;
    *blocks = count;
    return header;
}

MemBlockHeader *reallocBlocks(MemPool &pool, MemBlockHeader *old, int gross, int *blocks)
{
    int count;
    if (!blocksFor(pool, gross, &count))
        return nullptr;
    const int first = old->firstBlock;
    const int oldCount = old->numBlocks;
    const int firstFreeBefore = pool.mFirstFree;
    const int available = existingBlocks(pool);

    pool.set(first, 0, oldCount);
    const int inPlaceBound = count > available - first ? available : first + count;
    if (bitmap::findRun(pool.mBitmap, first, count, inPlaceBound) == first)
    {
        pool.set(first, 1, count);
        *blocks = count;
        return old;
    }

    const int start = bitmap::findRun(pool.mBitmap, pool.mFirstFree, count, available);
    if (start < 0)
    {
        // The bitmap is back as it was, so the old search start holds again.
        pool.set(first, 1, oldCount);
        pool.mFirstFree = firstFreeBefore;
        return nullptr;
    }
    markBlocks(pool, start, count, true);
    *blocks = count;

    if (pool.mExternal)
    {
        old->firstBlock = start;
        return old;
    }
    // The new run may begin below the old one and reach into it: the move must allow
    // overlap, and the old header is read before the move can overwrite it.
    MemBlockHeader *header = blockAt(pool, start);
    memmove(header + 1, old + 1, static_cast<size_t>(old->size));
    header->firstBlock = start;
    return header;
}

void freeBlocks(MemPool &pool, const MemBlockHeader *header, int blocks)
{
    pool.set(header->firstBlock, 0, blocks);
}

// Gives an external allocation's descriptor back to the global pool. Out of line: the
// call is to free itself, and inline the compiler turns that tail call into a loop
// over free's own body, which costs every heap-mode free its straight frame.
__attribute__((noinline)) void releaseDescriptor(MemBlockHeader *header)
{
    globalPool()->free(header, kSourceFile, __LINE__, 0);
}

} // namespace

MemPool::MemPool()
    : mBitmap(nullptr), mBlockMemory(nullptr), mExternal(false), mSizeBytes(0), mNumBlocks(0), mBlocksUsed(0),
      mBlocksUsedPeak(0), mBytesCurrent(0), mBytesPeak(0), mBlockBytesPeak(0), mOverheadAtPeak(0), mFirstFree(0),
      mCounterThread(), mCounter(), mCounterPaused(), mAllocCallback(Memory_DefaultMalloc),
      mReallocCallback(Memory_DefaultRealloc), mFreeCallback(Memory_DefaultFree), mCrit(nullptr), mBlockSize(0)
{
    // The counter-slot check of every operation follows the settled form.
    cpu::settledForm();
}

void MemPool::close()
{
    if (mExternal && mBitmap)
        globalPool()->free(mBitmap, kSourceFile, __LINE__, 0);

    setCallbacks(Memory_DefaultMalloc, Memory_DefaultRealloc, Memory_DefaultFree);

    mBitmap = nullptr;
    mBlockMemory = nullptr;
    mSizeBytes = 0;
    mNumBlocks = 0;
    mBlocksUsed = 0;
    mBlocksUsedPeak = 0;
    mBytesCurrent = 0;
    mBytesPeak = 0;
    mExternal = false;

    if (mCrit)
    {
        QOVA_OS_CriticalSection_Free(mCrit);
        mCrit = nullptr;
    }
}

void *MemPool::alloc(int size, const char *, int, unsigned int flags)
{
    int gross;
    if (!grossSize(*this, size, &gross))
        return nullptr;

    QOVA_OS_CriticalSection_Enter(mCrit);
    MemBlockHeader *header;
    int blocks = 0;
    if (mAllocCallback)
        header = static_cast<MemBlockHeader *>(heapAlloc(*this, gross, flags));
    else
        header = allocBlocks(*this, gross, &blocks);

    if (!header)
    {
        QOVA_OS_CriticalSection_Leave(mCrit);
        return nullptr;
    }

    header->size = size;
    header->numBlocks = blocks;
    addToFigures(*this, size, blocks);
    void *result = callerPointer(*this, header);
    updateCounters(*this, size);
    QOVA_OS_CriticalSection_Leave(mCrit);
    return result;
}

void *MemPool::calloc(int size, const char *file, int line, unsigned int flags)
{
    void *result = alloc(size, file, line, flags);
    if (result && !mExternal)
        memset(result, 0, static_cast<size_t>(size));
    return result;
}

void *MemPool::realloc(void *ptr, int size, const char *file, int line, unsigned int flags)
{
    if (!ptr)
        return alloc(size, file, line, 0);

    int gross;
    if (!grossSize(*this, size, &gross))
        return nullptr;

    QOVA_OS_CriticalSection_Enter(mCrit);
    MemBlockHeader *old = headerOf(*this, ptr);
    const int oldSize = old->size;
    const int oldBlocks = old->numBlocks;

    // The old allocation leaves the figures before the new one enters, so the peaks
    // see only the net change.
    removeFromFigures(*this, oldSize, oldBlocks);
    updateCounters(*this, -oldSize);

    MemBlockHeader *header;
    int blocks = 0;
    if (mReallocCallback)
        header = static_cast<MemBlockHeader *>(heapRealloc(*this, old, gross, flags));
    else
        header = reallocBlocks(*this, old, gross, &blocks);

    if (!header)
    {
        // Exactly what was taken out goes back; the peaks were not touched.
        mBytesCurrent += oldSize;
        mBlocksUsed += oldBlocks;
        updateCounters(*this, oldSize);
        QOVA_OS_CriticalSection_Leave(mCrit);
        return nullptr;
    }

    header->size = size;
    header->numBlocks = blocks;
    updateCounters(*this, size);
    addToFigures(*this, size, blocks);
    void *result = callerPointer(*this, header);
    QOVA_OS_CriticalSection_Leave(mCrit);
    return result;
}

void MemPool::free(void *ptr, const char *, int, unsigned int flags)
{
    if (!ptr)
        return;

    QOVA_OS_CriticalSection_Enter(mCrit);
    const bool external = mExternal;
    MemBlockHeader *header = headerOf(*this, ptr);
    const int size = header->size;
    const int blocks = header->numBlocks;
    removeFromFigures(*this, size, blocks);
    updateCounters(*this, -size);
    if (mFreeCallback)
        heapFree(*this, header, flags);
    else
        freeBlocks(*this, header, blocks);
    QOVA_OS_CriticalSection_Leave(mCrit);

    // The descriptor belongs to the global pool; its lock is never taken inside ours
    // on the way out.
    if (external)
        releaseDescriptor(header);
}

void MemPool::set(int start, int value, int count)
{
    const int existing = existingBlocks(*this);
    // A run inside the blocks that exist, as every run this pool wrote in a header is,
    // is its own clipped run: a few comparisons instead of the 64-bit clipping below
    // (with start and existing not negative, existing - start cannot overflow).
    if (start >= 0 && count >= 0 && count <= existing - start)
    {
        markBlocks(*this, start, count, value != 0);
        return;
    }
    if (count < 0)
        return;
    // Clipped to the blocks that exist, in 64 bits so that start + count cannot wrap.
    const long long blocks = existing;
    const long long end = static_cast<long long>(start) + count;
    const int from = static_cast<int>(start < 0 ? 0 : (start > blocks ? blocks : start));
    const int to = static_cast<int>(end < 0 ? 0 : (end > blocks ? blocks : end));
    markBlocks(*this, from, to - from, value != 0);
}

QOVA_RESULT MemPool::init(void *memory, int length, int blockSize)
{
    if (!memory || length == 0)
        return QOVA_ERR_RESOURCE;
    if (length < 0 || blockSize <= 0 || (blockSize & (blockSize - 1)) != 0)
        return QOVA_ERR_INVALID_ARG;
    const uintptr_t address = reinterpret_cast<uintptr_t>(memory);
    if (static_cast<uintptr_t>(length) - 1 > UINTPTR_MAX - address)
        return QOVA_ERR_INVALID_ARG;
    const uintptr_t skipped = (0 - address) & 255;
    if (static_cast<uintptr_t>(length) <= skipped)
        return QOVA_ERR_RESOURCE;

    close();
    unsigned char *aligned = static_cast<unsigned char *>(memory) + skipped;
    const int usable = (length - static_cast<int>(skipped)) & ~(blockSize - 1);
    // One bit for every block the usable bytes could hold, in whole blocks.
    const int reserve = (bitmap::bytesForBits(usable / blockSize) + blockSize - 1) & ~(blockSize - 1);
    mBlockSize = blockSize;
    mNumBlocks = (usable - reserve) / blockSize;
    mSizeBytes = mNumBlocks * blockSize;
    mBitmap = aligned;
    mBlockMemory = aligned + reserve;
    set(0, 0, mNumBlocks);
    memset(mBlockMemory, 0, static_cast<size_t>(mSizeBytes));
    clearFigures(*this);
    return QOVA_OS_CriticalSection_Create(&mCrit, true);
}

QOVA_RESULT MemPool::initCustom(void *base, int length, int blockSize)
{
    if (length == 0)
        return QOVA_ERR_RESOURCE;
    if (length < 0 || blockSize <= 0)
        return QOVA_ERR_INVALID_ARG;

    close();
    mNumBlocks = (length / blockSize) & ~3;
    mSizeBytes = mNumBlocks * blockSize;
    mBlockSize = blockSize;
    mBitmap = static_cast<unsigned char *>(
        globalPool()->alloc(bitmap::bytesForBits(mNumBlocks), kSourceFile, __LINE__, 0));
    if (!mBitmap)
        return QOVA_ERR_RESOURCE;
    mBlockMemory = base;
    set(0, 0, mNumBlocks);
    clearFigures(*this);
    mExternal = true;
    setCallbacks(nullptr, nullptr, nullptr);
    return QOVA_OS_CriticalSection_Create(&mCrit, false);
}

QOVA_RESULT MemPool::setCallbacks(MemAllocCallback allocCallback, MemReallocCallback reallocCallback,
                                  MemFreeCallback freeCallback)
{
    const bool cleared = !allocCallback;
    if (cleared != !reallocCallback || cleared != !freeCallback)
        return QOVA_ERR_INVALID_ARG;
    mAllocCallback = allocCallback;
    mReallocCallback = reallocCallback;
    mFreeCallback = freeCallback;
    return QOVA_OK;
}

int MemPool::getSize(void *ptr, const char *, int)
{
    return headerOf(*this, ptr)->size;
}

int MemPool::getAvailable()
{
    return bitmap::countFree(mBitmap, static_cast<unsigned int>(existingBlocks(*this))) * mBlockSize;
}

// ---------------------------------------------------------------------------------
// Per-thread counters, LocalMemoryCounter, MemSingleton and the plain entry points.

namespace
{

// The call-site lines of LocalMemoryCounter's registration and removal are fixed by the
// interface: they are not this file's line numbers, and stay these wherever the calls
// move.
const int kFixedLineAddCounter = 86;
const int kFixedLineRemoveCounter = 98;

// Applies `change` to the lowest slot that holds the calling thread and `counter`,
// under the pool's lock. No identifier or no such slot: nothing happens.
template <typename Change>
void changeRegistration(MemPool &pool, const unsigned int *counter, Change change)
{
    const unsigned int thread = callingThread();
    if (thread == 0)
        return;

    QOVA_OS_CriticalSection_Enter(pool.mCrit);
    for (int slot = 0; slot < MEMPOOL_COUNTER_SLOTS; ++slot)
    {
        if (pool.mCounterThread[slot] == thread && pool.mCounter[slot] == counter)
        {
            change(slot);
            break;
        }
    }
    QOVA_OS_CriticalSection_Leave(pool.mCrit);
}

} // namespace

void MemPool::addCounter(unsigned int *counter, const char *, int)
{
    const unsigned int thread = counter ? callingThread() : 0;
    if (thread == 0)
        return;

    QOVA_OS_CriticalSection_Enter(mCrit);
    for (int slot = 0; slot < MEMPOOL_COUNTER_SLOTS; ++slot)
    {
        if (mCounterThread[slot] == 0)
        {
            mCounterThread[slot] = thread;
            mCounter[slot] = counter;
            mCounterPaused[slot] = 0;
            break;
        }
    }
    QOVA_OS_CriticalSection_Leave(mCrit);
}

void MemPool::removeCounter(unsigned int *counter, const char *, int)
{
    changeRegistration(*this, counter, [this](int slot) {
        mCounterThread[slot] = 0;
        mCounter[slot] = nullptr;
        mCounterPaused[slot] = 0;
    });
}

void MemPool::pauseCounter(unsigned int *counter, bool paused, const char *, int)
{
    changeRegistration(*this, counter, [this, paused](int slot) { mCounterPaused[slot] = paused ? 1 : 0; });
}

LocalMemoryCounter::LocalMemoryCounter() : mCount(0)
{
    globalPool()->addCounter(&mCount, kSourceFile, kFixedLineAddCounter);
}

LocalMemoryCounter::~LocalMemoryCounter()
{
    remove();
}

void LocalMemoryCounter::remove()
{
    globalPool()->removeCounter(&mCount, kSourceFile, kFixedLineRemoveCounter);
}

void *MemSingleton::alloc(int size, const char *file, int line)
{
    if (mRefCount == 0)
        mMemory = globalPool()->alloc(size, file, line, 0);
    ++mRefCount;
    return mMemory;
}

void MemSingleton::free(const char *file, int line)
{
    if (mRefCount != 0 && --mRefCount != 0)
        return;
    if (mMemory)
    {
        globalPool()->free(mMemory, file, line, 0);
        mMemory = nullptr;
    }
}

} // namespace QOVA

extern "C" {

void *QOVA_Memory_allocC(int size, const char *file, int line)
{
    return globalPool()->alloc(size, file, line, 0);
}

void *QOVA_Memory_callocC(int size, const char *file, int line)
{
    return globalPool()->calloc(size, file, line, 0);
}

void *QOVA_Memory_reallocC(void *ptr, int size, const char *file, int line)
{
    return globalPool()->realloc(ptr, size, file, line, 0);
}

void QOVA_Memory_freeC(void *ptr, const char *file, int line)
{
    globalPool()->free(ptr, file, line, 0);
}

}
