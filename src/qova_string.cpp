// The library's byte-string and memory helpers.
#include "qova_string.h"

extern "C" {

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

}
