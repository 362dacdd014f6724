// Signals by name.
#include "check/signal_name.h"

#include <string.h>

namespace QOVA
{

std::string signalName(int signal)
{
    const char *name = sigabbrev_np(signal);
    return name ? std::string("SIG") + name : "signal " + std::to_string(signal);
}

} // namespace QOVA
