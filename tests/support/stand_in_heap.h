// The one stand-in heap behind pools in the tests and the fuzz targets: heap
// callbacks that take exact blocks from malloc (so the address sanitizer sees every
// byte past one), record what they were asked, refuse on request or above a cap, and
// count the blocks still live. It needs nothing of the test framework.
#ifndef QOVA_TESTS_STAND_IN_HEAP_H
#define QOVA_TESTS_STAND_IN_HEAP_H

#include <stdlib.h>
#include <string.h>

#include "qova_memory.h"

struct CountingHeap
{
    int allocs = 0;
    int reallocs = 0;
    int frees = 0;
    int live = 0; // blocks handed out and not yet freed
    unsigned int lastSize = 0;
    unsigned int lastFlags = 0;
    void *lastBlock = nullptr;
    bool refuse = false;       // alloc and realloc callbacks return null
    unsigned int cap = ~0u;    // larger requests are refused as well
    int fillByte = -1;         // >= 0: new blocks are filled with it (to see calloc zero)

    // The heap the callbacks serve; set by serve().
    static CountingHeap *current;

    // Puts this heap behind `pool`'s three heap callbacks.
    void serve(QOVA::MemPool &pool)
    {
        current = this;
        pool.mAllocCallback = allocCallback;
        pool.mReallocCallback = reallocCallback;
        pool.mFreeCallback = freeCallback;
    }

    static void *allocCallback(unsigned int size, unsigned int flags)
    {
        CountingHeap &h = *current;
        ++h.allocs;
        h.lastSize = size;
        h.lastFlags = flags;
        if (h.refuse || size > h.cap)
            return nullptr;
        void *block = malloc(size ? size : 1);
        if (!block)
            return nullptr;
        ++h.live;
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
        if (h.refuse || size > h.cap)
            return nullptr;
        return realloc(block, size);
    }

    static void freeCallback(void *block, unsigned int flags)
    {
        CountingHeap &h = *current;
        ++h.frees;
        --h.live;
        h.lastFlags = flags;
        h.lastBlock = block;
        ::free(block);
    }
};

inline CountingHeap *CountingHeap::current = nullptr;

#endif
