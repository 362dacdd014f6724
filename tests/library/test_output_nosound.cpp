// The plug-in driven as a host drives it: through the description record it returns.
#include <limits.h>
#include <stdint.h>

#include <thread>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "qova_os.h"
#include "qova_output_nosound.h"
#include "refused_inputs.h"

using QOVA::OutputNoSound;

// Must run before anything in this process calls the entry point (ctest runs every
// test in a process of its own; gtest runs a file's tests in order).
TEST(Load, RecordHoldsItsConstructionUntilTheEntryPointRuns)
{
    QOVA::QOVA_OUTPUT_DESCRIPTION_EX &record = QOVA::nosoundoutput;
    // The entry point sets the name, so a null name proves it has not run yet. This is an ASSERT
    // because every check after it would be meaningless on a record already refilled.
    ASSERT_EQ(record.name, nullptr) << "the entry point already ran in this process";
    // A record that has only been constructed links to itself and carries tag -1. The entry point
    // later turns both links to null and the tag to 0, so these values tell the two states apart.
    EXPECT_EQ(record.mNext, &record);
    EXPECT_EQ(record.mPrev, &record);
    EXPECT_EQ(record.mPayload, nullptr);
    EXPECT_EQ(record.mTag, -1);
    EXPECT_EQ(record.instanceSize, 0u);
}

TEST_F(HostTest, EntryPointClearsAndRefillsOneRecord)
{
    // Both fields are expected to be 0 after the call. Dirtying them first shows that the entry
    // point clears the old contents instead of only filling in the fields it sets.
    desc->mTag = 5;
    desc->reserved[3] = 9;
    Description *again = entryPoint()();
    EXPECT_EQ(again, desc);
    EXPECT_EQ(again, &QOVA::nosoundoutput);

    // The first pointer-sized bytes are read raw, because the clear must cover them as well as the
    // named fields. memcpy does this without reading the record through a pointer of the wrong
    // type.
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(desc);
    void *classIdentity;
    memcpy(&classIdentity, bytes, sizeof(classIdentity));
    EXPECT_EQ(classIdentity, nullptr);
    EXPECT_EQ(desc->mNext, nullptr);
    EXPECT_EQ(desc->mPrev, nullptr);
    EXPECT_EQ(desc->mPayload, nullptr);
    EXPECT_EQ(desc->mTag, 0);
    EXPECT_STREQ(desc->name, "QOVA NoSound Output");
    EXPECT_EQ(desc->version, 0x00010100u);
    EXPECT_EQ(desc->modeFlag, 1);
    EXPECT_EQ(desc->getNumDrivers, &OutputNoSound::getNumDriversCallback);
    EXPECT_EQ(desc->getDriverName, &OutputNoSound::getDriverNameCallback);
    EXPECT_EQ(desc->getDriverCaps, &OutputNoSound::getDriverCapsCallback);
    EXPECT_EQ(desc->init, &OutputNoSound::initCallback);
    EXPECT_EQ(desc->close, &OutputNoSound::closeCallback);
    EXPECT_EQ(desc->unused1, nullptr);
    EXPECT_EQ(desc->unused2, nullptr);
    EXPECT_EQ(desc->getPosition, &OutputNoSound::getPositionCallback);
    EXPECT_EQ(desc->lock, &OutputNoSound::lockCallback);
    EXPECT_EQ(desc->unused3, nullptr);
    EXPECT_EQ(desc->outputType, 2);
    EXPECT_EQ(desc->instanceSize, sizeof(OutputNoSound));
    for (unsigned int word : desc->reserved)
        EXPECT_EQ(word, 0u);
}

#if defined(__i386__)
// The record as the host reads it: 148 bytes of little-endian 32-bit words.
TEST_F(HostTest, RecordBytesOnTheTarget)
{
    // Raw words pin the byte offsets, which checks by field name cannot do. Pointers are 4 bytes
    // on this target, so each one fills exactly one word.
    uint32_t words[37];
    static_assert(sizeof(words) == 148, "");
    memcpy(words, desc, sizeof(words));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(words[i], 0u) << "word " << i;
    EXPECT_EQ(words[5], reinterpret_cast<uintptr_t>(desc->name));
    EXPECT_EQ(words[6], 0x00010100u);
    EXPECT_EQ(words[7], 1u);
    const uintptr_t callbacks[] = {
        reinterpret_cast<uintptr_t>(&OutputNoSound::getNumDriversCallback),
        reinterpret_cast<uintptr_t>(&OutputNoSound::getDriverNameCallback),
        reinterpret_cast<uintptr_t>(&OutputNoSound::getDriverCapsCallback),
        reinterpret_cast<uintptr_t>(&OutputNoSound::initCallback),
        reinterpret_cast<uintptr_t>(&OutputNoSound::closeCallback),
        0,
        0,
        reinterpret_cast<uintptr_t>(&OutputNoSound::getPositionCallback),
        reinterpret_cast<uintptr_t>(&OutputNoSound::lockCallback),
        0,
    };
    // Callback i sits at word 8 + i: getPosition, with i = 7, is word 15 at byte 60. The zeros in
    // the table are the unused slots, which must keep their place or the later callbacks would
    // shift.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(words[8 + i], callbacks[i]) << "callback at byte " << 32 + 4 * i;
    EXPECT_EQ(words[18], 2u);
    // A literal and not sizeof, so that a change in the size of the instance class fails here.
    EXPECT_EQ(words[19], 544u);
    for (int i = 20; i < 37; ++i)
        EXPECT_EQ(words[i], 0u) << "word " << i;
}
#endif

TEST_F(HostTest, DriverQueriesWorkWithAndWithoutAnInstance)
{
    // The second pass hands over a null state, so the driver queries must not read the instance.
    // The cast gives both list elements one type, which the braced list needs.
    for (QOVA_OUTPUT_STATE *on : {state, static_cast<QOVA_OUTPUT_STATE *>(nullptr)})
    {
        int count = 0;
        EXPECT_EQ(desc->getNumDrivers(on, &count), QOVA_OK);
        EXPECT_EQ(count, 1);

        // The result 0x1FD is this start value with bits 2 to 7 (0xFC) added. Driver 3 is asked
        // for although the count is 1, so the index is not grounds for refusal.
        unsigned int caps = 0x101;
        EXPECT_EQ(desc->getDriverCaps(on, 3, &caps), QOVA_OK);
        EXPECT_EQ(caps, 0x1FDu);

        char name[8];
        // With length 7 the name is cut to "NoSound" without a terminator, and the eighth byte
        // must still be the filler. Hence memcmp on all 8 bytes and not a string comparison.
        memset(name, 'x', sizeof(name));
        EXPECT_EQ(desc->getDriverName(on, 0, name, 7), QOVA_OK);
        EXPECT_EQ(memcmp(name, "NoSoundx", 8), 0);
    }
}

TEST_F(HostTest, DriverNameCopiesAtMostTheLengthAndNeverPads)
{
    struct Case
    {
        // The full name is 14 characters and a terminator, so 15 bytes is the most ever written.
        // Length 14 gives every character but no terminator, and a negative length counts as 0 and
        // must not turn into a huge unsigned size.
        int length;
        int written;    // bytes of "NoSound Driver\0" written
    } cases[] = {
        {64, 15}, {16, 15}, {15, 15}, {14, 14}, {5, 5}, {1, 1}, {0, 0}, {-1, 0}, {INT_MIN, 0},
    };
    const char full[] = "NoSound Driver";
    for (const Case &c : cases)
    {
        char name[64];
        // The filler does not occur in the name, so any byte written past the expected count shows
        // up, padding zeros included.
        memset(name, 0x7E, sizeof(name));
        EXPECT_EQ(desc->getDriverName(state, 0, name, c.length), QOVA_OK);
        EXPECT_EQ(memcmp(name, full, c.written), 0) << c.length;
        for (int i = c.written; i < 64; ++i)
            ASSERT_EQ(name[i], 0x7E) << "length " << c.length << " byte " << i;
    }
}

TEST_F(HostTest, InitAsksThePoolForTheRingBufferOfEveryFormat)
{
    struct Case
    {
        int format, channels, frames, buffers;
        // PCM lengths are channels x frames x buffers x sample bytes: 2 x 1024 x 4 x 2 = 16384 for
        // BITS16. ADPCM rounds the total frames up to whole blocks, not those of each buffer: for
        // ADPCM14, 4096 / 14 rounds up to 293 blocks of 8 bytes, 2344, where rounding per buffer
        // would give 2368. BYTES9 and BYTES10 take one byte a frame whatever the channel count.
        unsigned int bytes;
    } cases[] = {
        {QOVA_SOUND_FORMAT_EMPTY, 2, 1024, 4, 0},
        {QOVA_SOUND_FORMAT_BITS8, 2, 1024, 4, 8192},
        {QOVA_SOUND_FORMAT_BITS16, 2, 1024, 4, 16384},
        {QOVA_SOUND_FORMAT_BITS24, 2, 1024, 4, 24576},
        {QOVA_SOUND_FORMAT_BITS32, 1, 1024, 4, 16384},
        {QOVA_SOUND_FORMAT_BITS32B, 3, 1024, 4, 49152},
        {QOVA_SOUND_FORMAT_ADPCM14, 1, 1024, 4, 2344},
        {QOVA_SOUND_FORMAT_ADPCM64, 1, 1024, 4, 2304},
        {QOVA_SOUND_FORMAT_ADPCM28, 1, 1024, 4, 2352},
        {QOVA_SOUND_FORMAT_ADPCM14, 2, 1, 1, 16},
        {QOVA_SOUND_FORMAT_ADPCM14, 1, 1, 1, 8},
        {QOVA_SOUND_FORMAT_ADPCM64, 1, 1, 1, 36},
        {QOVA_SOUND_FORMAT_ADPCM28, 1, 1, 1, 16},
        {QOVA_SOUND_FORMAT_BYTES9, 6, 1024, 4, 4096},
        {QOVA_SOUND_FORMAT_BYTES10, 2, 1000, 3, 3000},
        {QOVA_SOUND_FORMAT_BITS16, 0, 1024, 4, 0},     // zero lengths stay legal
        {QOVA_SOUND_FORMAT_BITS16, 2, 0, 4, 0},
        {QOVA_SOUND_FORMAT_BITS16, 2, 1024, 0, 0},
        {QOVA_SOUND_FORMAT_BITS16, 0, 65536, 65536, 0}, // frames past 32 bits, no channels
        // A negative value the format's length never uses is no reason to refuse.
        {QOVA_SOUND_FORMAT_EMPTY, -2, 1024, 4, 0},
        {QOVA_SOUND_FORMAT_EMPTY, 2, -1024, -4, 0},
        {QOVA_SOUND_FORMAT_BYTES9, -6, 1024, 4, 4096},
        {QOVA_SOUND_FORMAT_BYTES10, INT_MIN, 1000, 3, 3000},
    };
    // Memory from the heap starts out non-zero, so the zero check on the ring can pass only if
    // init clears it.
    heap.fillByte = 0x5A;
    for (const Case &c : cases)
    {
        // Both are reset on each round, so that the single allocation and the stored globals
        // belong to this init and not to the one before.
        heap.allocs = 0;
        gGlobal = nullptr;
        EXPECT_EQ(init(state, c.format, c.channels, c.frames, c.buffers), QOVA_OK) << c.format;
        EXPECT_EQ(gGlobal, instanceGlobals());
        EXPECT_EQ(heap.allocs, 1);
        // The pool adds 16 bytes of its own to each request but counts only the requested length
        // in mBytesCurrent. A 0-byte ring therefore still makes one allocation and yields a
        // non-null pointer.
        EXPECT_EQ(heap.lastSize, c.bytes + 16) << "format " << c.format << " channels " << c.channels;
        EXPECT_EQ(bufferLength(instance), c.bytes);
        const unsigned char *ring = static_cast<const unsigned char *>(buffer(instance));
        ASSERT_NE(ring, nullptr);
        for (unsigned int i = 0; i < c.bytes; ++i)
            ASSERT_EQ(ring[i], 0) << "format " << c.format << " byte " << i;
        EXPECT_EQ(pool.mBytesCurrent, static_cast<int>(c.bytes));

        EXPECT_EQ(desc->close(state), QOVA_OK);
        // After close the length alone does not show that a ring exists; the null pointer does.
        EXPECT_EQ(buffer(instance), nullptr);
        EXPECT_EQ(bufferLength(instance), c.bytes); // kept
        EXPECT_EQ(pool.mBytesCurrent, 0);
    }
}

TEST_F(HostTest, InitRefusesWhatGivesNoExactBufferAndAllocatesNothing)
{
    for (const refused::Ring &c : refused::kInexactRings)
    {
        heap.allocs = 0;
        gGlobal = nullptr;
        EXPECT_EQ(init(state, c.format, c.channels, c.frames, c.buffers), QOVA_ERR_INVALID_ARG) << c.what;
        // The globals are stored even when the format or lengths are refused, so a refused init
        // still changes gGlobal.
        EXPECT_EQ(gGlobal, instanceGlobals()) << c.what;
        EXPECT_EQ(heap.allocs, 0) << c.what;
        EXPECT_EQ(buffer(instance), nullptr) << c.what;
        EXPECT_EQ(bufferLength(instance), 0u) << c.what;

        // The outputs start as non-null and non-zero, so lock has to overwrite them even after a
        // failed init.
        void *p1 = &heap, *p2 = &heap;
        unsigned int l1 = 1, l2 = 1;
        EXPECT_EQ(desc->lock(state, 0, 100, &p1, &p2, &l1, &l2), QOVA_OK);
        EXPECT_EQ(p1, nullptr) << c.what;
        EXPECT_EQ(l1 + l2, 0u) << c.what;
        EXPECT_EQ(desc->close(state), QOVA_OK);
    }
}

TEST_F(HostTest, TheLargestBufferAPoolCanHoldIsAskedFor)
{
    heap.refuse = true; // nothing of that size is really allocated
    // BYTES9 takes one byte a frame, so INT_MAX - 16 frames plus the pool's 16 bytes come to
    // exactly INT_MAX. The request reaches the heap, which records the size before refusing.
    EXPECT_EQ(init(state, QOVA_SOUND_FORMAT_BYTES9, 1, INT_MAX - 16, 1), QOVA_ERR_RESOURCE);
    EXPECT_EQ(heap.lastSize, static_cast<unsigned int>(INT_MAX));
    // 2^28 frames x 2 channels x 2 bytes is 2^30, kept in the instance although the allocation
    // fails.
    EXPECT_EQ(init(state, QOVA_SOUND_FORMAT_BITS16, 2, 1 << 28, 1), QOVA_ERR_RESOURCE);
    EXPECT_EQ(bufferLength(instance), 1u << 30);
    // frames x 14 x 8 passes 2^32: wrapping 32-bit arithmetic would ask for 5 bytes.
    EXPECT_EQ(init(state, QOVA_SOUND_FORMAT_ADPCM14, 1, 1 << 29, 1), QOVA_ERR_RESOURCE);
    // 2^29 frames / 14 rounds up to 38347923 blocks, and 8 bytes each make 306783384.
    EXPECT_EQ(heap.lastSize, 306783384u + 16);
    EXPECT_EQ(bufferLength(instance), 306783384u);
}

// A length that fits 32 bits but not a pool goes to the pool as it is, and the pool's
// refusal is init's: QOVA_ERR_RESOURCE with the computed length in the instance.
TEST_F(HostTest, ARingThePoolCannotHoldIsThePoolsRefusal)
{
    for (const refused::Ring &c : refused::kOversizedRings)
    {
        heap.allocs = 0;
        EXPECT_EQ(init(state, c.format, c.channels, c.frames, c.buffers), QOVA_ERR_RESOURCE) << c.what;
        EXPECT_EQ(heap.allocs, 0) << c.what; // the pool refused the size itself
        // The length is stored before the pool is asked, so it survives the refusal.
        EXPECT_EQ(bufferLength(instance), c.bytes) << c.what;
        EXPECT_EQ(buffer(instance), nullptr) << c.what;
        EXPECT_EQ(pool.mBytesCurrent, 0) << c.what;
        EXPECT_EQ(desc->close(state), QOVA_OK);
    }
}

TEST_F(HostTest, FailedAllocationLeavesLengthAndGlobalsButNoBuffer)
{
    heap.refuse = true;
    gGlobal = nullptr;
    EXPECT_EQ(init(state, QOVA_SOUND_FORMAT_BITS16, 2, 1024, 4), QOVA_ERR_RESOURCE);
    EXPECT_EQ(gGlobal, instanceGlobals());
    EXPECT_EQ(bufferLength(instance), 16384u);
    EXPECT_EQ(buffer(instance), nullptr);
    EXPECT_EQ(desc->close(state), QOVA_OK);
    // Close finds a null buffer and must not hand it to the heap.
    EXPECT_EQ(heap.frees, 0);
}

TEST_F(HostTest, CloseWithoutABufferAndCloseTwiceAreHarmless)
{
    EXPECT_EQ(desc->close(state), QOVA_OK); // a new instance: no init yet
    ASSERT_EQ(init(state, QOVA_SOUND_FORMAT_BITS8, 1, 64, 2), QOVA_OK);
    EXPECT_EQ(desc->close(state), QOVA_OK);
    // The first close set the buffer to null, which is what keeps the second from freeing it
    // again.
    EXPECT_EQ(desc->close(state), QOVA_OK);
    EXPECT_EQ(heap.frees, 1);

    // init may follow close on the same instance.
    ASSERT_EQ(init(state, QOVA_SOUND_FORMAT_BITS8, 1, 64, 2), QOVA_OK);
    EXPECT_NE(buffer(instance), nullptr);
    EXPECT_EQ(desc->close(state), QOVA_OK);
    EXPECT_EQ(heap.frees, 2);
}

TEST_F(HostTest, LockSplitsARequestAtTheEndOfTheRing)
{
    // BYTES9 ignores the two channels, so the ring is exactly 1024 bytes and the offsets in the
    // table are plain ring positions.
    ASSERT_EQ(init(state, QOVA_SOUND_FORMAT_BYTES9, 2, 1024, 1), QOVA_OK);
    unsigned char *ring = static_cast<unsigned char *>(buffer(instance));
    struct Case
    {
        // The offset is reduced modulo the ring and the length clamped to it, then the request is
        // split. For 1000 + 200, 24 bytes fit before the end and 176 go to the start; 3000 becomes
        // 3000 - 2 x 1024 = 952, and its 24 bytes fit in one piece.
        unsigned int offset, length;
        unsigned int first, firstLength;
        bool second;
        unsigned int secondLength;
    } cases[] = {
        {1000, 200, 1000, 24, true, 176},
        {3000, 24, 952, 24, false, 0},
        {0, 1024, 0, 1024, false, 0},
        {1023, 1, 1023, 1, false, 0},
        {1023, 2, 1023, 1, true, 1},
        {0, 0, 0, 0, false, 0},
        {0xFFFFFFFFu, 1024, 1023, 1, true, 1023}, // offset 2^32 - 1 is 1023 in the ring
        {10, 5000, 10, 1014, true, 10},           // longer than the ring: clamped to it
        {0, 0xFFFFFFFFu, 0, 1024, false, 0},
    };
    for (const Case &c : cases)
    {
        void *p1 = nullptr, *p2 = &heap;
        unsigned int l1 = 7, l2 = 7;
        EXPECT_EQ(desc->lock(state, c.offset, c.length, &p1, &p2, &l1, &l2), QOVA_OK);
        EXPECT_EQ(p1, ring + c.first) << c.offset << "+" << c.length;
        EXPECT_EQ(l1, c.firstLength) << c.offset << "+" << c.length;
        // A second piece begins at the start of the ring; without one the pointer must be null,
        // not left as it was.
        EXPECT_EQ(p2, c.second ? ring : nullptr) << c.offset << "+" << c.length;
        EXPECT_EQ(l2, c.secondLength) << c.offset << "+" << c.length;
        EXPECT_LE(l1 + l2, 1024u);
    }
    EXPECT_EQ(desc->close(state), QOVA_OK);
}

TEST_F(HostTest, LockWithoutARingHandsOutNothing)
{
    for (int round = 0; round < 2; ++round)
    {
        // Round 0 locks an instance that never had init, round 1 one whose ring has length 0.
        // Reducing the offset modulo 0 would be a division by zero, so the length has to be tested
        // first.
        if (round == 1)
        {
            ASSERT_EQ(init(state, QOVA_SOUND_FORMAT_EMPTY, 2, 1024, 4), QOVA_OK); // 0-byte ring
        }
        void *p1 = &heap, *p2 = &heap;
        unsigned int l1 = 7, l2 = 7;
        EXPECT_EQ(desc->lock(state, 100, 50, &p1, &p2, &l1, &l2), QOVA_OK);
        EXPECT_EQ(p1, nullptr);
        EXPECT_EQ(p2, nullptr);
        EXPECT_EQ(l1, 0u);
        EXPECT_EQ(l2, 0u);
    }
    EXPECT_EQ(desc->close(state), QOVA_OK);
}

TEST_F(HostTest, PositionFollowsTheClockAtTheRateWithoutInit)
{
    unsigned char *other = newInstance();
    unsigned int a1 = 0, b = 0, a2 = 0;
    // Reading one instance, the other, then the first again brackets b between a1 and a2. A start
    // time kept per instance would break that order.
    EXPECT_EQ(desc->getPosition(state, &a1), QOVA_OK);
    EXPECT_EQ(desc->getPosition(stateOf(other), &b), QOVA_OK);
    EXPECT_EQ(desc->getPosition(state, &a2), QOVA_OK);
    // Both instances read the same clock at the same rate. Positions rise by 48 a
    // millisecond and are never above the 32-bit product's range divided by 1000.
    EXPECT_LE(a1, b);
    EXPECT_LE(b, a2);
    EXPECT_LE(a2, 4294967u);
    EXPECT_EQ(a1 % 48, 0u);

    // The rate is looked up on each call and only multiplies, so 0 gives position 0 and no error.
    setRate(0);
    EXPECT_EQ(desc->getPosition(state, &a1), QOVA_OK);
    EXPECT_EQ(a1, 0u);
}

// Two instances set up at once on two threads, each with a globals record of its own
// naming one locked pool: the last store to gGlobal stands, and under the thread
// sanitizer the two stores must not count as a race.
TEST_F(HostTest, InitsOnTwoThreadsAtOnceLeaveOneOfTheirGlobals)
{
    // Both threads allocate from this one pool, so its lock must exist before they start;
    // otherwise the byte count itself would be a race.
    ASSERT_EQ(QOVA_OS_CriticalSection_Create(&pool.mCrit, true), QOVA_OK);
    unsigned char *other = newInstance(); // with a globals record of its own, naming the same pool
    SharedGlobals *second = owners.back()->globals();
    ASSERT_NE(second, instanceGlobals());

    // Each thread writes its own element, and the results are read only after both joins.
    QOVA_RESULT results[2] = {-1, -1};
    std::thread first([&] { results[0] = init(state, QOVA_SOUND_FORMAT_BITS16, 2, 256, 4); });
    std::thread next([&] { results[1] = init(stateOf(other), QOVA_SOUND_FORMAT_BITS8, 1, 256, 4); });
    first.join();
    next.join();

    EXPECT_EQ(results[0], QOVA_OK);
    EXPECT_EQ(results[1], QOVA_OK);
    EXPECT_TRUE(gGlobal == instanceGlobals() || gGlobal == second);
    EXPECT_NE(buffer(instance), nullptr);
    EXPECT_NE(buffer(other), nullptr);
    // 2 channels x 256 frames x 4 buffers x 2 bytes is 4096, and 1 x 256 x 4 x 1 is 1024. A lost
    // update to the count would show here.
    EXPECT_EQ(pool.mBytesCurrent, 4096 + 1024);
    EXPECT_EQ(desc->close(state), QOVA_OK);
    EXPECT_EQ(desc->close(stateOf(other)), QOVA_OK);
    EXPECT_EQ(pool.mBytesCurrent, 0);
    EXPECT_EQ(heap.frees, 2);
    // The lock goes last, since both closes still use the pool, and the pointer is cleared so that
    // the pool does not keep a freed lock.
    QOVA_OS_CriticalSection_Free(pool.mCrit);
    pool.mCrit = nullptr;
}
