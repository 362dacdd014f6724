// printf-style formatting into a std::string, quoting, and the escapes of JSON and XML
// text, for the host's messages, reports and chart.
#ifndef QOVA_HOST_TEXT_FORMAT_H
#define QOVA_HOST_TEXT_FORMAT_H

#include <string>

namespace QOVA
{

// The text vsnprintf makes of the pattern and arguments, cut at 511 bytes: callers
// join texts of unknown length (paths, names) with + instead.
std::string formatText(const char *pattern, ...) __attribute__((format(printf, 1, 2)));

// `text` in single quotes, as messages name paths, options and values: 'x.wav'.
std::string quoted(const std::string &text);

// `text` as a JSON string, quotes included: quote and backslash escaped, control
// characters as \u escapes.
std::string jsonString(const std::string &text);

// `text` for XML character data or an attribute value: the markup characters as
// entities, control characters XML 1.0 cannot hold (all below 0x20 but tab, line
// feed and carriage return) as '?'.
std::string xmlText(const std::string &text);

// "cannot write 'PATH': " and the reason of `error` (an errno), "-" named as
// standard output; a reader that closed its pipe (EPIPE) is said so.
std::string writeError(const std::string &path, int error);

} // namespace QOVA

#endif
