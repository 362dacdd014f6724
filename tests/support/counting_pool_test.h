// A test fixture whose global pool runs on the stand-in heap (CountingHeap), which
// records what it is asked and can be told to refuse.
#ifndef QOVA_TESTS_COUNTING_POOL_TEST_H
#define QOVA_TESTS_COUNTING_POOL_TEST_H

#include <gtest/gtest.h>

#include "global_pool_scope.h"
#include "qova_memory.h"
#include "stand_in_heap.h"

// `pool` uses `heap`'s callbacks and is the global pool for the whole test.
class CountingPoolTest : public ::testing::Test
{
  protected:
    CountingHeap heap;
    QOVA::MemPool pool;
    SharedGlobals globals{};

  private:
    GlobalPoolScope mScope{globals, pool, heap};
};

#endif
