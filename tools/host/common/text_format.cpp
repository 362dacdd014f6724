// printf into a string; JSON and XML escapes; the text of a write error.
#include "common/text_format.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace QOVA
{

// Builds message strings and escapes text for terminals, JSON and XML. The escapers other than
// escapedText, which works byte by byte, rest on utf8SequenceLength: it returns the length of the
// valid character at a position, or 0, and a byte that belongs to none is written as \xNN.
// jsonString and xmlText run utf8Escaped first, so their own loops see only valid UTF-8.
// formatText works in a 512-byte buffer and cuts longer results.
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

size_t utf8SequenceLength(const std::string &text, size_t at)
{
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80)
        return 1;
    // The second byte's range narrows after the leads whose full range would reach an
    // overlong form, a surrogate or a code point past U+10FFFF.
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // Leads 0xC0 and 0xC1 could only begin overlong forms, and 0x80 to 0xBF are continuation
    // bytes; they match no branch and leave the length 0.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        // So 0xE0 0x80 is rejected as overlong, and 0xED 0xA0, where the surrogates begin, is
        // rejected by the next line.
        low = lead == 0xE0 ? 0xA0 : low;
        high = lead == 0xED ? 0x9F : high;
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 4;
        low = lead == 0xF0 ? 0x90 : low;
        high = lead == 0xF4 ? 0x8F : high;
    }
    // A sequence cut off by the end of the text is invalid. This must be settled before the loop
    // below reads the following bytes.
    if (length == 0 || text.size() - at < length)
        return 0;
    for (size_t i = 1; i < length; ++i)
    {
        const unsigned char c = static_cast<unsigned char>(text[at + i]);
        if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF))
            return 0;
    }
    return length;
}

namespace
{

std::string byteEscape(unsigned char c)
{
    return formatText("\\x%02x", c);
}

// U+FFFE and U+FFFF at text[at]: UTF-8, but no characters of XML 1.0.
bool isXmlNonCharacter(const std::string &text, size_t at)
{
    return at + 2 < text.size() && text.compare(at, 2, "\xef\xbf") == 0 &&
           (static_cast<unsigned char>(text[at + 2]) & 0xFE) == 0xBE;
}

// One ASCII character as XML text.
std::string xmlCharacter(unsigned char c)
{
    // Tab, line feed and carriage return become numeric references because a parser would
    // otherwise normalize them in attribute values. XML 1.0 does not allow the other control
    // characters even as references, so they are spelled out as \xNN.
    switch (c)
    {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\t':
    case '\n':
    case '\r': return formatText("&#%d;", c);
    default: return c < 0x20 ? byteEscape(c) : std::string(1, static_cast<char>(c));
    }
}

} // namespace

std::string utf8Escaped(const std::string &text)
{
    std::string out;
    for (size_t at = 0; at < text.size();)
    {
        const size_t length = utf8SequenceLength(text, at);
        if (length == 0)
            out += byteEscape(static_cast<unsigned char>(text[at]));
        else
            out.append(text, at, length);
        // An invalid byte is passed over alone, so a valid character right after it is still
        // recognized.
        at += length ? length : 1;
    }
    return out;
}

std::string terminalText(const std::string &text)
{
    std::string out;
    for (size_t at = 0; at < text.size();)
    {
        const size_t length = utf8SequenceLength(text, at);
        const unsigned char lead = static_cast<unsigned char>(text[at]);
        const unsigned char next = length == 2 ? static_cast<unsigned char>(text[at + 1]) : 0;
        // C0 and DEL are one byte; C1, U+0080 to U+009F, is 0xC2 and 0x80 to 0x9F.
        const bool control = length == 1 ? lead < 0x20 || lead == 0x7f : lead == 0xC2 && next < 0xA0;
        if (length != 0 && !control)
        {
            out.append(text, at, length);
            at += length;
            continue;
        }
        // The end is fixed before `at` moves. A two-byte control is escaped whole: U+009B becomes
        // \xc2\x9b.
        for (const size_t end = at + (length ? length : 1); at < end; ++at)
            out += byteEscape(static_cast<unsigned char>(text[at]));
    }
    return out;
}

std::string escapedText(const std::string &text)
{
    std::string out = "\"";
    // The backslash is escaped too, so a \x in the result always begins an escape and never comes
    // from the text itself.
    for (unsigned char c : text)
        out += c >= 0x20 && c < 0x7f && c != '\\' ? std::string(1, static_cast<char>(c)) : formatText("\\x%02x", c);
    return out + "\"";
}

std::string jsonString(const std::string &text)
{
    std::string out = "\"";
    // The backslashes that utf8Escaped adds are doubled here like any other, so a stray byte 0xFF
    // reads back from the JSON as the four characters \xff.
    for (unsigned char c : utf8Escaped(text))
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
    const std::string valid = utf8Escaped(text);
    std::string out;
    for (size_t at = 0; at < valid.size();)
    {
        const unsigned char c = static_cast<unsigned char>(valid[at]);
        if (isXmlNonCharacter(valid, at))
        {
            // All three bytes are escaped, U+FFFE becoming \xef\xbf\xbe.
            for (size_t end = at + 3; at < end; ++at)
                out += byteEscape(static_cast<unsigned char>(valid[at]));
            continue;
        }
        // Bytes from 0x80 up belong to characters already found valid, so copying them one at a
        // time keeps each sequence whole.
        out += c < 0x80 ? xmlCharacter(c) : std::string(1, static_cast<char>(c));
        ++at;
    }
    return out;
}

std::string writeError(const std::string &path, int error)
{
    return "cannot write " + (path == "-" ? std::string("standard output") : quoted(path)) + ": " +
           strerror(error) + (error == EPIPE ? " (its reader closed it)" : "");
}

} // namespace QOVA
