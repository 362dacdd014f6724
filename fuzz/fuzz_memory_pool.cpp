// A fuzzed stream of pool operations on a heap, block or external pool, checked after
// every step against a plain model: the live allocations with their sizes, runs and
// payload tags, and a bitmap of one bool per block.
//
//   - the pool's bitmap equals the model's, bit for bit, over every block;
//   - every live run is marked and no two live runs overlap;
//   - each allocation or moving resize takes the first run that fits, searched block
//     by block from the start; an allocation fails only when no run fits;
//   - mBytesCurrent, mBlocksUsed, the peaks, getAvailable and getSize match the model;
//   - every block below mFirstFree is in use;
//   - every allocation's bytes still hold its tag (a move that loses data, or a
//     write into another run, shows here); calloc gives zeros;
//   - the external region is mapped with no access at all, so any touch of it stops
//     the run, and every descriptor and the bitmap go back to the global pool.
//
// Input: a mode byte (heap, block, external; block size and area), then operations,
// each an opcode byte (taken modulo 6) and its fields:
//   0 alloc    size (u16)         1 calloc   size (u16)
//   2 realloc  index (u8), size (u16)        3 free     index (u8)
//   4 set      start (i16), value (u8), count (i16)
//   5 refuse   the heap callbacks and the global pool refuse the next request
#include <string.h>
#include <sys/mman.h>

#include <vector>

#include "fuzz_support.h"
#include "qova_memory.h"
#include "qova_os.h"

using QOVA::MemBlockHeader;
using QOVA::MemPool;

namespace
{

const char kFile[] = "fuzz";
const int kMaxOperations = 96;
const int kAreaBytes = 1 << 14;     // block mode: the largest caller area
const unsigned char kUntouched = 0xA7;
const int kMaxExternalBlocks = 4096;
const int kMaxExternalBlockSize = 200;
const int kRegionBytes = kMaxExternalBlocks * kMaxExternalBlockSize; // external mode: the largest region

enum Mode
{
    kHeap,
    kBlock,
    kExternal
};

struct Allocation
{
    void *ptr; // the caller's pointer (the descriptor in external mode)
    int size;
    int firstBlock;
    int numBlocks;
    unsigned char tag;
};

int16_t i16(FuzzInput &in)
{
    const uint16_t low = in.byte();
    return static_cast<int16_t>(low | static_cast<uint16_t>(in.byte()) << 8);
}

int u16(FuzzInput &in)
{
    return static_cast<uint16_t>(i16(in));
}

class PoolModel
{
  public:
    PoolModel()
    {
        global.mAllocCallback = FuzzHeap::allocCallback;
        global.mReallocCallback = FuzzHeap::reallocCallback;
        global.mFreeCallback = FuzzHeap::freeCallback;
        globals.mMemPool = &global;
        area = static_cast<unsigned char *>(malloc(kAreaBytes + 256));
        region = mmap(nullptr, kRegionBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        FUZZ_CHECK(region != MAP_FAILED);
    }

    void run(FuzzInput &in)
    {
        gGlobal = &globals;
        FuzzHeap::current = &heap;
        setUp(in);
        for (int op = 0; op < kMaxOperations && !in.empty(); ++op)
        {
            step(in.byte() % 6, in);
            heap.refuse = false;
            verify();
        }
        while (!live.empty())
            release(live.size() - 1);
        verify();
        FUZZ_CHECK(pool.mBytesCurrent == 0 && pool.mBlocksUsed == 0);
        pool.close();
        FUZZ_CHECK(heap.live == 0);
    }

  private:
    void setUp(FuzzInput &in)
    {
        const uint8_t setup = in.byte();
        mode = static_cast<Mode>(setup % 3);
        pool = MemPool();
        live.clear();
        bytesPeak = blocksPeak = blockBytesPeak = overheadAtPeak = 0;
        if (mode == kHeap)
        {
            useFuzzHeap();
            return;
        }
        if (mode == kBlock)
        {
            // A power of two from 4 to 1024, an area starting anywhere in a 256-byte
            // stretch, so the skip and the bitmap reserve vary. Block sizes 1 and 2
            // put headers at addresses that are not 4-byte aligned, which the
            // alignment check refuses; they are left out.
            blockSize = 4 << (setup / 3 % 9);
            const int length = u16(in) % (kAreaBytes + 1);
            memory = area + in.byte();
            areaEnd = memory + length;
            memset(area, kUntouched, kAreaBytes + 256);
            const int skipped = static_cast<int>((256 - reinterpret_cast<uintptr_t>(memory) % 256) % 256);
            // An area that does not reach past the skip is refused and leaves a pool
            // without blocks, whose block paths must then find nothing.
            FUZZ_CHECK(pool.init(memory, length, blockSize) == (length > skipped ? QOVA_OK : QOVA_ERR_RESOURCE));
            FUZZ_CHECK(pool.setCallbacks(nullptr, nullptr, nullptr) == QOVA_OK);
        }
        else
        {
            // Any block size, and a region of whole blocks and a partial last one.
            blockSize = 1 + in.byte() % kMaxExternalBlockSize;
            const int wholeBlocks = u16(in) % kMaxExternalBlocks;
            const int regionLength = wholeBlocks * blockSize + in.byte() % blockSize;
            const QOVA_RESULT result = pool.initCustom(region, regionLength, blockSize);
            if (regionLength == 0)
            {
                // Refused with nothing touched: go on as a heap pool.
                FUZZ_CHECK(result == QOVA_ERR_RESOURCE);
                useFuzzHeap();
                return;
            }
            FUZZ_CHECK(result == QOVA_OK);
            FUZZ_CHECK(pool.mNumBlocks == regionLength / blockSize / 4 * 4);
            FUZZ_CHECK(pool.mBlockMemory == region);
        }
        bits.assign(pool.mNumBlocks > 0 ? pool.mNumBlocks : 0, false);
        if (mode == kBlock && pool.mBitmap)
        {
            // The blocks follow the bitmap's reserve inside the area and are zeroed.
            const unsigned char *blocks = static_cast<const unsigned char *>(pool.mBlockMemory);
            FUZZ_CHECK(pool.mBitmap >= memory && blocks >= pool.mBitmap && blocks + pool.mSizeBytes <= areaEnd);
            for (int i = 0; i < pool.mSizeBytes; ++i)
                FUZZ_CHECK(blocks[i] == 0);
        }
    }

    // Block mode: the bytes skipped before the bitmap, the tail after the last block
    // and everything outside the caller's area are never written.
    void checkAroundBlocks() const
    {
        const unsigned char *before = pool.mBitmap ? pool.mBitmap : areaEnd;
        const unsigned char *after =
            pool.mBitmap ? static_cast<const unsigned char *>(pool.mBlockMemory) + pool.mSizeBytes : areaEnd;
        for (const unsigned char *p = area; p < before; ++p)
            FUZZ_CHECK(*p == kUntouched);
        for (const unsigned char *p = after; p < area + kAreaBytes + 256; ++p)
            FUZZ_CHECK(*p == kUntouched);
    }

    void useFuzzHeap()
    {
        mode = kHeap;
        FUZZ_CHECK(pool.setCallbacks(FuzzHeap::allocCallback, FuzzHeap::reallocCallback, FuzzHeap::freeCallback) ==
                   QOVA_OK);
        blockSize = 0;
        bits.clear();
    }

    bool blockMode() const { return mode != kHeap; }

    // The payload lives in memory this program may read and write.
    bool payloadReachable() const { return mode != kExternal; }

    int blocksFor(int size) const
    {
        const long long gross = mode == kExternal ? size : static_cast<long long>(size) + 16;
        return static_cast<int>((gross + blockSize - 1) / blockSize);
    }

    // The first run of `count` free blocks, block by block from the start; -1 if none.
    int firstFit(int count) const
    {
        if (count <= 0)
            return 0;
        int run = 0;
        for (int block = 0; block < static_cast<int>(bits.size()); ++block)
        {
            run = bits[block] ? 0 : run + 1;
            if (run == count)
                return block - count + 1;
        }
        return -1;
    }

    bool runFree(int first, int count) const
    {
        for (int block = first; block < first + count; ++block)
        {
            if (bits[block])
                return false;
        }
        return true;
    }

    void mark(int first, int count, bool value)
    {
        for (int block = first; block < first + count; ++block)
            bits[block] = value;
    }

    MemBlockHeader *headerOf(void *ptr) const
    {
        if (mode == kExternal)
            return static_cast<MemBlockHeader *>(ptr);
        return reinterpret_cast<MemBlockHeader *>(static_cast<unsigned char *>(ptr) - 16);
    }

    void fill(const Allocation &a)
    {
        if (payloadReachable())
            memset(a.ptr, a.tag, a.size);
    }

    void noteFigures()
    {
        int bytes = 0, blocks = 0;
        for (const Allocation &a : live)
        {
            bytes += a.size;
            blocks += a.numBlocks;
        }
        if (bytes > bytesPeak)
            bytesPeak = bytes;
        if (blocks > blocksPeak)
        {
            blocksPeak = blocks;
            blockBytesPeak = blocks * blockSize;
            overheadAtPeak = blockBytesPeak - bytesPeak;
        }
    }

    // Takes in a new allocation, or the new state of one that was resized.
    Allocation admit(void *ptr, int size, unsigned char tag)
    {
        const MemBlockHeader *header = headerOf(ptr);
        Allocation a = {ptr, size, 0, 0, tag};
        FUZZ_CHECK(header->size == size);
        FUZZ_CHECK(pool.getSize(ptr, kFile, __LINE__) == size);
        if (blockMode())
        {
            a.firstBlock = header->firstBlock;
            a.numBlocks = header->numBlocks;
            FUZZ_CHECK(a.numBlocks == blocksFor(size));
            FUZZ_CHECK(a.firstBlock >= 0 && a.firstBlock + a.numBlocks <= pool.mNumBlocks);
            if (mode == kBlock)
            {
                const unsigned char *run =
                    static_cast<const unsigned char *>(pool.mBlockMemory) + a.firstBlock * blockSize;
                FUZZ_CHECK(reinterpret_cast<const unsigned char *>(header) == run);
            }
            else
            {
                // The descriptor is the global pool's, never inside the region.
                FUZZ_CHECK(global.getSize(ptr, kFile, __LINE__) == 16);
            }
        }
        else
        {
            FUZZ_CHECK(header->numBlocks == 0);
        }
        return a;
    }

    void allocate(int size, bool zeroed)
    {
        const int want = blockMode() ? blocksFor(size) : 0;
        const int fit = blockMode() ? firstFit(want) : 0;
        const int firstFree = pool.mFirstFree;
        const bool refused = heap.refuse;
        void *ptr = zeroed ? pool.calloc(size, kFile, __LINE__, 0) : pool.alloc(size, kFile, __LINE__, 0);
        const bool expectNull = blockMode() ? (fit < 0 || (mode == kExternal && refused)) : refused;
        FUZZ_CHECK((ptr == nullptr) == expectNull);
        if (!ptr)
            return;
        Allocation a = admit(ptr, size, static_cast<unsigned char>(1 + live.size() % 250));
        if (blockMode())
        {
            FUZZ_CHECK(a.firstBlock == (want == 0 ? firstFree : fit));
            mark(a.firstBlock, a.numBlocks, true);
        }
        if (zeroed && payloadReachable())
        {
            const unsigned char *bytes = static_cast<const unsigned char *>(ptr);
            for (int i = 0; i < size; ++i)
                FUZZ_CHECK(bytes[i] == 0);
        }
        fill(a);
        live.push_back(a);
        noteFigures();
    }

    void resize(size_t index, int size)
    {
        Allocation &old = live[index];
        const int want = blockMode() ? blocksFor(size) : 0;
        int expected = -1;
        if (blockMode())
        {
            // In place when the blocks behind the run are free; otherwise the first
            // fit with the old run given up.
            mark(old.firstBlock, old.numBlocks, false);
            const bool stays = old.firstBlock + want <= pool.mNumBlocks && runFree(old.firstBlock, want);
            expected = stays ? old.firstBlock : firstFit(want);
            mark(old.firstBlock, old.numBlocks, true);
        }
        const bool refused = heap.refuse;
        void *ptr = pool.realloc(old.ptr, size, kFile, __LINE__, 0);
        const bool expectNull = blockMode() ? expected < 0 : refused;
        FUZZ_CHECK((ptr == nullptr) == expectNull);
        if (!ptr)
            return; // verify() sees the old allocation whole
        Allocation moved = admit(ptr, size, old.tag);
        if (blockMode())
        {
            FUZZ_CHECK(moved.firstBlock == expected);
            if (mode == kExternal)
                FUZZ_CHECK(ptr == old.ptr);
            mark(old.firstBlock, old.numBlocks, false);
            mark(moved.firstBlock, moved.numBlocks, true);
        }
        if (payloadReachable())
        {
            const unsigned char *bytes = static_cast<const unsigned char *>(ptr);
            const int kept = size < old.size ? size : old.size;
            for (int i = 0; i < kept; ++i)
                FUZZ_CHECK(bytes[i] == old.tag);
        }
        moved.tag = static_cast<unsigned char>(old.tag ^ 0x80);
        fill(moved);
        old = moved;
        noteFigures();
    }

    void release(size_t index)
    {
        const Allocation a = live[index];
        pool.free(a.ptr, kFile, __LINE__, 0);
        if (blockMode())
            mark(a.firstBlock, a.numBlocks, false);
        live.erase(live.begin() + static_cast<long>(index));
    }

    void setBits(int start, int value, int count)
    {
        const int total = static_cast<int>(bits.size());
        const int from = start < 0 ? 0 : start;
        const long long end = static_cast<long long>(start) + count;
        const int to = end > total ? total : static_cast<int>(end);
        // Freeing blocks of a live run would leave the model meaningless.
        if (!value && count > 0)
        {
            for (const Allocation &a : live)
                if (a.firstBlock < to && from < a.firstBlock + a.numBlocks)
                    return;
        }
        pool.set(start, value, count);
        if (count > 0)
            mark(from, to > from ? to - from : 0, value != 0);
    }

    void step(int op, FuzzInput &in)
    {
        switch (op)
        {
        case 0:
        case 1:
            allocate(u16(in) % 4096, op == 1);
            break;
        case 2: {
            const uint8_t index = in.byte();
            const int size = u16(in) % 8192;
            if (!live.empty())
                resize(index % live.size(), size);
            break;
        }
        case 3: {
            const uint8_t index = in.byte();
            if (!live.empty())
                release(index % live.size());
            break;
        }
        case 4: {
            const int start = i16(in);
            const int value = in.byte() & 1;
            const int count = i16(in);
            if (mode != kHeap)
                setBits(start, value, count);
            break;
        }
        default:
            heap.refuse = true;
            break;
        }
    }

    void verify()
    {
        int bytes = 0, blocks = 0;
        for (const Allocation &a : live)
        {
            bytes += a.size;
            blocks += a.numBlocks;
            FUZZ_CHECK(headerOf(a.ptr)->size == a.size);
            if (payloadReachable())
            {
                const unsigned char *payload = static_cast<const unsigned char *>(a.ptr);
                for (int i = 0; i < a.size; ++i)
                    FUZZ_CHECK(payload[i] == a.tag);
            }
            if (blockMode())
            {
                for (int b = a.firstBlock; b < a.firstBlock + a.numBlocks; ++b)
                    FUZZ_CHECK(bits[b]);
                // A run of 0 blocks (size 0 in external mode) holds nothing to overlap.
                for (const Allocation &other : live)
                    FUZZ_CHECK(&other == &a || other.numBlocks == 0 || a.numBlocks == 0 ||
                               other.firstBlock + other.numBlocks <= a.firstBlock ||
                               a.firstBlock + a.numBlocks <= other.firstBlock);
            }
        }
        FUZZ_CHECK(pool.mBytesCurrent == bytes);
        FUZZ_CHECK(pool.mBytesPeak == bytesPeak);
        FUZZ_CHECK(pool.mBlocksUsed == blocks);
        FUZZ_CHECK(pool.mBlocksUsedPeak == blocksPeak);
        FUZZ_CHECK(pool.mBlockBytesPeak == blockBytesPeak);
        FUZZ_CHECK(pool.mOverheadAtPeak == overheadAtPeak);

        int used = 0;
        for (size_t b = 0; b < bits.size(); ++b)
        {
            const bool marked = (pool.mBitmap[b / 8] >> (b % 8)) & 1;
            FUZZ_CHECK(marked == bits[b]);
            used += marked;
        }
        FUZZ_CHECK(pool.getAvailable() == (static_cast<int>(bits.size()) - used) * blockSize);
        if (mode == kBlock)
            checkAroundBlocks();
        FUZZ_CHECK(pool.mFirstFree >= 0);
        FUZZ_CHECK(bits.empty() || pool.mFirstFree <= static_cast<int>(bits.size()));
        for (int b = 0; b < pool.mFirstFree && b < static_cast<int>(bits.size()); ++b)
            FUZZ_CHECK(bits[b]);
        if (mode == kExternal)
        {
            // The global pool holds the bitmap, the lock and one descriptor for each.
            const int bitmap = (pool.mNumBlocks + 7) / 8;
            const int lock = pool.mCrit ? static_cast<int>(sizeof(QOVA_OS_CRITICALSECTION)) : 0;
            FUZZ_CHECK(global.mBytesCurrent == bitmap + lock + static_cast<int>(live.size()) * 16);
        }
    }

    FuzzHeap heap;
    MemPool global;
    SharedGlobals globals{};
    MemPool pool;
    Mode mode = kHeap;
    int blockSize = 0;
    unsigned char *area = nullptr;   // block mode: room for any caller area
    unsigned char *memory = nullptr; // the caller area this input chose
    unsigned char *areaEnd = nullptr;
    void *region = nullptr;
    std::vector<Allocation> live;
    std::vector<bool> bits;
    int bytesPeak = 0, blocksPeak = 0, blockBytesPeak = 0, overheadAtPeak = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static PoolModel model;
    FuzzInput in(data, size);
    model.run(in);
    return 0;
}
