// The one table of conformance checks and what each needs.
#include "check/check_table.h"

#include <iterator>

#include "check/checks.h"

namespace QOVA
{

namespace
{

// Every check, in the order they run; the checks of a group are adjacent.
const CheckDefinition kChecks[] = {
    {"load.symbols", "load", {nullptr}, checkSymbols,
     "the file is whole by its ELF headers and loads with every symbol bound at once"},
    {"load.entry-point", "load", {"load.symbols", nullptr}, checkEntryPoint,
     "QOVAGetOutputDescriptionEx is exported and returns a record"},
    {"record.same-address", "load", {"load.entry-point", nullptr}, checkSameAddress,
     "the entry point returns the same record on every call"},
    {"record.name", "load", {"load.entry-point", nullptr}, checkName,
     "the record's name is a text terminated within 256 bytes"},
    {"record.sizes", "load", {"load.entry-point", nullptr}, checkSizes,
     "an output type from 1 to 255, an instance from the host's part up to 1 MiB"},
    {"record.callbacks", "load", {"load.entry-point", "record.sizes", nullptr}, checkCallbacks,
     "the seven callbacks the host calls are in the record, and each returns in time: the driver queries, init "
     "and close within 1 s, getPosition and lock within 10 ms"},
    {"record.own-code", "load", {"load.entry-point", nullptr}, checkOwnCode,
     "every callback address in the record lies in the plug-in's own file"},
    {"drivers.count", "drivers", {"record.callbacks", "record.sizes", nullptr}, checkDriverCount,
     "at least one driver"},
    {"drivers.names", "drivers", {"drivers.count", nullptr}, checkDriverNames,
     "each driver's name is written within the length given (0, 1, 5, 64), terminated where it fits"},
    {"drivers.caps", "drivers", {"drivers.count", nullptr}, checkDriverCaps,
     "getDriverCaps sets the same bits of its own on any word and keeps the host's"},
    {"ownership.host-part", "ownership", {"record.callbacks", "record.sizes", nullptr}, checkHostPart,
     "no callback writes the host's part of the instance"},
    {"ownership.out-parameters", "ownership", {"record.callbacks", "record.sizes", nullptr}, checkOutParameters,
     "no callback writes beside its out parameters"},
    {"init.formats", "init", {"record.callbacks", "record.sizes", nullptr}, checkInitFormats,
     "init of each format, channel count, ring and rate returns an error or takes from the host's pool a "
     "zero-filled ring that holds what the setting needs; with --strict only a refusing pool may refuse"},
    {"init.release", "init", {"record.callbacks", "record.sizes", nullptr}, checkInitRelease,
     "close gives the pool back everything init took"},
    {"init.close-twice", "init", {"init.release", nullptr}, checkCloseTwice,
     "a second close is harmless, and init works after it"},
    {"init.refusing-pool", "init", {"init.formats", nullptr}, checkRefusingPool,
     "under a pool that refuses, init fails, leaks nothing, and close after it works"},
    {"init.counters", "init", {"init.formats", "init.release", nullptr}, checkCounters,
     "a per-thread counter registered for the calling thread sees the ring's bytes; a paused one and another "
     "thread's do not"},
    {"init.block-pool", "init", {"init.formats", "init.release", nullptr}, checkBlockPool,
     "under a block-mode pool the ring is zero-filled on blocks the bitmap marks in use, all free after close"},
    {"init.pool-lock", "init", {"init.formats", "init.release", nullptr}, checkPoolLock,
     "the pool's lock is held in every heap callback, and init and close on two threads at once leave a locked "
     "pool as it was"},
    {"lock.regions", "lock", {"init.formats", nullptr}, checkLockRegions,
     "lock gives one region when the request fits and two when it wraps, at the offset and the ring's start, "
     "inside the ring, for any offset up to 2^32 - 1, writing nothing beside its out parameters"},
    {"position.before-init", "position", {"record.callbacks", "record.sizes", nullptr}, checkPositionBeforeInit,
     "getPosition works before init"},
    {"position.rate", "position", {"position.before-init", nullptr}, checkPositionRate,
     "at five rates, over a wrap of the engine clock, every reading is (ms x rate mod 2^32) / 1000 of the engine "
     "clock, within a millisecond's frames and one"},
    {"position.restarts", "position", {"position.rate", nullptr}, checkPositionRestarts,
     "the position goes back only near 0, where its 32-bit product or the engine clock wraps"},
    {"threads.none", "lifecycle", {"record.callbacks", "record.sizes", nullptr}, checkNoThreads,
     "neither loading the library nor any callback starts a thread"},
    {"cycles.init-close", "lifecycle", {"init.release", "threads.none", nullptr}, checkInitCloseCycles,
     "1000 init and close cycles, refused and failed inits among them, leave the pool, the heap, threads, "
     "descriptors and mappings as they were"},
    {"cycles.reload", "lifecycle", {"cycles.init-close", nullptr}, checkReloadCycles,
     "100 unload and reload cycles leave the same, and each unload takes the library away (unless its file says "
     "it stays loaded)"},
    {"process.state", "process", {"record.callbacks", "record.sizes", nullptr}, checkProcessState,
     "loading and every callback leave the working directory, umask, environment, signal dispositions and mask "
     "and the floating-point control as they were"},
    {"process.memory", "process", {"record.callbacks", "record.sizes", nullptr}, checkMemoryOutsidePool,
     "init takes at most 1 MiB outside the host's pool (heap and mappings)"},
};

} // namespace

// A check's row number is its identity elsewhere: the selection flags, the ledger and the
// channel's messages all use it, so the runner and the check process must see the same rows in the
// same order. Every need stands in an earlier row than the check that names it, also across groups
// (lock.regions needs init.formats), so a need's result is known before the check's turn. A new
// row must keep to this, and its list of needs must end in nullptr, where selectWithNeeds stops.
const std::vector<CheckDefinition> &checkTable()
{
    // Copied from kChecks at the first call and kept from then on, so every caller shares one
    // table. The texts the rows point to are string literals, which live as long as the program.
    static const std::vector<CheckDefinition> table(std::begin(kChecks), std::end(kChecks));
    // The reference stays valid to the end of the program, and since the vector is const, row
    // numbers cannot shift during a run.
    return table;
}

// An unknown name gives the table's size, which is no row: with 28 rows, "drivers.count" gives 7
// and a misspelt "drivers.cont" gives 28. selectChecks tests for that, as its names come from the
// command line. selectWithNeeds does not, and would index past its flags, so each need in kChecks
// must spell a row's name exactly.
size_t checkIndexOf(const std::string &name)
{
    const std::vector<CheckDefinition> &table = checkTable();
    size_t index = 0;
    // The bound is tested first, so the row past the end is never read. The whole name must match,
    // case included: "load" is a group and finds no check. A scan from the start is enough for a
    // table this short.
    while (index < table.size() && name != table[index].name)
        ++index;
    // The first match wins, so a second row of the same name could not be reached by name, neither
    // from --only nor as a need; names must be unique.
    return index;
}

} // namespace QOVA
