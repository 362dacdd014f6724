// Every conformance check, declared for the one table of them (check_table.cpp);
// each group's file defines its own. A check returns true for a pass, false for a
// failure; either way *detail says what was seen (on a failure: what was seen
// against what the interface requires).
#ifndef QOVA_HOST_CHECKS_H
#define QOVA_HOST_CHECKS_H

#include <string>

#include "check/check_target.h"

namespace QOVA
{

// The checks of loading and of the record: checks_record.cpp.
bool checkSymbols(CheckTarget &target, std::string *detail);
bool checkEntryPoint(CheckTarget &target, std::string *detail);
bool checkSameAddress(CheckTarget &target, std::string *detail);
bool checkName(CheckTarget &target, std::string *detail);
bool checkSizes(CheckTarget &target, std::string *detail);
bool checkCallbacks(CheckTarget &target, std::string *detail);
bool checkOwnCode(CheckTarget &target, std::string *detail);

// The checks of the drivers: checks_drivers.cpp.
bool checkDriverCount(CheckTarget &target, std::string *detail);
bool checkDriverNames(CheckTarget &target, std::string *detail);
bool checkDriverCaps(CheckTarget &target, std::string *detail);

// The checks of what the plug-in may write: checks_ownership.cpp.
bool checkHostPart(CheckTarget &target, std::string *detail);
bool checkOutParameters(CheckTarget &target, std::string *detail);

// The checks of init and close: checks_init.cpp.
bool checkInitFormats(CheckTarget &target, std::string *detail);
bool checkInitRelease(CheckTarget &target, std::string *detail);
bool checkCloseTwice(CheckTarget &target, std::string *detail);
bool checkRefusingPool(CheckTarget &target, std::string *detail);

// The checks of init and close on the host's pool: checks_pool.cpp.
bool checkCounters(CheckTarget &target, std::string *detail);
bool checkBlockPool(CheckTarget &target, std::string *detail);
bool checkPoolLock(CheckTarget &target, std::string *detail);

// The check of lock: checks_lock.cpp.
bool checkLockRegions(CheckTarget &target, std::string *detail);

// The checks of the play position: checks_position.cpp.
bool checkPositionBeforeInit(CheckTarget &target, std::string *detail);
bool checkPositionRate(CheckTarget &target, std::string *detail);
bool checkPositionRestarts(CheckTarget &target, std::string *detail);

// The checks of what stays behind: checks_lifecycle.cpp.
bool checkNoThreads(CheckTarget &target, std::string *detail);
bool checkInitCloseCycles(CheckTarget &target, std::string *detail);
bool checkReloadCycles(CheckTarget &target, std::string *detail);

// The checks of the process the plug-in runs in: checks_process.cpp.
bool checkProcessState(CheckTarget &target, std::string *detail);
bool checkMemoryOutsidePool(CheckTarget &target, std::string *detail);

} // namespace QOVA

#endif
