// The --check command.
#include "check/check_command.h"

#include <errno.h>
#include <stdio.h>

#include "check/check_list.h"
#include "check/check_report.h"
#include "check/check_runner.h"
#include "common/exit_status.h"
#include "common/plugin_loader.h"
#include "common/program_messages.h"
#include "common/standard_output.h"
#include "common/text_format.h"

namespace QOVA
{

namespace
{

// Writes the XML and closes the file; the reason of a failure, or empty.
std::string writeJunit(FILE *file, const std::string &path, const std::string &xml)
{
    bool ok = fwrite(xml.data(), 1, xml.size(), file) == xml.size();
    ok = fflush(file) == 0 && ok;
    const int error = errno;
    ok = fclose(file) == 0 && ok;
    return ok ? std::string() : writeError(path, error ? error : errno);
}

} // namespace

int runCheckCommand(const HostSettings &settings, const std::vector<bool> &selected, const volatile sig_atomic_t *stop)
{
    if (settings.checkList)
    {
        writeStandardOutput(checkList(selected));
        flushStandardOutput();
        return kExitOk;
    }
    FILE *file = nullptr;
    if (!settings.junit.empty() && !(file = fopen(settings.junit.c_str(), "w")))
        return reportFailure(settings.json, stdout, "output", writeError(settings.junit, errno));
    ConformanceRequest request;
    request.plugin = pluginPath(settings.plugin);
    request.selected = selected;
    request.checkTimeoutSeconds = settings.checkTimeoutSeconds;
    request.options.strict = settings.strict;
    ConformanceRun run = runConformance(request, stop);
    if (file)
        run.outputFailure = writeJunit(file, settings.junit, checkJunit(run));
    writeStandardOutput(settings.json ? checkJson(run) : checkText(run));
    flushStandardOutput();
    if (!run.outputFailure.empty())
        printMessage("", run.outputFailure);
    return conformanceStatus(run);
}

} // namespace QOVA
