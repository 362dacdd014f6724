// Runs the qova-host program as a child process with its standard output and error
// in files, for tests of its command line and of real runs.
#ifndef QOVA_TESTS_HOST_PROCESS_H
#define QOVA_TESTS_HOST_PROCESS_H

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char **environ;

struct HostExit
{
    bool exited = false; // false: ended by a signal
    int code = -1;
    int signal = 0; // the signal that ended it
    std::string out;
    std::string err;
};

// Where the child's standard output goes.
enum HostStdout
{
    HOST_STDOUT_FILE,   // a file that finish() reads back
    HOST_STDOUT_FULL,   // /dev/full: every write fails with ENOSPC
    HOST_STDOUT_CLOSED, // no descriptor 1 at all
};

class HostProcess
{
  public:
    // Runs qova-host with `args`, or another program (a shell around it) when named,
    // its standard output going where `to` says.
    HostProcess(const std::vector<std::string> &args, HostStdout to = HOST_STDOUT_FILE,
                const std::string &program = QOVA_HOST_PATH)
    {
        mOut = tempFile("out");
        mErr = tempFile("err");
        std::vector<std::string> all = args;
        all.insert(all.begin(), program);
        std::vector<char *> argv;
        for (std::string &a : all)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (to == HOST_STDOUT_CLOSED)
            posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
        else
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, to == HOST_STDOUT_FULL ? "/dev/full" : mOut.c_str(),
                                             O_WRONLY | O_TRUNC, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, mErr.c_str(), O_WRONLY | O_TRUNC, 0);
        // A process group of its own: a test that stops the child must not find it in
        // a group the kernel deems orphaned (when whoever started the tests has gone),
        // which would end it with SIGHUP.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        EXPECT_EQ(posix_spawn(&mPid, argv[0], &actions, &attributes, argv.data(), environ), 0);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }

    ~HostProcess()
    {
        if (mPid > 0)
        {
            kill(mPid, SIGKILL);
            waitpid(mPid, nullptr, 0);
        }
        unlink(mOut.c_str());
        unlink(mErr.c_str());
    }

    // Waits until standard output (standard error with `error`) holds `text`; false
    // after `timeoutMs`.
    bool waitForOutput(const std::string &text, int timeoutMs, bool error = false)
    {
        for (int waited = 0; waited < timeoutMs; waited += 10)
        {
            if (read(error ? mErr : mOut).find(text) != std::string::npos)
                return true;
            usleep(10000);
        }
        return false;
    }

    void signal(int number) { kill(mPid, number); }

    HostExit finish()
    {
        HostExit result;
        int status = 0;
        EXPECT_EQ(waitpid(mPid, &status, 0), mPid);
        mPid = -1;
        result.exited = WIFEXITED(status);
        result.code = result.exited ? WEXITSTATUS(status) : -1;
        result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        result.out = read(mOut);
        result.err = read(mErr);
        return result;
    }

  private:
    static std::string tempFile(const char *what)
    {
        std::string name = std::string("/tmp/qova-host-") + what + "-XXXXXX";
        const int fd = mkstemp(&name[0]);
        EXPECT_GE(fd, 0);
        close(fd);
        return name;
    }

    static std::string read(const std::string &path)
    {
        std::string text;
        FILE *f = fopen(path.c_str(), "rb");
        if (!f)
            return text;
        char chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
            text.append(chunk, n);
        fclose(f);
        return text;
    }

    pid_t mPid = -1;
    std::string mOut;
    std::string mErr;
};

inline HostExit runHost(const std::vector<std::string> &args, HostStdout to = HOST_STDOUT_FILE)
{
    return HostProcess(args, to).finish();
}

// A shell command line, for pipes and limits around the program; QOVA_HOST stands in
// it for the program's path.
inline HostExit runShell(const std::string &command)
{
    std::string line = command;
    for (size_t at; (at = line.find("QOVA_HOST")) != std::string::npos;)
        line.replace(at, 9, QOVA_HOST_PATH);
    return HostProcess({"-c", line}, HOST_STDOUT_FILE, "/bin/sh").finish();
}

#endif
