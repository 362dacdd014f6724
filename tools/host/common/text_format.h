// printf-style formatting into a std::string, quoting, and the escapes of JSON and XML
// text, for the host's messages, reports and chart.
#ifndef QOVA_HOST_TEXT_FORMAT_H
#define QOVA_HOST_TEXT_FORMAT_H

#include <stddef.h>

#include <string>

namespace QOVA
{

// The text vsnprintf makes of the pattern and arguments, cut at 511 bytes: callers
// join texts of unknown length (paths, names) with + instead.
std::string formatText(const char *pattern, ...) __attribute__((format(printf, 1, 2)));

// `text` in single quotes, as messages name paths, options and values: 'x.wav'.
std::string quoted(const std::string &text);

// The length of the UTF-8 sequence that starts at text[at] (at < text.size()): 1 to
// 4, or 0 when the bytes there are not one (a stray continuation byte, a sequence cut
// short, an overlong form, a surrogate, a code point past U+10FFFF).
size_t utf8SequenceLength(const std::string &text, size_t at);

// The reports hold whatever bytes a plug-in, a path or the loader gave, and stay valid
// UTF-8 all the same: each byte that is not part of a UTF-8 sequence is written as the
// four characters \xNN (its value in lower-case hexadecimal), so the reader sees which
// byte it was. A backslash of the text itself is left as it is, so the escape is for
// reading, not for getting the bytes back.

// `text` with each byte that is not part of a UTF-8 sequence as \xNN.
std::string utf8Escaped(const std::string &text);

// `text` for a terminal, as the text reports print a plug-in's names: each control
// character (C0, DEL and C1, which move the cursor or start an escape sequence) and
// each byte that is not part of a UTF-8 sequence as \xNN, byte by byte; the rest,
// UTF-8 beyond ASCII included, as it is.
std::string terminalText(const std::string &text);

// A text the plug-in gave, in double quotes, with every byte outside printable ASCII
// (and the backslash) as \xNN: the reports stay valid UTF-8, JSON and XML whatever
// bytes the plug-in's names hold.
std::string escapedText(const std::string &text);

// `text` as a JSON string, quotes included: quote and backslash escaped, control
// characters as \u escapes, each byte that is not UTF-8 as \xNN (in JSON, \\xNN).
std::string jsonString(const std::string &text);

// `text` for XML character data or an attribute value (in double quotes): the markup
// characters as entities; tab, line feed and carriage return as character references,
// so that an attribute keeps them; every other character XML 1.0 cannot hold (the
// other control characters, U+FFFE and U+FFFF) and each byte that is not UTF-8 as
// \xNN, byte by byte.
std::string xmlText(const std::string &text);

// "cannot write 'PATH': " and the reason of `error` (an errno), "-" named as
// standard output; a reader that closed its pipe (EPIPE) is said so.
std::string writeError(const std::string &path, int error);

} // namespace QOVA

#endif
