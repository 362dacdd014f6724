// A pool whose heap callbacks record what they are asked and can be told to refuse,
// installed as the global pool for the duration of a test.
#ifndef QOVA_TESTS_COUNTING_HEAP_H
#define QOVA_TESTS_COUNTING_HEAP_H

#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include "qova_memory.h"

struct CountingHeap
{
    int allocs = 0;
    int reallocs = 0;
    int frees = 0;
    unsigned int lastSize = 0;
    unsigned int lastFlags = 0;
    void *lastBlock = nullptr;
    bool refuse = false;      // alloc and realloc callbacks return null
    int fillByte = -1;        // >= 0: new blocks are filled with it (to see calloc zero)

    static CountingHeap *current;

    static void *allocCallback(unsigned int size, unsigned int flags)
    {
        CountingHeap &h = *current;
        ++h.allocs;
        h.lastSize = size;
        h.lastFlags = flags;
        if (h.refuse)
            return nullptr;
        void *block = malloc(size ? size : 1);
        if (h.fillByte >= 0)
            memset(block, h.fillByte, size);
        return h.lastBlock = block;
    }

    static void *reallocCallback(void *block, unsigned int size, unsigned int flags)
    {
        CountingHeap &h = *current;
        ++h.reallocs;
        h.lastSize = size;
        h.lastFlags = flags;
        h.lastBlock = block;
        if (h.refuse)
            return nullptr;
        return realloc(block, size);
    }

    static void freeCallback(void *block, unsigned int flags)
    {
        CountingHeap &h = *current;
        ++h.frees;
        h.lastFlags = flags;
        h.lastBlock = block;
        ::free(block);
    }
};

inline CountingHeap *CountingHeap::current = nullptr;

// A test fixture: `pool` uses the counting callbacks and is the global pool.
class CountingPoolTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        CountingHeap::current = &heap;
        pool.mAllocCallback = CountingHeap::allocCallback;
        pool.mReallocCallback = CountingHeap::reallocCallback;
        pool.mFreeCallback = CountingHeap::freeCallback;
        globals.mMemPool = &pool;
        savedGlobal = gGlobal;
        gGlobal = &globals;
    }

    void TearDown() override
    {
        gGlobal = savedGlobal;
        CountingHeap::current = nullptr;
    }

    CountingHeap heap;
    QOVA::MemPool pool;
    SharedGlobals globals{};
    SharedGlobals *savedGlobal = nullptr;
};

#endif
