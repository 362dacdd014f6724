// GlobalPoolScope: for its lifetime, a pool is the global pool. The tests and fuzz
// targets set gGlobal only through it (or, to see init store it, to null just before
// the call), so each restores what it found.
#ifndef QOVA_TESTS_GLOBAL_POOL_SCOPE_H
#define QOVA_TESTS_GLOBAL_POOL_SCOPE_H

#include "qova.h"
#include "qova_memory.h"
#include "stand_in_heap.h"

class GlobalPoolScope
{
  public:
    // gGlobal names `globals`, whose pool is `pool`, until the scope ends; the pool
    // keeps the heap callbacks it has.
    GlobalPoolScope(SharedGlobals &globals, QOVA::MemPool &pool) : mSaved(gGlobal)
    {
        globals.mMemPool = &pool;
        gGlobal = &globals;
    }

    // The same, with `heap` serving the pool's heap callbacks for as long.
    GlobalPoolScope(SharedGlobals &globals, QOVA::MemPool &pool, CountingHeap &heap)
        : GlobalPoolScope(globals, pool)
    {
        heap.serve(pool);
        mServed = true;
    }

    ~GlobalPoolScope()
    {
        gGlobal = mSaved;
        if (mServed)
            CountingHeap::current = nullptr;
    }

    GlobalPoolScope(const GlobalPoolScope &) = delete;
    GlobalPoolScope &operator=(const GlobalPoolScope &) = delete;

  private:
    SharedGlobals *mSaved;
    bool mServed = false;
};

#endif
