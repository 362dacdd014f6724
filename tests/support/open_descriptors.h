// The number of open file descriptors of the process: a stream or library left open
// by a failed or refused call shows up here.
#ifndef QOVA_TESTS_OPEN_DESCRIPTORS_H
#define QOVA_TESTS_OPEN_DESCRIPTORS_H

#include <dirent.h>

inline int openDescriptors()
{
    DIR *dir = opendir("/proc/self/fd");
    int count = 0;
    while (readdir(dir))
        ++count;
    closedir(dir);
    return count;
}

#endif
