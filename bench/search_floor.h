// The floor of a block pool's load: the least a pool like this one must do under its
// rules, against which the pool's own time is read. Such a pool's first-fit search
// starts at mFirstFree (which moves only as set moves it) and reads nothing but the
// bitmap, and the pool holds its recursive lock across every call. So the floor of a
// sequence of calls takes and leaves the lock for every call, and for every search
// reads the bitmap bytes the pool's own search had to read for it (its Span), a vector
// at a time, as wide as the search form the CPU dispatch settled. Headers, marking,
// the figures and calloc's zeroing are left out.
//
// The spans are recorded once, by running the same calls on the pool (SpanRecorder);
// a Floor then makes each call's least work in turn. bench_replay measures the floor
// of each recorded trace, bench_engine that of the engine-like load.
#ifndef QOVA_BENCH_SEARCH_FLOOR_H
#define QOVA_BENCH_SEARCH_FLOOR_H

#include <pthread.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <type_traits>
#include <vector>

#include <immintrin.h>

#include <benchmark/benchmark.h>

#include "qova_cpu_dispatch.h"
#include "qova_memory.h"
#include "qova_os.h"

namespace searchfloor
{

// What one search had to read of the bitmap: the bytes from the word holding
// mFirstFree (which every pool under these rules moves as this one does) to the byte
// holding the last block of the run found. A search for n blocks may leave up to
// (n - 1) / 8 bytes unread between two it reads, since no run of n fits in them:
// `gap`, which lets a search for long runs pass vectors unread.
struct Span
{
    uint32_t from;
    uint32_t to;
    uint32_t gap;
};

// Blocks [fromBlock, endBlock) searched for count blocks; none read where the range
// is empty (a realloc that shrinks in place).
inline Span spanOf(uint32_t fromBlock, uint32_t endBlock, uint32_t count)
{
    if (fromBlock >= endBlock)
        return {0, 0, 0};
    return {fromBlock / 64 * 8, (endBlock + 7) / 8, (count - 1) / 8};
}

// The mean bytes a search read.
inline double meanBytes(const std::vector<Span> &spans)
{
    double bytes = 0;
    for (const Span &span : spans)
        bytes += span.to - span.from;
    return spans.empty() ? 0 : bytes / static_cast<double>(spans.size());
}

// A block-mode pool whose calls keep, in call order, the span each of its searches
// read. A realloc kept in place reads only the blocks it grows into, the others being
// the ones it has just released; one that moves searches from the lower of mFirstFree
// and its old run's first block, where the release of the old run leaves mFirstFree.
class SpanRecorder
{
  public:
    SpanRecorder(QOVA::MemPool &pool, std::vector<Span> *spans) : mPool(pool), mSpans(spans)
    {
    }
    void *alloc(uint32_t size)
    {
        const int from = mPool.mFirstFree;
        return recorded(from, mPool.alloc(static_cast<int>(size), kFile, __LINE__, 0));
    }
    void *zeroed(uint32_t size)
    {
        const int from = mPool.mFirstFree;
        return recorded(from, mPool.calloc(static_cast<int>(size), kFile, __LINE__, 0));
    }
    void *resize(void *p, uint32_t size)
    {
        const int first = headerOf(p)->firstBlock;
        const int kept = first + headerOf(p)->numBlocks;
        const int from = std::min(mPool.mFirstFree, first);
        void *moved = mPool.realloc(p, static_cast<int>(size), kFile, __LINE__, 0);
        if (moved && headerOf(moved)->firstBlock == first)
            return recorded(std::min(kept, first + headerOf(moved)->numBlocks), moved);
        return recorded(from, moved);
    }
    void release(void *p)
    {
        mPool.free(p, kFile, __LINE__, 0);
    }

  private:
    static constexpr const char *kFile = "search_floor";

    static const QOVA::MemBlockHeader *headerOf(const void *p)
    {
        return static_cast<const QOVA::MemBlockHeader *>(p) - 1;
    }
    void *recorded(int fromBlock, void *p)
    {
        if (p)
        {
            const QOVA::MemBlockHeader *header = headerOf(p);
            const uint32_t count = static_cast<uint32_t>(header->numBlocks);
            const uint32_t end = static_cast<uint32_t>(header->firstBlock) + count;
            mSpans->push_back(spanOf(static_cast<uint32_t>(fromBlock), end, count));
        }
        return p;
    }

    QOVA::MemPool &mPool;
    std::vector<Span> *mSpans;
};

// The reads of a span, in as few loads as a search form allows: its widest load, with
// `gap` bytes left unread after each. Each gives 1 where a byte read is not 0, so that
// the compiler keeps every load.
typedef unsigned int (*SpanRead)(const unsigned char *bitmap, const Span &span);

__attribute__((target("avx2"))) inline unsigned int readAvx2(const unsigned char *bitmap, const Span &span)
{
    __m256i any = _mm256_setzero_si256();
    for (uint32_t at = span.from; at < span.to; at += 32 + span.gap)
        any = _mm256_or_si256(any, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bitmap + at)));
    return !_mm256_testz_si256(any, any);
}

__attribute__((target("sse2"))) inline unsigned int readSse2(const unsigned char *bitmap, const Span &span)
{
    __m128i any = _mm_setzero_si128();
    for (uint32_t at = span.from; at < span.to; at += 16 + span.gap)
        any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i *>(bitmap + at)));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xffff;
}

inline unsigned int readWords(const unsigned char *bitmap, const Span &span)
{
    unsigned long any = 0;
    for (uint32_t at = span.from; at < span.to; at += sizeof(any) + span.gap)
    {
        unsigned long word;
        memcpy(&word, bitmap + at, sizeof(word));
        any |= word;
    }
    return any != 0;
}

// The floor's calls over recorded spans: a search takes the pool's recursive lock,
// reads its span with Read and leaves the lock; a release takes the lock and leaves
// it. The lock is the pthread mutex itself, without the library's enter and leave
// around it: one call fewer than the pool makes.
template <SpanRead Read> class Floor
{
  public:
    Floor(const std::vector<Span> &spans, QOVA_OS_CRITICALSECTION *lock) : mSpans(spans), mLock(lock)
    {
        uint32_t end = 0;
        for (const Span &span : spans)
            end = std::max(end, span.to);
        // A load may reach 31 bytes past a span. The bitmap starts on a cache line, as
        // the pool's does (256-byte aligned), so that loads split lines as the pool's do.
        mStorage.assign(end + 32 + 63, 0);
        mBitmap = mStorage.data() + (0 - reinterpret_cast<uintptr_t>(mStorage.data()) % 64) % 64;
    }

    // The search of span `index`; one past the last span reads nothing.
    void search(size_t index)
    {
        pthread_mutex_lock(&mLock->mMutex);
        if (index < mSpans.size())
            mSink |= Read(mBitmap, mSpans[index]);
        pthread_mutex_unlock(&mLock->mMutex);
    }
    void release()
    {
        pthread_mutex_lock(&mLock->mMutex);
        pthread_mutex_unlock(&mLock->mMutex);
    }
    size_t spans() const
    {
        return mSpans.size();
    }
    // What the reads found, for the compiler to keep them.
    unsigned int sink() const
    {
        return mSink;
    }

  private:
    const std::vector<Span> &mSpans;
    QOVA_OS_CRITICALSECTION *mLock;
    std::vector<unsigned char> mStorage;
    const unsigned char *mBitmap;
    unsigned int mSink = 0;
};

// The read as wide as the loads of the search form the pool uses on this CPU:
// run(std::integral_constant<SpanRead, read>()).
template <typename Run> void withSettledRead(Run run)
{
    switch (QOVA::cpu::settledForm())
    {
    case QOVA::cpu::kFormAvx2:
        run(std::integral_constant<SpanRead, readAvx2>());
        return;
    case QOVA::cpu::kFormSse2:
        run(std::integral_constant<SpanRead, readSse2>());
        return;
    case QOVA::cpu::kFormPortable:
    case QOVA::cpu::kFormUnknown:
        break;
    }
    run(std::integral_constant<SpanRead, readWords>());
}

// The floor's lock: a critical section of the kind a block-mode pool holds (the memory
// flag: gMemoryCrit), for one benchmark at a time. Null when none can be made.
class FloorLock
{
  public:
    FloorLock()
    {
        if (QOVA_OS_CriticalSection_Create(&mLock, true) != QOVA_OK)
            mLock = nullptr;
    }
    ~FloorLock()
    {
        if (mLock)
            QOVA_OS_CriticalSection_Free(mLock);
    }
    FloorLock(const FloorLock &) = delete;
    FloorLock &operator=(const FloorLock &) = delete;

    QOVA_OS_CRITICALSECTION *get() const
    {
        return mLock;
    }

  private:
    QOVA_OS_CRITICALSECTION *mLock = nullptr;
};

// A floor benchmark: skipped with an error where the spans could not be recorded or no
// lock can be made, else run(read, lock), the read as withSettledRead gives it.
template <typename Run> void measureFloor(benchmark::State &state, bool recorded, Run run)
{
    if (!recorded)
    {
        state.SkipWithError("an allocation failed while the spans were recorded");
        return;
    }
    const FloorLock lock;
    if (!lock.get())
    {
        state.SkipWithError("no lock");
        return;
    }
    withSettledRead([&](auto read) { run(read, lock.get()); });
}

} // namespace searchfloor

#endif
