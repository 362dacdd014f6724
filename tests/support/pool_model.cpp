// The model of pool_model.h: expectations worked out the plain way, one bit per block.
#include "pool_model.h"

#include <limits.h>
#include <string.h>

#include "qova_os.h"

using QOVA::MemBlockHeader;
using QOVA::MemPool;

namespace
{

// Runs each request on a real pool and on plain books kept beside it, and remembers the first
// point where the two part. follow() must come first, since the other operations read the pool,
// mode and block counts it stores. An allocation or resize predicts its result before calling the
// pool; place() then checks the returned header against the prediction and enters the run and
// figures in the books. fail() collects differences found on the way, and mismatch() reports the
// earliest of them before it compares bitmap, figures and payloads itself.
const char kFile[] = "pool_model";
// Distance from a header to its payload in heap and block mode. In external mode the returned
// pointer is itself the header, so nothing is added to sizes there.
const int kHeaderBytes = 16;

// Payloads hold a window of one pseudo-random byte sequence, starting at the
// allocation's own offset, so a lost, shifted or foreign byte shows.
const unsigned int kPatternBytes = 1u << 16;

// Fills the table on the first call with a xorshift generator. The fixed seed gives the same bytes
// in every run, so a reported payload position can be reproduced.
const unsigned char *patternTable()
{
    static unsigned char table[kPatternBytes];
    static bool made = false;
    if (!made)
    {
        // The state must not start at zero, because shifts and exclusive-ors would then keep it
        // zero and every byte would be alike.
        unsigned int x = 2463534242u;
        for (unsigned char &byte : table)
        {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            byte = static_cast<unsigned char>(x >> 24);
        }
        made = true;
    }
    return table;
}

// Copies in chunks that end where the table ends, then goes on from its start. With offset 65000
// and size 1000, the first chunk is 536 bytes and the second takes 464 from table position 0.
void writePattern(unsigned char *to, unsigned int offset, int size)
{
    const unsigned char *table = patternTable();
    for (int done = 0; done < size;)
    {
        const unsigned int at = (offset + static_cast<unsigned int>(done)) % kPatternBytes;
        const int chunk = static_cast<int>(kPatternBytes - at) < size - done ? static_cast<int>(kPatternBytes - at)
                                                                             : size - done;
        memcpy(to + done, table + at, static_cast<size_t>(chunk));
        done += chunk;
    }
}

// The first byte of `from` that leaves the pattern, or -1.
int patternBreak(const unsigned char *from, unsigned int offset, int size)
{
    const unsigned char *table = patternTable();
    for (int done = 0; done < size;)
    {
        const unsigned int at = (offset + static_cast<unsigned int>(done)) % kPatternBytes;
        const int chunk = static_cast<int>(kPatternBytes - at) < size - done ? static_cast<int>(kPatternBytes - at)
                                                                             : size - done;
        // The chunk is compared whole first; the byte loop runs just to locate a difference
        // already known to exist.
        if (memcmp(from + done, table + at, static_cast<size_t>(chunk)) != 0)
        {
            for (int i = 0; i < chunk; ++i)
                if (from[done + i] != table[at + static_cast<unsigned int>(i)])
                    return done + i;
        }
        done += chunk;
    }
    // Also the answer for a size of 0, where there is nothing to compare.
    return -1;
}

std::string said(const std::string &what, long long pool, long long model)
{
    return std::string(what) + ": pool " + std::to_string(pool) + ", model " + std::to_string(model);
}

std::string ofAllocation(const PoolModel::Allocation &a)
{
    return " (allocation of " + std::to_string(a.size) + " bytes at block " + std::to_string(a.firstBlock) + ")";
}

// Takes a 64-bit value so that callers can add start and count without int overflow before the
// result is cut to 0..high.
int clip(long long value, int high)
{
    return static_cast<int>(value < 0 ? 0 : (value > high ? high : value));
}

} // namespace

void PoolModel::follow(const Setup &setup)
{
    mSetup = setup;
    mPool = setup.pool;
    // Heap mode leaves block size and count at 0, which makes the bitmap loops empty and the
    // expected getAvailable() 0.
    mBlockSize = blockMode() ? mPool->mBlockSize : 0;
    mNumBlocks = blockMode() && mPool->mNumBlocks > 0 ? mPool->mNumBlocks : 0;
    // One bit per block, rounded up to whole bytes: 13 blocks take 2 bytes.
    mBits.assign(static_cast<size_t>((mNumBlocks + 7) / 8), 0);
    mUsedBlocks = 0;
    mFirstFree = 0;
    mLive.clear();
    mBytes = mBytesPeak = mBlocksUsed = mBlocksPeak = mBlockBytesPeak = mOverheadAtPeak = 0;
    // Cleared before the checks below, whose own findings must survive until mismatch() is called.
    mFirstMismatch.clear();
    // Taken after the pool's set-up, so whatever set-up wrote outside the blocks counts as the
    // expected content. Null guard pointers give an empty copy.
    mGuardCopy.assign(setup.guardBegin, setup.guardEnd);

    if (mPool->mBytesCurrent || mPool->mBytesPeak || mPool->mBlocksUsed || mPool->mBlocksUsedPeak ||
        mPool->mBlockBytesPeak || mPool->mOverheadAtPeak || mPool->mFirstFree)
        fail("a pool just set up holds figures or a search start");
    if (setup.mode == kBlock && mNumBlocks > 0)
    {
        const unsigned char *blocks = static_cast<const unsigned char *>(mPool->mBlockMemory);
        // The block area is read just when this order holds; otherwise the loop could run outside
        // the guarded memory. guardMismatch() relies on the same order.
        if (mPool->mBitmap < setup.guardBegin || blocks < mPool->mBitmap ||
            blocks + mPool->mSizeBytes > setup.guardEnd)
            fail("the bitmap and blocks do not lie in order inside the area");
        else
            for (int i = 0; i < mPool->mSizeBytes; ++i)
                if (blocks[i] != 0)
                {
                    fail("block area byte " + std::to_string(i) + " is not zeroed by init");
                    break;
                }
    }
}

// Rounds the gross size up to whole blocks. With 32-byte blocks, 20 bytes need 36 with the header,
// so 2 blocks; in external mode they need 1. A size of 0 takes no block in external mode but still
// one for the header in block mode.
int PoolModel::blocksFor(int size) const
{
    const long long gross = mSetup.mode == kExternal ? size : static_cast<long long>(size) + kHeaderBytes;
    if (mBlockSize <= 0)
        return gross > 0 ? 1 : 0; // a pool without blocks: nothing fits
    return static_cast<int>((gross + mBlockSize - 1) / mBlockSize);
}

// Expects a size already known to be non-negative, as the cast to unsigned would turn a negative
// one into a huge request. Without a heap nothing is refused here.
bool PoolModel::heapRefuses(int grossSize) const
{
    const CountingHeap *heap = mSetup.heap;
    return heap && (heap->refuse || static_cast<unsigned int>(grossSize) > heap->cap);
}

bool PoolModel::bit(int block) const
{
    return (mBits[static_cast<size_t>(block / 8)] >> (block % 8)) & 1;
}

// Expects a run already inside the blocks; it does no clipping of its own.
void PoolModel::mark(int first, int count, bool value)
{
    for (int block = first; block < first + count; ++block)
    {
        unsigned char &byte = mBits[static_cast<size_t>(block / 8)];
        const unsigned char mask = static_cast<unsigned char>(1u << (block % 8));
        // Bits that already have the value are skipped, so mUsedBlocks stays the number of set
        // bits even when set() marks blocks twice.
        if (((byte & mask) != 0) == value)
            continue;
        byte = static_cast<unsigned char>(value ? byte | mask : byte & ~mask);
        mUsedBlocks += value ? 1 : -1;
    }
}

// The pool's set: clipped to the blocks that exist, a negative count ignored, and the
// search start moved by the clipped run.
void PoolModel::modelSet(int start, int value, int count)
{
    if (count < 0)
        return;
    const int from = clip(start, mNumBlocks);
    const int to = clip(static_cast<long long>(start) + count, mNumBlocks);
    if (from < to)
        mark(from, to - from, value != 0);
    // The search start moves just when the run begins exactly there, so it is a lower bound and
    // not always a free block. From 0, marking blocks 2 and 3 leaves it at 0; marking 0 and 1 then
    // moves it to 2, though 2 is in use.
    if (value)
    {
        if (from == mFirstFree)
            mFirstFree = to;
    }
    else if (from < mFirstFree)
    {
        // A count of 0 comes here too, as when an empty external allocation is freed, and can
        // lower the start without freeing anything. The blocks below it are still all in use.
        mFirstFree = from;
    }
}

// The first run of `count` free blocks, block by block from block 0; -1 if none.
int PoolModel::firstFit(int count) const
{
    // Starts at block 0 and not at mFirstFree, so a wrong search start in the pool shows up as a
    // different run. The count must be positive; callers settle a count of 0 themselves.
    int run = 0;
    for (int block = 0; block < mNumBlocks;)
    {
        // A full byte cannot hold part of a run, so it is passed in one step. A last byte with
        // fewer than 8 blocks goes bit by bit.
        if (block % 8 == 0 && block + 8 <= mNumBlocks && mBits[static_cast<size_t>(block / 8)] == 0xFF)
        {
            run = 0;
            block += 8;
            continue;
        }
        run = bit(block) ? 0 : run + 1;
        ++block;
        // The block counter has already moved past the run: free blocks 5, 6 and 7 for a count of
        // 3 end with it at 8, giving 5.
        if (run == count)
            return block - count;
    }
    return -1;
}

// An empty run counts as free. The caller makes sure that the run ends within the blocks.
bool PoolModel::runFree(int first, int count) const
{
    for (int block = first; block < first + count; ++block)
        if (bit(block))
            return false;
    return true;
}

// Later differences are often results of the first, so they are dropped. An empty text records
// nothing, which lets callers pass the result of allocationMismatch() straight in.
void PoolModel::fail(const std::string &what)
{
    if (mFirstMismatch.empty())
        mFirstMismatch = what;
}

// Bytes are the requested sizes without headers. The byte peak must be brought up to date before
// the block peak, whose overhead is computed from it.
void PoolModel::addFigures(int size, int blocks)
{
    mBytes += size;
    if (mBytes > mBytesPeak)
        mBytesPeak = mBytes;
    mBlocksUsed += blocks;
    if (mBlocksUsed > mBlocksPeak)
    {
        mBlocksPeak = mBlocksUsed;
        mBlockBytesPeak = mBlocksUsed * mBlockSize;
        // Uses the byte peak, not the current bytes, and stays fixed until the block peak rises
        // again. A first allocation of 20 bytes in two 32-byte blocks gives 64 - 20 = 44.
        mOverheadAtPeak = mBlockBytesPeak - mBytesPeak;
    }
}

// Peaks stay as they are, since giving memory back cannot lower them.
void PoolModel::removeFigures(const Allocation &a)
{
    mBytes -= a.size;
    mBlocksUsed -= a.numBlocks;
}

// In external mode the pointer leads to the descriptor, and writing a pattern there would destroy
// it.
void PoolModel::fill(const Allocation &a) const
{
    if (payloadReachable())
        writePattern(static_cast<unsigned char *>(a.ptr), a.pattern, a.size);
}

// Takes in what an allocating operation returned, expected at block `expectedFirst`
// in the block modes: checks its header and marks its run, the caller having given up
// any old one. The caller files it among the live allocations and fills it.
PoolModel::Allocation PoolModel::place(void *ptr, int size, bool zeroed, int expectedFirst)
{
    const MemBlockHeader *header = mSetup.mode == kExternal
                                       ? static_cast<const MemBlockHeader *>(ptr)
                                       : reinterpret_cast<const MemBlockHeader *>(static_cast<unsigned char *>(ptr) -
                                                                                   kHeaderBytes);
    Allocation a = {ptr, size, 0, 0, mNextPattern};
    // The step is odd and the table length a power of two, so all 65536 starting offsets come up
    // before one repeats, and neighbouring allocations get different contents.
    mNextPattern = (mNextPattern + 40503u) % kPatternBytes;
    if (header->size != size)
        fail(said("header size", header->size, size));
    if (mPool->getSize(ptr, kFile, __LINE__) != size)
        fail(said("getSize", mPool->getSize(ptr, kFile, __LINE__), size));
    if (blockMode())
    {
        a.firstBlock = expectedFirst;
        a.numBlocks = blocksFor(size);
        if (header->numBlocks != a.numBlocks)
            fail(said("header numBlocks", header->numBlocks, a.numBlocks));
        if (header->firstBlock != expectedFirst)
            fail(said("first block taken (first fit)", header->firstBlock, expectedFirst));
        if (!runFree(a.firstBlock, a.numBlocks))
            fail("a new run overlaps a block in use" + ofAllocation(a));
        if (mSetup.mode == kBlock)
        {
            const unsigned char *run =
                static_cast<const unsigned char *>(mPool->mBlockMemory) + expectedFirst * mBlockSize;
            if (reinterpret_cast<const unsigned char *>(header) != run)
                fail("the header is not at the start of its run" + ofAllocation(a));
        }
        else if (mSetup.global->getSize(ptr, kFile, __LINE__) != 16)
        {
            fail("the descriptor is not a 16-byte allocation of the global pool");
        }
        // Must follow the runFree() check, which would otherwise find the new run's own blocks in
        // use.
        modelSet(a.firstBlock, 1, a.numBlocks);
    }
    else if (header->numBlocks != 0)
    {
        fail(said("heap header numBlocks", header->numBlocks, 0));
    }
    // The zeros are checked here because the caller writes the pattern over them right after
    // place() returns.
    if (zeroed && payloadReachable())
    {
        const unsigned char *bytes = static_cast<const unsigned char *>(ptr);
        for (int i = 0; i < size; ++i)
            if (bytes[i] != 0)
            {
                fail("calloc byte " + std::to_string(i) + " is not zero");
                break;
            }
    }
    addFigures(a.size, a.numBlocks);
    return a;
}

void *PoolModel::alloc(int size)
{
    return allocate(size, false, false);
}

void *PoolModel::calloc(int size)
{
    return allocate(size, true, false);
}

void *PoolModel::allocThroughRealloc(int size)
{
    return allocate(size, false, true);
}

// Whether a request of `size` fails before any block is looked at: a size the pool
// refuses, or the heap of a heap-mode pool refusing it.
bool PoolModel::refusedOutright(int size) const
{
    // Added in 64 bits: 2147483640 + 16 exceeds INT_MAX and is refused instead of wrapping to a
    // negative size.
    const long long gross = mSetup.mode == kExternal ? size : static_cast<long long>(size) + kHeaderBytes;
    if (size < 0 || gross > INT_MAX)
        return true;
    return !blockMode() && heapRefuses(static_cast<int>(gross));
}

// Whether the pool's result for a request of `size` (a resize of `old`, if given) is
// null exactly when the model expects it; records the difference otherwise.
bool PoolModel::outcomeAgrees(const void *ptr, bool expectNull, int expected, int size, const Allocation *old)
{
    if ((ptr == nullptr) == expectNull)
        return true;
    fail((old ? "resize of" + ofAllocation(*old) + " to " : std::string("allocation of ")) + std::to_string(size) +
         (ptr ? " succeeded" : " failed") + " where the model expects " +
         (expectNull ? "null" : "block " + std::to_string(expected)));
    return false;
}

// The prediction is made from the books before the pool runs, so the pool's answer cannot
// influence it.
void *PoolModel::allocate(int size, bool zeroed, bool throughRealloc)
{
    int expected = 0;
    bool expectNull = refusedOutright(size);
    if (!expectNull && blockMode())
    {
        const int count = blocksFor(size);
        // A count of 0 arises for an empty external allocation. It needs no free block and so is
        // expected to succeed even when the pool is full, with the search start as its first
        // block.
        expected = count == 0 ? mFirstFree : firstFit(count);
        // An external allocation also needs a 16-byte descriptor, which the heap behind the global
        // pool may refuse although blocks are free.
        expectNull = expected < 0 || (mSetup.mode == kExternal && heapRefuses(16));
    }
    void *ptr = throughRealloc ? mPool->realloc(nullptr, size, kFile, __LINE__, 0)
                               : (zeroed ? mPool->calloc(size, kFile, __LINE__, 0)
                                         : mPool->alloc(size, kFile, __LINE__, 0));
    // A null result leaves the books untouched, so anything the pool changed during a failed call
    // shows in the next mismatch().
    if (!outcomeAgrees(ptr, expectNull, expected, size, nullptr) || !ptr)
        return ptr;
    mLive.push_back(place(ptr, size, zeroed, expected));
    fill(mLive.back());
    return ptr;
}

void *PoolModel::realloc(size_t index, int size)
{
    // A copy, because the entry is overwritten below while the old run, size and pattern are still
    // needed.
    const Allocation old = mLive[index];
    fail(allocationMismatch(old));
    int expected = 0;
    bool expectNull = refusedOutright(size);
    if (!expectNull && blockMode())
    {
        // In place when the blocks from the run's start on are free once it is given
        // up; otherwise the first fit with the old run given up.
        const int count = blocksFor(size);
        // Uses mark() and not modelSet(), so this trial leaves the search start alone.
        mark(old.firstBlock, old.numBlocks, false);
        // A run at blocks 4 and 5 growing to 3 blocks stays if 6 is free. If 6 is used and 3 is
        // free, first fit gives 3 to 5, overlapping the old run. A count of 0 stays in place, so
        // firstFit() is not asked for an empty run.
        const bool stays = old.firstBlock + count <= mNumBlocks && runFree(old.firstBlock, count);
        expected = stays ? old.firstBlock : firstFit(count);
        // Restores the bits and the used count, since the resize may still fail and must then
        // leave the books as they were.
        mark(old.firstBlock, old.numBlocks, true);
        expectNull = expected < 0;
    }
    void *ptr = mPool->realloc(old.ptr, size, kFile, __LINE__, 0);
    if (!outcomeAgrees(ptr, expectNull, expected, size, &old) || !ptr)
        return ptr; // a failed resize leaves the old allocation whole, as mismatch() sees
    if (mSetup.mode == kExternal && ptr != old.ptr)
        fail("an external resize changed the descriptor");

    // The old figures go before place() adds the new ones, so a resize from 100 to 120 bytes as
    // the sole allocation peaks at 120, not 220.
    removeFigures(old);
    // Without this, place() would report an overlap with the allocation's own old blocks whenever
    // the resize stays in place.
    if (blockMode())
        modelSet(old.firstBlock, 0, old.numBlocks);
    Allocation &moved = mLive[index];
    moved = place(ptr, size, false, expected);
    if (payloadReachable())
    {
        // Just the bytes up to the smaller size must survive. They are checked against the old
        // pattern before fill() writes the new one.
        const int kept = size < old.size ? size : old.size;
        const int broken = patternBreak(static_cast<const unsigned char *>(ptr), old.pattern, kept);
        if (broken >= 0)
            fail("resize lost byte " + std::to_string(broken) + " of the contents" + ofAllocation(old));
    }
    fill(moved);
    return ptr;
}

void PoolModel::free(size_t index)
{
    const Allocation a = mLive[index];
    fail(allocationMismatch(a));
    // The header and payload are checked above, before this call, because the memory may not be
    // read afterwards.
    mPool->free(a.ptr, kFile, __LINE__, 0);
    if (blockMode())
        modelSet(a.firstBlock, 0, a.numBlocks);
    removeFigures(a);
    // Later allocations move down one place, so indexes above this one that a caller holds no
    // longer fit.
    mLive.erase(mLive.begin() + static_cast<std::ptrdiff_t>(index));
}

bool PoolModel::set(int start, int value, int count)
{
    const int from = clip(start, mNumBlocks);
    const int to = clip(static_cast<long long>(start) + count, mNumBlocks);
    // Marking blocks as used is let through even over a live run, as it takes nothing away from
    // it.
    if (!value && count > 0)
    {
        // Both ranges exclude their end: a run over blocks 4 and 5 does not stop a call that frees
        // from 6 on. An allocation without blocks cannot be hit.
        for (const Allocation &a : mLive)
            if (a.numBlocks > 0 && a.firstBlock < to && from < a.firstBlock + a.numBlocks)
                return false;
    }
    mPool->set(start, value, count);
    modelSet(start, value, count);
    return true;
}

std::string PoolModel::allocationMismatch(const Allocation &a) const
{
    const MemBlockHeader *header = mSetup.mode == kExternal
                                       ? static_cast<const MemBlockHeader *>(a.ptr)
                                       : reinterpret_cast<const MemBlockHeader *>(static_cast<unsigned char *>(a.ptr) -
                                                                                   kHeaderBytes);
    if (header->size != a.size)
        return said("header size", header->size, a.size) + ofAllocation(a);
    if (header->numBlocks != a.numBlocks)
        return said("header numBlocks", header->numBlocks, a.numBlocks) + ofAllocation(a);
    // Heap mode skips the first block, as the model has no position to compare it with.
    if (blockMode() && header->firstBlock != a.firstBlock)
        return said("header firstBlock", header->firstBlock, a.firstBlock) + ofAllocation(a);
    if (payloadReachable())
    {
        const int broken = patternBreak(static_cast<const unsigned char *>(a.ptr), a.pattern, a.size);
        if (broken >= 0)
            return "payload byte " + std::to_string(broken) + " changed" + ofAllocation(a);
    }
    return std::string();
}

// Block mode: everything in the guarded range but the bitmap's block bits and the
// blocks holds what it held at set-up. follow() saw the bitmap and the blocks lie in
// that order inside the range.
std::string PoolModel::guardMismatch() const
{
    const unsigned char *begin = mSetup.guardBegin;
    const unsigned char *end = mSetup.guardEnd;
    // Compares a range with the set-up copy in the bits set in `keep`. A full mask allows one
    // memcmp for the usual unchanged case; the byte loop then finds the position to report.
    const auto differs = [&](const unsigned char *from, const unsigned char *to, unsigned char keep) -> std::string {
        const unsigned char *copy = mGuardCopy.data() + (from - begin);
        if (from >= to || (keep == 0xFF && memcmp(from, copy, static_cast<size_t>(to - from)) == 0))
            return std::string();
        for (const unsigned char *at = from; at < to; ++at, ++copy)
            if ((*at ^ *copy) & keep)
                return "byte " + std::to_string(at - begin) + " of the guarded range outside the blocks changed";
        return std::string();
    };
    // Without blocks there is no part that may change, so the whole range is compared.
    if (mNumBlocks == 0)
        return differs(begin, end, 0xFF);
    const unsigned char *bitmap = mPool->mBitmap;
    const unsigned char *blocks = static_cast<const unsigned char *>(mPool->mBlockMemory);
    const unsigned char *wholeBytesEnd = bitmap + mNumBlocks / 8;
    const int lastBits = mNumBlocks % 8;
    std::string wrong = differs(begin, bitmap, 0xFF);
    // The last bitmap byte is shared between block bits and spare bits. For 13 blocks the mask is
    // 0xE0: the low 5 bits may change, the upper 3 must not.
    if (wrong.empty() && lastBits)
        wrong = differs(wholeBytesEnd, wholeBytesEnd + 1, static_cast<unsigned char>(0xFFu << lastBits));
    if (wrong.empty())
        wrong = differs(wholeBytesEnd + (lastBits ? 1 : 0), blocks, 0xFF);
    if (wrong.empty())
        wrong = differs(blocks + mPool->mSizeBytes, end, 0xFF);
    return wrong;
}

std::string PoolModel::mismatch(Depth depth) const
{
    // Comes first because once an operation has gone wrong, the comparisons below would mostly
    // show its after-effects.
    if (!mFirstMismatch.empty())
        return mFirstMismatch;
    if (mPool->mBytesCurrent != mBytes)
        return said("mBytesCurrent", mPool->mBytesCurrent, mBytes);
    if (mPool->mBytesPeak != mBytesPeak)
        return said("mBytesPeak", mPool->mBytesPeak, mBytesPeak);
    if (mPool->mBlocksUsed != mBlocksUsed)
        return said("mBlocksUsed", mPool->mBlocksUsed, mBlocksUsed);
    if (mPool->mBlocksUsedPeak != mBlocksPeak)
        return said("mBlocksUsedPeak", mPool->mBlocksUsedPeak, mBlocksPeak);
    if (mPool->mBlockBytesPeak != mBlockBytesPeak)
        return said("mBlockBytesPeak", mPool->mBlockBytesPeak, mBlockBytesPeak);
    if (mPool->mOverheadAtPeak != mOverheadAtPeak)
        return said("mOverheadAtPeak", mPool->mOverheadAtPeak, mOverheadAtPeak);

    if (blockMode())
    {
        const size_t whole = static_cast<size_t>(mNumBlocks / 8);
        if (whole && memcmp(mPool->mBitmap, mBits.data(), whole) != 0)
        {
            // Needs no upper bound: memcmp has just found a difference in the whole bytes, so the
            // loop returns before it leaves them.
            for (int block = 0;; ++block)
                if (((mPool->mBitmap[block / 8] >> (block % 8)) & 1) != bit(block))
                    return said("bitmap bit of block " + std::to_string(block), !bit(block), bit(block));
        }
        // The blocks of a partly used last byte are compared singly, leaving its spare bits to
        // guardMismatch().
        for (int block = static_cast<int>(whole) * 8; block < mNumBlocks; ++block)
            if (((mPool->mBitmap[block / 8] >> (block % 8)) & 1) != bit(block))
                return said("bitmap bit of block " + std::to_string(block), !bit(block), bit(block));
        if (mPool->mFirstFree != mFirstFree)
            return said("mFirstFree", mPool->mFirstFree, mFirstFree);
        if (mFirstFree < 0 || mFirstFree > mNumBlocks)
            return said("mFirstFree outside the blocks", mFirstFree, mNumBlocks);
        for (int block = 0; block < mFirstFree; ++block)
        {
            if (block % 8 == 0 && block + 8 <= mFirstFree && mBits[static_cast<size_t>(block / 8)] == 0xFF)
            {
                // Together with the loop's own increment this passes the 8 blocks of the full
                // byte.
                block += 7;
                continue;
            }
            if (!bit(block))
                return "block " + std::to_string(block) + " below mFirstFree is free";
        }
    }
    if (mPool->getAvailable() != (mNumBlocks - mUsedBlocks) * mBlockSize)
        return said("getAvailable", mPool->getAvailable(), (mNumBlocks - mUsedBlocks) * mBlockSize);
    if (mSetup.mode == kExternal)
    {
        // The global pool holds the bitmap, the lock and one descriptor for each.
        const int bitmap = (mPool->mNumBlocks + 7) / 8;
        const int lock = mPool->mCrit ? static_cast<int>(sizeof(QOVA_OS_CRITICALSECTION)) : 0;
        // Holds just while nothing else allocates from the global pool. With 100 blocks, no lock
        // and 3 live allocations it is 13 + 0 + 48 = 61 bytes.
        const int expected = bitmap + lock + static_cast<int>(mLive.size()) * 16;
        if (mSetup.global->mBytesCurrent != expected)
            return said("the global pool's mBytesCurrent", mSetup.global->mBytesCurrent, expected);
    }
    if (depth == kTouched)
        return std::string();

    // Counts the owners of each block from the live list, independently of the bitmap, so that the
    // two can be checked against each other.
    std::vector<unsigned char> owned(static_cast<size_t>(mNumBlocks), 0);
    int ownedBlocks = 0;
    for (const Allocation &a : mLive)
    {
        const std::string wrong = allocationMismatch(a);
        if (!wrong.empty())
            return wrong;
        for (int block = a.firstBlock; block < a.firstBlock + a.numBlocks; ++block)
        {
            // The old count is tested before the increment, so the second run to claim a block is
            // the one that reports it.
            if (owned[static_cast<size_t>(block)]++)
                return "block " + std::to_string(block) + " is in two runs";
            ++ownedBlocks;
        }
    }
    // Blocks that set() marked belong to no run; without them the bitmap is exactly
    // the union of the live runs.
    const bool onlyRuns = ownedBlocks == mUsedBlocks;
    for (int block = 0; block < mNumBlocks; ++block)
    {
        const bool marked = (mPool->mBitmap[block / 8] >> (block % 8)) & 1;
        if (owned[static_cast<size_t>(block)] && !marked)
            return "block " + std::to_string(block) + " of a live run is free";
        // Skipped when set() has marked extra blocks, because a used block without an owner is
        // then legitimate.
        if (onlyRuns && marked && !owned[static_cast<size_t>(block)])
            return "block " + std::to_string(block) + " is in use but in no run";
    }
    if (mSetup.mode == kBlock)
        return guardMismatch();
    return std::string();
}
