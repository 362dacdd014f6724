// qova-host's standard streams: kept from being reused by the files a run opens, and
// standard output checked at the end, so that output that could not be written makes
// the program fail as the core utilities do (a full disk, a closed descriptor).
#ifndef QOVA_HOST_STANDARD_OUTPUT_H
#define QOVA_HOST_STANDARD_OUTPUT_H

#include <stdio.h>

#include <string>

namespace QOVA
{

// Opens /dev/null, read-only, on each of descriptors 0 to 2 that is closed: a file the
// run opens later never lands on one of them, and a write to a closed standard output
// still fails (EBADF). Call first thing, before anything opens a file.
void reserveStandardStreams();

// The whole of `text` on stdout, a byte 0 in it included, remembering the reason of a
// failure for closeStandardOutput: a text longer than the stream's buffer is written
// out within the call, and its failure's errno is gone by the time stdout is closed.
// False when the write failed.
bool writeStandardOutput(const std::string &text);

// fflush(stdout), remembering the reason of the first failure for
// closeStandardOutput. False when the flush failed.
bool flushStandardOutput();

// Flushes `to`: stdout through flushStandardOutput, so that its failure is
// remembered; any other stream with fflush. False when the flush failed.
bool flushStream(FILE *to);

// Drops what stdout still buffers and forgets its failures: for an output on
// standard output whose failure is already reported, so that it is not reported
// again at exit.
void discardStandardOutput();

// Flushes and closes stdout. False when any write to it failed, now or before (its
// error indicator is set), with "write error on standard output" and the reason,
// where one is known, in *message. Nothing may be written to stdout afterwards.
bool closeStandardOutput(std::string *message);

} // namespace QOVA

#endif
