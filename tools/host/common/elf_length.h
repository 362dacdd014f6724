// A check of a library file against its own ELF headers, before the system loader
// maps it. The loader maps each segment's file extent as the program headers state
// it; in a truncated file the pages past the end cannot be read, and the loader's
// first touch of them raises SIGBUS inside the load, which no error code reports.
#ifndef QOVA_HOST_ELF_LENGTH_H
#define QOVA_HOST_ELF_LENGTH_H

#include <string>

namespace QOVA
{

// The bytes a whole ELF file of this header holds at least: the end of its ELF
// header, of its program and section header tables, and of each segment's extent in
// the file (the counts in section 0 where the header defers to it). Either byte
// order, 32 or 64 bits.
//
// False when the file is shorter than that, with a message naming the path, the
// length the headers call for and the length there is. True when it is long enough,
// and also when the file is not ELF, cannot be opened or read, or its headers give
// sizes of entries too small to read (all of which the loader reports in its own
// way). A path without a slash is the loader's to search for: true, unread.
bool elfLengthIsWhole(const std::string &path, std::string *message);

} // namespace QOVA

#endif
