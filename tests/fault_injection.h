// Link-time fault injection for test binaries (qova_test ... FAULTS): the system calls
// through which the OS layer can fail are wrapped, and a test makes the n-th of them
// fail while it runs an operation. Heap blocks handed out while armed are tracked, so
// a test sees whether a failed operation gave back everything it took.
#ifndef QOVA_TESTS_FAULT_INJECTION_H
#define QOVA_TESTS_FAULT_INJECTION_H

namespace fault
{

// The wrapped calls, as bits of a mask.
enum Call
{
    kMalloc = 1 << 0,       // null
    kRealloc = 1 << 1,      // null, the block left as it was
    kMutexSettype = 1 << 2, // EINVAL
    kMutexInit = 1 << 3,    // EAGAIN
    kThreadCreate = 1 << 4, // EAGAIN
    kSemInit = 1 << 5,      // -1, errno ENOSPC
    kSemWait = 1 << 6,      // -1, errno EINTR
    kFileOpen = 1 << 7,     // null, errno EMFILE
    kFileSeek = 1 << 8,     // -1, errno EINVAL
    kLibraryOpen = 1 << 9,  // null
    kAll = (1 << 10) - 1
};

// From now on the calls in `calls` are counted; the `failAt`-th of them (from 1)
// fails as listed above, every other one goes to the system. failAt 0 only counts.
void arm(unsigned int calls, int failAt);

// Stops counting and failing; the figures below keep their values until the next arm.
void disarm();

// Whether the chosen call was reached and failed, and how many counted calls came.
bool failed();
int seen();

// Heap blocks that wrapped malloc or realloc handed out while armed and that have
// not been freed since.
int liveBlocks();

// Runs `op` once for every counted call it makes, failing that call: with the first
// failing, then the second, and so on, until a run in which nothing failed. After
// each run `check(failedRun)` looks at the outcome, with counting already stopped.
// Returns how many calls could be made to fail.
template <typename Op, typename Check>
int everyFailure(unsigned int calls, Op op, Check check)
{
    for (int failAt = 1;; ++failAt)
    {
        arm(calls, failAt);
        op();
        const bool failedRun = failed();
        disarm();
        check(failedRun);
        if (!failedRun)
            return failAt - 1;
    }
}

} // namespace fault

#endif
