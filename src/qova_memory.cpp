// The memory pool: heap mode, the shared frames of alloc, calloc, realloc and free,
// the figures, the per-thread counter updates, and the block and external modes.
#include "qova_memory.h"

#include <limits.h>
#include <stdint.h>
#include <string.h>

#include "qova_global.h"
#include "qova_os.h"

namespace QOVA
{

namespace
{

const char kSourceFile[] = "../src/qova_memory";
const int kHeaderBytes = static_cast<int>(sizeof(MemBlockHeader));

MemPool *globalPool()
{
    return loadGlobal()->mMemPool;
}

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

    const unsigned int thread = callingThread();
    if (thread == 0)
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

// ---------------------------------------------------------------------------------
// Block and external modes: the bitmap, the first-fit search, set-up and the block
// paths.

namespace
{

// The bitmap is read a machine word at a time. On this little-endian target the word
// loaded from byte k * sizeof(BitWord) holds block k * kWordBits + i in bit i.
typedef unsigned long BitWord;
const unsigned int kWordBits = sizeof(BitWord) * 8;
const BitWord kAllUsed = ~static_cast<BitWord>(0);

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "bitmap words are loaded little-endian");

int bytesForBits(int bits)
{
    return bits / 8 + (bits % 8 != 0);
}

// Blocks word * kWordBits onwards, one bit each, 1 for in use. Blocks at or past
// `bound` read as in use, and only the bytes holding blocks below `bound` are read, so
// nothing past byte (bound + 7) / 8 - 1 of the bitmap is ever touched.
BitWord usedWord(const unsigned char *bitmap, unsigned int word, unsigned int bound)
{
    const unsigned int first = word * kWordBits;
    if (first >= bound)
        return kAllUsed;
    const unsigned char *bytes = bitmap + word * sizeof(BitWord);
    if (bound - first >= kWordBits)
    {
        BitWord bits;
        memcpy(&bits, bytes, sizeof(bits)); // the bitmap need not be word-aligned
        return bits;
    }
    const unsigned int valid = bound - first;
    BitWord bits = kAllUsed << valid;
    for (unsigned int i = 0; i * 8 < valid; ++i)
        bits |= static_cast<BitWord>(bytes[i]) << (i * 8);
    return bits;
}

// Bit i is set where bits i to i + count - 1 of freeBits are all set (1 <= count <=
// kWordBits). Runs that would reach past the top of the word are not reported.
BitWord runStarts(BitWord freeBits, unsigned int count)
{
    unsigned int have = 1;
    while (have * 2 <= count)
    {
        freeBits &= freeBits >> have;
        have *= 2;
    }
    if (have < count)
        freeBits &= freeBits >> (count - have);
    return freeBits;
}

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

// Moves to the next word of the bitmap below `end`; false past the last one.
bool nextWord(const unsigned char *bitmap, unsigned int end, unsigned int wholeWords, unsigned int *word,
              BitWord *used)
{
    ++*word;
    if (*word < wholeWords)
    {
        memcpy(used, bitmap + *word * sizeof(BitWord), sizeof(*used));
        return true;
    }
    if (*word * kWordBits >= end)
        return false;
    *used = usedWord(bitmap, *word, end);
    return true;
}

// First-fit: the lowest block q >= start with blocks q to q + count - 1 all free and
// q + count <= bound, or -1; a count of 0 gives start. Words wholly in use are passed
// in a tight loop; in any other word a run that began in earlier words is checked
// first (its free blocks at the bottom counted with count-trailing-zeros), then runs
// inside the word, and the free blocks at its top are carried into the next word.
int findRun(const unsigned char *bitmap, int start, int count, int bound)
{
    if (count == 0)
        return start;
    if (start >= bound || count > bound - start)
        return -1;

    const unsigned int end = static_cast<unsigned int>(bound);
    const unsigned int wholeWords = end / kWordBits;
    const unsigned int needed = static_cast<unsigned int>(count);
    unsigned int word = static_cast<unsigned int>(start) / kWordBits;
    // Blocks below the start count as in use.
    BitWord used = usedWord(bitmap, word, end) | ((static_cast<BitWord>(1) << (start % kWordBits)) - 1);
    unsigned int carried = 0; // free blocks reaching up to the top of the previous word
    for (;;)
    {
        if (used == kAllUsed)
        {
            carried = 0;
            do
            {
                if (!nextWord(bitmap, end, wholeWords, &word, &used))
                    return -1;
            } while (used == kAllUsed);
        }
        const unsigned int base = word * kWordBits;
        const unsigned int low = used ? static_cast<unsigned int>(__builtin_ctzl(used)) : kWordBits;
        if (carried + low >= needed)
            return static_cast<int>(base - carried);
        if (used == 0)
        {
            carried += kWordBits;
        }
        else
        {
            if (needed <= kWordBits)
            {
                const BitWord starts = runStarts(~used, needed);
                if (starts)
                    return static_cast<int>(base + static_cast<unsigned int>(__builtin_ctzl(starts)));
            }
            carried = static_cast<unsigned int>(__builtin_clzl(used));
        }
        if (!nextWord(bitmap, end, wholeWords, &word, &used))
            return -1;
    }
}

// Sets (inUse) or clears the mask's bits in one word of the bitmap. A word that would
// reach past the bitmap's `storage` bytes is written byte by byte, up to its end only.
// Whole-word writes keep the search's word loads that follow fast.
void markWord(unsigned char *bitmap, unsigned int storage, unsigned int word, BitWord mask, bool inUse)
{
    unsigned char *bytes = bitmap + word * sizeof(BitWord);
    const unsigned int offset = word * static_cast<unsigned int>(sizeof(BitWord));
    if (storage - offset >= sizeof(BitWord))
    {
        BitWord bits;
        memcpy(&bits, bytes, sizeof(bits));
        bits = inUse ? bits | mask : bits & ~mask;
        memcpy(bytes, &bits, sizeof(bits));
        return;
    }
    for (unsigned int i = 0; offset + i < storage; ++i)
    {
        const unsigned int part = static_cast<unsigned char>(mask >> (i * 8));
        bytes[i] = static_cast<unsigned char>(inUse ? bytes[i] | part : bytes[i] & ~part);
    }
}

// Blocks [from, to), a non-empty run of existing blocks: masked words at the two ends,
// whole words between.
void markRun(unsigned char *bitmap, unsigned int storage, unsigned int from, unsigned int to, bool inUse)
{
    const unsigned int firstWord = from / kWordBits;
    const unsigned int lastWord = (to - 1) / kWordBits;
    for (unsigned int word = firstWord; word <= lastWord; ++word)
    {
        BitWord mask = kAllUsed;
        if (word == firstWord)
            mask &= kAllUsed << (from % kWordBits);
        if (word == lastWord)
            mask &= kAllUsed >> (kWordBits - 1 - (to - 1) % kWordBits);
        markWord(bitmap, storage, word, mask, inUse);
    }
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

} // namespace

void MemPool::set(int start, int value, int count)
{
    if (count < 0)
        return;
    // Clipped to the blocks that exist, in 64 bits so that start + count cannot wrap.
    const long long blocks = existingBlocks(*this);
    const long long end = static_cast<long long>(start) + count;
    const int from = static_cast<int>(start < 0 ? 0 : (start > blocks ? blocks : start));
    const int to = static_cast<int>(end < 0 ? 0 : (end > blocks ? blocks : end));
    if (from < to)
        markRun(mBitmap, static_cast<unsigned int>(bytesForBits(static_cast<int>(blocks))),
                static_cast<unsigned int>(from), static_cast<unsigned int>(to), value != 0);

    if (value)
    {
        if (from == mFirstFree)
            mFirstFree = to;
    }
    else if (from < mFirstFree)
    {
        mFirstFree = from;
    }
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
    const int reserve = (bytesForBits(usable / blockSize) + blockSize - 1) & ~(blockSize - 1);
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
        globalPool()->alloc(bytesForBits(mNumBlocks), kSourceFile, __LINE__, 0));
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
    return headerOf(ptr)->size;
}

int MemPool::getAvailable()
{
    const unsigned int blocks = static_cast<unsigned int>(existingBlocks(*this));
    int freeBlocks = 0;
    for (unsigned int word = 0; word * kWordBits < blocks; ++word)
        freeBlocks += __builtin_popcountl(~usedWord(mBitmap, word, blocks));
    return freeBlocks * mBlockSize;
}

MemBlockHeader *MemPool::allocBlocks(int gross, int *blocks)
{
    int count;
    if (!blocksFor(*this, gross, &count))
        return nullptr;
    const int start = findRun(mBitmap, mFirstFree, count, existingBlocks(*this));
    if (start < 0)
        return nullptr;
    set(start, 1, count);

    MemBlockHeader *header;
    if (mExternal)
    {
        // Taken under our lock: the external pool's lock always comes before the
        // global pool's.
        header = static_cast<MemBlockHeader *>(globalPool()->alloc(kHeaderBytes, kSourceFile, __LINE__, 0));
        if (!header)
        {
            set(start, 0, count);
            return nullptr;
        }
    }
    else
    {
        header = blockAt(*this, start);
    }
    header->firstBlock = start;
    *blocks = count;
    return header;
}

MemBlockHeader *MemPool::reallocBlocks(MemBlockHeader *old, int gross, int *blocks)
{
    int count;
    if (!blocksFor(*this, gross, &count))
        return nullptr;
    const int first = old->firstBlock;
    const int oldCount = old->numBlocks;
    const int firstFreeBefore = mFirstFree;
    const int available = existingBlocks(*this);

    set(first, 0, oldCount);
    const int inPlaceBound = count > available - first ? available : first + count;
    if (findRun(mBitmap, first, count, inPlaceBound) == first)
    {
        set(first, 1, count);
        *blocks = count;
        return old;
    }

    const int start = findRun(mBitmap, mFirstFree, count, available);
    if (start < 0)
    {
        // The bitmap is back as it was, so the old search start holds again.
        set(first, 1, oldCount);
        mFirstFree = firstFreeBefore;
        return nullptr;
    }
    set(start, 1, count);
    *blocks = count;

    if (mExternal)
    {
        old->firstBlock = start;
        return old;
    }
    // The new run may begin below the old one and reach into it: the move must allow
    // overlap, and the old header is read before the move can overwrite it.
    MemBlockHeader *header = blockAt(*this, start);
    memmove(header + 1, old + 1, static_cast<size_t>(old->size));
    header->firstBlock = start;
    return header;
}

void MemPool::freeBlocks(MemBlockHeader *header)
{
    set(header->firstBlock, 0, header->numBlocks);
}

// ---------------------------------------------------------------------------------
// Per-thread counters, LocalMemoryCounter, MemSingleton and the plain entry points.

namespace
{

// The call-site lines LocalMemoryCounter hands the global pool.
const int kAddCounterLine = 86;
const int kRemoveCounterLine = 98;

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
