// The recording heap of the conformance checks.
#include "check/tracking_heap.h"

#include <stdint.h>
#include <stdlib.h>

#include <map>

namespace QOVA
{

namespace trackingheap
{

namespace
{

struct Block
{
    unsigned int bytes;
    unsigned long long serial; // order of allocation
};

std::map<uintptr_t, Block> gLive; // by header address
unsigned long long gSerial = 0;
bool gRefusing = false;

void *trackedAlloc(unsigned int size, unsigned int)
{
    if (gRefusing)
        return nullptr;
    void *block = malloc(size);
    if (block)
        gLive[reinterpret_cast<uintptr_t>(block)] = Block{size, ++gSerial};
    return block;
}

void *trackedRealloc(void *block, unsigned int size, unsigned int)
{
    if (gRefusing)
        return nullptr;
    const uintptr_t old = reinterpret_cast<uintptr_t>(block);
    void *moved = ::realloc(block, size);
    if (moved)
    {
        gLive.erase(old);
        gLive[reinterpret_cast<uintptr_t>(moved)] = Block{size, ++gSerial};
    }
    return moved;
}

void trackedFree(void *block, unsigned int)
{
    gLive.erase(reinterpret_cast<uintptr_t>(block));
    ::free(block);
}

} // namespace

QOVA_RESULT install(MemPool *pool)
{
    gLive.clear();
    gRefusing = false;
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

bool holds(const void *start, unsigned long long length)
{
    const uintptr_t at = reinterpret_cast<uintptr_t>(start);
    std::map<uintptr_t, Block>::const_iterator block = gLive.upper_bound(at);
    if (block == gLive.begin())
        return false;
    --block;
    const unsigned long long first = block->first + sizeof(MemBlockHeader);
    const unsigned long long end = block->first + static_cast<unsigned long long>(block->second.bytes);
    return at >= first && at <= end && length <= end - at;
}

bool newest(const void **start, unsigned long long *length)
{
    std::map<uintptr_t, Block>::const_iterator last = gLive.end();
    for (std::map<uintptr_t, Block>::const_iterator block = gLive.begin(); block != gLive.end(); ++block)
        if (last == gLive.end() || block->second.serial > last->second.serial)
            last = block;
    if (last == gLive.end())
        return false;
    *start = reinterpret_cast<const void *>(last->first + sizeof(MemBlockHeader));
    *length = last->second.bytes - sizeof(MemBlockHeader);
    return true;
}

} // namespace trackingheap

} // namespace QOVA
