// The string helpers against the plain reference of each
// (tests/string_reference.h), on fuzzed bytes. Every string and destination lives in
// a heap block of exactly the size the helper's contract allows, so a read or write
// past it stops the run; destinations start out filled with a marker, so bytes
// written beyond the contract show up in the comparison with the reference's buffer.
//
// Input: a sequence of operations, each an opcode byte (taken modulo 18) and its
// fields. A string is a length byte and that many bytes (a zero among them ends the
// string early); a count is one signed byte; a character is a signed 32-bit value.
#include <string.h>

#include <vector>

#include "fuzz_support.h"
#include "global_pool_scope.h"
#include "qova_memory.h"
#include "qova_string.h"
#include "string_reference.h"

namespace
{

const int kMaxOperations = 32;
const unsigned char kMarker = 0xE7;

namespace ref = string_reference;

// Copies the first `n` bytes of `raw` (memcpy must not see the null data of an
// empty vector, even for 0 bytes).
void copyRaw(char *dest, const std::vector<char> &raw, size_t n)
{
    if (n)
        memcpy(dest, raw.data(), n);
}

// A heap block of exactly `size` bytes (at least one, so there is an address).
struct Block
{
    explicit Block(size_t size, unsigned char fill = kMarker)
        : bytes(static_cast<char *>(malloc(size ? size : 1))), size(size)
    {
        memset(bytes, fill, size);
    }
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
    ~Block() { free(bytes); }

    char *bytes;
    size_t size;
};

// A fuzzed string: its bytes and a terminator, in a block of exactly that size.
struct Text
{
    explicit Text(FuzzInput &in) : raw(readRaw(in)), block(raw.size() + 1, 0)
    {
        copyRaw(block.bytes, raw, raw.size());
    }

    static std::vector<char> readRaw(FuzzInput &in)
    {
        std::vector<char> bytes(in.byte());
        for (char &b : bytes)
            b = static_cast<char>(in.byte());
        return bytes;
    }

    const char *str() const { return block.bytes; }
    int length() const { return ref::length(block.bytes); }

    std::vector<char> raw;
    Block block;
};

int count(FuzzInput &in)
{
    return static_cast<signed char>(in.byte());
}

bool sameBytes(const Block &a, const Block &b)
{
    return a.size == b.size && memcmp(a.bytes, b.bytes, a.size) == 0;
}

struct Strings
{
    Strings()
    {
        heap.cap = kFuzzHeapCap;
    }

    void run(int op, FuzzInput &in)
    {
        switch (op)
        {
        case 0: {
            Text a(in);
            FUZZ_CHECK(QOVA_strlen(a.str()) == a.length());
            break;
        }
        case 1: { // room for the string and its terminator, nothing more
            Text a(in);
            Block dest(a.length() + 1), ref(a.length() + 1);
            FUZZ_CHECK(QOVA_strcpy(dest.bytes, a.str()) == dest.bytes);
            memcpy(ref.bytes, a.str(), a.length() + 1);
            FUZZ_CHECK(sameBytes(dest, ref));
            break;
        }
        case 2: { // room for `count` bytes
            Text a(in);
            const int n = count(in);
            const size_t room = n > 0 ? n : 0;
            Block dest(room), ref(room);
            FUZZ_CHECK(QOVA_strncpy(dest.bytes, a.str(), n) == dest.bytes);
            ref::strncpy(ref.bytes, a.str(), n);
            FUZZ_CHECK(sameBytes(dest, ref));
            break;
        }
        case 3:
        case 4: { // after the text: strcat the source and its terminator, strncat at
                  // most count + 1 bytes (none for a count of 0 or less)
            Text a(in), b(in);
            const bool counted = op == 4;
            const int n = counted ? count(in) : 0;
            const size_t after = counted ? (n > 0 ? n + 1 : 1) : b.length() + 1;
            const size_t room = a.length() + after;
            Block dest(room), ref(room);
            memcpy(dest.bytes, a.str(), a.length() + 1);
            memcpy(ref.bytes, a.str(), a.length() + 1);
            if (counted)
            {
                FUZZ_CHECK(QOVA_strncat(dest.bytes, b.str(), n) == dest.bytes);
                ref::strncat(ref.bytes, b.str(), n);
            }
            else
            {
                FUZZ_CHECK(QOVA_strcat(dest.bytes, b.str()) == dest.bytes);
                memcpy(ref.bytes + a.length(), b.str(), b.length() + 1);
            }
            FUZZ_CHECK(sameBytes(dest, ref));
            break;
        }
        case 5: {
            const int c = in.i32();
            FUZZ_CHECK(QOVA_tolower(c) == ref::tolower(c));
            break;
        }
        case 6: {
            Text a(in);
            Block dest(a.block.size), ref(a.block.size);
            memcpy(dest.bytes, a.block.bytes, a.block.size);
            memcpy(ref.bytes, a.block.bytes, a.block.size);
            FUZZ_CHECK(QOVA_strupr(dest.bytes) == dest.bytes);
            ref::strupr(ref.bytes);
            FUZZ_CHECK(sameBytes(dest, ref));
            break;
        }
        case 7:
        case 8:
        case 9:
        case 10: {
            Text a(in), b(in);
            const bool counted = op == 8 || op == 10;
            const bool fold = op >= 9;
            const int n = counted ? count(in) : 0;
            const int expected = ref::compare(a.str(), b.str(), counted, n, fold);
            int result;
            if (fold)
                result = counted ? QOVA_strnicmp(a.str(), b.str(), n) : QOVA_stricmp(a.str(), b.str());
            else
                result = counted ? QOVA_strncmp(a.str(), b.str(), n) : QOVA_strcmp(a.str(), b.str());
            FUZZ_CHECK(result == expected);
            break;
        }
        case 11: {
            Text a(in);
            // Mostly a byte's value, signed or not; sometimes any 32-bit value.
            const uint8_t form = in.byte();
            const int c = form & 1 ? in.i32() : (form & 2 ? static_cast<signed char>(in.byte()) : in.byte());
            const int expected = ref::strchr(a.str(), c);
            const char *found = QOVA_strchr(a.str(), c);
            FUZZ_CHECK(expected < 0 ? found == nullptr : found == a.str() + expected);
            break;
        }
        case 12: { // areas of exactly `count` bytes, taken from the two strings' bytes
            Text a(in), b(in);
            const int n = count(in);
            const size_t room = n > 0 ? n : 0;
            Block x(room, 0), y(room, 0);
            copyRaw(x.bytes, a.raw, a.raw.size() < room ? a.raw.size() : room);
            copyRaw(y.bytes, b.raw, b.raw.size() < room ? b.raw.size() : room);
            FUZZ_CHECK(QOVA_memcmp(x.bytes, y.bytes, n) == ref::memcmp(x.bytes, y.bytes, n));
            break;
        }
        case 13: {
            Text a(in), b(in);
            const int expected = ref::strstr(a.str(), b.str());
            const char *found = QOVA_strstr(a.str(), b.str());
            FUZZ_CHECK(expected < 0 ? found == nullptr : found == a.str() + expected);
            break;
        }
        case 14: { // within one area of the string's bytes, in either direction
            Text a(in);
            const size_t size = a.raw.size();
            const size_t to = size ? in.byte() % size : 0;
            const size_t from = size ? in.byte() % size : 0;
            const size_t limit = size - (to > from ? to : from);
            const int n = count(in);
            const int moved = n > 0 && static_cast<size_t>(n) > limit ? static_cast<int>(limit) : n;
            Block area(size), ref(size);
            copyRaw(area.bytes, a.raw, size);
            copyRaw(ref.bytes, a.raw, size);
            FUZZ_CHECK(QOVA_memmove(area.bytes + to, area.bytes + from, moved) == area.bytes + to);
            if (moved > 0)
            {
                std::vector<char> copy(ref.bytes + from, ref.bytes + from + moved);
                memcpy(ref.bytes + to, copy.data(), copy.size());
            }
            FUZZ_CHECK(sameBytes(area, ref));
            break;
        }
        case 15: {
            Text a(in);
            heap.refuse = (in.byte() & 1) != 0;
            char *copy = QOVA_strdup(a.str());
            const bool refused = heap.refuse;
            heap.refuse = false;
            FUZZ_CHECK(heap.lastSize == static_cast<unsigned int>(a.length() + 1 + 16));
            if (refused)
            {
                FUZZ_CHECK(copy == nullptr);
                FUZZ_CHECK(pool.mBytesCurrent == 0);
                break;
            }
            FUZZ_CHECK(copy != nullptr);
            FUZZ_CHECK(pool.mBytesCurrent == a.length() + 1);
            FUZZ_CHECK(memcmp(copy, a.str(), a.length() + 1) == 0);
            pool.free(copy, "fuzz", __LINE__, 0);
            FUZZ_CHECK(heap.live == 0);
            break;
        }
        case 16: {
            Text a(in);
            FUZZ_CHECK(QOVA_eatwhite(a.str()) == a.str() + ref::eatwhite(a.str()));
            break;
        }
        default: {
            Text a(in);
            FUZZ_CHECK(QOVA_atoi(a.str()) == ref::atoi(a.str()));
            FUZZ_CHECK(QOVA_atoi(nullptr) == 0);
            break;
        }
        }
    }

    CountingHeap heap;
    QOVA::MemPool pool;
    SharedGlobals globals{};
    GlobalPoolScope scope{globals, pool, heap};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Strings strings;
    FuzzInput in(data, size);
    for (int op = 0; op < kMaxOperations && !in.empty(); ++op)
        strings.run(in.byte() % 18, in);
    return 0;
}
