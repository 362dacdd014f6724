// Every input the library refuses by choice, in one table: each row makes one refused
// call and gives its result; afterwards everything the library could have touched
// must be as it was: the pool record and its figures, the heap's calls, a live
// allocation, the plug-in instance, every out pointer and destination, the global
// pool pointer, open descriptors, a stream's position and the bytes written to
// standard error. A row that is defined to write something names what it writes.
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "global_pool_scope.h"
#include "open_descriptors.h"
#include "qova_memory.h"
#include "qova_os.h"
#include "qova_output_nosound.h"
#include "qova_string.h"
#include "qova_timestamp.h"

using QOVA::MemPool;

namespace
{

const char kFile[] = "test";
const int kLiveBytes = 48;
const int kExternalBlocks = 64;
const int kExternalBlockSize = 256;
const int kExternalBytes = kExternalBlocks * kExternalBlockSize;

// Results of calls that return no QOVA_RESULT, in the same column as the codes.
enum
{
    kNull = -1000, // a null pointer
    kNotNull,      // a pointer that is not null, and not the destination
    kDest,         // the destination passed in
    kVoid          // the operation returns nothing
};

int pointerResult(const void *result, const void *dest = nullptr)
{
    if (!result)
        return kNull;
    return result == dest ? kDest : kNotNull;
}

unsigned int idle(void *)
{
    return 0;
}

// Everything a refused call might touch. Compared byte for byte, so it holds plain
// data only; the `observed` part is read from the system before each comparison.
struct World
{
    CountingHeap heap;
    MemPool pool;
    SharedGlobals globals;
    unsigned int counter;
    QOVA::OutputNoSound instance;
    QOVA::TimeStamp stamp;
    char text[32];
    void *handle;
    void *address;
    QOVA_OS_SEMAPHORE *semaphore;
    void *ptrs[2];
    unsigned int words[2];
    MemPool blocks;   // block mode over blockArea, callbacks cleared, one allocation live
    MemPool external; // external mode, its bitmap in the global pool, one allocation live
    MemPool spare;    // only constructed: what the refused set-ups are given
    alignas(256) unsigned char blockArea[2048];
    alignas(256) unsigned char spareArea[1024];

    struct Observed
    {
        unsigned char externalBitmap[8];      // 64 blocks
        unsigned char externalDescriptor[16]; // of its live allocation
        SharedGlobals *global;
        unsigned char live[16 + kLiveBytes]; // header and payload of the live allocation
        int descriptors;
        long position; // of the open test file
        long errorBytes;
    } observed;
};

class RefusalTest : public ::testing::Test
{
  protected:
    struct Row
    {
        std::string what;
        std::function<int(World &)> call;
        int expected;
        std::function<void(World &)> writes; // what the call is defined to write
    };

    void SetUp() override
    {
        w = new World(); // value-initialised: zero wherever no constructor says otherwise
        scope.emplace(w->globals, w->pool, w->heap);
        w->pool.mCounterThread[0] = static_cast<unsigned int>(getpid());
        w->pool.mCounter[0] = &w->counter;

        live = static_cast<unsigned char *>(w->pool.alloc(kLiveBytes, kFile, 1, 0));
        memset(live, 0x4C, kLiveBytes);
        w->instance.mHost.mGlobals = &w->globals;
        memset(w->text, 0x7E, sizeof(w->text));
        memcpy(w->text, "xyz", 4);
        w->handle = &w->handle;
        w->address = &w->address;
        w->semaphore = reinterpret_cast<QOVA_OS_SEMAPHORE *>(&w->semaphore);
        w->ptrs[0] = w->ptrs[1] = &w->ptrs;
        w->words[0] = w->words[1] = 0xA5A5A5A5u;

        // A small file, open and read a little, and a sparse one of exactly 2^31 bytes.
        small = makeFile("0123456789", 10);
        big = makeFile("", 0);
        ASSERT_EQ(truncate(big.c_str(), 0x80000000LL), 0);
        stream = fopen(small.c_str(), "rb");
        ASSERT_NE(stream, nullptr);
        ASSERT_EQ(fgetc(stream), '0');
        library = nullptr;
        ASSERT_EQ(QOVA_OS_Library_Load("libm.so.6", &library), QOVA_OK);

        ASSERT_EQ(w->blocks.init(w->blockArea, sizeof(w->blockArea), 64), QOVA_OK);
        ASSERT_EQ(w->blocks.setCallbacks(nullptr, nullptr, nullptr), QOVA_OK);
        blockLive = w->blocks.alloc(100, kFile, 9, 0);
        ASSERT_NE(blockLive, nullptr);
        memset(blockLive, 0x5B, 100);
        ASSERT_EQ(w->external.initCustom(nullptr, kExternalBytes, kExternalBlockSize), QOVA_OK);
        externalLive = w->external.alloc(1000, kFile, 10, 0);
        ASSERT_NE(externalLive, nullptr);
        memset(w->spareArea, 0x3D, sizeof(w->spareArea));

        // Standard error goes to a file for the table, so its size shows every byte.
        fflush(stderr);
        savedError = dup(2);
        const std::string errors = makeFile("", 0);
        const int fd = open(errors.c_str(), O_WRONLY | O_APPEND);
        dup2(fd, 2);
        close(fd);
        unlink(errors.c_str());
    }

    void TearDown() override
    {
        fflush(stderr);
        dup2(savedError, 2);
        close(savedError);
        QOVA_OS_Library_Free(library);
        w->external.free(externalLive, kFile, 11, 0);
        w->external.close();
        w->blocks.free(blockLive, kFile, 12, 0);
        w->blocks.close();
        fclose(stream);
        unlink(small.c_str());
        unlink(big.c_str());
        w->pool.free(live, kFile, 2, 0);
        EXPECT_EQ(w->pool.mBytesCurrent, 0);
        scope.reset();
        delete w;
    }

    static std::string makeFile(const char *bytes, size_t size)
    {
        char path[] = "/tmp/qova_refusal_XXXXXX";
        const int fd = mkstemp(path);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, bytes, size), static_cast<ssize_t>(size));
        close(fd);
        return path;
    }

    void observe()
    {
        World::Observed &o = w->observed;
        o.global = gGlobal;
        memcpy(o.externalBitmap, w->external.mBitmap, sizeof(o.externalBitmap));
        memcpy(o.externalDescriptor, externalLive, sizeof(o.externalDescriptor));
        memcpy(o.live, live - 16, sizeof(o.live));
        o.descriptors = openDescriptors();
        o.position = ftell(stream);
        fflush(stderr);
        o.errorBytes = lseek(2, 0, SEEK_END);
    }

    // The first byte that differs, named by the field it lies in.
    std::string difference(const World &expected) const
    {
        const unsigned char *a = reinterpret_cast<const unsigned char *>(&expected);
        const unsigned char *b = reinterpret_cast<const unsigned char *>(w);
        size_t at = 0;
        while (at < sizeof(World) && a[at] == b[at])
            ++at;
        if (at == sizeof(World))
            return "";
        struct Field
        {
            const char *name;
            const void *start;
            size_t size;
        } fields[] = {
            {"heap calls", &w->heap, sizeof(w->heap)},
            {"pool record", &w->pool, sizeof(w->pool)},
            {"counter", &w->counter, sizeof(w->counter)},
            {"plug-in instance", &w->instance, sizeof(w->instance)},
            {"time stamp", &w->stamp, sizeof(w->stamp)},
            {"text", w->text, sizeof(w->text)},
            {"handle out", &w->handle, sizeof(w->handle)},
            {"address out", &w->address, sizeof(w->address)},
            {"semaphore out", &w->semaphore, sizeof(w->semaphore)},
            {"region pointers", w->ptrs, sizeof(w->ptrs)},
            {"region lengths", w->words, sizeof(w->words)},
            {"block pool", &w->blocks, sizeof(w->blocks)},
            {"external pool", &w->external, sizeof(w->external)},
            {"unused pool", &w->spare, sizeof(w->spare)},
            {"block pool's area", w->blockArea, sizeof(w->blockArea)},
            {"unused area", w->spareArea, sizeof(w->spareArea)},
            {"external bitmap", w->observed.externalBitmap, sizeof(w->observed.externalBitmap)},
            {"external descriptor", w->observed.externalDescriptor, sizeof(w->observed.externalDescriptor)},
            {"gGlobal", &w->observed.global, sizeof(w->observed.global)},
            {"live allocation", w->observed.live, sizeof(w->observed.live)},
            {"open descriptors", &w->observed.descriptors, sizeof(w->observed.descriptors)},
            {"stream position", &w->observed.position, sizeof(w->observed.position)},
            {"standard error", &w->observed.errorBytes, sizeof(w->observed.errorBytes)},
        };
        for (const Field &f : fields)
        {
            const size_t start = static_cast<const unsigned char *>(f.start) - b;
            if (at >= start && at < start + f.size)
                return std::string(f.name) + " byte " + std::to_string(at - start);
        }
        return "byte " + std::to_string(at);
    }

    void check(const std::vector<Row> &rows)
    {
        for (const Row &row : rows)
        {
            observe();
            World expected;
            memcpy(static_cast<void *>(&expected), static_cast<const void *>(w), sizeof(World));
            const int result = row.call(*w);
            observe();
            if (row.writes)
                row.writes(expected);
            EXPECT_EQ(result, row.expected) << row.what;
            EXPECT_EQ(difference(expected), "") << row.what;
            // What a row changed stays changed; later rows start from it.
        }
    }

    World *w = nullptr;
    unsigned char *live = nullptr;
    void *blockLive = nullptr;
    void *externalLive = nullptr;
    std::optional<GlobalPoolScope> scope; // from SetUp, once the world is made
    std::string small, big;
    FILE *stream = nullptr;
    QOVA_OS_LIBRARY *library = nullptr;
    int savedError = -1;
};

TEST_F(RefusalTest, EveryRefusedInputLeavesEverythingAsItWas)
{
    std::vector<Row> rows;
    auto row = [&rows](std::string what, std::function<int(World &)> call, int expected,
                       std::function<void(World &)> writes = nullptr) {
        rows.push_back(Row{std::move(what), std::move(call), expected, std::move(writes)});
    };

    // Clock and thread identity.
    row("Time_Get, null out pointer", [](World &) { return QOVA_Time_Get(nullptr); }, QOVA_ERR_INVALID_ARG);
    row("Thread_GetCurrentID, null out pointer", [](World &) { return QOVA_OS_Thread_GetCurrentID(nullptr); },
        QOVA_ERR_INVALID_ARG);

    // Pool sizes outside the signed range, gross size included; the live allocation
    // stays as it was through a refused realloc.
    for (int size : {-1, -16, INT_MIN, INT_MAX - 15, INT_MAX})
    {
        const std::string s = std::to_string(size);
        row("alloc " + s, [size](World &w) { return pointerResult(w.pool.alloc(size, kFile, 3, 0)); }, kNull);
        row("calloc " + s, [size](World &w) { return pointerResult(w.pool.calloc(size, kFile, 4, 0)); }, kNull);
        row("realloc of the live allocation to " + s,
            [this, size](World &w) { return pointerResult(w.pool.realloc(live, size, kFile, 5, 0)); }, kNull);
        row("realloc of null to " + s,
            [size](World &w) { return pointerResult(w.pool.realloc(nullptr, size, kFile, 6, 0)); }, kNull);
    }
    row("free of null", [](World &w) { return w.pool.free(nullptr, kFile, 7, 0), kVoid; }, kVoid);

    // The plug-in: formats outside the table, negative values that enter the length and
    // lengths past 32 bits are refused; a length that fits 32 bits but not the pool is
    // the pool's refusal, and the instance keeps the length.
    struct Init
    {
        const char *what;
        int format, channels, frames, buffers;
        int expected;
        unsigned int length; // mBufferLength afterwards
    } inits[] = {
        {"format 11", 11, 2, 1024, 4, QOVA_ERR_INVALID_ARG, 0},
        {"format -1", -1, 2, 1024, 4, QOVA_ERR_INVALID_ARG, 0},
        {"format 1000", 1000, 2, 1024, 4, QOVA_ERR_INVALID_ARG, 0},
        {"negative channels", QOVA_SOUND_FORMAT_BITS16, -2, 1024, 4, QOVA_ERR_INVALID_ARG, 0},
        {"negative channels, framed", QOVA_SOUND_FORMAT_ADPCM28, -1, 1024, 4, QOVA_ERR_INVALID_ARG, 0},
        {"negative buffer length", QOVA_SOUND_FORMAT_BITS16, 2, -1024, 4, QOVA_ERR_INVALID_ARG, 0},
        {"negative buffer length, no channels", QOVA_SOUND_FORMAT_BITS8, 0, -1, 4, QOVA_ERR_INVALID_ARG, 0},
        {"negative buffer count", QOVA_SOUND_FORMAT_BYTES9, 2, 1024, -4, QOVA_ERR_INVALID_ARG, 0},
        {"two negatives with a positive product", QOVA_SOUND_FORMAT_BYTES10, 1, -2, -3, QOVA_ERR_INVALID_ARG, 0},
        {"2^32 frames", QOVA_SOUND_FORMAT_BITS16, 1, 65536, 65536, QOVA_ERR_INVALID_ARG, 0},
        {"2^32 frames of one byte", QOVA_SOUND_FORMAT_BYTES9, 1, 65536, 65536, QOVA_ERR_INVALID_ARG, 0},
        {"framed past 32 bits", QOVA_SOUND_FORMAT_ADPCM28, 1, 1 << 30, 8, QOVA_ERR_INVALID_ARG, 0},
        {"channel product wraps", QOVA_SOUND_FORMAT_BITS8, 16, 1 << 28, 1, QOVA_ERR_INVALID_ARG, 0},
        {"channel product past 64 bits", QOVA_SOUND_FORMAT_BITS32, INT_MAX, INT_MAX, INT_MAX,
         QOVA_ERR_INVALID_ARG, 0},
        {"2,400,000,000 bytes", QOVA_SOUND_FORMAT_BITS8, 6, 100000000, 4, QOVA_ERR_RESOURCE, 2400000000u},
        {"one byte past the pool", QOVA_SOUND_FORMAT_BYTES9, 1, INT_MAX - 15, 1, QOVA_ERR_RESOURCE,
         static_cast<unsigned int>(INT_MAX) - 15},
        {"2^32 - 1 bytes", QOVA_SOUND_FORMAT_BYTES10, -7, 65535, 65537, QOVA_ERR_RESOURCE, 0xFFFFFFFFu},
        {"2^31 bytes of 32-bit samples", QOVA_SOUND_FORMAT_BITS32, 2, 1 << 28, 1, QOVA_ERR_RESOURCE, 1u << 31},
        {"framed, 2^32 - 1 frames", QOVA_SOUND_FORMAT_ADPCM64, 1, 65535, 65537, QOVA_ERR_RESOURCE, 2415919104u},
    };
    for (const Init &c : inits)
    {
        row(std::string("init, ") + c.what,
            [c](World &w) {
                QOVA_SOUND_FORMAT format = static_cast<QOVA_SOUND_FORMAT>(c.format);
                return QOVA::OutputNoSound::initCallback(&w.instance.mHost.mState, 0, 0, nullptr, c.channels,
                                                         &format, c.frames, c.buffers, nullptr);
            },
            c.expected, [c](World &e) { e.instance.mBufferLength = c.length; });
    }
    row("lock without a buffer",
        [](World &w) {
            return QOVA::OutputNoSound::lockCallback(&w.instance.mHost.mState, 10, 100, &w.ptrs[0], &w.ptrs[1],
                                                     &w.words[0], &w.words[1]);
        },
        QOVA_OK,
        [](World &e) {
            e.ptrs[0] = e.ptrs[1] = nullptr;
            e.words[0] = e.words[1] = 0;
        });
    for (int length : {-1, INT_MIN})
    {
        row("getDriverName, length " + std::to_string(length),
            [length](World &w) {
                return QOVA::OutputNoSound::getDriverNameCallback(&w.instance.mHost.mState, 0, w.text, length);
            },
            QOVA_OK);
    }

    // Accounting, time stamp and strings.
    row("addCounter of null", [](World &w) { return w.pool.addCounter(nullptr, kFile, 8), kVoid; }, kVoid);
    row("getCPUUsage, null out pointer", [](World &w) { return w.stamp.getCPUUsage(nullptr); },
        QOVA_ERR_INVALID_ARG);
    for (int count : {-1, INT_MIN})
    {
        const std::string n = std::to_string(count);
        row("strncpy, count " + n,
            [count](World &w) { return pointerResult(QOVA_strncpy(w.text, "abc", count), w.text); }, kDest);
        row("strncat, count " + n,
            [count](World &w) { return pointerResult(QOVA_strncat(w.text, "abc", count), w.text); }, kDest);
        row("memmove, count " + n,
            [count](World &w) { return pointerResult(QOVA_memmove(w.text, w.text + 1, count), w.text); }, kDest);
    }

    // The OS layer's null arguments and 2^31-byte limit.
    row("Thread_Create, null function",
        [](World &w) {
            return QOVA_OS_Thread_Create("t", nullptr, nullptr, QOVA_THREAD_PRIORITY_NORMAL, nullptr, 0, &w.handle);
        },
        QOVA_ERR_INVALID_ARG);
    row("Thread_Create, null handle",
        [](World &) {
            return QOVA_OS_Thread_Create("t", idle, nullptr, QOVA_THREAD_PRIORITY_NORMAL, nullptr, 0, nullptr);
        },
        QOVA_ERR_INVALID_ARG);
    char mode[] = "rb";
    row("File_Open, null name",
        [&mode](World &w) { return QOVA_OS_File_Open(nullptr, mode, 0, &w.words[0], &w.handle); },
        QOVA_ERR_INVALID_ARG);
    row("File_Open, null handle",
        [this, &mode](World &w) { return QOVA_OS_File_Open(small.c_str(), mode, 0, &w.words[0], nullptr); },
        QOVA_ERR_INVALID_ARG);
    row("File_Open of 2^31 bytes",
        [this, &mode](World &w) { return QOVA_OS_File_Open(big.c_str(), mode, 0, &w.words[0], &w.handle); },
        QOVA_ERR_FILE_NOT_FOUND, [](World &e) { e.handle = nullptr; });
    row("File_Read, null count out pointer",
        [this](World &w) { return QOVA_OS_File_Read(stream, w.text, 4, nullptr); }, QOVA_ERR_INVALID_ARG);
    row("File_Read, null buffer with a count",
        [this](World &w) { return QOVA_OS_File_Read(stream, nullptr, 4, &w.words[0]); }, QOVA_ERR_INVALID_ARG);
    for (unsigned int offset : {0x80000000u, 0xFFFFFFFFu})
    {
        row("File_Seek to " + std::to_string(offset),
            [this, offset](World &) { return QOVA_OS_File_Seek(stream, offset); }, QOVA_ERR_FILE_IO);
    }
    row("Semaphore_Free of null", [](World &) { return QOVA_OS_Semaphore_Free(nullptr); }, QOVA_ERR_INVALID_ARG);
    row("GetProcAddress, null symbol",
        [this](World &w) { return QOVA_OS_Library_GetProcAddress(library, nullptr, &w.address); },
        QOVA_ERR_INVALID_ARG);
    row("GetProcAddress, null out pointer",
        [this](World &) { return QOVA_OS_Library_GetProcAddress(library, "cos", nullptr); }, QOVA_ERR_INVALID_ARG);
    row("Debug_OutputStr of null", [](World &) { return QOVA_OS_Debug_OutputStr(nullptr); }, QOVA_OK);

    // Block and external set-up: refused before anything is touched.
    for (int blockSize : {0, -64, 3, 100, INT_MIN})
    {
        row("init, block size " + std::to_string(blockSize),
            [blockSize](World &w) { return w.spare.init(w.spareArea, sizeof(w.spareArea), blockSize); },
            QOVA_ERR_INVALID_ARG);
    }
    row("init, negative length", [](World &w) { return w.spare.init(w.spareArea, -1, 64); }, QOVA_ERR_INVALID_ARG);
    row("init, area past the top of the address space",
        [](World &w) { return w.spare.init(reinterpret_cast<void *>(UINTPTR_MAX - 99), 1000, 64); },
        QOVA_ERR_INVALID_ARG);
    row("init, area short of the first multiple of 256",
        [](World &w) { return w.spare.init(w.spareArea + 1, 255, 64); }, QOVA_ERR_RESOURCE);
    row("init, area of 1 byte", [](World &w) { return w.spare.init(w.spareArea + 200, 1, 64); }, QOVA_ERR_RESOURCE);
    for (int blockSize : {0, -1, INT_MIN})
    {
        row("initCustom, block size " + std::to_string(blockSize),
            [blockSize](World &w) { return w.spare.initCustom(nullptr, 4096, blockSize); }, QOVA_ERR_INVALID_ARG);
    }
    row("initCustom, negative length", [](World &w) { return w.spare.initCustom(nullptr, -4096, 64); },
        QOVA_ERR_INVALID_ARG);

    // set: a negative count, and runs wholly outside the blocks, write nothing.
    struct Set
    {
        const char *what;
        int start, value, count;
    } sets[] = {
        {"negative count", 0, 1, -1},
        {"most negative count", 5, 0, INT_MIN},
        {"run past the last block", 10000, 1, 8},
        {"run before the first block", -20, 1, 10},
        {"run from the lowest start", INT_MIN, 1, INT_MAX},
    };
    for (const Set &c : sets)
    {
        row(std::string("set, ") + c.what,
            [c](World &w) { return w.blocks.set(c.start, c.value, c.count), kVoid; }, kVoid);
    }
    row("set on a pool without blocks", [](World &w) { return w.spare.set(0, 1, 100), kVoid; }, kVoid);
    row("setCallbacks, only the first",
        [](World &w) { return w.blocks.setCallbacks(CountingHeap::allocCallback, nullptr, nullptr); },
        QOVA_ERR_INVALID_ARG);
    row("setCallbacks, all but the last",
        [](World &w) {
            return w.blocks.setCallbacks(CountingHeap::allocCallback, CountingHeap::reallocCallback, nullptr);
        },
        QOVA_ERR_INVALID_ARG);

    // Requests no run can hold: null, and the live allocations stay where they were.
    row("block alloc larger than the pool",
        [](World &w) { return pointerResult(w.blocks.alloc(100000, kFile, 13, 0)); }, kNull);
    row("block realloc larger than the pool",
        [this](World &w) { return pointerResult(w.blocks.realloc(blockLive, 100000, kFile, 14, 0)); }, kNull);
    row("external alloc larger than the region",
        [](World &w) { return pointerResult(w.external.alloc(kExternalBytes + 1, kFile, 15, 0)); }, kNull);
    row("external realloc larger than the region",
        [this](World &w) { return pointerResult(w.external.realloc(externalLive, kExternalBytes + 1, kFile, 16, 0)); },
        kNull);

    check(rows);
}

} // namespace
