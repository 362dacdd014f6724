// qova-host's exit statuses, the same for a run, --info and --check, so that a CI
// job reads any of them one way.
#ifndef QOVA_HOST_EXIT_STATUS_H
#define QOVA_HOST_EXIT_STATUS_H

namespace QOVA
{

const int kExitOk = 0;
// The plug-in cannot be loaded or driven, or an output (a file, standard output)
// failed.
const int kExitFailure = 1;
const int kExitUsage = 2;
// It ran and did not pass: a run broke a limit, a check failed; nothing else failed.
const int kExitNotPassed = 3;

} // namespace QOVA

#endif
