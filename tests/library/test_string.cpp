// The string helpers: one table per helper around the signed-byte boundaries, and the
// comparisons, the search and the number conversion against the plain reference
// (string_reference.h) on random byte strings.
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "counting_pool_test.h"
#include "qova_string.h"
#include "string_reference.h"

namespace
{

// Eight bytes leave room for the results in the tables plus some untouched '#' bytes, which show
// where a helper stopped writing. An expected image must spell out all eight: a shorter literal in
// a Case is filled up with zeros, not '#', and a longer one does not compile.
const int kBuf = 8;

// A buffer of kBuf bytes, all '#', with `text` (and its terminator) at its start.
struct Buffer
{
    char bytes[kBuf];

    // The copy has no bound, so `text` may hold at most kBuf - 1 characters. Without a text the
    // buffer has no terminator at all and can serve only as a destination to overwrite.
    explicit Buffer(const char *text = nullptr)
    {
        memset(bytes, '#', kBuf);
        if (text)
            memcpy(bytes, text, strlen(text) + 1);
    }

    // The whole buffer as a string, embedded zero bytes included.
    std::string all() const { return std::string(bytes, kBuf); }
};

// A string literal of kBuf bytes with embedded zeros, without its own terminator.
std::string image(const char (&literal)[kBuf + 1])
{
    // The length is given because a string built from the pointer alone would end at the first
    // zero: "ab\0#####" would shrink to "ab".
    return std::string(literal, kBuf);
}

// `found` is base + index, or null for an index of -1.
void expectFound(const char *found, const char *base, int index)
{
    // A null result has no offset from the base, so -1 gets its own check. `base` must be the very
    // pointer given to the search, since addresses are compared, not text.
    if (index < 0)
        EXPECT_EQ(found, nullptr);
    else
        EXPECT_EQ(found, base + index);
}

} // namespace

// "abc\0de" has two more characters behind its inner zero, so a length of 3 shows that the count
// ends at the first zero. Bytes above 127 count like the others.
TEST(Strlen, CountsBytesBeforeTheTerminator)
{
    struct Case
    {
        const char *str;
        int length;
    } cases[] = {{"", 0}, {"a", 1}, {"abc\0de", 3}, {"\x80\xFF\x7F", 3}};
    for (const Case &c : cases)
        EXPECT_EQ(QOVA_strlen(c.str), c.length) << c.str;
}

TEST(Strcpy, CopiesTheTerminatorAndNothingAfterIt)
{
    struct Case
    {
        const char *src;
        const char image[kBuf + 1];
    } cases[] = {
        {"", "\0#######"},
        {"abc", "abc\0####"},
        {"\xC8\xFF\x80", "\xC8\xFF\x80\0####"},
    };
    for (const Case &c : cases)
    {
        // A fresh buffer for each case, so that a '#' after the terminator proves nothing was
        // written there.
        Buffer dest;
        EXPECT_EQ(QOVA_strcpy(dest.bytes, c.src), dest.bytes);
        EXPECT_EQ(dest.all(), image(c.image)) << c.src;
    }
}

// Unlike the standard strncpy, the rest of the count is not filled with zeros: "ab" with a count
// of 5 writes three bytes and leaves five '#'. When the count runs out first, as with "wxyz" and
// 3, the result has no terminator.
TEST(Strncpy, StopsAtTheCountOrAfterTheTerminatorAndNeverPads)
{
    struct Case
    {
        const char *src;
        int count;
        const char image[kBuf + 1];
    } cases[] = {
        {"wxyz", 3, "wxy#####"},    // no terminator
        {"wxyz", 4, "wxyz####"},
        {"ab", 5, "ab\0#####"},     // the last two bytes left as they were
        {"ab", 3, "ab\0#####"},
        {"ab", 0, "########"},
        {"ab", -1, "########"},     // a negative count writes nothing
        {"", 4, "\0#######"},
        {"\xFF\x80\x7F", 2, "\xFF\x80######"},
    };
    for (const Case &c : cases)
    {
        Buffer dest;
        EXPECT_EQ(QOVA_strncpy(dest.bytes, c.src, c.count), dest.bytes);
        EXPECT_EQ(dest.all(), image(c.image)) << c.src << " " << c.count;
    }
}

// The first appended byte replaces the old terminator: "ab" + "cd" puts 'c' at index 2 and the new
// terminator at index 4.
TEST(Strcat, AppendsFromTheDestinationsTerminator)
{
    struct Case
    {
        const char *dest;
        const char *src;
        const char image[kBuf + 1];
    } cases[] = {
        {"ab", "cd", "abcd\0###"},
        {"", "cd", "cd\0#####"},
        {"ab", "", "ab\0#####"},
        {"\x80", "\xFF\x7F", "\x80\xFF\x7F\0####"},
    };
    for (const Case &c : cases)
    {
        Buffer dest(c.dest);
        EXPECT_EQ(QOVA_strcat(dest.bytes, c.src), dest.bytes);
        EXPECT_EQ(dest.all(), image(c.image)) << c.dest << "+" << c.src;
    }
}

// The count limits the source bytes only, and the terminator comes on top: "x" with "abc" and 2
// writes 'a', 'b' and a zero at index 3. A destination therefore needs its own length + count + 1
// bytes in the worst case.
TEST(Strncat, AppendsAtMostCountBytesAndAlwaysTerminates)
{
    struct Case
    {
        const char *src;
        int count;
        const char image[kBuf + 1];
    } cases[] = {
        {"abc", 2, "xab\0####"},
        {"abc", 3, "xabc\0###"},
        {"abc", 6, "xabc\0###"}, // stops after the source's terminator, no padding
        {"abc", 0, "x\0######"},
        {"abc", -1, "x\0######"}, // a negative count writes nothing
        {"", 2, "x\0######"},
        {"\xFF\x80", 1, "x\xFF\0#####"},
    };
    for (const Case &c : cases)
    {
        Buffer dest("x");
        EXPECT_EQ(QOVA_strncat(dest.bytes, c.src, c.count), dest.bytes);
        EXPECT_EQ(dest.all(), image(c.image)) << c.src << " " << c.count;
    }
}

// The null pointers would fault on the first read, so getting the null destination back shows that
// the count is tested before the search for the destination's end.
TEST(Strncat, CountZeroOrLessReadsNeitherString)
{
    EXPECT_EQ(QOVA_strncat(nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(QOVA_strncat(nullptr, nullptr, -5), nullptr);
}

// The result is the low byte read as a signed char, with 65 to 90 raised by 32. So 321 = 256 + 65
// gives 97, and 200 gives 200 - 256 = -56. The neighbours 64 and 91 stay as they are.
TEST(Tolower, FoldsTheLowEightBitsAndReturnsThemSigned)
{
    struct Case
    {
        int c;
        int result;
    } cases[] = {
        {65, 97},   {90, 122},  {97, 97},   {91, 91},   {64, 64},     {0, 0},
        {127, 127}, {128, -128}, {200, -56}, {255, -1},  {321, 97},    {-1, -1},
        {-191, 97}, // low 8 bits 65
        {0x7FFFFF5A, 122},
    };
    for (const Case &c : cases)
        EXPECT_EQ(QOVA_tolower(c.c), c.result) << c.c;
}

// The bytes next to the range, '`' and '{', must stay. So must 0xE1, which is 'a' with the top bit
// set and would change if that bit were ignored.
TEST(Strupr, RaisesOnlyLowerCaseAsciiLettersBeforeTheTerminator)
{
    struct Case
    {
        const char *before;
        const char image[kBuf + 1];
    } cases[] = {
        {"aBz{", "ABZ{\0###"},
        {"`a@", "`A@\0####"}, // 96 and 64 stay
        {"\xE1\x80\xFF", "\xE1\x80\xFF\0####"},
        {"", "\0#######"},
    };
    for (const Case &c : cases)
    {
        Buffer str(c.before);
        str.bytes[kBuf - 1] = 'q'; // after the terminator: must stay lower case
        EXPECT_EQ(QOVA_strupr(str.bytes), str.bytes);
        std::string expected = image(c.image);
        // The image has '#' in the last byte, so the planted 'q' has to be put into the
        // expectation too.
        expected[kBuf - 1] = 'q';
        EXPECT_EQ(str.all(), expected) << c.before;
    }
}

// One row for all four string comparisons. Only the Strncmp and Strnicmp tests read `count`; the
// other two tables hold 0 there as filler.
struct CompareCase
{
    const char *a;
    const char *b;
    int count;
    int result;
};

// Bytes are taken as signed and the exact difference is checked, not just its sign: "\xC8" against
// "a" is -56 - 97 = -153, where the standard strcmp, comparing unsigned bytes, gives a positive
// result. When one string ends first, its terminator takes part: "abc" against "ab" is 99 - 0.
TEST(Strcmp, IsTheSignedDifferenceOfTheLastPairCompared)
{
    const CompareCase cases[] = {
        {"abc", "abd", 0, -1},   {"abc", "ab", 0, 99},   {"ab", "abc", 0, -99},
        {"\xC8", "a", 0, -153},  {"", "\xC8", 0, 56},    {"abc", "abc", 0, 0},
        {"", "", 0, 0},          {"A", "a", 0, -32},     {"\x7F", "\x80", 0, 255},
        {"\x80", "\x7F", 0, -255}, {"\xFF", "\x01", 0, -2},
    };
    for (const CompareCase &c : cases)
        EXPECT_EQ(QOVA_strcmp(c.a, c.b), c.result) << c.a << " " << c.b;
}

// The count is looked at only after a pair has been compared, so 0 and negative counts act like 1:
// "a" and "b" give -1, while "ax" and "ay" give 0 because the second pair is not reached. A common
// terminator ends the compare before a larger count does.
TEST(Strncmp, ComparesAtLeastOnePair)
{
    const CompareCase cases[] = {
        {"a", "b", 0, -1},        {"ax", "ay", 0, 0},       {"ax", "ay", -7, 0},
        {"a", "b", INT32_MIN, -1}, {"abc", "abd", 2, 0},     {"abc", "abd", 3, -1},
        {"abc", "ab", 3, 99},     {"ab", "ab", 10, 0},      {"\x80x", "\x80y", 1, 0},
        {"\x80x", "\x80y", 2, -1},
    };
    for (const CompareCase &c : cases)
        EXPECT_EQ(QOVA_strncmp(c.a, c.b, c.count), c.result) << c.a << " " << c.b << " " << c.count;
}

// The direction of the fold shows in the bytes between the two cases: '_' against 'A' is 95 - 97 =
// -2, whereas folding to upper case would give 95 - 65 = 30. '@' and '`' also lie 32 apart but are
// not letters, so they stay different.
TEST(Stricmp, FoldsLettersToLowerCaseBeforeComparing)
{
    const CompareCase cases[] = {
        {"ABC", "abc", 0, 0},  {"_", "A", 0, -2},     {"[", "a", 0, -6},  {"Z", "a", 0, 25},
        {"abc", "ABD", 0, -1}, {"@", "`", 0, -32},    {"\xC8", "a", 0, -153},
        {"\xC8", "\xC8", 0, 0}, {"", "A", 0, -97},
    };
    for (const CompareCase &c : cases)
        EXPECT_EQ(QOVA_stricmp(c.a, c.b), c.result) << c.a << " " << c.b;
}

// Both rules together: "Ab" and "aC" agree in the first pair once folded, so a count of 0 or -1
// gives 0 although the second pair differs.
TEST(Strnicmp, FoldsAndComparesAtLeastOnePair)
{
    const CompareCase cases[] = {
        {"ABC", "abd", 2, 0}, {"ABC", "abd", 3, -1}, {"A", "b", 0, -1},
        {"Ab", "aC", 0, 0},   {"Ab", "aC", -1, 0},   {"_x", "Ay", 5, -2},
    };
    for (const CompareCase &c : cases)
        EXPECT_EQ(QOVA_strnicmp(c.a, c.b, c.count), c.result) << c.a << " " << c.b << " " << c.count;
}

// The argument is compared as a whole int with each signed byte. Byte 0xC8 is found by -56 but not
// by 200, and 'a' + 256 finds nothing. Searching for 0 gives null, where the standard strchr would
// return the terminator's address.
TEST(Strchr, FindsSignedBytesBeforeTheTerminatorOnly)
{
    struct Case
    {
        const char *str;
        int c;
        int index; // -1: null
    } cases[] = {
        {"abc", 'b', 1},  {"abca", 'a', 0},  {"abc", 0, -1},        {"", 0, -1},
        {"a\xC8", -56, 1}, {"a\xC8", 200, -1}, {"abc", 'a' + 256, -1}, {"x\x7F\x80", 127, 1},
        {"x\x7F\x80", -128, 2}, {"x\x7F\x80", 128, -1}, {"x\xFF", -1, 1}, {"x\xFF", 255, -1},
        {"abc", 'd', -1},
    };
    for (const Case &c : cases)
    {
        // The checks sit in expectFound, so a failure is reported at its lines; the trace adds
        // which case was running.
        SCOPED_TRACE(testing::Message() << c.str << " " << c.c);
        expectFound(QOVA_strchr(c.str, c.c), c.str, c.index);
    }
}

// The difference a - b is cut to a signed 8-bit value, so its sign is not an ordering: 97 - 240 =
// -143 becomes 113, and 0 - 255 becomes 1. Only zero or non-zero can be relied on. A count of 0 or
// less compares nothing and gives 0.
TEST(Memcmp, IsTheEightBitDifferenceAtTheFirstDifferingByte)
{
    struct Case
    {
        std::vector<unsigned char> a;
        std::vector<unsigned char> b;
        int count;
        int result;
    } cases[] = {
        {{1}, {2}, 0, 0},
        {{1}, {2}, -1, 0},
        {{127}, {128}, 1, -1},
        {{97}, {240}, 1, 113},
        {{0}, {255}, 1, 1},
        {{255}, {0}, 1, -1},
        {{200}, {72}, 1, -128}, // a difference of 128 reads as -128 either way
        {{72}, {200}, 1, -128},
        {{1, 2, 3}, {1, 2, 4}, 3, -1},
        {{1, 2, 3}, {1, 2, 4}, 2, 0},
        {{0, 5}, {0, 6}, 2, -1}, // zero bytes are ordinary bytes here
        {{9, 9, 9}, {9, 9, 9}, 3, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(QOVA_memcmp(c.a.data(), c.b.data(), c.count), c.result) << c.count;
}

// An empty needle is found at index 0, even in an empty haystack. In "aaab" the needle "aab" fails
// at its third byte, and the search has to resume at index 1, not behind the bytes already
// matched.
TEST(Strstr, FindsTheFirstOccurrence)
{
    struct Case
    {
        const char *haystack;
        const char *needle;
        // One haystack below is split before its "b" because a hex escape takes in every hex digit
        // that follows it.
        int index; // -1: null
    } cases[] = {
        {"abc", "", 0},   {"", "", 0},          {"ab", "abc", -1},     {"xyzab", "ab", 3},
        {"abab", "ab", 0}, {"aaab", "aab", 1},   {"abc", "abc", 0},     {"abc", "d", -1},
        {"", "a", -1},    {"a\x80\xFF" "b", "\x80\xFF", 1}, {"abc", "abd", -1},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.haystack << " " << c.needle);
        expectFound(QOVA_strstr(c.haystack, c.needle), c.haystack, c.index);
    }
}

// Each direction of overlap defeats one simple loop. Moving 0-3 to 1-4 in ascending order would
// spread the first byte and give "0000056789"; moving 1-4 to 0-3 in descending order would give
// "4444456789".
TEST(Memmove, HandlesOverlapInBothDirections)
{
    struct Case
    {
        int dest;
        int src;
        int count;
        const char *after;
    } cases[] = {
        {1, 0, 4, "0012356789"},
        {0, 1, 4, "1234456789"},
        {3, 3, 4, "0123456789"},
        {6, 0, 3, "0123450129"},
        {1, 0, 0, "0123456789"},
        {1, 0, -1, "0123456789"}, // a negative count writes nothing
        {0, 0, 10, "0123456789"},
    };
    for (const Case &c : cases)
    {
        char area[] = "0123456789";
        EXPECT_EQ(QOVA_memmove(area + c.dest, area + c.src, c.count), area + c.dest);
        EXPECT_STREQ(area, c.after) << c.dest << " " << c.src << " " << c.count;
    }
}

class StrdupTest : public CountingPoolTest
{
};

TEST_F(StrdupTest, CopiesIntoMemoryFromTheGlobalPool)
{
    const char *sources[] = {"hello", "", "\xFF\x80"};
    for (const char *src : sources)
    {
        // Starts the call figures afresh, so that one allocation is expected for each source.
        heap = CountingHeap();
        const int size = static_cast<int>(strlen(src)) + 1;
        char *copy = QOVA_strdup(src);
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, src);
        EXPECT_STREQ(copy, src);
        EXPECT_EQ(heap.allocs, 1);
        // The pool asks the heap for 16 bytes more than the caller wants, but counts only the
        // caller's bytes as in use: "hello" needs 6, requests 22 and adds 6 to mBytesCurrent.
        EXPECT_EQ(heap.lastSize, static_cast<unsigned int>(size + 16));
        EXPECT_EQ(heap.lastFlags, 0u);
        EXPECT_EQ(pool.mBytesCurrent, size);
        // The copy belongs to the caller and goes back to the same pool. The next source relies on
        // this, as it expects mBytesCurrent to equal its own size alone.
        pool.free(copy, "test", 1, 0);
        EXPECT_EQ(pool.mBytesCurrent, 0);
    }
}

TEST_F(StrdupTest, GivesNullWhenThePoolHasNoMemory)
{
    heap.refuse = true;
    EXPECT_EQ(QOVA_strdup("abc"), nullptr);
    // The refused request is counted too, so 1 means a single attempt without a retry.
    EXPECT_EQ(heap.allocs, 1);
    EXPECT_EQ(pool.mBytesCurrent, 0);
}

// The set is narrower than isspace: carriage return, vertical tab and form feed stop the skip, so
// " \r" ends at index 1. A string of white space alone gives the address of its terminator.
TEST(Eatwhite, SkipsSpacesTabsAndLineFeedsOnly)
{
    struct Case
    {
        const char *str;
        int index;
    } cases[] = {
        {" \t\n \tx", 5}, {"x ", 0}, {"\r x", 0}, {" \r", 1}, {"\v", 0},
        {"\f", 0},        {"  \t", 3}, {"", 0},   {"\n\xA0", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(QOVA_eatwhite(c.str), c.str + c.index) << c.index;
}

// Each step is value * 10 + (byte - 48), with no sign, white space or end-of-number handling. For
// "-12", '-' is 45 and gives -3, then -29, then -288. Bytes are signed, so "\xFF" is -1 - 48 =
// -49, and the total wraps at 2^32.
TEST(Atoi, EveryByteContributesItsValueLessFortyEight)
{
    struct Case
    {
        const char *str;
        int value;
    } cases[] = {
        {nullptr, 0},
        {"", 0},
        {"123", 123},
        {"007", 7},
        {"-12", -288},
        {" 5", -155},
        {"12a", 169},
        {"+7", -43},
        {"2147483648", INT32_MIN},
        {"4294967296", 0},
        {"4294967295", -1},
        {"\xFF", -49},
        {"\x80", -176},
        {"\x7F", 79},
    };
    for (const Case &c : cases)
        EXPECT_EQ(QOVA_atoi(c.str), c.value) << (c.str ? c.str : "(null)");
}

namespace
{

// Random strings over few bytes, so that prefixes are often shared: letters on both
// sides of the case boundary, the bytes 91-96, 127/128, 200, 255 and the digits.
std::string randomString(std::mt19937 &rng, size_t maxLength)
{
    // The literal is split after \xFF so that the digits do not become part of the hex escape. No
    // zero byte is among the characters, so c_str() shows a helper the whole string.
    static const char alphabet[] = "aAbBzZ[_`\x7F\x80\xC8\xFF" "0123456789";
    std::uniform_int_distribution<size_t> length(0, maxLength);
    // Both bounds are inclusive and sizeof counts the terminator, so the last index is sizeof - 2,
    // the '9'.
    std::uniform_int_distribution<size_t> pick(0, sizeof(alphabet) - 2);
    std::string s(length(rng), ' ');
    for (char &c : s)
        c = alphabet[pick(rng)];
    return s;
}

} // namespace

TEST(StringReference, ComparisonsAgreeOnRandomStrings)
{
    std::mt19937 rng(4);
    // Includes counts below 1, which still compare one pair, and counts beyond the end of short
    // strings.
    std::uniform_int_distribution<int> count(-2, 8);
    for (int round = 0; round < 20000; ++round)
    {
        std::string a = randomString(rng, 6);
        // b shares a prefix of any length with a, so a count may end a compare
        // inside equal pairs or at the first that differs.
        std::string b = a.substr(0, rng() % (a.size() + 1)) + randomString(rng, 6);
        // Lets the string built from the other's prefix appear on either side.
        if (round % 2)
            std::swap(a, b);
        const int n = count(rng);
        const char *x = a.c_str();
        const char *y = b.c_str();
        EXPECT_EQ(QOVA_strcmp(x, y), string_reference::compare(x, y, false, 0, false)) << a << " " << b;
        EXPECT_EQ(QOVA_stricmp(x, y), string_reference::compare(x, y, false, 0, true)) << a << " " << b;
        EXPECT_EQ(QOVA_strncmp(x, y, n), string_reference::compare(x, y, true, n, false)) << a << " " << b;
        EXPECT_EQ(QOVA_strnicmp(x, y, n), string_reference::compare(x, y, true, n, true)) << a << " " << b;
    }
}

TEST(StringReference, MemcmpAgreesOnRandomAreas)
{
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> byte(0, 255);
    // At most 6, the size of both areas, so no compare runs past them.
    std::uniform_int_distribution<int> count(-1, 6);
    for (int round = 0; round < 20000; ++round)
    {
        std::string a(6, '\0'), b(6, '\0');
        for (int i = 0; i < 6; ++i)
        {
            a[i] = static_cast<char>(byte(rng));
            // Mostly equal bytes, so the first difference lands anywhere.
            b[i] = byte(rng) < 192 ? a[i] : static_cast<char>(byte(rng));
        }
        const int n = count(rng);
        EXPECT_EQ(QOVA_memcmp(a.data(), b.data(), n), string_reference::memcmp(a.data(), b.data(), n));
    }
}

TEST(StringReference, StrstrAgreesOnRandomStrings)
{
    std::mt19937 rng(6);
    for (int round = 0; round < 20000; ++round)
    {
        const std::string haystack = randomString(rng, 12);
        std::string needle = randomString(rng, 3);
        // An empty haystack must be kept out, since size() - 1 would wrap to the largest size_t.
        if (round % 3 == 0 && !haystack.empty())
        {
            // Often take the needle from the haystack itself.
            std::uniform_int_distribution<size_t> from(0, haystack.size() - 1);
            const size_t start = from(rng);
            // Lengths run from 1 to 4, and substr cuts them at the haystack's end. The needle is
            // then certain to occur, but perhaps earlier than `start`, so the expected index still
            // comes from the reference.
            needle = haystack.substr(start, 1 + round % 4);
        }
        SCOPED_TRACE(testing::Message() << haystack << " " << needle);
        expectFound(QOVA_strstr(haystack.c_str(), needle.c_str()), haystack.c_str(),
                    string_reference::strstr(haystack.c_str(), needle.c_str()));
    }
}

TEST(StringReference, AtoiAgreesOnRandomStrings)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 20000; ++round)
    {
        // Up to 14 characters, enough for digit runs that overflow 32 bits, so the wrapping is
        // compared as well.
        const std::string s = randomString(rng, 14);
        EXPECT_EQ(QOVA_atoi(s.c_str()), string_reference::atoi(s.c_str())) << s;
    }
}
