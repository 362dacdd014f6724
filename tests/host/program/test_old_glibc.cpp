// The program's wrappers for older systems (tools/host/old_glibc.cpp), called directly:
// each does what the current version of its function does on this system.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <new>
#include <string>

#include <gtest/gtest.h>

// Checks the wrappers by calling them by name and comparing what they return, fill in or throw
// with the C library's own function or with a result its contract fixes. The wrappers are declared
// here by hand with C linkage, so each name must match its definition's symbol exactly; the last
// one spells out a mangled C++ name for that reason. Status records, signal names, powers and
// symbol lookups are compared side by side with the current function. Locks, threads and
// attributes are instead put to work, with wrapped and plain pthread calls sharing the same
// objects.
extern "C"
{
void *__wrap_dlopen(const char *file, int mode);
void *__wrap_dlsym(void *handle, const char *name);
int __wrap_dlclose(void *handle);
char *__wrap_dlerror();
int __wrap_pthread_mutexattr_init(pthread_mutexattr_t *attributes);
int __wrap_pthread_mutexattr_settype(pthread_mutexattr_t *attributes, int kind);
int __wrap_pthread_mutexattr_destroy(pthread_mutexattr_t *attributes);
int __wrap_pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*start)(void *), void *argument);
int __wrap_pthread_join(pthread_t thread, void **result);
int __wrap_pthread_mutex_trylock(pthread_mutex_t *mutex);
int __wrap_sem_init(sem_t *semaphore, int shared, unsigned int value);
int __wrap_sem_destroy(sem_t *semaphore);
int __wrap_sem_wait(sem_t *semaphore);
int __wrap_sem_post(sem_t *semaphore);
int __wrap_stat64(const char *path, struct stat64 *status);
int __wrap_fstat64(int fd, struct stat64 *status);
int __wrap_fcntl64(int fd, int command, ...);
double __wrap_pow(double x, double y);
const char *__wrap_sigabbrev_np(int signal);
[[noreturn]] void __wrap__ZSt28__throw_bad_array_new_lengthv();
}

namespace
{

// Compares field by field and leaves out the access time, which a read by another process could
// move between the two calls.
void expectSameStatus(const struct stat64 &wrapped, const struct stat64 &current)
{
    EXPECT_EQ(wrapped.st_dev, current.st_dev);
    EXPECT_EQ(wrapped.st_ino, current.st_ino);
    EXPECT_EQ(wrapped.st_mode, current.st_mode);
    EXPECT_EQ(wrapped.st_size, current.st_size);
    EXPECT_EQ(wrapped.st_mtim.tv_sec, current.st_mtim.tv_sec);
    EXPECT_EQ(wrapped.st_mtim.tv_nsec, current.st_mtim.tv_nsec);
}

TEST(OldGlibc, SignalNamesAreTheCLibrarys)
{
    // Starts below the first signal and ends past NSIG, so numbers without a name are covered too.
    // Those give null, which std::string cannot be built from, hence the "(null)" text on both
    // sides.
    for (int signal = -1; signal <= NSIG + 1; ++signal)
    {
        const char *wrapped = __wrap_sigabbrev_np(signal);
        const char *current = sigabbrev_np(signal);
        EXPECT_EQ(std::string(wrapped ? wrapped : "(null)"), std::string(current ? current : "(null)"))
            << "signal " << signal;
    }
}

TEST(OldGlibc, StatFillsTheSameRecord)
{
    // A symbolic link that stat must follow, a directory and a character device.
    for (const char *path : {"/proc/self/exe", "/", "/dev/null"})
    {
        struct stat64 wrapped = {};
        struct stat64 current = {};
        ASSERT_EQ(__wrap_stat64(path, &wrapped), 0) << path;
        ASSERT_EQ(stat64(path, &current), 0) << path;
        expectSameStatus(wrapped, current);
    }
    struct stat64 status;
    // Cleared first, so that the ENOENT below can only come from this call.
    errno = 0;
    EXPECT_EQ(__wrap_stat64("/nonexistent/qova", &status), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(OldGlibc, FstatFillsTheSameRecord)
{
    FILE *file = tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(fwrite("twelve bytes", 1, 12, file), 12u);
    // Without the flush the twelve bytes would still sit in stdio's buffer and the descriptor
    // would report size 0.
    ASSERT_EQ(fflush(file), 0);
    struct stat64 wrapped = {};
    struct stat64 current = {};
    ASSERT_EQ(__wrap_fstat64(fileno(file), &wrapped), 0);
    ASSERT_EQ(fstat64(fileno(file), &current), 0);
    expectSameStatus(wrapped, current);
    EXPECT_EQ(wrapped.st_size, 12);
    fclose(file);
    errno = 0;
    EXPECT_EQ(__wrap_fstat64(-1, &wrapped), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(OldGlibc, FcntlPassesIntegersAndRecords)
{
    FILE *file = tmpfile();
    ASSERT_NE(file, nullptr);
    const int fd = fileno(file);
    ASSERT_EQ(__wrap_fcntl64(fd, F_SETFD, FD_CLOEXEC), 0);
    EXPECT_EQ(__wrap_fcntl64(fd, F_GETFD), FD_CLOEXEC);
    // Read back through the plain fcntl as well, which shows that the flag reached the descriptor
    // itself.
    EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC);
    // A lock record with 64-bit offsets, as the 64-bit commands read it.
    struct flock64 lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // 2^32, one more than 32 bits can hold, so the offset needs the 64-bit record.
    lock.l_start = 0x100000000ll;
    lock.l_len = 1;
    EXPECT_EQ(__wrap_fcntl64(fd, F_GETLK64, &lock), 0);
    // No other lock conflicts, so the call replaces F_WRLCK with F_UNLCK: the record was passed by
    // its address and written to.
    EXPECT_EQ(lock.l_type, F_UNLCK);
    fclose(file);
    errno = 0;
    EXPECT_EQ(__wrap_fcntl64(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(OldGlibc, PowersOfTenAreExact)
{
    // 10^22 is the largest power of ten a double holds exactly (5^22 is below 2^53, 5^23 is not).
    // Negative powers have no exact double; there the test asks for the very value pow gives.
    for (int exponent = -10; exponent <= 22; ++exponent)
        EXPECT_EQ(__wrap_pow(10.0, exponent), pow(10.0, exponent)) << exponent;
}

TEST(OldGlibc, LoaderCallsFindAndFail)
{
    void *self = __wrap_dlopen(nullptr, RTLD_NOW);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(__wrap_dlsym(RTLD_DEFAULT, "strlen"), dlsym(RTLD_DEFAULT, "strlen"));
    EXPECT_EQ(__wrap_dlclose(self), 0);
    EXPECT_EQ(__wrap_dlopen("/nonexistent/libqova.so", RTLD_NOW), nullptr);
    const char *reason = __wrap_dlerror();
    ASSERT_NE(reason, nullptr);
    EXPECT_NE(strstr(reason, "/nonexistent/libqova.so"), nullptr) << reason;
    // Reading the error clears it, so a second call gives null. The text is checked before this
    // call because the call may invalidate it.
    EXPECT_EQ(__wrap_dlerror(), nullptr);
}

TEST(OldGlibc, MutexAttributesMakeARecursiveMutex)
{
    pthread_mutexattr_t attributes;
    ASSERT_EQ(__wrap_pthread_mutexattr_init(&attributes), 0);
    EXPECT_EQ(__wrap_pthread_mutexattr_settype(&attributes, 12345), EINVAL);
    ASSERT_EQ(__wrap_pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE), 0);
    pthread_mutex_t mutex;
    ASSERT_EQ(pthread_mutex_init(&mutex, &attributes), 0);
    // A mutex keeps its type once initialised, so the attributes can go before it is used.
    EXPECT_EQ(__wrap_pthread_mutexattr_destroy(&attributes), 0);
    EXPECT_EQ(pthread_mutex_lock(&mutex), 0);
    // Succeeds for the owning thread only because the mutex is recursive; a normal one would give
    // EBUSY. Two locks then need two unlocks.
    EXPECT_EQ(pthread_mutex_trylock(&mutex), 0);
    EXPECT_EQ(pthread_mutex_unlock(&mutex), 0);
    EXPECT_EQ(pthread_mutex_unlock(&mutex), 0);
    EXPECT_EQ(pthread_mutex_destroy(&mutex), 0);
}

// A thread posts a semaphore that this thread waits for, and tries a mutex this
// thread holds; its result comes back through join.
void *postAndTry(void *argument)
{
    // The order is fixed by the caller's array: semaphore first, mutex second.
    void **shared = static_cast<void **>(argument);
    __wrap_sem_post(static_cast<sem_t *>(shared[0]));
    // The int goes through long, which is as wide as a pointer on 32-bit and 64-bit Linux, and the
    // caller casts it back the same way.
    return reinterpret_cast<void *>(
        static_cast<long>(__wrap_pthread_mutex_trylock(static_cast<pthread_mutex_t *>(shared[1]))));
}

TEST(OldGlibc, ThreadsSemaphoresAndTryLockWork)
{
    sem_t semaphore;
    // Starts at 0, so the wait below returns only after the thread has posted.
    ASSERT_EQ(__wrap_sem_init(&semaphore, 0, 0), 0);
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    // Taken before the thread starts and held until after the join, so its attempt must give EBUSY
    // whatever the scheduling.
    ASSERT_EQ(pthread_mutex_lock(&mutex), 0);
    void *shared[] = {&semaphore, &mutex};
    pthread_t thread;
    ASSERT_EQ(__wrap_pthread_create(&thread, nullptr, postAndTry, shared), 0);
    EXPECT_EQ(__wrap_sem_wait(&semaphore), 0);
    void *result = nullptr;
    ASSERT_EQ(__wrap_pthread_join(thread, &result), 0);
    EXPECT_EQ(reinterpret_cast<long>(result), EBUSY);
    EXPECT_EQ(pthread_mutex_unlock(&mutex), 0);
    // The mutex is free again, so the same wrapper now takes it and returns 0.
    EXPECT_EQ(__wrap_pthread_mutex_trylock(&mutex), 0);
    EXPECT_EQ(pthread_mutex_unlock(&mutex), 0);
    EXPECT_EQ(__wrap_sem_destroy(&semaphore), 0);
}

TEST(OldGlibc, BadArrayLengthIsThrown)
{
    EXPECT_THROW(__wrap__ZSt28__throw_bad_array_new_lengthv(), std::bad_array_new_length);
}

} // namespace
