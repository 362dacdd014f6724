// The plug-in driven by a fuzzed host: any format, channel count, lengths and lock
// offsets. Every buffer must have the exact size of the format table, every refused
// init (by the plug-in, or by the pool for a length it cannot hold) must leave no
// buffer and allocate nothing, and every lock region must lie
// inside the buffer (the regions are written, so the address sanitizer sees a stray).
//
// Input: a sequence of operations, each an opcode byte (taken modulo 4) and its fields,
// little-endian:
//   0 init   flags (u8: bit 0, the heap refuses), format, channels, buffer length,
//            buffer count (i32 each); a close comes first, as a host does
//   1 lock   offset, length (u32 each)
//   2 close
//   3 getDriverName   length (i32)
#include <limits.h>
#include <string.h>

#include "common/plugin_instance.h"
#include "fuzz_support.h"
#include "qova_memory.h"
#include "qova_output_nosound.h"

using QOVA::MemPool;
using QOVA::OutputNoSound;

namespace
{

const int kMaxOperations = 64;

// The ring buffer a format calls for, straight from the format table in wide
// arithmetic; -1 when init has to refuse: a format outside the table, a negative
// value that the format's length uses, or a length past 32 bits.
long long expectedBytes(int format, int channels, int frames, int buffers)
{
    if (format < QOVA_SOUND_FORMAT_EMPTY || format > QOVA_SOUND_FORMAT_MAX)
        return -1;
    if (format == QOVA_SOUND_FORMAT_EMPTY)
        return 0;
    const bool usesChannels = format != QOVA_SOUND_FORMAT_BYTES9 && format != QOVA_SOUND_FORMAT_BYTES10;
    if (frames < 0 || buffers < 0 || (usesChannels && channels < 0))
        return -1;
    const __int128 n = static_cast<__int128>(frames) * buffers;
    __int128 bytes;
    switch (format)
    {
    case QOVA_SOUND_FORMAT_BITS8:
        bytes = n * channels;
        break;
    case QOVA_SOUND_FORMAT_BITS16:
        bytes = n * 2 * channels;
        break;
    case QOVA_SOUND_FORMAT_BITS24:
        bytes = n * 3 * channels;
        break;
    case QOVA_SOUND_FORMAT_BITS32:
    case QOVA_SOUND_FORMAT_BITS32B:
        bytes = n * 4 * channels;
        break;
    case QOVA_SOUND_FORMAT_ADPCM14:
        bytes = (n + 13) / 14 * 8 * channels;
        break;
    case QOVA_SOUND_FORMAT_ADPCM64:
        bytes = (n + 63) / 64 * 36 * channels;
        break;
    case QOVA_SOUND_FORMAT_ADPCM28:
        bytes = (n + 27) / 28 * 16 * channels;
        break;
    default: // QOVA_SOUND_FORMAT_BYTES9, QOVA_SOUND_FORMAT_BYTES10
        bytes = n;
        break;
    }
    return bytes > 0xFFFFFFFFll ? -1 : static_cast<long long>(bytes);
}

struct Host
{
    Host() : owner(QOVAGetOutputDescriptionEx(), &pool, 48000)
    {
        desc = owner.description();
        instance = reinterpret_cast<OutputNoSound *>(owner.bytes());
        heap.serve(pool);
        heap.cap = kFuzzHeapCap;
    }

    QOVA_OUTPUT_STATE *state() { return owner.state(); }

    void checkNoBuffer()
    {
        FUZZ_CHECK(instance->mBuffer == nullptr);
        FUZZ_CHECK(heap.live == 0);
        FUZZ_CHECK(pool.mBytesCurrent == 0);
    }

    void close()
    {
        FUZZ_CHECK(desc->close(state()) == QOVA_OK);
        checkNoBuffer();
    }

    void init(FuzzInput &in)
    {
        close();
        const uint8_t flags = in.byte();
        const int format = in.i32();
        const int channels = in.i32();
        const int frames = in.i32();
        const int buffers = in.i32();
        const long long expected = expectedBytes(format, channels, frames, buffers);

        heap.refuse = (flags & 1) != 0;
        const int allocsBefore = heap.allocs;
        const int peakBefore = pool.mBytesPeak;
        QOVA_SOUND_FORMAT passed = static_cast<QOVA_SOUND_FORMAT>(format);
        int value = 0x5EED;
        gGlobal = nullptr;
        const QOVA_RESULT result =
            desc->init(state(), 0, 0, &value, channels, &passed, frames, buffers, nullptr);
        heap.refuse = false;

        FUZZ_CHECK(gGlobal == owner.globals());
        FUZZ_CHECK(static_cast<int>(passed) == format);
        FUZZ_CHECK(value == 0x5EED);
        if (expected < 0)
        {
            FUZZ_CHECK(result == QOVA_ERR_INVALID_ARG);
            FUZZ_CHECK(heap.allocs == allocsBefore);
            FUZZ_CHECK(pool.mBytesPeak == peakBefore);
            checkNoBuffer();
            return;
        }

        FUZZ_CHECK(instance->mBufferLength == static_cast<unsigned int>(expected));
        if (expected > INT_MAX - 16)
        {
            // The pool refuses a size whose gross size (16 bytes of header on top)
            // leaves the signed 32-bit range, before any heap call.
            FUZZ_CHECK(result == QOVA_ERR_RESOURCE);
            FUZZ_CHECK(heap.allocs == allocsBefore);
            FUZZ_CHECK(pool.mBytesPeak == peakBefore);
            checkNoBuffer();
            return;
        }

        // Exactly one request, of exactly the table's size plus the header.
        FUZZ_CHECK(heap.allocs == allocsBefore + 1);
        FUZZ_CHECK(heap.lastSize == static_cast<unsigned int>(expected) + 16);
        if (heap.live == 0)
        {
            FUZZ_CHECK(result == QOVA_ERR_RESOURCE);
            FUZZ_CHECK(pool.mBytesPeak == peakBefore);
            checkNoBuffer();
            return;
        }
        FUZZ_CHECK(result == QOVA_OK);
        FUZZ_CHECK(instance->mBuffer != nullptr);
        FUZZ_CHECK(pool.mBytesCurrent == expected);
        const unsigned char *ring = static_cast<const unsigned char *>(instance->mBuffer);
        for (long long i = 0; i < expected; ++i)
            FUZZ_CHECK(ring[i] == 0);
    }

    void lock(FuzzInput &in)
    {
        const unsigned int offset = in.u32();
        const unsigned int length = in.u32();
        unsigned char sentinel;
        void *p1 = &sentinel, *p2 = &sentinel;
        unsigned int l1 = 0xA5A5A5A5u, l2 = 0xA5A5A5A5u;
        FUZZ_CHECK(desc->lock(state(), offset, length, &p1, &p2, &l1, &l2) == QOVA_OK);

        unsigned char *ring = static_cast<unsigned char *>(instance->mBuffer);
        const unsigned int size = instance->mBufferLength;
        if (!ring || size == 0)
        {
            FUZZ_CHECK(p1 == nullptr && p2 == nullptr && l1 == 0 && l2 == 0);
            return;
        }

        // The first region starts at the offset in the ring and runs at most to its
        // end; the second, if any, starts at the ring's start and stops short of the
        // first. Together they cover the request, clamped to the ring.
        const unsigned int start = offset % size;
        const unsigned int wanted = length < size ? length : size;
        FUZZ_CHECK(p1 == ring + start);
        FUZZ_CHECK(l1 <= size - start);
        FUZZ_CHECK(l1 + l2 == wanted);
        if (l2 == 0)
        {
            FUZZ_CHECK(p2 == nullptr);
            FUZZ_CHECK(l1 == wanted);
        }
        else
        {
            FUZZ_CHECK(p2 == ring);
            FUZZ_CHECK(l1 == size - start);
            FUZZ_CHECK(l2 <= start);
        }
        memset(p1, 0x11, l1);
        if (p2)
            memset(p2, 0x22, l2);
    }

    void driverName(FuzzInput &in)
    {
        const char full[] = "NoSound Driver";
        const int length = in.i32();
        char name[32];
        memset(name, 0x7E, sizeof(name));
        FUZZ_CHECK(desc->getDriverName(state(), 0, name, length) == QOVA_OK);
        const int written = length <= 0 ? 0 : (length < 15 ? length : 15);
        FUZZ_CHECK(memcmp(name, full, written) == 0);
        for (int i = written; i < static_cast<int>(sizeof(name)); ++i)
            FUZZ_CHECK(name[i] == 0x7E);
    }

    // The pool first: the instance closes into it.
    CountingHeap heap;
    MemPool pool;
    QOVA::PluginInstance owner;
    const QOVA::QOVA_OUTPUT_DESCRIPTION_EX *desc;
    OutputNoSound *instance;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Host host;
    FuzzInput in(data, size);
    for (int op = 0; op < kMaxOperations && !in.empty(); ++op)
    {
        switch (in.byte() % 4)
        {
        case 0:
            host.init(in);
            break;
        case 1:
            host.lock(in);
            break;
        case 2:
            host.close();
            break;
        default:
            host.driverName(in);
            break;
        }
    }
    host.close();
    return 0;
}
