// The library's byte-string and memory helpers.
#include "qova_string.h"

#include <string.h>

#include "qova_global.h"
#include "qova_memory.h"

namespace
{

const char kSourceFile[] = "../src/qova_string";
// The call-site line of QOVA_strdup's allocation is fixed by the interface: it is not
// this file's line number, and stays this wherever the call moves.
const int kFixedLineStrdup = 223;

// A byte as the signed 8-bit value the helpers compare and convert.
inline int signedByte(char c)
{
    return static_cast<signed char>(c);
}

// The comparison loop of the four comparisons; `counted` false means no limit.
inline int compare(const char *a, const char *b, bool counted, int count, bool fold)
{
    for (int compared = 1;; ++compared, ++a, ++b)
    {
        int x = signedByte(*a);
        int y = signedByte(*b);
        if (fold)
        {
            x = QOVA_tolower(x);
            y = QOVA_tolower(y);
        }
        if (x == 0 || x != y || (counted && compared >= count))
            return x - y;
    }
}

} // namespace

extern "C" {

int QOVA_strlen(const char *str)
{
    return static_cast<int>(strlen(str));
}

char *QOVA_strcpy(char *dest, const char *src)
{
    char *out = dest;
    while ((*out++ = *src++) != '\0')
    {
    }
    return dest;
}

char *QOVA_strncpy(char *dest, const char *src, int count)
{
    for (int i = 0; i < count; ++i)
    {
        dest[i] = src[i];
        if (src[i] == '\0')
            break;
    }
    return dest;
}

char *QOVA_strcat(char *dest, const char *src)
{
    QOVA_strcpy(dest + QOVA_strlen(dest), src);
    return dest;
}

char *QOVA_strncat(char *dest, const char *src, int count)
{
    // A negative count would never be reached by the copy below and run past dest.
    if (count <= 0)
        return dest;
    char *out = dest + QOVA_strlen(dest);
    for (int i = 0; i < count; ++i)
    {
        out[i] = src[i];
        if (src[i] == '\0')
            return dest;
    }
    out[count] = '\0';
    return dest;
}

int QOVA_tolower(int c)
{
    unsigned int low = static_cast<unsigned int>(c) & 0xFFu;
    if (low - 65u <= 25u)
        low += 32u;
    return static_cast<signed char>(low);
}

char *QOVA_strupr(char *str)
{
    for (char *p = str; *p != '\0'; ++p)
    {
        if (*p >= 'a' && *p <= 'z')
            *p = static_cast<char>(*p - 32);
    }
    return str;
}

int QOVA_strcmp(const char *a, const char *b)
{
    return compare(a, b, false, 0, false);
}

int QOVA_strncmp(const char *a, const char *b, int count)
{
    return compare(a, b, true, count, false);
}

int QOVA_stricmp(const char *a, const char *b)
{
    return compare(a, b, false, 0, true);
}

int QOVA_strnicmp(const char *a, const char *b, int count)
{
    return compare(a, b, true, count, true);
}

char *QOVA_strchr(const char *str, int c)
{
    // Only -128..127 can equal a signed byte; memchr then finds the same byte pattern
    // among the bytes before the terminator, and never the terminator itself.
    if (c < -128 || c > 127)
        return nullptr;
    const void *found = memchr(str, c & 0xFF, static_cast<size_t>(QOVA_strlen(str)));
    return static_cast<char *>(const_cast<void *>(found));
}

int QOVA_memcmp(const void *a, const void *b, int count)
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

char *QOVA_strstr(const char *haystack, const char *needle)
{
    // The system search finds the same first occurrence (an empty needle gives the
    // haystack) in linear time instead of length times needle length.
    return const_cast<char *>(strstr(haystack, needle));
}

void *QOVA_memmove(void *dest, const void *src, int count)
{
    if (count > 0)
        memmove(dest, src, static_cast<size_t>(count));
    return dest;
}

char *QOVA_strdup(const char *str)
{
    const int size = QOVA_strlen(str) + 1;
    char *copy = static_cast<char *>(globalPool()->alloc(size, kSourceFile, kFixedLineStrdup, 0));
    if (!copy)
        return nullptr;
    return QOVA_strcpy(copy, str);
}

char *QOVA_eatwhite(const char *str)
{
    while (*str == ' ' || *str == '\t' || *str == '\n')
        ++str;
    return const_cast<char *>(str);
}

int QOVA_atoi(const char *str)
{
    if (!str)
        return 0;
    // Horner's rule from the first byte gives the same sum of (byte - 48) * 10^k
    // modulo 2^32 as weighting each byte by its distance from the last.
    unsigned int total = 0;
    for (; *str != '\0'; ++str)
        total = total * 10u + static_cast<unsigned int>(signedByte(*str) - 48);
    return static_cast<int>(total);
}

}
