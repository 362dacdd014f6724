// The string helpers' rules written the plain way, one byte at a time: the reference
// that test_string and fuzz_string check the helpers against. Bytes are signed where
// the helpers read them signed. Positions come back as indexes, -1 for none.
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

// At most `count` bytes, up to and with the terminator; nothing for count <= 0.
inline void strncpy(char *dest, const char *src, int count)
{
    for (int i = 0; i < count; ++i)
    {
        dest[i] = src[i];
        if (src[i] == '\0')
            return;
    }
}

// At most `count` bytes after dest's terminator, then a terminator; nothing for
// count <= 0.
inline void strncat(char *dest, const char *src, int count)
{
    if (count <= 0)
        return;
    char *out = dest + length(dest);
    for (int i = 0; i < count; ++i)
    {
        out[i] = src[i];
        if (src[i] == '\0')
            return;
    }
    out[count] = '\0';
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

// The eight-bit difference at the first differing byte, as a signed byte.
inline int memcmp(const void *a, const void *b, int count)
{
    const unsigned char *x = static_cast<const unsigned char *>(a);
    const unsigned char *y = static_cast<const unsigned char *>(b);
    for (int i = 0; i < count; ++i)
    {
        if (x[i] != y[i])
            return static_cast<signed char>(static_cast<unsigned char>(x[i] - y[i]));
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
