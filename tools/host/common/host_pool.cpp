// The host's pool and the area of a block pool.
#include "common/host_pool.h"

#include <limits.h>
#include <stdlib.h>

#include "common/result_name.h"

namespace QOVA
{

namespace
{

const unsigned long long kPoolAlignment = 256;

} // namespace

unsigned long long blockPoolAreaBytes(unsigned long long bytes, int blockSize)
{
    const unsigned long long block = static_cast<unsigned long long>(blockSize);
    if (bytes > static_cast<unsigned long long>(INT_MAX))
        return 0;
    const unsigned long long blocks = (bytes + sizeof(MemBlockHeader) + block - 1) / block;
    // One bit per block; a block more because the reserve is sized from every block
    // the area holds, its own included.
    const unsigned long long bitmapBlocks = (blocks + 8 * block - 1) / (8 * block) + 1;
    const unsigned long long length = (blocks + bitmapBlocks) * block + kPoolAlignment;
    return length > static_cast<unsigned long long>(INT_MAX) ? 0 : length;
}

HostPool::~HostPool()
{
    if (!mArea)
        return;
    mPool.close(); // releases the pool's lock; the area is the host's
    free(mArea);
}

bool HostPool::useBlocks(unsigned long long bytes, std::string *message)
{
    const unsigned long long length = blockPoolAreaBytes(bytes, kBlockSize);
    if (length == 0)
    {
        *message = "a ring of " + std::to_string(bytes) + " bytes does not fit a block pool";
        return false;
    }
    void *area = malloc(length);
    if (!area)
    {
        *message = "no memory for a block pool of " + std::to_string(length) + " bytes";
        return false;
    }
    mArea = area;
    QOVA_RESULT result = mPool.init(area, static_cast<int>(length), kBlockSize);
    if (result != QOVA_OK)
    {
        *message = "the pool refuses an area of " + std::to_string(length) + " bytes in blocks of " +
                   std::to_string(kBlockSize) + " (MemPool::init returned " + resultName(result) + ")";
        return false;
    }
    result = mPool.setCallbacks(nullptr, nullptr, nullptr);
    if (result != QOVA_OK)
    {
        *message = "the pool keeps its heap callbacks (MemPool::setCallbacks returned " + resultName(result) + ")";
        return false;
    }
    return true;
}

} // namespace QOVA
