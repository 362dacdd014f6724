// OS layer on the real system: files, debug output, threads, semaphores and dynamic
// libraries. The refusals the system will not produce on demand are in
// test_os_layer_faults.cpp.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <math.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "counting_pool_test.h"
#include "qova_os.h"

namespace
{

// A writable array rather than a literal, because a string literal does not convert to the plain
// char * in which the cases below hold a mode.
char gReadMode[] = "rb";

// The total includes "." and "..", so it is two more than the entries of interest. Compare two
// readings instead of using one as an absolute number. The directory must be one that can be
// opened.
int countEntries(const char *directory)
{
    DIR *dir = opendir(directory);
    int count = 0;
    while (readdir(dir))
        ++count;
    closedir(dir);
    return count;
}

int openDescriptors()
{
    // The descriptor that opendir itself uses is counted too. It is there in both readings of a
    // comparison, so equal results still mean that nothing was left open.
    return countEntries("/proc/self/fd");
}

int runningThreads()
{
    // Linux shows one entry here for each live thread of the process, so a thread that has ended
    // drops out of the count once the system has removed it.
    return countEntries("/proc/self/task");
}

// The process's mapped address space in kB.
long mappedKb()
{
    FILE *status = fopen("/proc/self/status", "r");
    char line[256];
    long kb = -1;
    while (fgets(line, sizeof(line), status))
    {
        // Other lines of the status file do not match the literal prefix and leave kb alone, so
        // the result stays -1 if the VmSize line is never met.
        if (sscanf(line, "VmSize: %ld kB", &kb) == 1)
            break;
    }
    fclose(status);
    return kb;
}

// A directory of its own for each test, removed with everything in it.
class FileTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X characters in place, so this has to be a writable array;
        // afterwards it holds the name of the directory really created.
        char pattern[] = "/tmp/qova_os_layer_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }

    void TearDown() override
    {
        // The files go first because rmdir removes only an empty directory. A test that creates a
        // file without adding it to `made` would leave the directory behind.
        for (const std::string &name : made)
            unlink(name.c_str());
        rmdir(dir.c_str());
    }

    std::string makeFile(const char *name, const std::string &content)
    {
        const std::string path = dir + "/" + name;
        FILE *file = fopen(path.c_str(), "wb");
        // Written by length, not up to a terminator, so content with zero bytes in it would arrive
        // whole.
        fwrite(content.data(), 1, content.size(), file);
        fclose(file);
        made.push_back(path);
        return path;
    }

    // A file of `size` bytes that takes no room: all of it is a hole.
    std::string makeSparseFile(const char *name, off_t size)
    {
        const std::string path = dir + "/" + name;
        const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        // Extending the empty file writes no data, which keeps a file of 2 GiB quick to make. The
        // hole reads back as zero bytes, and the largest-file test checks one of them.
        EXPECT_EQ(ftruncate(fd, size), 0);
        close(fd);
        made.push_back(path);
        return path;
    }

    std::string dir;
    std::vector<std::string> made;
};

// One stream goes through all the steps in order, so each expectation depends on the position and
// end indicator left by the steps before it. Inserting or moving a step changes what the later
// ones should see.
TEST_F(FileTest, ReadsAndSeeksFollowTheStreamsIndicators)
{
    const std::string path = makeFile("ten", "0123456789");
    unsigned int size = 0;
    void *handle = nullptr;
    ASSERT_EQ(QOVA_OS_File_Open(path.c_str(), gReadMode, 0, &size, &handle), QOVA_OK);
    EXPECT_EQ(size, 10u);

    enum Op
    {
        READ,
        SEEK
    };
    // The end is reported when a read comes up short, not when the position merely reaches the
    // end. After four of the ten bytes, asking for 10 delivers the remaining 6 with the end
    // result, while asking for exactly the 2 bytes left after a seek to 8 is a plain success.
    // `bytes` is null for seeks, which never look at it.
    struct Step
    {
        const char *what;
        Op op;
        unsigned int arg; // byte count or offset
        QOVA_RESULT result;
        const char *bytes; // what a read delivers
    } steps[] = {
        {"first read after the size query starts at the start", READ, 4, QOVA_OK, "0123"},
        {"zero-byte read on a fresh stream", READ, 0, QOVA_OK, ""},
        {"short read at the end", READ, 10, QOVA_ERR_FILE_END, "456789"},
        {"read after the end", READ, 4, QOVA_ERR_FILE_END, ""},
        {"zero-byte read after the end", READ, 0, QOVA_ERR_FILE_END, ""},
        {"seek to the start clears the end", SEEK, 0, QOVA_OK, nullptr},
        {"read after the seek", READ, 3, QOVA_OK, "012"},
        {"seek into the middle", SEEK, 8, QOVA_OK, nullptr},
        {"read exactly what remains", READ, 2, QOVA_OK, "89"},
        {"seek past the end succeeds", SEEK, 100, QOVA_OK, nullptr},
        {"read there meets the end", READ, 4, QOVA_ERR_FILE_END, ""},
        {"seek to 2^31 is refused", SEEK, 0x80000000u, QOVA_ERR_FILE_IO, nullptr},
        {"seek to 2^32 - 1 is refused", SEEK, 0xFFFFFFFFu, QOVA_ERR_FILE_IO, nullptr},
        {"a refused seek leaves the end indicator", READ, 1, QOVA_ERR_FILE_END, ""},
        {"seek to 2^31 - 1 succeeds", SEEK, 0x7FFFFFFFu, QOVA_OK, nullptr},
        {"read there meets the end", READ, 1, QOVA_ERR_FILE_END, ""},
        {"seek back", SEEK, 5, QOVA_OK, nullptr},
        {"read the rest", READ, 5, QOVA_OK, "56789"},
    };
    for (const Step &s : steps)
    {
        if (s.op == SEEK)
        {
            EXPECT_EQ(QOVA_OS_File_Seek(handle, s.arg), s.result) << s.what;
            continue;
        }
        char buffer[16];
        // The filler makes a wrong count visible: if the read claims more bytes than it stored,
        // the compared string ends in '#' characters.
        memset(buffer, '#', sizeof(buffer));
        unsigned int got = 12345;
        EXPECT_EQ(QOVA_OS_File_Read(handle, buffer, s.arg, &got), s.result) << s.what;
        EXPECT_EQ(std::string(buffer, got), s.bytes) << s.what;
    }
    EXPECT_EQ(QOVA_OS_File_Close(handle), QOVA_OK);
}

TEST_F(FileTest, OpenWithoutSizeLeavesTheStreamWhereFopenPutIt)
{
    const std::string path = makeFile("abc", "abc");
    void *handle = nullptr;
    // The third argument is 77 here and 0 in the other opens, with the same outcome expected. The
    // null size pointer means that the caller does not want the size.
    ASSERT_EQ(QOVA_OS_File_Open(path.c_str(), gReadMode, 77, nullptr, &handle), QOVA_OK);
    char buffer[3];
    unsigned int got = 0;
    // Asking for exactly the three bytes of the file succeeds without the end result, because the
    // read is not short.
    EXPECT_EQ(QOVA_OS_File_Read(handle, buffer, 3, &got), QOVA_OK);
    EXPECT_EQ(std::string(buffer, got), "abc");
    EXPECT_EQ(QOVA_OS_File_Close(handle), QOVA_OK);
}

TEST_F(FileTest, FailedOpensNullTheHandleAndLeaveTheSize)
{
    const std::string present = makeFile("present", "x");
    const std::string missing = dir + "/missing";
    // fopen accepts modes that begin with r, w or a. The file for this case exists, so the refusal
    // can come only from the mode, yet it is reported with the same code as a missing file.
    char badMode[] = "q";
    struct Case
    {
        const char *what;
        const char *name;
        char *mode;
    } cases[] = {
        {"missing file", missing.c_str(), gReadMode},
        {"bad mode", present.c_str(), badMode},
    };
    for (const Case &c : cases)
    {
        // Pointing the handle at itself gives it a known non-null value, so the check for null
        // below proves that the failed open wrote to it.
        void *handle = &handle;
        unsigned int size = 99;
        EXPECT_EQ(QOVA_OS_File_Open(c.name, c.mode, 0, &size, &handle), QOVA_ERR_FILE_NOT_FOUND) << c.what;
        EXPECT_EQ(handle, nullptr) << c.what;
        EXPECT_EQ(size, 99u) << c.what;
    }
}

TEST_F(FileTest, NullPointersAreRefused)
{
    const std::string path = makeFile("one", "1");
    void *handle = &handle;
    EXPECT_EQ(QOVA_OS_File_Open(nullptr, gReadMode, 0, nullptr, &handle), QOVA_ERR_INVALID_ARG);
    // A refused argument leaves the handle untouched, unlike an open that was tried and failed,
    // which sets it to null.
    EXPECT_EQ(handle, &handle);
    EXPECT_EQ(QOVA_OS_File_Open(path.c_str(), gReadMode, 0, nullptr, nullptr), QOVA_ERR_INVALID_ARG);

    unsigned int got = 7;
    char byte;
    EXPECT_EQ(QOVA_OS_File_Close(nullptr), QOVA_ERR_INVALID_ARG);
    EXPECT_EQ(QOVA_OS_File_Seek(nullptr, 0), QOVA_ERR_INVALID_ARG);
    EXPECT_EQ(QOVA_OS_File_Read(nullptr, &byte, 1, &got), QOVA_ERR_INVALID_ARG);
    // The count is not written when the handle is null, so it keeps the 7 it started with.
    EXPECT_EQ(got, 7u);

    ASSERT_EQ(QOVA_OS_File_Open(path.c_str(), gReadMode, 0, nullptr, &handle), QOVA_OK);
    EXPECT_EQ(QOVA_OS_File_Read(handle, &byte, 1, nullptr), QOVA_ERR_INVALID_ARG);
    // A null buffer is refused here because a byte is asked for; the zero-byte read further down
    // passes null as well and succeeds, since nothing has to be stored.
    EXPECT_EQ(QOVA_OS_File_Read(handle, nullptr, 1, &got), QOVA_ERR_INVALID_ARG);
    EXPECT_EQ(got, 7u);
    // Nothing was read by the refused calls.
    EXPECT_EQ(QOVA_OS_File_Read(handle, nullptr, 0, &got), QOVA_OK);
    EXPECT_EQ(got, 0u);
    // The file holds a single byte, so getting it now shows that the position did not move during
    // the earlier calls.
    EXPECT_EQ(QOVA_OS_File_Read(handle, &byte, 1, &got), QOVA_OK);
    EXPECT_EQ(byte, '1');
    EXPECT_EQ(QOVA_OS_File_Close(handle), QOVA_OK);
}

TEST_F(FileTest, StreamThatCannotSeekReportsTheFailedPosition)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], "piped", 5), 5);
    // With the last write end closed, a reader gets the five bytes and then the end. If it stayed
    // open, the 8-byte read below would block waiting for three more.
    close(ends[1]);
    // Opening this path gives the stream a descriptor of its own on the same pipe. The original
    // read end must stay open until then, and it is closed separately at the end of the test.
    const std::string path = "/proc/self/fd/" + std::to_string(ends[0]);

    unsigned int size = 0;
    void *handle = nullptr;
    ASSERT_EQ(QOVA_OS_File_Open(path.c_str(), gReadMode, 0, &size, &handle), QOVA_OK);
    // This is -1 converted to unsigned int, 2^32 - 1: a pipe has no position to report. The open
    // still succeeds, so a caller that asks for the size can get this value for a stream that is
    // not seekable.
    EXPECT_EQ(size, 4294967295u);
    char buffer[8];
    unsigned int got = 0;
    EXPECT_EQ(QOVA_OS_File_Read(handle, buffer, 8, &got), QOVA_ERR_FILE_END);
    EXPECT_EQ(std::string(buffer, got), "piped");
    EXPECT_EQ(QOVA_OS_File_Seek(handle, 0), QOVA_ERR_FILE_IO);
    EXPECT_EQ(QOVA_OS_File_Close(handle), QOVA_OK);
    close(ends[0]);
}

TEST_F(FileTest, ReadErrorIsReportedWithTheCount)
{
    // A directory opens as a stream on Linux, but reading it fails.
    void *handle = nullptr;
    ASSERT_EQ(QOVA_OS_File_Open(dir.c_str(), gReadMode, 0, nullptr, &handle), QOVA_OK);
    char buffer[4];
    // Starts above zero so that the check for 0 shows the count is written even when the read
    // fails.
    unsigned int got = 5;
    EXPECT_EQ(QOVA_OS_File_Read(handle, buffer, 4, &got), QOVA_ERR_FILE_IO);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(QOVA_OS_File_Close(handle), QOVA_OK);
}

TEST_F(FileTest, LargestServedFileReportsItsSize)
{
    // 2^31 - 1 bytes, the largest size that the open accepts; the next test adds one byte and is
    // refused.
    const std::string path = makeSparseFile("largest", 0x7FFFFFFF);
    unsigned int size = 0;
    void *handle = nullptr;
    ASSERT_EQ(QOVA_OS_File_Open(path.c_str(), gReadMode, 0, &size, &handle), QOVA_OK);
    EXPECT_EQ(size, 0x7FFFFFFFu);
    char bytes[2] = {'#', '#'};
    unsigned int got = 0;
    // Offset 2^31 - 2 is that of the last byte. The request for two bytes therefore delivers one,
    // and the second element of the buffer is not filled from the file.
    EXPECT_EQ(QOVA_OS_File_Seek(handle, 0x7FFFFFFEu), QOVA_OK);
    EXPECT_EQ(QOVA_OS_File_Read(handle, bytes, 2, &got), QOVA_ERR_FILE_END);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(QOVA_OS_File_Close(handle), QOVA_OK);
}

TEST_F(FileTest, FileOfTwoToTheThirtyFirstBytesIsRefusedAndNotLeftOpen)
{
    // The shift is done in off_t because 1 << 31 does not fit in a 32-bit int.
    const std::string path = makeSparseFile("too_large", off_t(1) << 31);
    const int before = openDescriptors();
    unsigned int size = 99;
    // Opened once without and once with a size pointer: the limit holds even for a caller that
    // never asks for the size.
    unsigned int *sizes[] = {nullptr, &size};
    for (unsigned int *sizeOut : sizes)
    {
        void *handle = &handle;
        EXPECT_EQ(QOVA_OS_File_Open(path.c_str(), gReadMode, 0, sizeOut, &handle), QOVA_ERR_FILE_NOT_FOUND);
        EXPECT_EQ(handle, nullptr);
        // The file has to be opened before its size can be known, so an unchanged count means that
        // the refusal closed it again.
        EXPECT_EQ(openDescriptors(), before);
    }
    EXPECT_EQ(size, 99u);
}

// What the call writes to standard error, caught through a pipe.
std::string stderrOf(const char *text, QOVA_RESULT *result)
{
    // The pipe is read only after the call has returned, so the text must fit in the pipe's
    // buffer; a longer one would block the writer for good. The short texts used here stay far
    // below that.
    int ends[2];
    if (pipe(ends) != 0)
        return "no pipe";
    const int saved = dup(STDERR_FILENO);
    dup2(ends[1], STDERR_FILENO);
    // From here on standard error is the only write end. Restoring it with the second dup2 closes
    // that one too, which lets the read loop below meet the end instead of waiting forever.
    close(ends[1]);
    *result = QOVA_OS_Debug_OutputStr(text);
    dup2(saved, STDERR_FILENO);
    close(saved);

    std::string written;
    char chunk[256];
    ssize_t n;
    while ((n = read(ends[0], chunk, sizeof(chunk))) > 0)
        written.append(chunk, static_cast<size_t>(n));
    close(ends[0]);
    return written;
}

TEST(DebugOutput, WritesTheTextByteForByte)
{
    // The percent sequences must come out unchanged, which they would not if the text were used as
    // a printf format.
    const char *texts[] = {
        "plain",
        "100% %s %d %n %% %",
        "two\nlines\twith tab\r\n",
        "\x01\x7f\x80\xff high and low bytes",
        "",
    };
    for (const char *text : texts)
    {
        QOVA_RESULT result = -1;
        EXPECT_EQ(stderrOf(text, &result), text);
        EXPECT_EQ(result, QOVA_OK);
    }
    // A null text is not an error: nothing is written and the call reports success.
    QOVA_RESULT result = -1;
    EXPECT_EQ(stderrOf(nullptr, &result), "");
    EXPECT_EQ(result, QOVA_OK);
}

// A thread body: waits for `go`, notes who and how it runs, then signals `done`.
struct Probe
{
    // Both semaphores belong to the fixture and outlive the threads' use of them. They start at
    // zero, so a thread stops at `go` until the test lets it on.
    QOVA_OS_SEMAPHORE *go = nullptr;
    QOVA_OS_SEMAPHORE *done = nullptr;
    pthread_t self = pthread_t();
    int policy = -1;
    int priority = -1;

    // The results are written without a lock, between the two semaphore calls. A test must wait on
    // `done` before it reads them, and must not have two threads running on one Probe at a time.
    static unsigned int run(void *arg)
    {
        Probe &p = *static_cast<Probe *>(arg);
        QOVA_OS_Semaphore_Wait(p.go);
        p.self = pthread_self();
        struct sched_param param;
        pthread_getschedparam(p.self, &p.policy, &param);
        p.priority = param.sched_priority;
        QOVA_OS_Semaphore_Signal(p.done, false);
        return 0;
    }
};

class ThreadTest : public CountingPoolTest
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(QOVA_OS_Semaphore_Create(&probe.go), QOVA_OK);
        ASSERT_EQ(QOVA_OS_Semaphore_Create(&probe.done), QOVA_OK);
    }

    void TearDown() override
    {
        QOVA_OS_Semaphore_Free(probe.go);
        QOVA_OS_Semaphore_Free(probe.done);
    }

    // Whether this process may give a thread real-time scheduling.
    static bool realtimeAllowed()
    {
        int refused = 0;
        // Tried on a thread made for the purpose, so that the scheduling of the test's own thread
        // is not changed. The join also makes `refused` ready to read.
        std::thread([&] {
            struct sched_param param = {};
            param.sched_priority = 1;
            refused = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
        }).join();
        return refused == 0;
    }

    Probe probe;
};

TEST_F(ThreadTest, EveryPriorityRunsAThread)
{
    const bool realtime = realtimeAllowed();
    // The three steps above normal map to 90, 94 and 99, and anything higher stays at 99;
    // everything from 0 down is ordinary scheduling with priority 0. Without the right to
    // real-time scheduling, priority 2 gives SCHED_OTHER and 0 instead of SCHED_FIFO and 94, but
    // the thread must still be created.
    struct Case
    {
        int priority;
        int policy; // with the right to real-time scheduling
        int schedPriority;
    } cases[] = {
        {-1000, SCHED_OTHER, 0}, {-3, SCHED_OTHER, 0}, {-2, SCHED_OTHER, 0}, {-1, SCHED_OTHER, 0},
        {0, SCHED_OTHER, 0},     {1, SCHED_FIFO, 90},  {2, SCHED_FIFO, 94},  {3, SCHED_FIFO, 99},
        {4, SCHED_FIFO, 99},     {7, SCHED_FIFO, 99},
    };
    for (const Case &c : cases)
    {
        void *handle = nullptr;
        ASSERT_EQ(QOVA_OS_Thread_Create("probe", Probe::run, &probe, QOVA_THREAD_PRIORITY(c.priority), nullptr, 0,
                                        &handle),
                  QOVA_OK)
            << c.priority;
        EXPECT_EQ(QOVA_OS_Semaphore_Signal(probe.go, false), QOVA_OK);
        // Waiting here before the next round keeps two threads from writing to the shared probe at
        // once.
        EXPECT_EQ(QOVA_OS_Semaphore_Wait(probe.done), QOVA_OK);
        EXPECT_TRUE(pthread_equal(probe.self, reinterpret_cast<pthread_t>(handle))) << c.priority;
        EXPECT_EQ(probe.policy, realtime ? c.policy : SCHED_OTHER) << c.priority;
        EXPECT_EQ(probe.priority, realtime ? c.schedPriority : 0) << c.priority;
    }
}

TEST_F(ThreadTest, DestroyLeavesTheThreadRunning)
{
    void *handle = nullptr;
    ASSERT_EQ(QOVA_OS_Thread_Create(nullptr, Probe::run, &probe, QOVA_THREAD_PRIORITY_NORMAL, nullptr, 0, &handle),
              QOVA_OK);
    // The thread cannot have passed its wait on `go` yet, so the handle is given up while the body
    // still has all its work to do. The signal afterwards must still bring it to `done`.
    EXPECT_EQ(QOVA_OS_Thread_Destroy(handle), QOVA_OK);
    EXPECT_EQ(QOVA_OS_Thread_Destroy(nullptr), QOVA_OK);
    QOVA_OS_Semaphore_Signal(probe.go, false);
    EXPECT_EQ(QOVA_OS_Semaphore_Wait(probe.done), QOVA_OK);
    EXPECT_TRUE(pthread_equal(probe.self, reinterpret_cast<pthread_t>(handle)));
}

TEST_F(ThreadTest, NullFunctionOrHandleIsRefused)
{
    void *handle = &handle;
    EXPECT_EQ(QOVA_OS_Thread_Create("x", nullptr, nullptr, QOVA_THREAD_PRIORITY_NORMAL, nullptr, 0, &handle),
              QOVA_ERR_INVALID_ARG);
    EXPECT_EQ(handle, &handle);
    EXPECT_EQ(QOVA_OS_Thread_Create("x", Probe::run, &probe, QOVA_THREAD_PRIORITY_NORMAL, nullptr, 0, nullptr),
              QOVA_ERR_INVALID_ARG);
}

// A body with no `go` step: its argument is the semaphore itself, and it ends as soon as it has
// signalled.
unsigned int signalDone(void *semaphore)
{
    QOVA_OS_Semaphore_Signal(static_cast<QOVA_OS_SEMAPHORE *>(semaphore), false);
    return 0;
}

// Threads that were never joined would each keep their stack mapped; detached ones
// give it back (the system keeps a small cache of stacks for reuse). Each thread
// has ended before the next is made, so one stack at a time is in use.
TEST_F(ThreadTest, ManyShortThreadsLeaveNothingBehind)
{
    pthread_attr_t attr;
    size_t stackBytes = 0;
    ASSERT_EQ(pthread_getattr_default_np(&attr), 0);
    pthread_attr_getstacksize(&attr, &stackBytes);
    pthread_attr_destroy(&attr);
    const long stackKb = static_cast<long>(stackBytes / 1024);
    const int kThreads = 400;
    const long allowedKb = 64 * 1024 + 8 * stackKb;
    // Makes sure the limit can tell a leak from normal use. With 8 MiB stacks, 400 threads would
    // keep 3276800 kB and 131072 kB is allowed. With 256 kB stacks it would be 102400 against
    // 67584, too close to judge, and the test stops here.
    ASSERT_GT(kThreads * stackKb, 2 * allowedKb);

    // The first thread a process creates may start helper threads of a sanitizer
    // runtime (ThreadSanitizer's background thread), so one runs before the count.
    void *first = nullptr;
    ASSERT_EQ(QOVA_OS_Thread_Create("first", signalDone, probe.done, QOVA_THREAD_PRIORITY_NORMAL, nullptr, 0, &first),
              QOVA_OK);
    ASSERT_EQ(QOVA_OS_Semaphore_Wait(probe.done), QOVA_OK);
    // Time for that first thread to end. If it were still counted in threadsBefore, the equality
    // check in the loop would fail once it had gone.
    usleep(20000);

    const int threadsBefore = runningThreads();
    const long mappedBefore = mappedKb();
    for (int i = 0; i < kThreads; ++i)
    {
        void *handle = nullptr;
        ASSERT_EQ(QOVA_OS_Thread_Create("short", signalDone, probe.done, QOVA_THREAD_PRIORITY_NORMAL, nullptr, 0,
                                        &handle),
                  QOVA_OK)
            << i;
        ASSERT_EQ(QOVA_OS_Semaphore_Wait(probe.done), QOVA_OK);
        // Let it end completely, so that its stack can serve the next one.
        for (int wait = 0; wait < 5000 && runningThreads() > threadsBefore; ++wait)
            usleep(1000);
        // The polling above gives up after 5000 waits of a millisecond, about five seconds, and a
        // thread still present then fails the test here.
        ASSERT_EQ(runningThreads(), threadsBefore) << i;
    }
    EXPECT_LT(mappedKb() - mappedBefore, allowedKb);
}

class SemaphoreTest : public CountingPoolTest
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(QOVA_OS_Semaphore_Create(&semaphore), QOVA_OK);
    }

    void TearDown() override
    {
        EXPECT_EQ(QOVA_OS_Semaphore_Free(semaphore), QOVA_OK);
        // Holds for every test of the fixture, so a test that makes a further semaphore has to
        // free it itself.
        EXPECT_EQ(pool.mBytesCurrent, 0);
    }

    int count()
    {
        // Reads the value without changing it. The -1 remains if the query fails, and no test
        // expects that.
        int value = -1;
        sem_getvalue(&semaphore->mSemaphore, &value);
        return value;
    }

    QOVA_OS_SEMAPHORE *semaphore = nullptr;
};

TEST_F(SemaphoreTest, StorageIsOneSemaphoreFromTheGlobalPool)
{
    // The one allocation is the semaphore made in SetUp. The heap sees the block header on top of
    // the sem_t, while the pool's own figure counts the sem_t alone.
    EXPECT_EQ(heap.allocs, 1);
    EXPECT_EQ(heap.lastSize, sizeof(sem_t) + sizeof(QOVA::MemBlockHeader));
    EXPECT_EQ(heap.lastFlags, 0u);
    EXPECT_EQ(pool.mBytesCurrent, static_cast<int>(sizeof(sem_t)));
    EXPECT_EQ(count(), 0);

    QOVA_OS_SEMAPHORE *other = nullptr;
    ASSERT_EQ(QOVA_OS_Semaphore_Create(&other), QOVA_OK);
    EXPECT_EQ(QOVA_OS_Semaphore_Free(other), QOVA_OK);
    // Only the second semaphore has been freed by now; the fixture's own follows in TearDown.
    EXPECT_EQ(heap.frees, 1);
}

TEST_F(SemaphoreTest, NullPointersAreRefused)
{
    // Clears the allocation counted in SetUp, so the zeros below speak for the refused calls
    // alone.
    heap = CountingHeap();
    EXPECT_EQ(QOVA_OS_Semaphore_Create(nullptr), QOVA_ERR_INVALID_ARG);
    EXPECT_EQ(QOVA_OS_Semaphore_Free(nullptr), QOVA_ERR_INVALID_ARG);
    EXPECT_EQ(QOVA_OS_Semaphore_Wait(nullptr), QOVA_ERR_INVALID_ARG);
    EXPECT_EQ(QOVA_OS_Semaphore_Signal(nullptr, true), QOVA_ERR_INVALID_ARG);
    EXPECT_EQ(heap.allocs, 0);
    EXPECT_EQ(heap.frees, 0);
}

TEST_F(SemaphoreTest, SignalsBeforeWaitsAreCounted)
{
    // The flag differs between the two signals, yet each adds one to the count. Both waits can
    // then return at once on a single thread.
    EXPECT_EQ(QOVA_OS_Semaphore_Signal(semaphore, true), QOVA_OK);
    EXPECT_EQ(QOVA_OS_Semaphore_Signal(semaphore, false), QOVA_OK);
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(QOVA_OS_Semaphore_Wait(semaphore), QOVA_OK);
    EXPECT_EQ(QOVA_OS_Semaphore_Wait(semaphore), QOVA_OK);
    EXPECT_EQ(count(), 0);
}

TEST_F(SemaphoreTest, WaitBlocksUntilAnotherThreadSignals)
{
    std::atomic<bool> woke(false);
    QOVA_RESULT result = -1;
    std::thread waiter([&] {
        result = QOVA_OS_Semaphore_Wait(semaphore);
        woke = true;
    });
    // The pause gives a wait that wrongly returns time to show itself. A waiter that starts late
    // passes this check as well, so slowness cannot make the test fail here.
    usleep(30000);
    EXPECT_FALSE(woke.load());
    EXPECT_EQ(QOVA_OS_Semaphore_Signal(semaphore, false), QOVA_OK);
    // `result` is a plain variable written by the waiter, so it may be read only after the join.
    waiter.join();
    EXPECT_TRUE(woke.load());
    EXPECT_EQ(result, QOVA_OK);
    EXPECT_EQ(count(), 0);
}

// The handler does nothing, but it has to exist: by default SIGUSR1 ends the process, and an
// ignored signal would not interrupt the wait.
void onSignal(int)
{
}

TEST_F(SemaphoreTest, WaitInterruptedBySignalHandlerIsNotRetried)
{
    struct sigaction action = {};
    struct sigaction previous;
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // With SA_RESTART the system would resume the wait after the handler, and it would never
    // return early.
    action.sa_flags = 0; // no SA_RESTART
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    std::atomic<bool> waiting(false);
    std::atomic<bool> returned(false);
    QOVA_RESULT result = -1;
    std::thread waiter([&] {
        waiting = true;
        result = QOVA_OS_Semaphore_Wait(semaphore);
        returned = true;
    });
    // The flag is set just before the wait begins, so seeing it does not prove that the thread is
    // already blocked.
    while (!waiting.load())
        usleep(1000);
    // A signal that lands before the wait has begun is simply handled; send until the
    // wait has been cut short.
    for (int tries = 0; tries < 500 && !returned.load(); ++tries)
    {
        pthread_kill(waiter.native_handle(), SIGUSR1);
        usleep(10000);
    }
    if (!returned.load())
        QOVA_OS_Semaphore_Signal(semaphore, false); // do not leave the thread hanging
    // If 500 signals over about five seconds had no effect, the extra semaphore signal lets this
    // join finish, and the result check below then reports the failure.
    waiter.join();
    sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_EQ(result, QOVA_ERR_RESOURCE);
    // The interrupted wait took nothing from the semaphore.
    EXPECT_EQ(count(), 0);
    // The semaphore still works.
    EXPECT_EQ(QOVA_OS_Semaphore_Signal(semaphore, false), QOVA_OK);
    EXPECT_EQ(QOVA_OS_Semaphore_Wait(semaphore), QOVA_OK);
}

TEST(Library, SystemLibraryAndItsSymbols)
{
    QOVA_OS_LIBRARY *libm = nullptr;
    ASSERT_EQ(QOVA_OS_Library_Load("libm.so.6", &libm), QOVA_OK);
    ASSERT_NE(libm, nullptr);

    void *address = nullptr;
    ASSERT_EQ(QOVA_OS_Library_GetProcAddress(libm, "cos", &address), QOVA_OK);
    // The cosine of 0 is exactly 1, so no tolerance is needed, and a correct result shows that the
    // address is really callable.
    EXPECT_EQ(reinterpret_cast<double (*)(double)>(address)(0.0), 1.0);

    // Set to something non-null first, so that the null found after the failed lookup must have
    // been written by the call.
    address = &address;
    EXPECT_EQ(QOVA_OS_Library_GetProcAddress(libm, "qova_no_such_symbol", &address), QOVA_ERR_INVALID_ARG);
    EXPECT_EQ(address, nullptr);
    EXPECT_EQ(QOVA_OS_Library_Free(libm), QOVA_OK);
}

TEST(Library, MissingLibraryNullsThePointer)
{
    QOVA_OS_LIBRARY *library = reinterpret_cast<QOVA_OS_LIBRARY *>(&library);
    EXPECT_EQ(QOVA_OS_Library_Load("libqova_no_such_library.so", &library), QOVA_ERR_FILE_NOT_FOUND);
    EXPECT_EQ(library, nullptr);
}

TEST(Library, NullLibraryIsTheDefaultScope)
{
    void *address = nullptr;
    // A null library searches what the process has already loaded, and getpid is there through the
    // C library.
    ASSERT_EQ(QOVA_OS_Library_GetProcAddress(nullptr, "getpid", &address), QOVA_OK);
    EXPECT_EQ(reinterpret_cast<pid_t (*)()>(address)(), getpid());
}

TEST(Library, NullPointersAreRefused)
{
    QOVA_OS_LIBRARY *library = reinterpret_cast<QOVA_OS_LIBRARY *>(&library);
    EXPECT_EQ(QOVA_OS_Library_Load(nullptr, &library), QOVA_ERR_INVALID_ARG);
    // A null name leaves the pointer alone, whereas a library that cannot be found sets it to
    // null.
    EXPECT_EQ(library, reinterpret_cast<QOVA_OS_LIBRARY *>(&library));
    EXPECT_EQ(QOVA_OS_Library_Load("libm.so.6", nullptr), QOVA_ERR_INVALID_ARG);
    EXPECT_EQ(QOVA_OS_Library_Free(nullptr), QOVA_ERR_INVALID_ARG);

    void *address = &address;
    EXPECT_EQ(QOVA_OS_Library_GetProcAddress(nullptr, nullptr, &address), QOVA_ERR_INVALID_ARG);
    EXPECT_EQ(address, &address);
    EXPECT_EQ(QOVA_OS_Library_GetProcAddress(nullptr, "getpid", nullptr), QOVA_ERR_INVALID_ARG);
}

// The test module is loaded by nothing else, so its unloading can be watched.
bool moduleLoaded()
{
    // RTLD_NOLOAD returns a handle only if the module is already loaded, but that handle counts as
    // one more reference. Without the dlclose, asking the question would itself keep the module
    // loaded.
    void *handle = dlopen(QOVA_TEST_MODULE_PATH, RTLD_LAZY | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

TEST(Library, LoadsAreCountedAndSymbolsStayLocal)
{
    // The later checks mean something only if the module is absent at the start.
    ASSERT_FALSE(moduleLoaded());
    QOVA_OS_LIBRARY *first = nullptr;
    QOVA_OS_LIBRARY *second = nullptr;
    ASSERT_EQ(QOVA_OS_Library_Load(QOVA_TEST_MODULE_PATH, &first), QOVA_OK);
    ASSERT_EQ(QOVA_OS_Library_Load(QOVA_TEST_MODULE_PATH, &second), QOVA_OK);
    // The second load returns the same handle and adds a reference, so two frees are needed to
    // match.
    EXPECT_EQ(first, second);

    void *address = nullptr;
    ASSERT_EQ(QOVA_OS_Library_GetProcAddress(first, "qova_test_module_answer", &address), QOVA_OK);
    EXPECT_EQ(reinterpret_cast<int (*)()>(address)(), 42);
    // Loaded without the global flag: not offered to the default scope.
    EXPECT_EQ(QOVA_OS_Library_GetProcAddress(nullptr, "qova_test_module_answer", &address), QOVA_ERR_INVALID_ARG);

    EXPECT_EQ(QOVA_OS_Library_Free(first), QOVA_OK);
    // One of the two loads is still outstanding, so the module stays until `second` is freed.
    // Addresses obtained from it must not be called after that.
    EXPECT_TRUE(moduleLoaded());
    EXPECT_EQ(QOVA_OS_Library_Free(second), QOVA_OK);
    EXPECT_FALSE(moduleLoaded());
}

} // namespace
