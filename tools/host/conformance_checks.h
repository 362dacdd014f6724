// The conformance checks of an output plug-in of this interface, as a table: each
// check has a name, a group, the checks it needs to have passed first, and a
// function that runs it against one loaded plug-in. The runner (conformance.h) runs
// each group in a child process of its own; this module knows nothing of processes.
#ifndef QOVA_HOST_CONFORMANCE_CHECKS_H
#define QOVA_HOST_CONFORMANCE_CHECKS_H

#include <string>
#include <vector>

#include "plugin_instance.h"
#include "qova_memory.h"
#include "qova_output.h"
#include "simulated_clock.h"

namespace QOVA
{

// What a group's process holds: the plug-in's library, its record, a heap-mode pool
// over the recording heap (tracking_heap.h), and the simulated clock the process's
// time of day follows from the target's construction on, so that the position checks
// choose every reading's time. Only they move the clock: until then it stands at the
// start of its first second, which is where the plug-in's engine clock counts from.
class CheckTarget
{
  public:
    explicit CheckTarget(const std::string &path);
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

    // All three steps: the runner's before every check but those named "load.",
    // which may then use `desc`.
    bool prepare(std::string *why);

    // Unloads the library (after every instance of it is gone); prepare loads it again.
    void unload();

    const std::string path;
    void *library = nullptr;
    QOVA_OUTPUT_DESCRIPTION_EX *(*entry)() = nullptr;
    const QOVA_OUTPUT_DESCRIPTION_EX *desc = nullptr;
    MemPool pool;
    SimulatedClock clock;
    int threadsBeforeLoad = -1; // the process's threads before the library was last loaded
};

// Returns true for a pass, false for a failure; either way *detail says what was
// seen (on a failure: what was seen against what the interface requires).
typedef bool (*CheckFunction)(CheckTarget &target, std::string *detail);

struct CheckDefinition
{
    const char *name;
    const char *group;
    // Checks that must have passed for this one to run (null-terminated, at most
    // two); a check whose needs failed is skipped.
    const char *needs[3];
    CheckFunction run;
};

// Every check, in the order they run; the checks of a group are adjacent.
const std::vector<CheckDefinition> &checkTable();

} // namespace QOVA

#endif
