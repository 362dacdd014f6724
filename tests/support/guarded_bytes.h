// GuardedBytes: storage whose last byte lies against an inaccessible page, so that a
// read or write one byte past it faults and stops the test there.
#ifndef QOVA_TESTS_GUARDED_BYTES_H
#define QOVA_TESTS_GUARDED_BYTES_H

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

class GuardedBytes
{
  public:
    // `bytes` bytes, readable and writable, their contents unspecified.
    explicit GuardedBytes(size_t bytes)
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        mMapped = (bytes + page - 1) / page * page + page;
        void *map = mmap(nullptr, mMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED)
        {
            perror("GuardedBytes: mmap");
            abort();
        }
        mMap = static_cast<unsigned char *>(map);
        if (mprotect(mMap + mMapped - page, page, PROT_NONE) != 0)
        {
            perror("GuardedBytes: mprotect");
            abort();
        }
        mBytes = mMap + mMapped - page - bytes;
    }
    ~GuardedBytes() { munmap(mMap, mMapped); }
    GuardedBytes(const GuardedBytes &) = delete;
    GuardedBytes &operator=(const GuardedBytes &) = delete;

    unsigned char *bytes() const { return mBytes; }

  private:
    unsigned char *mMap;
    size_t mMapped;
    unsigned char *mBytes;
};

#endif
