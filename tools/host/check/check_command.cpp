// The --check command.
#include "check/check_command.h"

#include "check/check_list.h"
#include "check/check_report.h"
#include "check/check_runner.h"
#include "common/exit_status.h"
#include "common/plugin_loader.h"
#include "common/program_messages.h"
#include "common/report_file.h"
#include "common/standard_output.h"

namespace QOVA
{

// Either prints the list of checks and returns, or carries one conformance run from request to
// exit status. A JUnit file that cannot be opened ends the command before a check runs. The run's
// result then feeds the JUnit file, the report and the status in turn.
int runCheckCommand(const HostSettings &settings, const std::vector<bool> &selected, const volatile sig_atomic_t *stop)
{
    if (settings.checkList)
    {
        writeStandardOutput(checkList(selected));
        flushStandardOutput();
        return kExitOk;
    }
    ReportFile junit;
    std::string message;
    if (!settings.junit.empty() && !junit.open(settings.junit, &message))
        return reportFailure(settings.json, stdout, "output", message);
    ConformanceRequest request;
    request.plugin = pluginPath(settings.plugin);
    request.selected = selected;
    request.checkTimeoutSeconds = settings.checkTimeoutSeconds;
    request.options.strict = settings.strict;
    ConformanceRun run = runConformance(request, stop);
    // Must come before the report and conformanceStatus, which both read this run; an empty
    // outputFailure means nothing went wrong.
    run.outputFailure = junit.write(checkJunit(run));
    writeStandardOutput(settings.json ? checkJson(run) : checkText(run));
    flushStandardOutput();
    if (!run.outputFailure.empty())
        printMessage("", run.outputFailure);
    return conformanceStatus(run);
}

} // namespace QOVA
