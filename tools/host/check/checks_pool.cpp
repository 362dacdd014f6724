// The checks of how init and close use the host's pool beyond a plain heap pool: its
// per-thread counters, block mode, and a pool with a lock used from two threads.
#include "check/checks.h"

#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "check/check_support.h"
#include "check/found_ring.h"
#include "check/guarded_memory.h"
#include "check/lock_witness.h"
#include "check/tracking_heap.h"
#include "common/host_pool.h"
#include "common/result_name.h"
#include "common/text_format.h"

namespace QOVA
{

namespace
{

// A block pool's area holds one allocation of this many bytes, and more: rings of the
// settings below, two at a time, with blocks of the plug-in's own beside them.
const unsigned long long kBlockPoolBytes = 256 * 1024;
// The settings these checks open rings of.
const DriverSettings kPoolRings[] = {kPlainSettings, DriverSettings{0, QOVA_SOUND_FORMAT_ADPCM64, 2, 1000, 3},
                                          DriverSettings{0, QOVA_SOUND_FORMAT_BITS8, 1, 1, 1},
                                          DriverSettings{0, QOVA_SOUND_FORMAT_EMPTY, 2, 1024, 4}};
const unsigned int kRate = 48000;

// `blocks` in block mode over an area of its own; false with why not in *detail.
bool useBlocks(HostPool &blocks, std::string *detail)
{
    std::string why;
    if (blocks.useBlocks(kBlockPoolBytes, &why))
        return true;
    *detail = "no block pool for the check: " + why;
    return false;
}

bool blockInUse(const MemPool &pool, long long block)
{
    return (pool.mBitmap[block / 8] >> (block % 8)) & 1;
}

// The ring of an accepted init lies in the area's blocks, each of them marked in use.
bool ringInBlocks(const MemPool &pool, const FoundRing &ring, const std::string &call, std::string *detail)
{
    const unsigned char *area = static_cast<const unsigned char *>(pool.mBlockMemory);
    if (ring.start < area || ring.start + ring.bytes > area + pool.mSizeBytes)
    {
        *detail = call + formatText(" returned OK under a block-mode pool, but its %u-byte ring lies outside the "
                                    "pool's block area; a ring must be a run of the pool's blocks",
                                    ring.bytes);
        return false;
    }
    const long long first = (ring.start - area) / pool.mBlockSize;
    const long long last = (ring.start + ring.bytes - 1 - area) / pool.mBlockSize;
    for (long long block = first; block <= last; ++block)
        if (!blockInUse(pool, block))
        {
            *detail = call + formatText(" returned OK under a block-mode pool, but block %lld under its ring is "
                                        "free in the pool's bitmap; a ring must be a run the pool marked in use",
                                        block);
            return false;
        }
    return true;
}

// After close (or after every cycle of two threads): nothing in use, every block free,
// and the search start back at the first block (every block below it must be in use).
bool blockPoolEmpty(MemPool &pool, const std::string &after, std::string *detail)
{
    if (pool.mBytesCurrent == 0 && pool.mBlocksUsed == 0 && pool.getAvailable() == pool.mSizeBytes &&
        pool.mFirstFree == 0)
        return true;
    *detail = "after " + after +
              formatText(" the block pool holds %d bytes in %d blocks by its figures, %d bytes of blocks by its "
                         "bitmap, its first free block at %d; everything given back leaves 0, 0, 0 and 0",
                         pool.mBytesCurrent, pool.mBlocksUsed, pool.mSizeBytes - pool.getAvailable(),
                         pool.mFirstFree);
    return false;
}

// One init and close under the block pool, its free blocks filled with the pattern
// first (a pool does not clear what was given back).
bool blockPoolCase(CheckTarget &target, HostPool &blocks, const DriverSettings &settings, std::string *detail)
{
    MemPool &pool = *blocks.pool();
    memset(pool.mBlockMemory, kPattern, static_cast<size_t>(pool.mSizeBytes));
    PluginInstance instance(target.desc, &pool, kRate);
    const std::string call = initText(settings, kRate);
    const QOVA_RESULT result = instance.init(settings);
    FoundRing ring;
    std::string why;
    if (result != QOVA_OK || !findRing(target, instance, settings, &ring, &why))
    {
        *detail = call + " under a block-mode pool with room for it returned " + resultName(result) +
                  (why.empty() ? "" : ", but") + why;
        return false;
    }
    if ((ring.bytes > 0 && !ringInBlocks(pool, ring, call, detail)) ||
        !zeroFilled(ring, call + " returned OK under a block-mode pool", detail))
        return false;
    instance.close();
    return blockPoolEmpty(pool, call + " and close", detail);
}

// A recursive mutex, as a locked pool's mCrit is.
class RecursiveMutex
{
  public:
    RecursiveMutex()
    {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&mMutex, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    ~RecursiveMutex() { pthread_mutex_destroy(&mMutex); }
    RecursiveMutex(const RecursiveMutex &) = delete;
    RecursiveMutex &operator=(const RecursiveMutex &) = delete;

    pthread_mutex_t *get() { return &mMutex; }

  private:
    pthread_mutex_t mMutex;
};

// The target's heap pool with a lock of the check's, a witness watching every heap
// callback the plug-in's pool calls make: init and close must call them with the
// lock held.
bool heapCallsHoldTheLock(CheckTarget &target, std::string *detail)
{
    RecursiveMutex mutex;
    LockWitness witness(mutex.get());
    if (!witness.started())
    {
        *detail = "no thread to witness the pool's lock with";
        return false;
    }
    target.pool.mCrit = reinterpret_cast<QOVA_OS_CRITICALSECTION *>(mutex.get());
    trackingheap::watchLock([&witness] { return witness.held(); });
    const size_t start = trackingheap::unlockedCalls();
    const char *during = nullptr; // the callback that first made an unlocked call
    for (const DriverSettings &settings : kPoolRings)
    {
        std::unique_ptr<PluginInstance> instance = newInstance(target, kRate);
        const size_t before = trackingheap::unlockedCalls();
        instance->init(settings);
        if (!during && trackingheap::unlockedCalls() > before)
            during = "init";
        const size_t afterInit = trackingheap::unlockedCalls();
        instance->close();
        if (!during && trackingheap::unlockedCalls() > afterInit)
            during = "close";
    }
    const size_t unlocked = trackingheap::unlockedCalls() - start;
    trackingheap::watchLock(nullptr);
    target.pool.mCrit = nullptr;
    if (unlocked == 0)
        return true;
    *detail = formatText("under a pool with a lock, %zu calls of its heap callbacks came while no thread held the "
                         "lock, the first in %s; every allocation and release from a locked pool holds its lock "
                         "(mCrit), which the host's other threads take too",
                         unlocked, during);
    return false;
}

// One of the two threads: waits for the other, then `cycles` inits and closes.
struct CycleThread
{
    PluginInstance *instance;
    DriverSettings settings;
    int cycles;
    std::atomic<int> *ready;
    int refused = 0;

    static void *run(void *self)
    {
        CycleThread &t = *static_cast<CycleThread *>(self);
        ++*t.ready;
        while (t.ready->load() < 2)
        {
        }
        for (int i = 0; i < t.cycles; ++i)
        {
            t.refused += t.instance->init(t.settings) != QOVA_OK;
            t.instance->close();
        }
        return nullptr;
    }
};

// Two instances on two threads, each through init and close `cycles` times at once;
// the number of refused inits, or -1 when the threads could not be started. Both
// instances outlive both threads: a close gives the ring back to the pool that the
// globals of the latest init of any instance name.
int initAndCloseOnTwoThreads(CheckTarget &target, MemPool &pool, int cycles)
{
    PluginInstance instances[] = {{target.desc, &pool, kRate}, {target.desc, &pool, kRate}};
    std::atomic<int> ready(0);
    CycleThread threads[] = {{&instances[0], kPlainSettings, cycles, &ready}, {&instances[1], kPoolRings[1], cycles, &ready}};
    pthread_t ids[2];
    int started = 0;
    for (CycleThread &thread : threads)
        started += pthread_create(&ids[started], nullptr, CycleThread::run, &thread) == 0;
    if (started < 2)
        ready += 2; // the one that started does not wait for the other
    for (int i = 0; i < started; ++i)
        pthread_join(ids[i], nullptr);
    return started < 2 ? -1 : threads[0].refused + threads[1].refused;
}

// Counters in the pool's slots for as long as the object lives: one registered for the
// calling thread, one for it and paused, and one under another thread's identifier
// (written into a free slot, as no call of this thread can register it).
class CounterSlots
{
  public:
    explicit CounterSlots(MemPool &pool) : mPool(pool)
    {
        mPool.addCounter(&mine, __FILE__, __LINE__);
        mPool.addCounter(&paused, __FILE__, __LINE__);
        mPool.pauseCounter(&paused, true, __FILE__, __LINE__);
        for (int slot = 0; slot < MEMPOOL_COUNTER_SLOTS && mOtherSlot < 0; ++slot)
            if (mPool.mCounterThread[slot] == 0)
                mOtherSlot = slot;
        if (mOtherSlot >= 0)
        {
            mPool.mCounterThread[mOtherSlot] = static_cast<unsigned int>(getpid()) + 1; // never this process's
            mPool.mCounter[mOtherSlot] = &other;
        }
    }
    ~CounterSlots()
    {
        mPool.removeCounter(&mine, __FILE__, __LINE__);
        mPool.removeCounter(&paused, __FILE__, __LINE__);
        if (mOtherSlot >= 0)
        {
            mPool.mCounterThread[mOtherSlot] = 0;
            mPool.mCounter[mOtherSlot] = nullptr;
        }
    }
    CounterSlots(const CounterSlots &) = delete;
    CounterSlots &operator=(const CounterSlots &) = delete;

    // True when the calling thread's counter holds `bytes` and the other two 0.
    bool hold(unsigned int bytes, const std::string &after, std::string *detail) const
    {
        if (mine == bytes && paused == 0 && other == 0)
            return true;
        *detail = "after " + after +
                  formatText(", the counter registered for the calling thread holds %u, a paused one %u and another "
                             "thread's %u; they must hold %u (the bytes the pool's figures took), 0 and 0",
                             mine, paused, other, bytes);
        return false;
    }

    unsigned int mine = 0;
    unsigned int paused = 0;
    unsigned int other = 0;

  private:
    MemPool &mPool;
    int mOtherSlot = -1;
};

} // namespace

bool checkCounters(CheckTarget &target, std::string *detail)
{
    CounterSlots counters(target.pool);
    for (const DriverSettings &settings : kPoolRings)
    {
        std::unique_ptr<PluginInstance> instance = newInstance(target, kRate);
        const int before = target.pool.mBytesCurrent;
        const QOVA_RESULT result = instance->init(settings);
        const std::string call = initText(settings, kRate);
        const unsigned int taken = static_cast<unsigned int>(target.pool.mBytesCurrent - before);
        if (result != QOVA_OK)
        {
            *detail = call + " returned " + resultName(result) + "; init.counters needs this ring";
            return false;
        }
        if (!counters.hold(taken, call, detail))
            return false;
        instance->close();
        if (!counters.hold(0, call + " and close", detail))
            return false;
    }
    *detail = formatText("%zu inits and closes: the calling thread's counter followed the pool's bytes, a paused "
                         "one and another thread's stayed 0",
                         sizeof(kPoolRings) / sizeof(kPoolRings[0]));
    return true;
}

bool checkBlockPool(CheckTarget &target, std::string *detail)
{
    HostPool blocks;
    if (!useBlocks(blocks, detail))
        return false;
    for (const DriverSettings &settings : kPoolRings)
        if (!blockPoolCase(target, blocks, settings, detail))
            return false;
    *detail = formatText("%zu settings under a block-mode pool: each ring a zero-filled run of the pool's blocks, "
                         "all of them free again after close",
                         sizeof(kPoolRings) / sizeof(kPoolRings[0]));
    return true;
}

bool checkPoolLock(CheckTarget &target, std::string *detail)
{
    if (!heapCallsHoldTheLock(target, detail))
        return false;
    const int cycles = 5000;
    HostPool blocks;
    if (!useBlocks(blocks, detail))
        return false;
    const int refused = initAndCloseOnTwoThreads(target, *blocks.pool(), cycles);
    if (refused < 0)
    {
        *detail = "no second thread could be started for init and close at once";
        return false;
    }
    const std::string after = formatText("%d init and close cycles on each of two threads at once", cycles);
    if (!blockPoolEmpty(*blocks.pool(), after, detail))
        return false;
    if (refused > 0)
    {
        *detail = after + formatText(", %d inits were refused by a pool with room for both rings", refused);
        return false;
    }
    *detail = "every heap call of init and close under the pool's lock; " + after +
              " on a locked block pool: its figures and bitmap back to empty";
    return true;
}

} // namespace QOVA
