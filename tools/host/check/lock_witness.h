// Whether a pool's lock is held at the moment of a call, told by a thread of the
// check's own that holds nothing: it tries the lock, which fails only while another
// thread holds it. The pool's lock is recursive, so the holder itself could not tell:
// its own try succeeds either way. The checks ask from inside the pool's heap
// callbacks, which a plug-in must call with the lock held.
#ifndef QOVA_HOST_LOCK_WITNESS_H
#define QOVA_HOST_LOCK_WITNESS_H

#include <pthread.h>
#include <semaphore.h>

namespace QOVA
{

class LockWitness
{
  public:
    // Starts the witness thread over `lock`, which must outlive the witness.
    explicit LockWitness(pthread_mutex_t *lock);
    // Ends the thread and waits for it.
    ~LockWitness();
    LockWitness(const LockWitness &) = delete;
    LockWitness &operator=(const LockWitness &) = delete;

    // False when the thread could not be started; held() must not be called then.
    bool started() const { return mStarted; }

    // True when some thread held the lock as the witness tried it. One caller at a
    // time; it waits for the witness's answer.
    bool held();

  private:
    static void *watch(void *witness);
    // The witness's answer: true when its try of the lock fails.
    bool lockIsTaken();

    pthread_mutex_t *mLock;
    pthread_t mThread;
    sem_t mAsked;
    sem_t mAnswered;
    bool mHeld = false;
    bool mStopping = false;
    bool mStarted = false;
};

} // namespace QOVA

#endif
