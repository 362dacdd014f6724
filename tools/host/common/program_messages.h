// How qova-host speaks on standard error: every line names the program, and a
// failure to load or drive the plug-in, or to open an output, is also one JSON
// object on the report's stream with --json.
#ifndef QOVA_HOST_PROGRAM_MESSAGES_H
#define QOVA_HOST_PROGRAM_MESSAGES_H

#include <stdio.h>

#include <string>

namespace QOVA
{

const char kProgramName[] = "qova-host";

// "qova-host: PREFIXmessage" and a line end on standard error; `prefix` is "",
// "warning: " or "limit broken: ".
void printMessage(const char *prefix, const std::string &message);

// Prints the failure, and with `json` its JSON object (errorJson, `kind` "plugin",
// "output" or "usage") on `report`. Returns kExitFailure.
int reportFailure(bool json, FILE *report, const char *kind, const std::string &message);

} // namespace QOVA

#endif
