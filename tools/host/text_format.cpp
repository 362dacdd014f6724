// printf into a string.
#include "text_format.h"

#include <errno.h>
#include <string.h>

#include <stdarg.h>
#include <stdio.h>

namespace QOVA
{

// Builds the pieces of the host's reports: printf formatting, escapes for JSON and XML, and the
// wording of a write error. formatText works in a fixed buffer, which vsnprintf ends with a null
// even when it cuts the text; jsonString calls it for control characters.
std::string formatText(const char *pattern, ...)
{
    char text[512];
    va_list args;
    va_start(args, pattern);
    vsnprintf(text, sizeof(text), pattern, args);
    va_end(args);
    return text;
}

std::string writeError(const std::string &path, int error)
{
    return "cannot write " + (path == "-" ? std::string("standard output") : "'" + path + "'") + ": " +
           strerror(error) + (error == EPIPE ? " (its reader closed it)" : "");
}

} // namespace QOVA
