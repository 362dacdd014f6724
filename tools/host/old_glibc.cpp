// qova-host on older systems: the program's references into the C library that carry
// a version newer than glibc 2.17, each routed to the oldest version of the same
// function, so that an installed qova-host runs wherever the plug-in loads (Debian 11
// and its glibc 2.31 among them). The linker sends each reference to NAME that the
// program or its C++ runtime makes to __wrap_NAME below (cmake/old_glibc.cmake wraps
// every __wrap_ function this file defines), and each wrapper calls the old version,
// bound by name and version with .symver:
//
// - __libc_start_main: since glibc 2.34 the start code passes no initialiser and the
//   C library runs the program's constructors itself; older ones run only the
//   initialiser they are given, so this one passes the program's own.
// - the loader, thread, mutex and semaphore calls, moved into libc in 2.34: their old
//   versions, which live in libdl.so.2 and libpthread.so.0 before 2.34 (the program
//   names both) and are the same functions in libc since.
// - stat and fstat, entries of their own since 2.33: the older calls with the
//   number of the stat layout, as the headers made them then; fcntl64 (2.28) is
//   fcntl with the 64-bit file-offset commands; pow (2.29) is its older version.
// - sigabbrev_np (2.32): no older system has it, so the names of the standard
//   signals are here.
// - std::__throw_bad_array_new_length (the C++ runtime of GCC 11): thrown here, so
//   the program needs the runtime of GCC 5 only.
//
// Linked into the program only, and not into a build with sanitizers, whose runtimes
// need this system's libraries anyway.
#include <pthread.h>
#include <semaphore.h>
#include <stdarg.h>
#include <sys/stat.h>

#include <new>

#if defined(__i386__)
#define QOVA_OLD_VERSION(i386) "GLIBC_" i386
// The stat layout the 64-bit calls fill (_STAT_VER_LINUX).
#define QOVA_STAT_LAYOUT 3
#elif defined(__x86_64__)
#define QOVA_OLD_VERSION(i386) "GLIBC_2.2.5"
#define QOVA_STAT_LAYOUT 1
#else
#error "old symbol versions are known for i386 and x86_64 only"
#endif

// Binds the declared function `local` to `name` at its version on i386; on x86_64 every
// one of them is the first version that architecture had.
#define QOVA_OLD(local, name, i386) __asm__(".symver " #local "," #name "@" QOVA_OLD_VERSION(i386))

extern "C"
{

typedef int (*MainFunction)(int, char **, char **);
typedef void (*Initialiser)(int, char **, char **);

int qova_old_libc_start_main(MainFunction main, int argc, char **argv, Initialiser init, void (*fini)(),
                             void (*rtldFini)(), void *stackEnd);
QOVA_OLD(qova_old_libc_start_main, __libc_start_main, "2.0");
void *qova_old_dlopen(const char *file, int mode);
QOVA_OLD(qova_old_dlopen, dlopen, "2.1");
void *qova_old_dlsym(void *handle, const char *name);
QOVA_OLD(qova_old_dlsym, dlsym, "2.0");
int qova_old_dlclose(void *handle);
QOVA_OLD(qova_old_dlclose, dlclose, "2.0");
char *qova_old_dlerror();
QOVA_OLD(qova_old_dlerror, dlerror, "2.0");
int qova_old_pthread_mutexattr_init(pthread_mutexattr_t *attributes);
QOVA_OLD(qova_old_pthread_mutexattr_init, pthread_mutexattr_init, "2.0");
int qova_old_pthread_mutexattr_settype(pthread_mutexattr_t *attributes, int kind);
QOVA_OLD(qova_old_pthread_mutexattr_settype, pthread_mutexattr_settype, "2.1");
int qova_old_pthread_mutexattr_destroy(pthread_mutexattr_t *attributes);
QOVA_OLD(qova_old_pthread_mutexattr_destroy, pthread_mutexattr_destroy, "2.0");
int qova_old_pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*start)(void *),
                            void *argument);
QOVA_OLD(qova_old_pthread_create, pthread_create, "2.1");
int qova_old_pthread_join(pthread_t thread, void **result);
QOVA_OLD(qova_old_pthread_join, pthread_join, "2.0");
int qova_old_pthread_mutex_trylock(pthread_mutex_t *mutex);
QOVA_OLD(qova_old_pthread_mutex_trylock, pthread_mutex_trylock, "2.0");
int qova_old_sem_init(sem_t *semaphore, int shared, unsigned int value);
QOVA_OLD(qova_old_sem_init, sem_init, "2.1");
int qova_old_sem_destroy(sem_t *semaphore);
QOVA_OLD(qova_old_sem_destroy, sem_destroy, "2.1");
int qova_old_sem_wait(sem_t *semaphore);
QOVA_OLD(qova_old_sem_wait, sem_wait, "2.1");
int qova_old_sem_post(sem_t *semaphore);
QOVA_OLD(qova_old_sem_post, sem_post, "2.1");
int qova_old_xstat64(int layout, const char *path, struct stat64 *status);
QOVA_OLD(qova_old_xstat64, __xstat64, "2.2");
int qova_old_fxstat64(int layout, int fd, struct stat64 *status);
QOVA_OLD(qova_old_fxstat64, __fxstat64, "2.2");
int qova_old_fcntl(int fd, int command, ...);
QOVA_OLD(qova_old_fcntl, fcntl, "2.0");
double qova_old_pow(double x, double y);
QOVA_OLD(qova_old_pow, pow, "2.0");

// What the start code of older systems passed as the initialiser: the program's
// .init section, then its constructors (the dynamic loader has run the pre-init
// ones already).
void _init();
extern Initialiser __init_array_start[] __attribute__((visibility("hidden")));
extern Initialiser __init_array_end[] __attribute__((visibility("hidden")));

static void runConstructors(int argc, char **argv, char **environment)
{
    _init();
    for (Initialiser *constructor = __init_array_start; constructor != __init_array_end; ++constructor)
        (*constructor)(argc, argv, environment);
}

int __wrap___libc_start_main(MainFunction main, int argc, char **argv, Initialiser, void (*fini)(),
                             void (*rtldFini)(), void *stackEnd)
{
    return qova_old_libc_start_main(main, argc, argv, runConstructors, fini, rtldFini, stackEnd);
}

void *__wrap_dlopen(const char *file, int mode)
{
    return qova_old_dlopen(file, mode);
}

// Called from this program, so RTLD_NEXT still searches the objects after it.
void *__wrap_dlsym(void *handle, const char *name)
{
    return qova_old_dlsym(handle, name);
}

int __wrap_dlclose(void *handle)
{
    return qova_old_dlclose(handle);
}

char *__wrap_dlerror()
{
    return qova_old_dlerror();
}

int __wrap_pthread_mutexattr_init(pthread_mutexattr_t *attributes)
{
    return qova_old_pthread_mutexattr_init(attributes);
}

int __wrap_pthread_mutexattr_settype(pthread_mutexattr_t *attributes, int kind)
{
    return qova_old_pthread_mutexattr_settype(attributes, kind);
}

int __wrap_pthread_mutexattr_destroy(pthread_mutexattr_t *attributes)
{
    return qova_old_pthread_mutexattr_destroy(attributes);
}

int __wrap_pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*start)(void *), void *argument)
{
    return qova_old_pthread_create(thread, attributes, start, argument);
}

int __wrap_pthread_join(pthread_t thread, void **result)
{
    return qova_old_pthread_join(thread, result);
}

int __wrap_pthread_mutex_trylock(pthread_mutex_t *mutex)
{
    return qova_old_pthread_mutex_trylock(mutex);
}

int __wrap_sem_init(sem_t *semaphore, int shared, unsigned int value)
{
    return qova_old_sem_init(semaphore, shared, value);
}

int __wrap_sem_destroy(sem_t *semaphore)
{
    return qova_old_sem_destroy(semaphore);
}

int __wrap_sem_wait(sem_t *semaphore)
{
    return qova_old_sem_wait(semaphore);
}

int __wrap_sem_post(sem_t *semaphore)
{
    return qova_old_sem_post(semaphore);
}

int __wrap_stat64(const char *path, struct stat64 *status)
{
    return qova_old_xstat64(QOVA_STAT_LAYOUT, path, status);
}

int __wrap_fstat64(int fd, struct stat64 *status)
{
    return qova_old_fxstat64(QOVA_STAT_LAYOUT, fd, status);
}

// The third argument is an integer or a pointer, as fcntl itself reads it.
int __wrap_fcntl64(int fd, int command, ...)
{
    va_list arguments;
    va_start(arguments, command);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);
    return qova_old_fcntl(fd, command, argument);
}

double __wrap_pow(double x, double y)
{
    return qova_old_pow(x, y);
}

// The abbreviations of Linux's standard signals on x86, as glibc names them; null for
// any other number, the real-time signals included.
const char *__wrap_sigabbrev_np(int signal)
{
    static const char *const kNames[] = {
        nullptr, "HUP",  "INT",  "QUIT", "ILL",    "TRAP", "ABRT", "BUS",  "FPE",  "KILL", "USR1",
        "SEGV",  "USR2", "PIPE", "ALRM", "TERM",   "STKFLT", "CHLD", "CONT", "STOP", "TSTP", "TTIN",
        "TTOU",  "URG",  "XCPU", "XFSZ", "VTALRM", "PROF", "WINCH", "POLL", "PWR",  "SYS"};
    return signal > 0 && signal < static_cast<int>(sizeof(kNames) / sizeof(kNames[0])) ? kNames[signal] : nullptr;
}

[[noreturn]] void __wrap__ZSt28__throw_bad_array_new_lengthv()
{
    throw std::bad_array_new_length();
}

} // extern "C"
