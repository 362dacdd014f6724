// The recording heap of the conformance checks.
#include "check/tracking_heap.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <map>

namespace QOVA
{

namespace trackingheap
{

namespace
{

// Serves a pool from the system heap while keeping each live block's address and length in a map.
// install resets the record and gives the pool the three callbacks, which then update the map and
// the counters that the query functions read. This state is shared by the whole process and has no
// lock of its own.
struct Block
{
    // The length asked of the heap, the pool's header included.
    unsigned int bytes;
};

std::map<uintptr_t, Block> gLive; // by header address
bool gRefusing = false;
size_t gRefusals = 0;
std::function<bool()> gLockHeld;
size_t gUnlockedCalls = 0;

void noteLock()
{
    if (gLockHeld && !gLockHeld())
        ++gUnlockedCalls;
}

void *trackedAlloc(unsigned int size, unsigned int)
{
    noteLock();
    void *block = gRefusing ? nullptr : malloc(size);
    if (!block)
    {
        ++gRefusals;
        return nullptr;
    }
    memset(block, kFreshByte, size);
    gLive[reinterpret_cast<uintptr_t>(block)] = Block{size};
    return block;
}

void *trackedRealloc(void *block, unsigned int size, unsigned int)
{
    noteLock();
    // Looked up before the block can move. A null or unrecorded block counts as 0 bytes kept, so
    // all of the new one is filled.
    const std::map<uintptr_t, Block>::const_iterator old = gLive.find(reinterpret_cast<uintptr_t>(block));
    const unsigned int kept = old == gLive.end() ? 0 : old->second.bytes;
    void *moved = gRefusing ? nullptr : ::realloc(block, size);
    if (!moved)
    {
        ++gRefusals;
        return nullptr;
    }
    if (size > kept) // the bytes it adds are handed out as fresh as a new block's
        memset(static_cast<unsigned char *>(moved) + kept, kFreshByte, size - kept);
    // Erased before the new entry goes in: a block resized in place has the same key, and erasing
    // afterwards would lose it.
    if (old != gLive.end())
        gLive.erase(old);
    gLive[reinterpret_cast<uintptr_t>(moved)] = Block{size};
    return moved;
}

void trackedFree(void *block, unsigned int)
{
    noteLock();
    gLive.erase(reinterpret_cast<uintptr_t>(block));
    ::free(block);
}

} // namespace

QOVA_RESULT install(MemPool *pool)
{
    gLive.clear();
    gRefusing = false;
    gRefusals = 0;
    // This ends any watch, so watchLock has to be called after install.
    gLockHeld = nullptr;
    gUnlockedCalls = 0;
    return pool->setCallbacks(trackedAlloc, trackedRealloc, trackedFree);
}

void refuse(bool refusing)
{
    gRefusing = refusing;
}

size_t liveBlocks()
{
    return gLive.size();
}

unsigned long long liveBytes()
{
    unsigned long long bytes = 0;
    for (const auto &block : gLive)
        bytes += block.second.bytes;
    return bytes;
}

size_t refusals()
{
    return gRefusals;
}

void watchLock(const std::function<bool()> &lockHeld)
{
    gLockHeld = lockHeld;
}

size_t unlockedCalls()
{
    return gUnlockedCalls;
}

unsigned long long bytesFrom(const void *at)
{
    const uintptr_t address = reinterpret_cast<uintptr_t>(at);
    // Finds the first block past the address, so the one before it is the only candidate. With a
    // 64-byte block at 0x1000, address 0x1020 gives 32, and 0x1008, inside the header, gives 0.
    std::map<uintptr_t, Block>::const_iterator block = gLive.upper_bound(address);
    if (block == gLive.begin())
        return 0;
    --block;
    const uintptr_t first = block->first + sizeof(MemBlockHeader);
    const uintptr_t end = block->first + block->second.bytes;
    return address >= first && address < end ? end - address : 0;
}

} // namespace trackingheap

} // namespace QOVA
