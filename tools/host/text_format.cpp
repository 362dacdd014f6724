// printf into a string.
#include "text_format.h"

#include <stdarg.h>
#include <stdio.h>

namespace QOVA
{

std::string formatText(const char *pattern, ...)
{
    char text[512];
    va_list args;
    va_start(args, pattern);
    vsnprintf(text, sizeof(text), pattern, args);
    va_end(args);
    return text;
}

} // namespace QOVA
