// A signal's name as the check reports give it.
#ifndef QOVA_HOST_SIGNAL_NAME_H
#define QOVA_HOST_SIGNAL_NAME_H

#include <string>

namespace QOVA
{

// "SIGSEGV"; "signal 40" for a number the C library has no name for (the real-time
// signals among them).
std::string signalName(int signal);

} // namespace QOVA

#endif
