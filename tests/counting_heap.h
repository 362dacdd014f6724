// A pool whose heap callbacks record what they are asked and can be told to refuse,
// installed as the global pool for the duration of a test.
#ifndef QOVA_TESTS_COUNTING_HEAP_H
#define QOVA_TESTS_COUNTING_HEAP_H

#include <gtest/gtest.h>

#include "qova_memory.h"
#include "stand_in_heap.h"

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
