// The plug-in as a group's check process holds it (see CheckTarget).
#ifndef QOVA_HOST_CHECK_TARGET_H
#define QOVA_HOST_CHECK_TARGET_H

#include <string>

#include "check/process_state.h"
#include "common/simulated_clock.h"
#include "qova_memory.h"
#include "qova_output.h"

namespace QOVA
{

const char kEntryPointName[] = "QOVAGetOutputDescriptionEx";
// The prefix of the checks that load the plug-in step by step (open, findEntry,
// describe); every other check finds it loaded (prepare).
const char kLoadingChecks[] = "load.";

// What the command line asks of the checks (--strict).
struct CheckOptions
{
    // init may refuse a setting only when the pool refuses it, the contract of an
    // output that plays nothing; without it a refusal passes, named in the detail.
    bool strict = false;
};

// What a group's process holds: the plug-in's library, its record, a heap-mode pool
// over the recording heap (tracking_heap.h), and the simulated clock the process's
// time of day follows from the target's construction on, so that the position checks
// choose every reading's time. Only they move the clock: until then it stands at the
// start of its first second, which is where the plug-in's engine clock counts from.
class CheckTarget
{
  public:
    CheckTarget(const std::string &path, const CheckOptions &options);
    // Gives the library back (after every instance is gone) and the time of day to
    // the system.
    ~CheckTarget();
    CheckTarget(const CheckTarget &) = delete;
    CheckTarget &operator=(const CheckTarget &) = delete;

    // Each step of loading, for the checks that judge it: the file checked against
    // its ELF headers, then opened with every symbol bound at once; the entry point
    // found; the record it returns. False with the reason in *why.
    bool open(std::string *why);
    bool findEntry(std::string *why);
    bool describe(std::string *why);

    // All three steps: what a group's process does before every check but those named
    // "load." (check_group.h), which may then use `desc`.
    bool prepare(std::string *why);

    // Unloads the library (after every instance of it is gone); prepare loads it again.
    void unload();

    const std::string path;
    const CheckOptions options;
    // The path made absolute when the file exists, so that the library is loaded again
    // from the same file whatever working directory a plug-in leaves behind.
    const std::string loadPath;
    // The loader held the file already before the target was made (a library of the
    // program itself): it cannot unload it.
    const bool loadedBefore;
    void *library = nullptr;
    QOVA_OUTPUT_DESCRIPTION_EX *(*entry)() = nullptr;
    const QOVA_OUTPUT_DESCRIPTION_EX *desc = nullptr;
    MemPool pool;
    SimulatedClock clock;
    int threadsBeforeLoad = -1; // the process's threads before the library was last loaded
    ProcessState stateBeforeLoad; // and the state it must leave alone
};

} // namespace QOVA

#endif
