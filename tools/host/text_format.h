// printf-style formatting into a std::string, for the host's reports and chart.
#ifndef QOVA_HOST_TEXT_FORMAT_H
#define QOVA_HOST_TEXT_FORMAT_H

#include <string>

namespace QOVA
{

// The text vsnprintf makes of the pattern and arguments, cut at 511 bytes: callers
// join texts of unknown length (paths, names) with + instead.
std::string formatText(const char *pattern, ...) __attribute__((format(printf, 1, 2)));

// "cannot write 'PATH': " and the reason of `error` (an errno), "-" named as
// standard output; a reader that closed its pipe (EPIPE) is said so.
std::string writeError(const std::string &path, int error);

} // namespace QOVA

#endif
