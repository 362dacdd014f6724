// Allocations of the C plug-in on the host's pool record, made by the plug-in's own
// code as the interface lays them out (qova_memory.h): in heap mode (the record's
// heap callbacks set) a block from the alloc callback with a 16-byte header at its
// start; in block mode (the callbacks cleared) the first run of free blocks from
// firstFree in the record's bitmap, its header at the run's start. Either way under
// the pool's lock when it has one, with the pool's figures and every unpaused
// per-thread counter of the calling process's identifier updated. The host's pool
// is never in external mode, which is not handled.
#ifndef C_PLUGIN_POOL_H
#define C_PLUGIN_POOL_H

#include "c_interface.h"

// `size` zero-filled bytes from `pool`, or null when the pool has none (a size that
// is negative or passes INT_MAX with its header, no block from the alloc callback, no
// run of free blocks).
void *cpool_calloc(struct HostPool *pool, int size);

// Gives back what cpool_calloc returned, in the mode it was made in. Null does nothing.
void cpool_free(struct HostPool *pool, void *memory);

// True when the pool's allocations are runs of its blocks.
int cpool_block_mode(const struct HostPool *pool);

#endif
