// The inputs the library refuses, one table for each kind, for every test that needs
// them: the module's own tests check what each refusal returns and leaves, and
// test_refusals checks that nothing else around it changed. A row added here is tried
// by all of them.
#ifndef QOVA_TESTS_REFUSED_INPUTS_H
#define QOVA_TESTS_REFUSED_INPUTS_H

#include <limits.h>
#include <stdint.h>

#include "qova.h"
#include "qova_output.h"

namespace refused
{

// Allocation sizes outside the signed range, the gross size (with the 16-byte header)
// included: alloc, calloc and realloc give null without calling a heap callback.
inline const int kPoolSizes[] = {-1, -16, INT_MIN, INT_MAX - 15, INT_MAX};

// The arguments of an output init that refuses; bytes is the length the instance keeps.
struct Ring
{
    const char *what;
    int format, channels, frames, buffers;
    unsigned int bytes;
};

// No exact ring buffer: a format outside the table, a negative value that enters the
// length, or a length past 32 bits. QOVA_ERR_INVALID_ARG, nothing allocated, length 0.
inline const Ring kInexactRings[] = {
    {"format 11", 11, 2, 1024, 4, 0},
    {"format 1000", 1000, 2, 1024, 4, 0},
    {"format -1", -1, 2, 1024, 4, 0},
    {"negative channels", QOVA_SOUND_FORMAT_BITS16, -2, 1024, 4, 0},
    {"negative channels, ADPCM64", QOVA_SOUND_FORMAT_ADPCM64, -1, 1024, 4, 0},
    {"negative channels, ADPCM28", QOVA_SOUND_FORMAT_ADPCM28, -1, 1024, 4, 0},
    {"negative buffer length", QOVA_SOUND_FORMAT_BITS16, 2, -1024, 4, 0},
    {"negative buffer length, no channels", QOVA_SOUND_FORMAT_BITS8, 0, -1, 4, 0},
    {"negative buffer count", QOVA_SOUND_FORMAT_BYTES9, 2, 1024, -4, 0},
    {"both negative", QOVA_SOUND_FORMAT_BITS8, 2, -1024, -4, 0},
    {"two negatives with a positive product", QOVA_SOUND_FORMAT_BYTES10, 1, -2, -3, 0},
    // 2^32 frames: n wraps to 0 in 32 bits.
    {"2^32 frames", QOVA_SOUND_FORMAT_BITS16, 1, 65536, 65536, 0},
    {"2^32 frames of one byte, BYTES9", QOVA_SOUND_FORMAT_BYTES9, 1, 65536, 65536, 0},
    {"2^32 frames of one byte, BYTES10", QOVA_SOUND_FORMAT_BYTES10, 1, 65536, 65536, 0},
    {"framed past 32 bits", QOVA_SOUND_FORMAT_ADPCM28, 1, 1 << 30, 8, 0},
    {"framed past the pool", QOVA_SOUND_FORMAT_ADPCM64, 64, 1 << 30, 1, 0},
    {"channel product wraps", QOVA_SOUND_FORMAT_BITS8, 16, 1 << 28, 1, 0},
    {"channel product past 64 bits", QOVA_SOUND_FORMAT_BITS32, INT_MAX, INT_MAX, INT_MAX, 0},
};

// A length that fits 32 bits but no pool: it goes to the pool as it is, and the pool's
// refusal of the size (no heap call) is init's. QOVA_ERR_RESOURCE, the length kept.
inline const Ring kOversizedRings[] = {
    {"2,400,000,000 bytes", QOVA_SOUND_FORMAT_BITS8, 6, 100000000, 4, 2400000000u},
    {"one byte past the pool", QOVA_SOUND_FORMAT_BYTES9, 1, INT_MAX - 15, 1, static_cast<unsigned int>(INT_MAX) - 15},
    // A channel count the format's length does not use is no reason to refuse.
    {"2^32 - 1 bytes, channels -1", QOVA_SOUND_FORMAT_BYTES10, -1, 65535, 65537, 0xFFFFFFFFu},
    {"2^32 - 1 bytes, channels -7", QOVA_SOUND_FORMAT_BYTES10, -7, 65535, 65537, 0xFFFFFFFFu},
    {"framed, 2^32 - 1 frames", QOVA_SOUND_FORMAT_ADPCM64, 1, 65535, 65537, 2415919104u},
    {"2^31 bytes of 32-bit samples", QOVA_SOUND_FORMAT_BITS32, 2, 1 << 28, 1, 1u << 31},
    {"2^31 bytes of 16-bit samples", QOVA_SOUND_FORMAT_BITS16, 8, 1 << 27, 1, 1u << 31},
};

// Where a refused block-mode set-up's memory lies.
enum Memory
{
    kNoMemory,          // a null pointer
    kInArea,            // `offset` bytes into a 256-aligned area of at least kAreaBytes
    kTopOfAddressSpace, // 100 bytes below the top: any length past them wraps
};
const int kAreaBytes = 1024;

// A block-mode init (MemPool::init) that refuses, touching nothing.
struct BlockSetUp
{
    const char *what;
    Memory memory;
    int offset;
    int length;
    int blockSize;
    QOVA_RESULT result;
};

inline const BlockSetUp kBlockSetUps[] = {
    {"null memory", kNoMemory, 0, 1000, 64, QOVA_ERR_RESOURCE},
    {"length 0", kInArea, 0, 0, 64, QOVA_ERR_RESOURCE},
    {"block size 0", kInArea, 0, 1000, 0, QOVA_ERR_INVALID_ARG},
    {"block size -64", kInArea, 0, 1000, -64, QOVA_ERR_INVALID_ARG},
    {"block size 3", kInArea, 0, 1000, 3, QOVA_ERR_INVALID_ARG},
    {"block size 48", kInArea, 0, 1000, 48, QOVA_ERR_INVALID_ARG},
    {"block size 100", kInArea, 0, 1000, 100, QOVA_ERR_INVALID_ARG},
    {"block size INT_MIN", kInArea, 0, 1000, INT_MIN, QOVA_ERR_INVALID_ARG},
    {"length -1", kInArea, 0, -1, 64, QOVA_ERR_INVALID_ARG},
    {"length INT_MIN", kInArea, 0, INT_MIN, 64, QOVA_ERR_INVALID_ARG},
    {"area past the top, 101 bytes", kTopOfAddressSpace, 0, 101, 64, QOVA_ERR_INVALID_ARG},
    {"area past the top, 200 bytes", kTopOfAddressSpace, 0, 200, 64, QOVA_ERR_INVALID_ARG},
    {"area past the top, 1000 bytes", kTopOfAddressSpace, 0, 1000, 64, QOVA_ERR_INVALID_ARG},
    {"area ending at the first multiple of 256", kInArea, 1, 255, 64, QOVA_ERR_RESOURCE},
    {"area short of the first multiple of 256", kInArea, 1, 100, 64, QOVA_ERR_RESOURCE},
    {"area of 1 byte, blocks of 1", kInArea, 255, 1, 1, QOVA_ERR_RESOURCE},
    {"area of 1 byte, blocks of 64", kInArea, 200, 1, 64, QOVA_ERR_RESOURCE},
};

// The memory a set-up names, given the area; the pointer is never dereferenced past
// the area (the top of the address space is never touched).
inline void *setUpMemory(const BlockSetUp &setUp, unsigned char *area)
{
    switch (setUp.memory)
    {
    case kNoMemory:
        return nullptr;
    case kInArea:
        return area + setUp.offset;
    case kTopOfAddressSpace:
        break;
    }
    return reinterpret_cast<void *>(UINTPTR_MAX - 99);
}

// An external-mode init (MemPool::initCustom, no base) that refuses, touching nothing
// and allocating nothing.
struct ExternalSetUp
{
    const char *what;
    int length;
    int blockSize;
    QOVA_RESULT result;
};

inline const ExternalSetUp kExternalSetUps[] = {
    {"length 0", 0, 16, QOVA_ERR_RESOURCE},
    {"length 0, block size 0", 0, 0, QOVA_ERR_RESOURCE},
    {"block size 0", 100, 0, QOVA_ERR_INVALID_ARG},
    {"block size -1", 4096, -1, QOVA_ERR_INVALID_ARG},
    {"block size -4", 100, -4, QOVA_ERR_INVALID_ARG},
    {"block size INT_MIN", 4096, INT_MIN, QOVA_ERR_INVALID_ARG},
    {"length -1", -1, 16, QOVA_ERR_INVALID_ARG},
    {"length -4096", -4096, 64, QOVA_ERR_INVALID_ARG},
    {"length INT_MIN", INT_MIN, 1, QOVA_ERR_INVALID_ARG},
};

} // namespace refused

#endif
