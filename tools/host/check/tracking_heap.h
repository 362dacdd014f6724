// Heap callbacks for a pool under test: every block the pool takes from the heap is
// recorded with its length and handed out filled with a pattern (the bytes a
// reallocation adds as well), and the heap can be told to refuse. The conformance
// checks install them on the pool they hand a plug-in, so that they can tell whether
// a region lies inside a block the plug-in took from the pool, whether it zeroed what
// it had to, and whether anything stays allocated after close. One record for the
// process: the checks run one pool at a time.
#ifndef QOVA_HOST_TRACKING_HEAP_H
#define QOVA_HOST_TRACKING_HEAP_H

#include <stddef.h>

#include <functional>

#include "qova_memory.h"

namespace QOVA
{

namespace trackingheap
{

// Every byte of a block the heap hands out, so that memory a plug-in did not zero shows.
const unsigned char kFreshByte = 0xA5;

// Installs the callbacks on `pool` (which must hold no live allocation) and forgets
// the record. QOVA_OK, or the pool's refusal.
QOVA_RESULT install(MemPool *pool);

// From now on every allocation and reallocation returns null (true), or is served
// again (false).
void refuse(bool refusing);

// Blocks live now.
size_t liveBlocks();

// Allocations and reallocations not served since install: refused, or the system
// heap had no memory.
size_t refusals();

// Bytes of the blocks live now, as the pool asked the heap for them.
unsigned long long liveBytes();

// From now on each callback asks `lockHeld` whether the pool's lock is held as it
// runs, and counts the calls made while it is not; null stops asking. The checks
// make one pool call at a time, so a lock held then is the caller's.
void watchLock(const std::function<bool()> &lockHeld);

// Callbacks made while watched without the pool's lock held, since install.
size_t unlockedCalls();

// The bytes from `at` to the end of the caller's part (after the pool's 16-byte
// header) of the live block it lies in; 0 when it lies in none.
unsigned long long bytesFrom(const void *at);

} // namespace trackingheap

} // namespace QOVA

#endif
