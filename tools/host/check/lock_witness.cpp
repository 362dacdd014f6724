// A thread that tells whether a lock is held.
#include "check/lock_witness.h"

#include <errno.h>

namespace QOVA
{

namespace
{

void waitFor(sem_t *semaphore)
{
    // A signal handler can interrupt the wait; going on then would read an answer not yet given.
    while (sem_wait(semaphore) != 0 && errno == EINTR)
    {
    }
}

} // namespace

LockWitness::LockWitness(pthread_mutex_t *lock) : mLock(lock)
{
    sem_init(&mAsked, 0, 0);
    sem_init(&mAnswered, 0, 0);
    mStarted = pthread_create(&mThread, nullptr, watch, this) == 0;
}

LockWitness::~LockWitness()
{
    if (mStarted)
    {
        // Set before the post, which makes the write visible to the thread it wakes; watch tests
        // it before trying the lock.
        mStopping = true;
        sem_post(&mAsked);
        pthread_join(mThread, nullptr);
    }
    sem_destroy(&mAsked);
    sem_destroy(&mAnswered);
}

bool LockWitness::held()
{
    sem_post(&mAsked);
    waitFor(&mAnswered);
    // Written before mAnswered was posted, so this reads the answer to this very question.
    return mHeld;
}

bool LockWitness::lockIsTaken()
{
    if (pthread_mutex_trylock(mLock) != 0)
        return true;
    // Given back at once, so the witness holds nothing between questions.
    pthread_mutex_unlock(mLock);
    return false;
}

void *LockWitness::watch(void *witness)
{
    LockWitness *self = static_cast<LockWitness *>(witness);
    for (;;)
    {
        waitFor(&self->mAsked);
        if (self->mStopping)
            return nullptr;
        self->mHeld = self->lockIsTaken();
        sem_post(&self->mAnswered);
    }
}

} // namespace QOVA
