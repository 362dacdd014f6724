// The one table of conformance checks and what each needs.
#include "check/check_table.h"

#include "check/checks.h"

namespace QOVA
{

const std::vector<CheckDefinition> &checkTable()
{
    static const std::vector<CheckDefinition> table = {
        {"load.symbols", "load", {nullptr}, checkSymbols},
        {"load.entry-point", "load", {"load.symbols", nullptr}, checkEntryPoint},
        {"record.same-address", "load", {"load.entry-point", nullptr}, checkSameAddress},
        {"record.name", "load", {"load.entry-point", nullptr}, checkName},
        {"record.sizes", "load", {"load.entry-point", nullptr}, checkSizes},
        {"record.callbacks", "load", {"load.entry-point", "record.sizes", nullptr}, checkCallbacks},
        {"record.own-code", "load", {"load.entry-point", nullptr}, checkOwnCode},
        {"drivers.count", "drivers", {"record.callbacks", "record.sizes", nullptr}, checkDriverCount},
        {"drivers.names", "drivers", {"drivers.count", nullptr}, checkDriverNames},
        {"drivers.caps", "drivers", {"drivers.count", nullptr}, checkDriverCaps},
        {"ownership.host-part", "ownership", {"record.callbacks", "record.sizes", nullptr}, checkHostPart},
        {"ownership.out-parameters", "ownership", {"record.callbacks", "record.sizes", nullptr}, checkOutParameters},
        {"init.formats", "init", {"record.callbacks", "record.sizes", nullptr}, checkInitFormats},
        {"init.release", "init", {"record.callbacks", "record.sizes", nullptr}, checkInitRelease},
        {"init.close-twice", "init", {"init.release", nullptr}, checkCloseTwice},
        {"init.refusing-pool", "init", {"init.formats", nullptr}, checkRefusingPool},
        {"lock.regions", "lock", {"init.formats", nullptr}, checkLockRegions},
        {"position.before-init", "position", {"record.callbacks", "record.sizes", nullptr}, checkPositionBeforeInit},
        {"position.rate", "position", {"position.before-init", nullptr}, checkPositionRate},
        {"position.restarts", "position", {"position.rate", nullptr}, checkPositionRestarts},
        {"threads.none", "lifecycle", {"record.callbacks", "record.sizes", nullptr}, checkNoThreads},
        {"cycles.init-close", "lifecycle", {"init.release", "threads.none", nullptr}, checkInitCloseCycles},
        {"cycles.reload", "lifecycle", {"cycles.init-close", nullptr}, checkReloadCycles},
        {"process.state", "process", {"record.callbacks", "record.sizes", nullptr}, checkProcessState},
        {"process.memory", "process", {"record.callbacks", "record.sizes", nullptr}, checkMemoryOutsidePool},
    };
    return table;
}

} // namespace QOVA
