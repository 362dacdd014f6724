// Every input the library refuses by choice, one test each: a row makes one refused
// call on a world set up afresh for it and gives its result; afterwards everything the
// library could have touched must be as it was: the pool record and its figures, the
// heap's calls, a live allocation, the plug-in instance, every out pointer and
// destination, the global pool pointer, open descriptors, a stream's position and the
// bytes written to standard error. A row that is defined to write something names what
// it writes. The inputs that modules' own tests also use come from refused_inputs.h.
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <cctype>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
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
#include "refused_inputs.h"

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
    alignas(256) unsigned char spareArea[refused::kAreaBytes];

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

// What the rows reach besides the world, set up with it: the live allocations, a small
// file open for reading, a sparse file of exactly 2^31 bytes, and a loaded library.
struct Handles
{
    unsigned char *live = nullptr;
    void *blockLive = nullptr;
    void *externalLive = nullptr;
    std::string small, big;
    FILE *stream = nullptr;
    QOVA_OS_LIBRARY *library = nullptr;
    char mode[3] = "rb";
};

struct Row
{
    std::string what;
    std::function<int(World &, Handles &)> call;
    int expected;
    std::function<void(World &)> writes; // what the call is defined to write
};

// gtest prints a row by its name.
void PrintTo(const Row &row, std::ostream *out)
{
    *out << row.what;
}

// Rows are added through this, so each reads as one line of the table.
class Rows
{
  public:
    void add(std::string what, std::function<int(World &, Handles &)> call, int expected,
             std::function<void(World &)> writes = nullptr)
    {
        mRows.push_back(Row{std::move(what), std::move(call), expected, std::move(writes)});
    }
    std::vector<Row> take()
    {
        return std::move(mRows);
    }

  private:
    std::vector<Row> mRows;
};

// The clock, thread identity, and pool sizes outside the signed range; the live
// allocation stays as it was through a refused realloc.
void addClockAndPoolRows(Rows &rows)
{
    rows.add("Time_Get, null out pointer", [](World &, Handles &) { return QOVA_Time_Get(nullptr); },
             QOVA_ERR_INVALID_ARG);
    rows.add("Thread_GetCurrentID, null out pointer",
             [](World &, Handles &) { return QOVA_OS_Thread_GetCurrentID(nullptr); }, QOVA_ERR_INVALID_ARG);
    for (int size : refused::kPoolSizes)
    {
        const std::string s = std::to_string(size);
        rows.add("alloc " + s, [size](World &w, Handles &) { return pointerResult(w.pool.alloc(size, kFile, 3, 0)); },
                 kNull);
        rows.add("calloc " + s,
                 [size](World &w, Handles &) { return pointerResult(w.pool.calloc(size, kFile, 4, 0)); }, kNull);
        rows.add("realloc of the live allocation to " + s,
                 [size](World &w, Handles &h) { return pointerResult(w.pool.realloc(h.live, size, kFile, 5, 0)); },
                 kNull);
        rows.add("realloc of null to " + s,
                 [size](World &w, Handles &) { return pointerResult(w.pool.realloc(nullptr, size, kFile, 6, 0)); },
                 kNull);
    }
    rows.add("free of null", [](World &w, Handles &) { return w.pool.free(nullptr, kFile, 7, 0), kVoid; }, kVoid);
}

void addRingRows(Rows &rows, const std::string &kind, const refused::Ring *begin, const refused::Ring *end,
                 int expected)
{
    for (const refused::Ring *ring = begin; ring != end; ++ring)
    {
        const refused::Ring c = *ring;
        rows.add(
            "init, " + kind + ", " + c.what,
            [c](World &w, Handles &) {
                QOVA_SOUND_FORMAT format = static_cast<QOVA_SOUND_FORMAT>(c.format);
                return QOVA::OutputNoSound::initCallback(&w.instance.mHost.mState, 0, 0, nullptr, c.channels,
                                                         &format, c.frames, c.buffers, nullptr);
            },
            expected, [c](World &e) { e.instance.mBufferLength = c.bytes; });
    }
}

// The plug-in: rings init cannot give exactly or the pool cannot hold, lock without a
// buffer, and driver names of a negative length.
void addOutputRows(Rows &rows)
{
    addRingRows(rows, "inexact", std::begin(refused::kInexactRings), std::end(refused::kInexactRings),
                QOVA_ERR_INVALID_ARG);
    addRingRows(rows, "oversized", std::begin(refused::kOversizedRings), std::end(refused::kOversizedRings),
                QOVA_ERR_RESOURCE);
    rows.add(
        "lock without a buffer",
        [](World &w, Handles &) {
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
        rows.add(
            "getDriverName, length " + std::to_string(length),
            [length](World &w, Handles &) {
                return QOVA::OutputNoSound::getDriverNameCallback(&w.instance.mHost.mState, 0, w.text, length);
            },
            QOVA_OK);
    }
}

// Accounting, time stamp and strings.
void addAccountingAndStringRows(Rows &rows)
{
    rows.add("addCounter of null", [](World &w, Handles &) { return w.pool.addCounter(nullptr, kFile, 8), kVoid; },
             kVoid);
    rows.add("getCPUUsage, null out pointer", [](World &w, Handles &) { return w.stamp.getCPUUsage(nullptr); },
             QOVA_ERR_INVALID_ARG);
    for (int count : {-1, INT_MIN})
    {
        const std::string n = std::to_string(count);
        rows.add("strncpy, count " + n,
                 [count](World &w, Handles &) { return pointerResult(QOVA_strncpy(w.text, "abc", count), w.text); },
                 kDest);
        rows.add("strncat, count " + n,
                 [count](World &w, Handles &) { return pointerResult(QOVA_strncat(w.text, "abc", count), w.text); },
                 kDest);
        rows.add(
            "memmove, count " + n,
            [count](World &w, Handles &) { return pointerResult(QOVA_memmove(w.text, w.text + 1, count), w.text); },
            kDest);
    }
}

// The OS layer's null arguments and 2^31-byte limit.
void addOsRows(Rows &rows)
{
    rows.add("Thread_Create, null function",
             [](World &w, Handles &) {
                 return QOVA_OS_Thread_Create("t", nullptr, nullptr, QOVA_THREAD_PRIORITY_NORMAL, nullptr, 0,
                                              &w.handle);
             },
             QOVA_ERR_INVALID_ARG);
    rows.add("Thread_Create, null handle",
             [](World &, Handles &) {
                 return QOVA_OS_Thread_Create("t", idle, nullptr, QOVA_THREAD_PRIORITY_NORMAL, nullptr, 0, nullptr);
             },
             QOVA_ERR_INVALID_ARG);
    rows.add("File_Open, null name",
             [](World &w, Handles &h) { return QOVA_OS_File_Open(nullptr, h.mode, 0, &w.words[0], &w.handle); },
             QOVA_ERR_INVALID_ARG);
    rows.add("File_Open, null handle",
             [](World &w, Handles &h) { return QOVA_OS_File_Open(h.small.c_str(), h.mode, 0, &w.words[0], nullptr); },
             QOVA_ERR_INVALID_ARG);
    rows.add("File_Open of 2^31 bytes",
             [](World &w, Handles &h) { return QOVA_OS_File_Open(h.big.c_str(), h.mode, 0, &w.words[0], &w.handle); },
             QOVA_ERR_FILE_NOT_FOUND, [](World &e) { e.handle = nullptr; });
    rows.add("File_Read, null count out pointer",
             [](World &w, Handles &h) { return QOVA_OS_File_Read(h.stream, w.text, 4, nullptr); },
             QOVA_ERR_INVALID_ARG);
    rows.add("File_Read, null buffer with a count",
             [](World &w, Handles &h) { return QOVA_OS_File_Read(h.stream, nullptr, 4, &w.words[0]); },
             QOVA_ERR_INVALID_ARG);
    for (unsigned int offset : {0x80000000u, 0xFFFFFFFFu})
    {
        rows.add("File_Seek to " + std::to_string(offset),
                 [offset](World &, Handles &h) { return QOVA_OS_File_Seek(h.stream, offset); }, QOVA_ERR_FILE_IO);
    }
    rows.add("Semaphore_Free of null", [](World &, Handles &) { return QOVA_OS_Semaphore_Free(nullptr); },
             QOVA_ERR_INVALID_ARG);
    rows.add("GetProcAddress, null symbol",
             [](World &w, Handles &h) { return QOVA_OS_Library_GetProcAddress(h.library, nullptr, &w.address); },
             QOVA_ERR_INVALID_ARG);
    rows.add("GetProcAddress, null out pointer",
             [](World &, Handles &h) { return QOVA_OS_Library_GetProcAddress(h.library, "cos", nullptr); },
             QOVA_ERR_INVALID_ARG);
    rows.add("Debug_OutputStr of null", [](World &, Handles &) { return QOVA_OS_Debug_OutputStr(nullptr); },
             QOVA_OK);
}

// Block and external set-up, refused before anything is touched; set with a negative
// count or wholly outside the blocks, and setCallbacks with some of the three null,
// writing nothing.
void addSetUpRows(Rows &rows)
{
    for (const refused::BlockSetUp &c : refused::kBlockSetUps)
    {
        rows.add(
            std::string("init, ") + c.what,
            [c](World &w, Handles &) { return w.spare.init(refused::setUpMemory(c, w.spareArea), c.length, c.blockSize); },
            c.result);
    }
    for (const refused::ExternalSetUp &c : refused::kExternalSetUps)
    {
        rows.add(std::string("initCustom, ") + c.what,
                 [c](World &w, Handles &) { return w.spare.initCustom(nullptr, c.length, c.blockSize); }, c.result);
    }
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
        rows.add(std::string("set, ") + c.what,
                 [c](World &w, Handles &) { return w.blocks.set(c.start, c.value, c.count), kVoid; }, kVoid);
    }
    rows.add("set on a pool without blocks", [](World &w, Handles &) { return w.spare.set(0, 1, 100), kVoid; }, kVoid);
    rows.add("setCallbacks, only the first",
             [](World &w, Handles &) { return w.blocks.setCallbacks(CountingHeap::allocCallback, nullptr, nullptr); },
             QOVA_ERR_INVALID_ARG);
    rows.add("setCallbacks, all but the last",
             [](World &w, Handles &) {
                 return w.blocks.setCallbacks(CountingHeap::allocCallback, CountingHeap::reallocCallback, nullptr);
             },
             QOVA_ERR_INVALID_ARG);
}

// Requests no run can hold: null, and the live allocations stay where they were.
void addUnfitRows(Rows &rows)
{
    rows.add("block alloc larger than the pool",
             [](World &w, Handles &) { return pointerResult(w.blocks.alloc(100000, kFile, 13, 0)); }, kNull);
    rows.add("block realloc larger than the pool",
             [](World &w, Handles &h) { return pointerResult(w.blocks.realloc(h.blockLive, 100000, kFile, 14, 0)); },
             kNull);
    rows.add("external alloc larger than the region",
             [](World &w, Handles &) { return pointerResult(w.external.alloc(kExternalBytes + 1, kFile, 15, 0)); },
             kNull);
    rows.add("external realloc larger than the region",
             [](World &w, Handles &h) {
                 return pointerResult(w.external.realloc(h.externalLive, kExternalBytes + 1, kFile, 16, 0));
             },
             kNull);
}

std::vector<Row> everyRefusal()
{
    Rows rows;
    addClockAndPoolRows(rows);
    addOutputRows(rows);
    addAccountingAndStringRows(rows);
    addOsRows(rows);
    addSetUpRows(rows);
    addUnfitRows(rows);
    return rows.take();
}

bool digitAt(const std::string &text, size_t at)
{
    return at < text.size() && isdigit(static_cast<unsigned char>(text[at]));
}

// A row's name as a test name: letters and digits, a minus sign before a number spelt
// "minus", "^" spelt "pow", a comma between digits dropped, anything else one "_".
std::string testName(const std::string &what)
{
    std::string name;
    for (size_t i = 0; i < what.size(); ++i)
    {
        const char c = what[i];
        if (isalnum(static_cast<unsigned char>(c)))
            name += c;
        else if (c == '-' && digitAt(what, what.find_first_not_of(' ', i + 1)))
            name += "minus";
        else if (c == '^')
            name += "pow";
        else if (c == ',' && i > 0 && digitAt(what, i - 1) && digitAt(what, i + 1))
            continue;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    while (!name.empty() && name.back() == '_')
        name.pop_back();
    return name;
}

class RefusalTest : public ::testing::TestWithParam<Row>
{
  protected:
    void SetUp() override
    {
        w = new World(); // value-initialised: zero wherever no constructor says otherwise
        scope.emplace(w->globals, w->pool, w->heap);
        w->pool.mCounterThread[0] = static_cast<unsigned int>(getpid());
        w->pool.mCounter[0] = &w->counter;

        h.live = static_cast<unsigned char *>(w->pool.alloc(kLiveBytes, kFile, 1, 0));
        memset(h.live, 0x4C, kLiveBytes);
        w->instance.mHost.mGlobals = &w->globals;
        memset(w->text, 0x7E, sizeof(w->text));
        memcpy(w->text, "xyz", 4);
        w->handle = &w->handle;
        w->address = &w->address;
        w->semaphore = reinterpret_cast<QOVA_OS_SEMAPHORE *>(&w->semaphore);
        w->ptrs[0] = w->ptrs[1] = &w->ptrs;
        w->words[0] = w->words[1] = 0xA5A5A5A5u;

        ASSERT_NO_FATAL_FAILURE(openFiles());
        ASSERT_EQ(QOVA_OS_Library_Load("libm.so.6", &h.library), QOVA_OK);
        ASSERT_NO_FATAL_FAILURE(setUpPools());
        redirectStandardError();
    }

    void TearDown() override
    {
        fflush(stderr);
        dup2(savedError, 2);
        close(savedError);
        QOVA_OS_Library_Free(h.library);
        w->external.free(h.externalLive, kFile, 11, 0);
        w->external.close();
        w->blocks.free(h.blockLive, kFile, 12, 0);
        w->blocks.close();
        if (h.stream)
            fclose(h.stream);
        unlink(h.small.c_str());
        unlink(h.big.c_str());
        w->pool.free(h.live, kFile, 2, 0);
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

    // A small file, open and read a little, and a sparse one of exactly 2^31 bytes.
    void openFiles()
    {
        h.small = makeFile("0123456789", 10);
        h.big = makeFile("", 0);
        ASSERT_EQ(truncate(h.big.c_str(), 0x80000000LL), 0);
        h.stream = fopen(h.small.c_str(), "rb");
        ASSERT_NE(h.stream, nullptr);
        ASSERT_EQ(fgetc(h.stream), '0');
    }

    void setUpPools()
    {
        ASSERT_EQ(w->blocks.init(w->blockArea, sizeof(w->blockArea), 64), QOVA_OK);
        ASSERT_EQ(w->blocks.setCallbacks(nullptr, nullptr, nullptr), QOVA_OK);
        h.blockLive = w->blocks.alloc(100, kFile, 9, 0);
        ASSERT_NE(h.blockLive, nullptr);
        memset(h.blockLive, 0x5B, 100);
        ASSERT_EQ(w->external.initCustom(nullptr, kExternalBytes, kExternalBlockSize), QOVA_OK);
        h.externalLive = w->external.alloc(1000, kFile, 10, 0);
        ASSERT_NE(h.externalLive, nullptr);
        memset(w->spareArea, 0x3D, sizeof(w->spareArea));
    }

    // Standard error goes to a file for the row, so its size shows every byte.
    void redirectStandardError()
    {
        fflush(stderr);
        savedError = dup(2);
        const std::string errors = makeFile("", 0);
        const int fd = open(errors.c_str(), O_WRONLY | O_APPEND);
        dup2(fd, 2);
        close(fd);
        unlink(errors.c_str());
    }

    void observe()
    {
        World::Observed &o = w->observed;
        o.global = gGlobal;
        memcpy(o.externalBitmap, w->external.mBitmap, sizeof(o.externalBitmap));
        memcpy(o.externalDescriptor, h.externalLive, sizeof(o.externalDescriptor));
        memcpy(o.live, h.live - 16, sizeof(o.live));
        o.descriptors = openDescriptors();
        o.position = ftell(h.stream);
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

    World *w = nullptr;
    Handles h;
    std::optional<GlobalPoolScope> scope; // from SetUp, once the world is made
    int savedError = -1;
};

TEST_P(RefusalTest, LeavesEverythingAsItWas)
{
    const Row &row = GetParam();
    observe();
    World expected;
    memcpy(static_cast<void *>(&expected), static_cast<const void *>(w), sizeof(World));
    const int result = row.call(*w, h);
    observe();
    if (row.writes)
        row.writes(expected);
    EXPECT_EQ(result, row.expected) << row.what;
    EXPECT_EQ(difference(expected), "") << row.what;
}

INSTANTIATE_TEST_SUITE_P(EveryInput, RefusalTest, ::testing::ValuesIn(everyRefusal()),
                         [](const ::testing::TestParamInfo<Row> &info) { return testName(info.param.what); });

} // namespace
