// A fuzzed stream of pool operations on a heap, block or external pool, run through
// the tests' model of the pool's books (tests/pool_model.h), which names the first
// difference after every step: first fit, bitmap, runs, headers, figures and peaks,
// mFirstFree, payload contents, and in block mode the bytes around the blocks. The
// external region is mapped with no access at all, so any touch of it stops the run;
// every descriptor and the bitmap go back to the global pool.
//
// After each operation the books and what the operation touched are compared; at the
// end of the input every live allocation, the ownership of every block and the area
// around the blocks are checked as well, before all is released. A stray write
// persists until then, so nothing is missed by not rescanning at every step.
//
// Input: a mode byte (heap, block, external; block size and area), then operations,
// each an opcode byte (taken modulo 6) and its fields:
//   0 alloc    size (u16)         1 calloc   size (u16)
//   2 realloc  index (u8), size (u16)        3 free     index (u8)
//   4 set      start (i16), value (u8), count (i16)
//   5 refuse   the heap callbacks and the global pool refuse the next request
#include <string.h>
#include <sys/mman.h>

#include <string>

#include "fuzz_support.h"
#include "global_pool_scope.h"
#include "pool_model.h"
#include "qova_memory.h"

using QOVA::MemPool;

namespace
{

const int kMaxOperations = 96;
const int kAreaBytes = 1 << 12; // block mode: the largest caller area
const unsigned char kUntouched = 0xA7;
const int kMaxExternalBlocks = 1024;
const int kMaxExternalBlockSize = 200;
const int kRegionBytes = kMaxExternalBlocks * kMaxExternalBlockSize; // external mode: the largest region
const int kMaxAllocSize = 2048;
const int kMaxResize = 4096;

int16_t i16(FuzzInput &in)
{
    const uint16_t low = in.byte();
    return static_cast<int16_t>(low | static_cast<uint16_t>(in.byte()) << 8);
}

int u16(FuzzInput &in)
{
    return static_cast<uint16_t>(i16(in));
}

void agree(const PoolModel &model, PoolModel::Depth depth)
{
    const std::string wrong = model.mismatch(depth);
    if (!wrong.empty())
    {
        fprintf(stderr, "pool and model differ: %s\n", wrong.c_str());
        abort();
    }
}

class PoolStream
{
  public:
    PoolStream()
    {
        heap.cap = kFuzzHeapCap;
        // Made once: the area is refilled per input, the region never touched.
        area = static_cast<unsigned char *>(malloc(kAreaBytes + 256));
        region = mmap(nullptr, kRegionBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        FUZZ_CHECK(region != MAP_FAILED);
    }

    void run(FuzzInput &in)
    {
        setUp(in);
        agree(model, PoolModel::kEverything);
        for (int op = 0; op < kMaxOperations && !in.empty(); ++op)
        {
            step(in.byte() % 6, in);
            heap.refuse = false;
            agree(model, PoolModel::kTouched);
        }
        agree(model, PoolModel::kEverything);
        while (model.liveCount() > 0)
            model.free(model.liveCount() - 1);
        agree(model, PoolModel::kEverything);
        FUZZ_CHECK(pool.mBytesCurrent == 0 && pool.mBlocksUsed == 0);
        pool.close();
        FUZZ_CHECK(heap.live == 0);
    }

  private:
    void setUp(FuzzInput &in)
    {
        const uint8_t setup = in.byte();
        PoolModel::Setup follow;
        follow.pool = &pool;
        follow.heap = &heap;
        follow.mode = static_cast<PoolModel::Mode>(setup % 3);
        pool = MemPool();
        if (follow.mode == PoolModel::kBlock)
        {
            // A power of two from 4 to 1024, an area starting anywhere in a 256-byte
            // stretch, so the skip and the bitmap reserve vary. Block sizes 1 and 2
            // put headers at addresses that are not 4-byte aligned, which the
            // alignment check refuses; they are left out.
            const int blockSize = 4 << (setup / 3 % 9);
            const int length = u16(in) % (kAreaBytes + 1);
            unsigned char *memory = area + in.byte();
            memset(area, kUntouched, kAreaBytes + 256);
            const int skipped = static_cast<int>((256 - reinterpret_cast<uintptr_t>(memory) % 256) % 256);
            // An area that does not reach past the skip is refused and leaves a pool
            // without blocks, whose block paths must then find nothing.
            FUZZ_CHECK(pool.init(memory, length, blockSize) == (length > skipped ? QOVA_OK : QOVA_ERR_RESOURCE));
            FUZZ_CHECK(pool.setCallbacks(nullptr, nullptr, nullptr) == QOVA_OK);
            follow.heap = nullptr;
            follow.guardBegin = area;
            follow.guardEnd = area + kAreaBytes + 256;
        }
        else if (follow.mode == PoolModel::kExternal)
        {
            // Any block size, and a region of whole blocks and a partial last one.
            const int blockSize = 1 + in.byte() % kMaxExternalBlockSize;
            const int wholeBlocks = u16(in) % kMaxExternalBlocks;
            const int regionLength = wholeBlocks * blockSize + in.byte() % blockSize;
            const QOVA_RESULT result = pool.initCustom(region, regionLength, blockSize);
            if (regionLength == 0)
            {
                // Refused with nothing touched: go on as a heap pool.
                FUZZ_CHECK(result == QOVA_ERR_RESOURCE);
                follow.mode = PoolModel::kHeap;
            }
            else
            {
                FUZZ_CHECK(result == QOVA_OK);
                FUZZ_CHECK(pool.mNumBlocks == regionLength / blockSize / 4 * 4);
                FUZZ_CHECK(pool.mBlockMemory == region);
                follow.global = &global;
            }
        }
        if (follow.mode == PoolModel::kHeap)
            FUZZ_CHECK(pool.setCallbacks(CountingHeap::allocCallback, CountingHeap::reallocCallback,
                                         CountingHeap::freeCallback) == QOVA_OK);
        model.follow(follow);
        blockModes = follow.mode != PoolModel::kHeap;
    }

    void step(int op, FuzzInput &in)
    {
        switch (op)
        {
        case 0:
            model.alloc(u16(in) % kMaxAllocSize);
            break;
        case 1:
            model.calloc(u16(in) % kMaxAllocSize);
            break;
        case 2: {
            const uint8_t index = in.byte();
            const int size = u16(in) % kMaxResize;
            if (model.liveCount() > 0)
                model.realloc(index % model.liveCount(), size);
            break;
        }
        case 3: {
            const uint8_t index = in.byte();
            if (model.liveCount() > 0)
                model.free(index % model.liveCount());
            break;
        }
        case 4: {
            const int start = i16(in);
            const int value = in.byte() & 1;
            const int count = i16(in);
            if (blockModes)
                model.set(start, value, count);
            break;
        }
        default:
            heap.refuse = true;
            break;
        }
    }

    CountingHeap heap;
    MemPool global;
    SharedGlobals globals{};
    GlobalPoolScope scope{globals, global, heap};
    MemPool pool;
    PoolModel model;
    bool blockModes = false;
    unsigned char *area = nullptr; // block mode: room for any caller area and around it
    void *region = nullptr;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static PoolStream stream;
    FuzzInput in(data, size);
    stream.run(in);
    return 0;
}
