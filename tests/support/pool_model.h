// The one model of a pool's books, shared by the block tests and the pool fuzz target.
//
// The model runs each operation on the pool it follows and keeps, in the plainest
// form, what the pool must then hold: the live allocations with their sizes, runs and
// payload patterns, a bitmap with one bit per block, the search start mFirstFree, the
// figures and their peaks. mismatch() compares the two and names the first thing
// that differs; an empty result means they agree. Checked:
//   - each allocation or moving resize takes the first run that fits, searched block
//     by block from block 0; a resize stays in place when the blocks behind its run
//     allow; an operation fails exactly when nothing fits (or the heap refuses), and
//     a failed one changes nothing;
//   - the pool's bitmap equals the model's bit for bit, and mFirstFree the model's,
//     with every block below it in use;
//   - headers (size, numBlocks, firstBlock), their place at the start of the run,
//     getSize, getAvailable, mBytesCurrent, mBlocksUsed and all peaks;
//   - every payload keeps its pattern (a move that loses or shifts data, or a write
//     into another run, shows), and calloc gives zeros;
//   - external mode: descriptors are 16-byte allocations of the global pool, which
//     holds exactly the bitmap, the lock and one descriptor per allocation;
//   - block mode: the bytes of the guarded range outside the bitmap's block bits and
//     the blocks keep what they held at set-up.
// An allocation's header and payload are checked whenever an operation takes it in
// or touches it; mismatch(kEverything) checks every live allocation, the ownership of
// every block and the guarded range as well.
//
// No test framework is needed, so the fuzz target compiles it too.
#ifndef QOVA_TESTS_POOL_MODEL_H
#define QOVA_TESTS_POOL_MODEL_H

#include <stddef.h>

#include <string>
#include <vector>

#include "qova_memory.h"
#include "stand_in_heap.h"

class PoolModel
{
  public:
    enum Mode
    {
        kHeap,     // the pool's callbacks are `heap`'s
        kBlock,    // init, then the callbacks cleared
        kExternal  // initCustom; bitmap, lock and descriptors from `global`, whose heap is `heap`
    };

    struct Setup
    {
        Mode mode = kHeap;
        QOVA::MemPool *pool = nullptr;
        CountingHeap *heap = nullptr;          // heap mode: the pool's; external: the global pool's
        QOVA::MemPool *global = nullptr; // external mode
        // Block mode: memory around and including the pool's area whose bytes, apart
        // from the bitmap's block bits and the blocks, must never change.
        const unsigned char *guardBegin = nullptr;
        const unsigned char *guardEnd = nullptr;
    };

    struct Allocation
    {
        void *ptr; // the caller's pointer (the descriptor in external mode)
        int size;
        int firstBlock;
        int numBlocks;
        unsigned int pattern; // where in the pattern table the payload starts
    };

    enum Depth
    {
        kTouched,   // the books, and what the last operations took in or touched
        kEverything // also every live allocation, block ownership and the guarded range
    };

    // Starts following a pool just set up as `setup` says, nothing allocated.
    // Checks the fresh state (all blocks free, the block area zeroed, figures 0).
    void follow(const Setup &setup);

    void *alloc(int size);
    void *calloc(int size);
    void *allocThroughRealloc(int size); // realloc(nullptr, size)
    void *realloc(size_t index, int size);
    void free(size_t index);
    // The pool's set; refused (false, nothing done) when it would free blocks of a
    // live allocation, which would leave the books meaningless.
    bool set(int start, int value, int count);

    // The first difference between the pool and the model; empty when they agree.
    std::string mismatch(Depth depth = kTouched) const;

    size_t liveCount() const { return mLive.size(); }
    const Allocation &live(size_t index) const { return mLive[index]; }
    int blocksFor(int size) const;
    int numBlocks() const { return mNumBlocks; }
    int firstFree() const { return mFirstFree; }

  private:
    bool blockMode() const { return mSetup.mode != kHeap; }
    bool payloadReachable() const { return mSetup.mode != kExternal; }
    bool heapRefuses(int grossSize) const;
    bool refusedOutright(int size) const;
    bool outcomeAgrees(const void *ptr, bool expectNull, int expected, int size, const Allocation *old);
    bool bit(int block) const;
    void mark(int first, int count, bool value);
    void modelSet(int start, int value, int count);
    int firstFit(int count) const;
    bool runFree(int first, int count) const;
    void *allocate(int size, bool zeroed, bool throughRealloc);
    Allocation place(void *ptr, int size, bool zeroed, int expectedFirst);
    void addFigures(int size, int blocks);
    void removeFigures(const Allocation &a);
    void fill(const Allocation &a) const;
    std::string allocationMismatch(const Allocation &a) const;
    std::string guardMismatch() const;
    void fail(const std::string &what);

    Setup mSetup;
    QOVA::MemPool *mPool = nullptr;
    int mBlockSize = 0;
    int mNumBlocks = 0;
    std::vector<unsigned char> mBits; // packed as the pool's bitmap
    int mUsedBlocks = 0;
    int mFirstFree = 0;
    std::vector<Allocation> mLive;
    unsigned int mNextPattern = 0;
    int mBytes = 0, mBytesPeak = 0, mBlocksUsed = 0, mBlocksPeak = 0, mBlockBytesPeak = 0, mOverheadAtPeak = 0;
    std::vector<unsigned char> mGuardCopy;
    std::string mFirstMismatch; // found while an operation ran
};

#endif
