// The pool a host names in its globals: as constructed (heap mode), or in block mode
// over an area of the host's own, sized to hold one allocation.
#ifndef QOVA_HOST_HOST_POOL_H
#define QOVA_HOST_HOST_POOL_H

#include <string>

#include "qova_memory.h"

namespace QOVA
{

// Bytes of an area over which MemPool::init with blocks of `blockSize` (a power of
// two from 16 up) manages one allocation of `bytes` wherever the area starts: the
// allocation and its header in whole blocks, the bitmap's reserve in whole blocks
// and the up to 255 bytes the pool skips to its first 256-byte boundary. 0 when
// that passes the signed 32-bit length init takes.
unsigned long long blockPoolAreaBytes(unsigned long long bytes, int blockSize);

class HostPool
{
  public:
    static constexpr int kBlockSize = 256;

    HostPool() {}
    // Closes a block pool (its lock) and frees the area.
    ~HostPool();
    HostPool(const HostPool &) = delete;
    HostPool &operator=(const HostPool &) = delete;

    // Block mode over a new area that holds one allocation of `bytes`, with the heap
    // callbacks cleared so every allocation is a run of the area's blocks. False with
    // the reason in *message when the area passes the pool's length, cannot be
    // allocated, or the pool refuses it. Only one block pool may exist at a time.
    bool useBlocks(unsigned long long bytes, std::string *message);

    MemPool *pool() { return &mPool; }
    bool blockMode() const { return mArea != nullptr; }

  private:
    MemPool mPool;
    void *mArea = nullptr;
};

} // namespace QOVA

#endif
