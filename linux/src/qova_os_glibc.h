// Binds the OS layer's system calls to the oldest symbol versions that are the same
// functions as the ones this system's headers name, so the library loads on every
// glibc from 2.17 on. Since 2.34 the thread and loader calls carry a new version
// (their move from libpthread and libdl into libc) and since 2.33 fstat is a symbol
// of its own; the older versions used here point at the very same code in today's
// libc (same addresses), and on an older system they live in libpthread.so.0 and
// libdl.so.2, which the library therefore names as needed libraries.
//
// Included by the OS layer only. The bindings apply where QOVA_BIND_GLIBC_VERSIONS is
// defined: in the shipped library. The test build keeps plain references, because
// the linker's --wrap redirects only those.
#ifndef QOVA_OS_GLIBC_H
#define QOVA_OS_GLIBC_H

#include <sys/stat.h>

// One row per call: the name and its i386 version; on x86_64 every one of them is
// the first version that architecture had. __fxstat is the only version of itself
// (the default one), so the test build calls the same function as the shipped one.
#if defined(__i386__)
#define QOVA_GLIBC_VERSION(i386) "GLIBC_" i386
// The 32-bit stat layout (_STAT_VER_LINUX): a size beyond it gives EOVERFLOW, as
// fstat does. A build with 64-bit file offsets would pass the other layout.
#define QOVA_STAT_LAYOUT 3
#if defined(_FILE_OFFSET_BITS) && _FILE_OFFSET_BITS == 64
#error "the OS layer is built with the system's default file offsets"
#endif
#elif defined(__x86_64__)
#define QOVA_GLIBC_VERSION(i386) "GLIBC_2.2.5"
#define QOVA_STAT_LAYOUT 1
#else
#error "symbol versions are known for i386 and x86_64 only"
#endif

#if defined(QOVA_BIND_GLIBC_VERSIONS)
#define QOVA_GLIBC_BIND(name, i386) __asm__(".symver " #name "," #name "@" QOVA_GLIBC_VERSION(i386))
#else
#define QOVA_GLIBC_BIND(name, i386) static_assert(true, "no binding in the test build")
#endif
QOVA_GLIBC_BIND(pthread_create, "2.1");
QOVA_GLIBC_BIND(pthread_detach, "2.0");
QOVA_GLIBC_BIND(pthread_mutexattr_init, "2.0");
QOVA_GLIBC_BIND(pthread_mutexattr_settype, "2.1");
QOVA_GLIBC_BIND(pthread_mutexattr_destroy, "2.0");
QOVA_GLIBC_BIND(sem_init, "2.1");
QOVA_GLIBC_BIND(sem_destroy, "2.1");
QOVA_GLIBC_BIND(sem_wait, "2.1");
QOVA_GLIBC_BIND(sem_post, "2.1");
QOVA_GLIBC_BIND(dlopen, "2.1");
QOVA_GLIBC_BIND(dlsym, "2.0");
QOVA_GLIBC_BIND(dlclose, "2.0");
QOVA_GLIBC_BIND(__fxstat, "2.0");
#undef QOVA_GLIBC_BIND
#undef QOVA_GLIBC_VERSION

// What fstat was before glibc 2.33: the headers turned it into this call, with the
// number of the stat layout the caller was compiled for.
extern "C" int __fxstat(int layout, int fd, struct stat *info);

inline int qovaFileStatus(int fd, struct stat *info)
{
    return __fxstat(QOVA_STAT_LAYOUT, fd, info);
}

#endif
