// Replaying a recorded allocation sequence (alloc_trace.h) on an allocator: Heap has
// alloc(size), zeroed(size), resize(pointer, size) and release(pointer), each as the
// program's malloc, calloc(1, size), realloc and free; release is never given null.
#ifndef QOVA_BENCH_ALLOC_REPLAY_H
#define QOVA_BENCH_ALLOC_REPLAY_H

#include <stdint.h>

#include <atomic>
#include <thread>
#include <vector>

#include <immintrin.h>

#include "alloc_trace.h"

namespace alloctrace
{

// The largest block pool area: what a 32-bit process can map beside the benchmark.
const uint64_t kLargestArea = 1u << 30;

// The area a block pool of blockSize-byte blocks gets to replay the trace: three
// times its peak of blocks, and 1 MiB of blocks more.
inline uint64_t blockPoolArea(const Trace &trace, unsigned int blockSize)
{
    const uint64_t blocks = trace.peakBlocks(blockSize) * 3 + (1u << 20) / blockSize;
    // The bitmap's bytes and the 256-byte alignment come out of the area too.
    return blocks * blockSize + blocks / 8 + 2 * blockSize + 256;
}

// One recorded call; false when an allocation failed (its slot is then left null,
// which the calls after it take as they take any null pointer).
template <typename Heap> bool apply(Heap &heap, const Op &op, void **table)
{
    void *&slot = table[op.slot];
    switch (op.kind)
    {
    case kMalloc:
        slot = heap.alloc(op.size);
        return slot != nullptr;
    case kCalloc:
        slot = heap.zeroed(op.size);
        return slot != nullptr;
    case kRealloc: {
        void *moved = slot ? heap.resize(slot, op.size) : heap.alloc(op.size);
        if (!moved)
            return false;
        slot = moved;
        return true;
    }
    default:
        if (slot)
            heap.release(slot);
        slot = nullptr;
        return true;
    }
}

// One thread's calls, each made when the calls recorded before it are done.
template <typename Heap>
void replayStream(Heap &heap, const Trace &trace, const std::vector<uint32_t> &mine, void **table,
                  std::atomic<uint32_t> *turn, std::atomic<bool> *failed)
{
    bool ok = true;
    for (uint32_t index : mine)
    {
        // Spinning first, for the quick hand-off; then yielding, so that on a busy
        // machine the thread whose turn it is gets the core.
        for (unsigned int spins = 0; turn->load(std::memory_order_acquire) != index; ++spins)
        {
            if (spins < 1000)
                _mm_pause();
            else
                std::this_thread::yield();
        }
        ok &= apply(heap, trace.ops[index], table);
        turn->store(index + 1, std::memory_order_release);
    }
    if (!ok)
        failed->store(true);
}

// The whole trace once, then what it left live freed; false when an allocation failed.
template <typename Heap> bool replay(Heap &heap, const Trace &trace, std::vector<void *> &table)
{
    bool ok = true;
    std::vector<const std::vector<uint32_t> *> streams;
    for (const std::vector<uint32_t> &stream : trace.perThread)
        if (!stream.empty())
            streams.push_back(&stream);
    if (streams.size() <= 1)
    {
        for (const Op &op : trace.ops)
            ok &= apply(heap, op, table.data());
    }
    else
    {
        std::atomic<uint32_t> turn(0);
        std::atomic<bool> failed(false);
        std::vector<std::thread> threads;
        for (const std::vector<uint32_t> *stream : streams)
            threads.emplace_back([&heap, &trace, stream, &table, &turn, &failed] {
                replayStream(heap, trace, *stream, table.data(), &turn, &failed);
            });
        for (std::thread &thread : threads)
            thread.join();
        ok = !failed.load();
    }
    for (void *&p : table)
    {
        if (p)
            heap.release(p);
        p = nullptr;
    }
    return ok;
}

} // namespace alloctrace

#endif
