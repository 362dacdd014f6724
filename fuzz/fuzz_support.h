// What the fuzz targets share: a reader of the input from the front, a check that
// stops the run with the failed condition, and the stand-in heap for pools.
#ifndef QOVA_FUZZ_SUPPORT_H
#define QOVA_FUZZ_SUPPORT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "stand_in_heap.h"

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

// Pools in the fuzz targets run on the tests' stand-in heap, capped so that a fuzzed
// size asks for no more than this from the system.
const unsigned int kFuzzHeapCap = 1u << 20;

#endif
