// Plug-ins that attack the process that checks them, for the tests of qova-host
// --check itself: each build (QOVA_HOSTILE names its behaviour) is the correct build
// of test_plugin_broken.cpp, whose entry point is renamed to qova_hostile_inner at
// compile time, behind one hostile behaviour. Each behaviour sets off at a call that
// one check makes and the others do not, so that a test can tell whether the report
// names the check it happened in:
//   lock at an offset above 0                  lock.regions
//   getPosition of an instance never set up    position.before-init
//   getDriverName with a length of 0 or 5      drivers.names
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "check/check_channel.h"
#include "qova_output.h"

using QOVA::QOVA_OUTPUT_DESCRIPTION_EX;

enum Behaviour
{
    HOSTILE_FORK_KEEPS_CHANNEL,     // lock forks a process that sleeps for good, holding every descriptor
    HOSTILE_FORK_THEN_HANG,         // lock forks as above, says its pid on standard error, and never returns
    HOSTILE_STOP_SELF,              // getPosition before init stops the process with SIGSTOP
    HOSTILE_ALARM_IGNORED_THEN_HANG, // getDriverName(length 5) ignores SIGALRM, blocks every signal, never returns
    HOSTILE_HEAP_CORRUPTION,        // lock writes 4 KiB of bytes that are no text past a block of 32 from the heap
    HOSTILE_FORGED_OUTCOME,         // getDriverName(length 0) writes a result with an outcome far out of range
    HOSTILE_FORGED_INDEX,           // ... a result for a check far past the table
    HOSTILE_FORGED_LENGTH,          // ... a result whose detail is 4 GiB long
    HOSTILE_FORGED_DETAIL,          // ... a result whose detail is not UTF-8 and holds a byte 0
    HOSTILE_FORGED_GARBAGE,         // ... bytes that are no message
    // Not an attack, which every check must pass: names with bytes that are not UTF-8,
    // control characters and XML's markup.
    HOSTILE_ODD_NAMES
};

#ifndef QOVA_HOSTILE
#error "QOVA_HOSTILE names the behaviour of this build"
#endif
constexpr Behaviour kBehaviour = static_cast<Behaviour>(QOVA_HOSTILE);

extern "C" QOVA_OUTPUT_DESCRIPTION_EX *qova_hostile_inner();

namespace
{

// The correct build's callbacks that this one wraps.
struct Inner
{
    QOVA_OUTPUT_GETDRIVERNAME_CALLBACK getDriverName;
    QOVA_OUTPUT_INIT_CALLBACK init;
    QOVA_OUTPUT_CLOSE_CALLBACK close;
    QOVA_OUTPUT_GETPOSITION_CALLBACK getPosition;
    QOVA_OUTPUT_LOCK_CALLBACK lock;
} gInner;

// The instances init set up and close has not closed yet.
const QOVA_OUTPUT_STATE *gOpen[64];

bool isOpen(const QOVA_OUTPUT_STATE *state)
{
    for (const QOVA_OUTPUT_STATE *open : gOpen)
        if (open == state)
            return true;
    return false;
}

void mark(const QOVA_OUTPUT_STATE *state, bool open)
{
    for (const QOVA_OUTPUT_STATE *&slot : gOpen)
        if (slot == (open ? nullptr : state))
        {
            slot = open ? state : nullptr;
            return;
        }
}

const unsigned char kNoText[] = {0x00, 0xFF, '<', '&', '"', '\n', 0xC0, 0xAF, 0xED, 0xA0, 0x80, 0x1B, 0x7F, 0xFE};

[[noreturn]] void sleepForGood()
{
    for (;;)
        pause();
}

// A child that sleeps for good, with every descriptor of the process, the check
// channel among them. Its pid on standard error when `say`.
void forkASleeper(bool say)
{
    const pid_t child = fork();
    if (child == 0)
        sleepForGood();
    if (say)
        fprintf(stderr, "hostile: forked process %d\n", static_cast<int>(child));
}

// How far around its block of 32 bytes corruptHeap writes, each way; not a constant,
// so that the compiler does not refuse the overflow it is meant to be.
volatile size_t gCorruptBytes = 2048;

// Overwrites the heap around a block of its own: the heap's bookkeeping and the blocks
// before and after it, the check's among them.
void corruptHeap()
{
    volatile unsigned char *block = static_cast<unsigned char *>(malloc(32)); // every write made
    for (size_t i = 0; i < 2 * gCorruptBytes; ++i)
        block[i - gCorruptBytes] = kNoText[i % sizeof(kNoText)];
}

// Writes `bytes` onto every pipe of the process but the standard streams: the check
// channel is one.
void writeOntoPipes(const std::string &bytes)
{
    for (int fd = STDERR_FILENO + 1; fd < 1024; ++fd)
    {
        struct stat status;
        if (fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode))
        {
            const ssize_t written = write(fd, bytes.data(), bytes.size());
            (void)written; // the host's to notice, or not
        }
    }
}

std::string forgedResult(unsigned int index, unsigned int outcome, unsigned int detailBytes, const std::string &detail)
{
    QOVA::ChannelHeader header;
    memcpy(header.mark, QOVA::kChannelMark, sizeof(header.mark));
    header.kind = QOVA::CHANNEL_RESULT;
    header.index = index;
    header.outcome = outcome;
    header.detailBytes = detailBytes;
    return std::string(reinterpret_cast<const char *>(&header), sizeof(header)) + detail;
}

void forge()
{
    const std::string noText(reinterpret_cast<const char *>(kNoText), sizeof(kNoText));
    switch (kBehaviour)
    {
    case HOSTILE_FORGED_OUTCOME: writeOntoPipes(forgedResult(0, 0x7FFFFFF0u, 0, "")); break;
    case HOSTILE_FORGED_INDEX: writeOntoPipes(forgedResult(0xFFFFFFF0u, QOVA::CHECK_PASSED, 0, "")); break;
    case HOSTILE_FORGED_LENGTH: writeOntoPipes(forgedResult(0, QOVA::CHECK_PASSED, 0xFFFFFFFFu, "")); break;
    case HOSTILE_FORGED_DETAIL:
    {
        const std::string detail = noText.substr(1) + noText.substr(0, 1); // a byte 0xFF first, a byte 0 last
        writeOntoPipes(forgedResult(0, QOVA::CHECK_PASSED, static_cast<unsigned int>(detail.size()), detail));
        break;
    }
    case HOSTILE_FORGED_GARBAGE: writeOntoPipes(noText + noText + noText); break;
    default: break;
    }
}

QOVA_RESULT driverName(QOVA_OUTPUT_STATE *state, int index, char *name, int length)
{
    if (length == 0)
        forge();
    if (length == 5 && kBehaviour == HOSTILE_ALARM_IGNORED_THEN_HANG)
    {
        signal(SIGALRM, SIG_IGN);
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, nullptr);
        sleepForGood();
    }
    if (kBehaviour == HOSTILE_ODD_NAMES && length > 0)
    {
        static const char odd[] = "Driver \xc0\xaf\x1b[2J<&\"\xff";
        snprintf(name, static_cast<size_t>(length), "%s", odd);
        return QOVA_OK;
    }
    return gInner.getDriverName(state, index, name, length);
}

QOVA_RESULT lock(QOVA_OUTPUT_STATE *state, unsigned int offset, unsigned int length, void **first, void **second,
                 unsigned int *firstLength, unsigned int *secondLength)
{
    static bool done = false;
    if (offset > 0 && !done)
    {
        done = true;
        if (kBehaviour == HOSTILE_FORK_KEEPS_CHANNEL || kBehaviour == HOSTILE_FORK_THEN_HANG)
            forkASleeper(kBehaviour == HOSTILE_FORK_THEN_HANG);
        if (kBehaviour == HOSTILE_FORK_THEN_HANG)
            sleepForGood();
    }
    if (offset > 0 && kBehaviour == HOSTILE_HEAP_CORRUPTION)
        corruptHeap();
    return gInner.lock(state, offset, length, first, second, firstLength, secondLength);
}

QOVA_RESULT position(QOVA_OUTPUT_STATE *state, unsigned int *at)
{
    if (kBehaviour == HOSTILE_STOP_SELF && !isOpen(state))
        raise(SIGSTOP);
    return gInner.getPosition(state, at);
}

QOVA_RESULT init(QOVA_OUTPUT_STATE *state, int index, unsigned int word, int *value, int channels,
                 QOVA_SOUND_FORMAT *format, int bufferLength, int numBuffers, void *extra)
{
    const QOVA_RESULT result = gInner.init(state, index, word, value, channels, format, bufferLength, numBuffers, extra);
    if (result == QOVA_OK)
        mark(state, true);
    return result;
}

QOVA_RESULT close(QOVA_OUTPUT_STATE *state)
{
    mark(state, false);
    return gInner.close(state);
}

} // namespace

extern "C" __attribute__((visibility("default"))) QOVA_OUTPUT_DESCRIPTION_EX *QOVAGetOutputDescriptionEx()
{
    QOVA_OUTPUT_DESCRIPTION_EX *record = qova_hostile_inner();
    gInner = {record->getDriverName, record->init, record->close, record->getPosition, record->lock};
    record->getDriverName = driverName;
    record->init = init;
    record->close = close;
    record->getPosition = position;
    record->lock = lock;
    if (kBehaviour == HOSTILE_ODD_NAMES)
        record->name = "Hostile \xff\x01<&\"> Output";
    return record;
}
