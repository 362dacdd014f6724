// The memory pool: heap mode, the shared frames of alloc, calloc, realloc and free,
// the figures and the per-thread counter updates.
#include "qova_memory.h"

#include <limits.h>
#include <string.h>

#include "qova_os.h"

namespace QOVA
{

namespace
{

const char kSourceFile[] = "../src/qova_memory";
const int kHeaderBytes = static_cast<int>(sizeof(MemBlockHeader));

MemPool *globalPool()
{
    return gGlobal->mMemPool;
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

MemPool::MemPool()
    : mBitmap(nullptr), mBlockMemory(nullptr), mExternal(false), mSizeBytes(0), mNumBlocks(0), mBlocksUsed(0),
      mBlocksUsedPeak(0), mBytesCurrent(0), mBytesPeak(0), mBlockBytesPeak(0), mOverheadAtPeak(0), mFirstFree(0),
      mCounterThread(), mCounter(), mCounterPaused(), mAllocCallback(Memory_DefaultMalloc),
      mReallocCallback(Memory_DefaultRealloc), mFreeCallback(Memory_DefaultFree), mCrit(nullptr), mBlockSize(0)
{
}

void MemPool::close()
{
    if (mExternal && mBitmap)
        globalPool()->free(mBitmap, kSourceFile, __LINE__, 0);

    mAllocCallback = Memory_DefaultMalloc;
    mReallocCallback = Memory_DefaultRealloc;
    mFreeCallback = Memory_DefaultFree;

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

bool MemPool::grossSize(int size, int *gross) const
{
    if (size < 0)
        return false;
    if (mExternal)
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

MemBlockHeader *MemPool::headerOf(void *ptr) const
{
    if (mExternal)
        return static_cast<MemBlockHeader *>(ptr);
    return reinterpret_cast<MemBlockHeader *>(static_cast<unsigned char *>(ptr) - kHeaderBytes);
}

void *MemPool::callerPointer(MemBlockHeader *header) const
{
    if (mExternal)
        return header;
    return reinterpret_cast<unsigned char *>(header) + kHeaderBytes;
}

void MemPool::updateCounters(int delta)
{
    // Most pools have no counter registered: skip the system call for the thread
    // identifier unless some slot could match. Four independent accumulators and no
    // early exit keep the scan of the 32 slots short and free of branches.
    unsigned int registered[4] = {0, 0, 0, 0};
    for (int slot = 0; slot < MEMPOOL_COUNTER_SLOTS; slot += 4)
    {
        registered[0] |= mCounterThread[slot];
        registered[1] |= mCounterThread[slot + 1];
        registered[2] |= mCounterThread[slot + 2];
        registered[3] |= mCounterThread[slot + 3];
    }
    if (!(registered[0] | registered[1] | registered[2] | registered[3]))
        return;

    unsigned int thread;
    if (QOVA_OS_Thread_GetCurrentID(&thread) != QOVA_OK)
        return;
    for (int slot = 0; slot < MEMPOOL_COUNTER_SLOTS; ++slot)
    {
        if (mCounterThread[slot] == thread && !mCounterPaused[slot])
            *mCounter[slot] += static_cast<unsigned int>(delta); // wraps modulo 2^32 by design
    }
}

void MemPool::addToFigures(int size, int blocks)
{
    mBytesCurrent += size;
    if (mBytesCurrent > mBytesPeak)
        mBytesPeak = mBytesCurrent;

    mBlocksUsed += blocks;
    if (mBlocksUsed > mBlocksUsedPeak)
    {
        mBlocksUsedPeak = mBlocksUsed;
        mBlockBytesPeak = mBlocksUsed * mBlockSize;
        mOverheadAtPeak = mBlockBytesPeak - mBytesPeak;
    }
}

void MemPool::removeFromFigures(const MemBlockHeader *header)
{
    mBytesCurrent -= header->size;
    mBlocksUsed -= header->numBlocks;
}

void *MemPool::alloc(int size, const char *, int, unsigned int flags)
{
    int gross;
    if (!grossSize(size, &gross))
        return nullptr;

    QOVA_OS_CriticalSection_Enter(mCrit);
    MemBlockHeader *header;
    int blocks = 0;
    if (mAllocCallback)
        header = static_cast<MemBlockHeader *>(mAllocCallback(static_cast<unsigned int>(gross), flags));
    else
        header = allocBlocks(gross, &blocks);

    if (!header)
    {
        QOVA_OS_CriticalSection_Leave(mCrit);
        return nullptr;
    }

    header->size = size;
    header->numBlocks = blocks;
    addToFigures(size, blocks);
    void *result = callerPointer(header);
    updateCounters(size);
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
    if (!grossSize(size, &gross))
        return nullptr;

    QOVA_OS_CriticalSection_Enter(mCrit);
    MemBlockHeader *old = headerOf(ptr);
    const int oldSize = old->size;
    const int oldBlocks = old->numBlocks;

    // The old allocation leaves the figures before the new one enters, so the peaks
    // see only the net change.
    removeFromFigures(old);
    updateCounters(-oldSize);

    MemBlockHeader *header;
    int blocks = 0;
    if (mReallocCallback)
        header = static_cast<MemBlockHeader *>(mReallocCallback(old, static_cast<unsigned int>(gross), flags));
    else
        header = reallocBlocks(old, gross, &blocks);

    if (!header)
    {
        // Exactly what was taken out goes back; the peaks were not touched.
        mBytesCurrent += oldSize;
        mBlocksUsed += oldBlocks;
        updateCounters(oldSize);
        QOVA_OS_CriticalSection_Leave(mCrit);
        return nullptr;
    }

    header->size = size;
    header->numBlocks = blocks;
    updateCounters(size);
    addToFigures(size, blocks);
    void *result = callerPointer(header);
    QOVA_OS_CriticalSection_Leave(mCrit);
    return result;
}

void MemPool::free(void *ptr, const char *, int, unsigned int flags)
{
    if (!ptr)
        return;

    QOVA_OS_CriticalSection_Enter(mCrit);
    const bool external = mExternal;
    MemBlockHeader *header = headerOf(ptr);
    removeFromFigures(header);
    updateCounters(-header->size);
    if (mFreeCallback)
        mFreeCallback(header, flags);
    else
        freeBlocks(header);
    QOVA_OS_CriticalSection_Leave(mCrit);

    // The descriptor belongs to the global pool; its lock is never taken inside ours
    // on the way out.
    if (external)
        globalPool()->free(header, kSourceFile, __LINE__, 0);
}

// Block paths: a pool without blocks has none to give.
MemBlockHeader *MemPool::allocBlocks(int, int *)
{
    return nullptr;
}

MemBlockHeader *MemPool::reallocBlocks(MemBlockHeader *, int, int *)
{
    return nullptr;
}

void MemPool::freeBlocks(MemBlockHeader *)
{
}

} // namespace QOVA

// ---------------------------------------------------------------------------------
// Per-thread counters, LocalMemoryCounter, MemSingleton and the plain entry points.
namespace QOVA
{

namespace
{

// The call-site lines LocalMemoryCounter hands the global pool.
const int kAddCounterLine = 86;
const int kRemoveCounterLine = 98;

// The calling thread's identifier, or 0 when it cannot be had (0 is never one).
unsigned int callingThread()
{
    unsigned int thread = 0;
    if (QOVA_OS_Thread_GetCurrentID(&thread) != QOVA_OK)
        return 0;
    return thread;
}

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
    globalPool()->addCounter(&mCount, kSourceFile, kAddCounterLine);
}

LocalMemoryCounter::~LocalMemoryCounter()
{
    remove();
}

void LocalMemoryCounter::remove()
{
    globalPool()->removeCounter(&mCount, kSourceFile, kRemoveCounterLine);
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
    return QOVA::globalPool()->alloc(size, file, line, 0);
}

void *QOVA_Memory_callocC(int size, const char *file, int line)
{
    return QOVA::globalPool()->calloc(size, file, line, 0);
}

void *QOVA_Memory_reallocC(void *ptr, int size, const char *file, int line)
{
    return QOVA::globalPool()->realloc(ptr, size, file, line, 0);
}

void QOVA_Memory_freeC(void *ptr, const char *file, int line)
{
    QOVA::globalPool()->free(ptr, file, line, 0);
}

}
