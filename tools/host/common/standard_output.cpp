// Standard output that fails loudly.
#include "common/standard_output.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <string.h>
#include <unistd.h>

namespace QOVA
{

namespace
{

int gFirstError = 0; // errno of the first failed flush or close

void remember(int error)
{
    if (gFirstError == 0)
        gFirstError = error;
}

} // namespace

void reserveStandardStreams()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
    {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // open returns the lowest free descriptor: this one, the lower ones being open.
        const int opened = open("/dev/null", O_RDONLY);
        if (opened != fd && opened != -1)
            close(opened);
    }
}

bool writeStandardOutput(const std::string &text)
{
    // Written by its length: a byte 0 in the text must not end it.
    if (fwrite(text.data(), 1, text.size(), stdout) == text.size())
        return true;
    remember(errno);
    return false;
}

bool flushStandardOutput()
{
    if (fflush(stdout) == 0)
        return true;
    remember(errno);
    return false;
}

bool flushStream(FILE *to)
{
    return to == stdout ? flushStandardOutput() : fflush(to) == 0;
}

void discardStandardOutput()
{
    __fpurge(stdout);
    clearerr(stdout);
    gFirstError = 0;
}

bool closeStandardOutput(std::string *message)
{
    bool ok = flushStandardOutput() && !ferror(stdout);
    if (fclose(stdout) != 0)
    {
        remember(errno);
        ok = false;
    }
    if (!ok)
        *message = std::string("write error on standard output") + (gFirstError ? ": " : "") +
                   (gFirstError ? strerror(gFirstError) : "");
    return ok;
}

} // namespace QOVA
