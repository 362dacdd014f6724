// Heap callbacks for a pool under test: every block the pool takes from the heap is
// recorded with its length, and the heap can be told to refuse. The conformance
// checks install them on the pool they hand a plug-in, so that they can tell whether
// a region lies inside the ring the plug-in took from the pool, and whether anything
// stays allocated after close. One record for the process: the checks run one pool
// at a time.
#ifndef QOVA_HOST_TRACKING_HEAP_H
#define QOVA_HOST_TRACKING_HEAP_H

#include <stddef.h>

#include "qova_memory.h"

namespace QOVA
{

namespace trackingheap
{

// Installs the callbacks on `pool` (which must hold no live allocation) and forgets
// the record. QOVA_OK, or the pool's refusal.
QOVA_RESULT install(MemPool *pool);

// From now on every allocation and growing reallocation returns null (true), or is
// served again (false).
void refuse(bool refusing);

// Blocks live now.
size_t liveBlocks();

// Bytes of the blocks live now, as the pool asked the heap for them.
unsigned long long liveBytes();

// True when [start, start + length) lies inside the caller's part (after the pool's
// 16-byte header) of one live block. A length of 0 needs `start` inside one or at its
// end.
bool holds(const void *start, unsigned long long length);

// The caller's part of the live block allocated last: its start and length. False
// when no block is live.
bool newest(const void **start, unsigned long long *length);

} // namespace trackingheap

} // namespace QOVA

#endif
