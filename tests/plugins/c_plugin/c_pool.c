// The C plug-in's allocations on the host's pool record.
#include "c_pool.h"

#include <limits.h>
#include <string.h>
#include <unistd.h>

// Hands out and takes back memory from a pool record shared with the host, with a header before
// each allocation that tells cpool_free what to undo. Both public calls bracket their work on the
// record with enterPool and leavePool, and the static helpers between rely on that. Compile-time
// macros can leave out the locking, the counters or the zero fill.
enum
{
    HEADER_BYTES = sizeof(struct BlockHeader),
    COUNTER_SLOTS = 32
};

// The pool's lock is the system's recursive mutex itself.
static void enterPool(struct HostPool *pool)
{
#ifndef POOL_LOCK_NOT_TAKEN
    if (pool->crit)
        pthread_mutex_lock(pool->crit);
#else
    (void)pool;
#endif
}

static void leavePool(struct HostPool *pool)
{
#ifndef POOL_LOCK_NOT_TAKEN
    if (pool->crit)
        pthread_mutex_unlock(pool->crit);
#else
    (void)pool;
#endif
}

// Every unpaused counter registered under the caller's identifier, the process's.
static void countBytes(struct HostPool *pool, int delta)
{
#ifndef COUNTER_NOT_UPDATED
    const unsigned int caller = (unsigned int)getpid();
    for (int slot = 0; slot < COUNTER_SLOTS; ++slot)
        if (pool->counterThread[slot] == caller && !pool->counterPaused[slot])
            *pool->counter[slot] += (unsigned int)delta;
#else
    (void)pool;
    (void)delta;
#endif
}

// The byte peak is raised first because the overhead below is worked out from it. Heap allocations
// pass 0 blocks, so they move only the byte figures.
static void addToFigures(struct HostPool *pool, int bytes, int blocks)
{
    pool->bytesCurrent += bytes;
    if (pool->bytesCurrent > pool->bytesPeak)
        pool->bytesPeak = pool->bytesCurrent;
    pool->blocksUsed += blocks;
    if (pool->blocksUsed > pool->blocksUsedPeak)
    {
        pool->blocksUsedPeak = pool->blocksUsed;
        pool->blockBytesPeak = pool->blocksUsed * pool->blockSize;
        pool->overheadAtPeak = pool->blockBytesPeak - pool->bytesPeak;
    }
}

static int blockInUse(const struct HostPool *pool, int block)
{
    // Eight blocks to a byte, lowest bit first: block 11 is bit 3 of byte 1.
    return (pool->bitmap[block >> 3] >> (block & 7)) & 1;
}

// Marks blocks [start, start + count) and moves firstFree as the pool does: past a
// run taken at it, back to a run given back below it.
static void markBlocks(struct HostPool *pool, int start, int count, int inUse)
{
    for (int block = start; block < start + count; ++block)
    {
        const unsigned char bit = (unsigned char)(1u << (block & 7));
        if (inUse)
            pool->bitmap[block >> 3] |= bit;
        else
            pool->bitmap[block >> 3] &= (unsigned char)~bit;
    }
    if (inUse && start == pool->firstFree)
        pool->firstFree = start + count;
    else if (!inUse && start < pool->firstFree)
        pool->firstFree = start;
}

// The first run of `count` free blocks from firstFree, or -1.
static int firstFit(const struct HostPool *pool, int count)
{
    int run = 0;
    for (int block = pool->firstFree; block < pool->numBlocks; ++block)
    {
        // A used block restarts the run. With firstFree 4, count 2 and only block 5 used, run goes
        // 1, 0, 1, 2 and stops at block 7, giving 7 - 2 + 1 = 6.
        run = blockInUse(pool, block) ? 0 : run + 1;
        if (run == count)
            return block - count + 1;
    }
    return -1;
}

static struct BlockHeader *heapBlock(struct HostPool *pool, int size)
{
    struct BlockHeader *header = pool->allocCallback((unsigned int)size + HEADER_BYTES, 0);
    // Zero blocks keeps the block figures unchanged here and in cpool_free.
    if (header)
        header->numBlocks = 0;
    return header;
}

static struct BlockHeader *runOfBlocks(struct HostPool *pool, int size)
{
    // Rounds up to whole blocks, in 64 bits as the sum can pass INT_MAX. With a 16-byte header and
    // 64-byte blocks, size 100 gives 179 / 64 = 2; size 0 still takes one block.
    const int count = (int)(((long long)size + HEADER_BYTES + pool->blockSize - 1) / pool->blockSize);
    const int start = firstFit(pool, count);
    if (start < 0)
        return NULL;
    markBlocks(pool, start, count, 1);
    struct BlockHeader *header = (struct BlockHeader *)(pool->blockMemory + (size_t)start * pool->blockSize);
    header->numBlocks = count;
    header->firstBlock = start;
    return header;
}

int cpool_block_mode(const struct HostPool *pool)
{
    return pool->allocCallback == NULL;
}

void *cpool_calloc(struct HostPool *pool, int size)
{
    if (size < 0 || size > INT_MAX - HEADER_BYTES)
        return NULL;
    enterPool(pool);
    struct BlockHeader *header = cpool_block_mode(pool) ? runOfBlocks(pool, size) : heapBlock(pool, size);
    if (header)
    {
        // Kept so that cpool_free can subtract the same number of bytes.
        header->size = size;
        addToFigures(pool, size, header->numBlocks);
        countBytes(pool, size);
    }
    leavePool(pool);
    if (!header)
        return NULL;
#ifndef RING_NOT_ZERO_FILLED
    // Needs no lock: the block already belongs to this call.
    memset(header + 1, 0, (size_t)size);
#endif
    return header + 1;
}

void cpool_free(struct HostPool *pool, void *memory)
{
    if (!memory)
        return;
    struct BlockHeader *header = (struct BlockHeader *)memory - 1;
    enterPool(pool);
    // Read before the block is given back below; the peaks stay as they are.
    pool->bytesCurrent -= header->size;
    pool->blocksUsed -= header->numBlocks;
    countBytes(pool, -header->size);
    // firstBlock is set only by runOfBlocks, so the mode must not have changed since the
    // allocation.
    if (cpool_block_mode(pool))
        markBlocks(pool, header->firstBlock, header->numBlocks, 0);
    else
        pool->freeCallback(header, 0);
    leavePool(pool);
}
