// The state of a process that a plug-in must leave alone, as the checks take it before
// loading and after every callback: the working directory, the file mode creation
// mask, the environment, the signal dispositions and the calling thread's blocked
// signals, and the floating-point control (on x86 the x87 control word and the MXCSR's
// control bits: rounding, precision, the exceptions that trap, flush-to-zero and
// denormals-are-zero; not the exception flags, which any arithmetic raises).
#ifndef QOVA_HOST_PROCESS_STATE_H
#define QOVA_HOST_PROCESS_STATE_H

#include <signal.h>

#include <string>
#include <vector>

namespace QOVA
{

// One signal's disposition, as sigaction reports it.
struct SignalDisposition
{
    bool known = false; // sigaction answered for this signal
    void *handler = nullptr;
    int flags = 0;
    sigset_t mask;
};

struct ProcessState
{
    std::string workingDirectory; // empty when it cannot be read
    unsigned int umask = 0;
    std::vector<std::string> environment;        // its entries, sorted
    std::vector<SignalDisposition> dispositions; // by signal number, from 1
    sigset_t blocked;
    unsigned int x87Control = 0;
    unsigned int sseControl = 0;
};

// The state now. Reads the umask by setting it and setting it back: not to be called
// while another thread creates files.
ProcessState processState();

// What differs from `before` to `now`, in words ("the working directory from '/work'
// to '/', the umask from 022 to 077"), or empty when nothing does.
std::string processStateChanges(const ProcessState &before, const ProcessState &now);

} // namespace QOVA

#endif
