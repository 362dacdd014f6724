// What the fuzz targets share: a reader of the input from the front, a check that
// stops the run with the failed condition, and a stand-in heap for pools.
#ifndef QOVA_FUZZ_SUPPORT_H
#define QOVA_FUZZ_SUPPORT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

// Stops the run: libFuzzer records the input that got here.
#define FUZZ_CHECK(condition)                                                               \
    do                                                                                      \
    {                                                                                       \
        if (!(condition))                                                                   \
        {                                                                                   \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            abort();                                                                        \
        }                                                                                   \
    } while (0)

// Little-endian fields read from the start of the input; zeros once it runs out, so
// every input, however short, is a valid program of operations.
class FuzzInput
{
  public:
    FuzzInput(const uint8_t *data, size_t size) : mData(data), mSize(size), mPos(0) {}

    bool empty() const { return mPos >= mSize; }

    uint8_t byte() { return mPos < mSize ? mData[mPos++] : 0; }

    uint32_t u32()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value |= static_cast<uint32_t>(byte()) << (8 * i);
        return value;
    }

    int32_t i32() { return static_cast<int32_t>(u32()); }

  private:
    const uint8_t *mData;
    size_t mSize;
    size_t mPos;
};

// Heap callbacks for a pool: exact-size blocks from malloc (so the address sanitizer
// sees every byte past a block), refused above a cap or on request, and counted.
struct FuzzHeap
{
    unsigned int cap = 1u << 20;
    bool refuse = false;
    int allocs = 0;
    int reallocs = 0;
    int frees = 0;
    int live = 0;
    unsigned int lastSize = 0;

    static FuzzHeap *current;

    static void *allocCallback(unsigned int size, unsigned int)
    {
        FuzzHeap &h = *current;
        ++h.allocs;
        h.lastSize = size;
        if (h.refuse || size > h.cap)
            return nullptr;
        void *block = malloc(size);
        if (block)
            ++h.live;
        return block;
    }

    static void *reallocCallback(void *block, unsigned int size, unsigned int)
    {
        FuzzHeap &h = *current;
        ++h.reallocs;
        h.lastSize = size;
        if (h.refuse || size > h.cap)
            return nullptr;
        return realloc(block, size);
    }

    static void freeCallback(void *block, unsigned int)
    {
        FuzzHeap &h = *current;
        ++h.frees;
        --h.live;
        free(block);
    }
};

inline FuzzHeap *FuzzHeap::current = nullptr;

#endif
