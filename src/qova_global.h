// The library's own access to gGlobal. Every output init stores into it, possibly on
// two threads at once, and any thread may read it: relaxed atomic stores and loads of
// the one plain pointer make that defined. The interface fixes the variable's type (a
// plain SharedGlobals *, which hosts name too), so it cannot be a std::atomic: this is
// the one place the library uses the __atomic builtins, and everything else atomic is
// a std::atomic. Relaxed is enough, since only the pointer is handed over: the host has
// set up the record and its pool before it passes them to init. Internal linkage, so
// nothing here is exported.
#ifndef QOVA_GLOBAL_H
#define QOVA_GLOBAL_H

#include "qova.h"

static inline SharedGlobals *loadGlobal()
{
    return __atomic_load_n(&gGlobal, __ATOMIC_RELAXED);
}

// The global pool: the one gGlobal names. Only after the first output init.
static inline QOVA::MemPool *globalPool()
{
    return loadGlobal()->mMemPool;
}

static inline void storeGlobal(SharedGlobals *globals)
{
    __atomic_store_n(&gGlobal, globals, __ATOMIC_RELAXED);
}

#endif
