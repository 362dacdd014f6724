// printf into a string; JSON and XML escapes; the text of a write error.
#include "common/text_format.h"

#include <errno.h>
#include <string.h>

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

std::string quoted(const std::string &text)
{
    return "'" + text + "'";
}

std::string jsonString(const std::string &text)
{
    std::string out = "\"";
    for (unsigned char c : text)
    {
        if (c == '"' || c == '\\')
            out += std::string("\\") + static_cast<char>(c);
        else if (c < 0x20)
            out += formatText("\\u%04x", c);
        else
            out += static_cast<char>(c);
    }
    return out + "\"";
}

std::string xmlText(const std::string &text)
{
    std::string out;
    for (unsigned char c : text)
    {
        switch (c)
        {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\t':
        case '\n':
        case '\r': out += static_cast<char>(c); break;
        default: out += c < 0x20 ? '?' : static_cast<char>(c); break;
        }
    }
    return out;
}

std::string writeError(const std::string &path, int error)
{
    return "cannot write " + (path == "-" ? std::string("standard output") : quoted(path)) + ": " +
           strerror(error) + (error == EPIPE ? " (its reader closed it)" : "");
}

} // namespace QOVA
