// The string helpers' rules as qova_string.h states them, written plainly and not
// after the library's code: the reference that test_string and fuzz_string check the
// helpers against. Bytes are signed where the helpers read them signed. Positions
// come back as indexes, -1 for none.
#ifndef QOVA_TESTS_STRING_REFERENCE_H
#define QOVA_TESTS_STRING_REFERENCE_H

namespace string_reference
{

inline int signedByte(const char *p)
{
    return static_cast<signed char>(*p);
}

inline int length(const char *s)
{
    int n = 0;
    while (s[n] != '\0')
        ++n;
    return n;
}

inline int lesser(int a, int b)
{
    return a < b ? a : b;
}

// The bytes of src up to and with its terminator, but no more than `count` of them;
// nothing for count <= 0.
inline void strncpy(char *dest, const char *src, int count)
{
    const int copied = lesser(count, length(src) + 1);
    for (int i = 0; i < copied; ++i)
        dest[i] = src[i];
}

// The first `count` bytes of src (fewer if it is shorter) after dest's text, then a
// terminator; nothing for count <= 0.
inline void strncat(char *dest, const char *src, int count)
{
    if (count <= 0)
        return;
    const int at = length(dest);
    const int copied = lesser(count, length(src));
    for (int i = 0; i < copied; ++i)
        dest[at + i] = src[i];
    dest[at + copied] = '\0';
}

// The low eight bits, 'A' to 'Z' raised by 32, as a signed byte.
inline int tolower(int c)
{
    int low = c & 0xFF;
    if (((low - 65) & 0xFF) <= 25)
        low = (low + 32) & 0xFF;
    return low >= 128 ? low - 256 : low;
}

// Letters 'a' to 'z' before the terminator lowered by 32, in place.
inline void strupr(char *s)
{
    for (char *p = s; *p != '\0'; ++p)
    {
        if (*p >= 'a' && *p <= 'z')
            *p = static_cast<char>(*p - 32);
    }
}

// strcmp, strncmp (counted), stricmp (fold) and strnicmp: the signed difference of
// the last pair compared; a counted compare compares at least one pair.
inline int compare(const char *a, const char *b, bool counted, int count, bool fold)
{
    for (int compared = 1;; ++compared)
    {
        int x = signedByte(a + compared - 1);
        int y = signedByte(b + compared - 1);
        if (fold)
        {
            x = static_cast<signed char>(tolower(x) & 0xFF);
            y = static_cast<signed char>(tolower(y) & 0xFF);
        }
        if (x == 0 || x != y || (counted && !(compared < count)))
            return x - y;
    }
}

inline int strchr(const char *s, int c)
{
    const int n = length(s);
    for (int i = 0; i < n; ++i)
    {
        if (signedByte(s + i) == c)
            return i;
    }
    return -1;
}

// The difference at the first differing byte, taken modulo 256 into -128..127.
inline int memcmp(const void *a, const void *b, int count)
{
    for (int i = 0; i < count; ++i)
    {
        const int difference =
            static_cast<const unsigned char *>(a)[i] - static_cast<const unsigned char *>(b)[i];
        if (difference != 0)
        {
            const int modulo = (difference + 256) % 256;
            return modulo < 128 ? modulo : modulo - 256;
        }
    }
    return 0;
}

inline int strstr(const char *haystack, const char *needle)
{
    const int n = length(needle);
    if (n == 0)
        return 0;
    const int h = length(haystack);
    for (int at = 0; h - at >= n; ++at)
    {
        if (memcmp(haystack + at, needle, n) == 0)
            return at;
    }
    return -1;
}

// How many spaces, tabs and line feeds lead the string.
inline int eatwhite(const char *s)
{
    int i = 0;
    while (s[i] == ' ' || s[i] == '\t' || s[i] == '\n')
        ++i;
    return i;
}

// Every byte contributes its signed value less 48 times its power of ten, in 32-bit
// arithmetic that wraps.
inline int atoi(const char *s)
{
    const int n = length(s);
    unsigned int total = 0, power = 1;
    for (int k = 0; k < n; ++k)
    {
        total += static_cast<unsigned int>(signedByte(s + n - 1 - k) - 48) * power;
        power *= 10u;
    }
    return static_cast<int>(total);
}

} // namespace string_reference

#endif
