// qova-host's messages.
#include "common/program_messages.h"

#include "common/exit_status.h"
#include "common/host_json.h"
#include "common/standard_output.h"

namespace QOVA
{

// Puts each message on standard error as one line; reportFailure always does so first and adds the
// JSON object only when asked.
void printMessage(const char *prefix, const std::string &message)
{
    fprintf(stderr, "%s: %s%s\n", kProgramName, prefix, message.c_str());
}

int reportFailure(bool json, FILE *report, const char *kind, const std::string &message)
{
    printMessage("", message);
    if (json)
    {
        fputs(errorJson(kind, message).c_str(), report);
        // Going through flushStream keeps the errno of a failed flush when the report is standard
        // output.
        flushStream(report);
    }
    return kExitFailure;
}

} // namespace QOVA
