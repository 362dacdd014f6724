// Link-time fault injection for test binaries (qova_test ... FAULTS): the system calls
// through which the OS layer can fail are wrapped, and a test makes the n-th of them,
// or every one, fail while it runs an operation, on any thread or only on its own.
// Heap blocks handed out while armed are tracked, so a test sees whether a failed
// operation gave back everything it took.
#ifndef QOVA_TESTS_FAULT_INJECTION_H
#define QOVA_TESTS_FAULT_INJECTION_H

#include <pthread.h>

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
    // Every call above: the ones whose failure an operation reports and cleans up after.
    kAll = (1 << 10) - 1,
    // Armed by name only: a refused scheduling is ignored by design, and a failed
    // signal on another thread would leave its waiter hanging.
    kSchedule = 1 << 10,    // pthread_setschedparam: EPERM
    kSemPost = 1 << 11      // -1, errno EOVERFLOW
};

// Whose calls are counted and failed.
enum Threads
{
    kAnyThread,
    kCallingThread // only those of the thread that armed
};

// failAt value: every counted call fails.
const int kEveryCall = -1;

// From now on the calls in `calls` are counted; the `failAt`-th of them (from 1), or
// every one with kEveryCall, fails as listed above, every other one goes to the
// system. failAt 0 only counts.
void arm(unsigned int calls, int failAt, Threads threads = kAnyThread);

// Stops counting and failing; the figures below keep their values until the next arm.
void disarm();

// Whether a call was made to fail, and how many counted calls of the kinds in `calls`
// came since arm.
bool failed();
int seen(unsigned int calls = kAll | kSchedule | kSemPost);

// The arguments of the latest counted pthread_setschedparam.
struct Schedule
{
    pthread_t thread;
    int policy;
    int priority;
};
Schedule lastSchedule();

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
