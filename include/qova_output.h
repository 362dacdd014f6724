// The output plug-in interface shared with the host: sample formats, the instance
// layout the plug-in relies on, the callback signatures and the description record.
#ifndef QOVA_OUTPUT_H
#define QOVA_OUTPUT_H

#include "qova.h"
#include "qova_c.h"

// The host passes the format to init through a pointer. The underlying type is fixed
// to int so that any 32-bit value a host passes, also one outside the table, is a
// value of the type that init can read and refuse.
enum QOVA_SOUND_FORMAT : int
{
    QOVA_SOUND_FORMAT_EMPTY = 0,   // no sample data: 0 bytes
    QOVA_SOUND_FORMAT_BITS8 = 1,   // n * channels bytes
    QOVA_SOUND_FORMAT_BITS16 = 2,  // 2 * n * channels
    QOVA_SOUND_FORMAT_BITS24 = 3,  // 3 * n * channels
    QOVA_SOUND_FORMAT_BITS32 = 4,  // 4 * n * channels
    QOVA_SOUND_FORMAT_BITS32B = 5, // 4 * n * channels, a second 32-bit layout
    QOVA_SOUND_FORMAT_ADPCM14 = 6, // frames of 14 samples in 8 bytes, per channel
    QOVA_SOUND_FORMAT_ADPCM64 = 7, // frames of 64 samples in 36 bytes, per channel
    QOVA_SOUND_FORMAT_ADPCM28 = 8, // frames of 28 samples in 16 bytes, per channel
    QOVA_SOUND_FORMAT_BYTES9 = 9,  // one byte per sample frame, whatever the channels
    QOVA_SOUND_FORMAT_BYTES10 = 10,
    QOVA_SOUND_FORMAT_MAX = 10
};
static_assert(sizeof(QOVA_SOUND_FORMAT) == 4, "the format is a 32-bit value");

// Byte offset of the 32-bit output rate (sample frames per second) in the host's
// system record.
enum
{
    QOVA_SYSTEM_OUTPUT_RATE_OFFSET = 952
};

// The host's state record. Its address is the first argument of every callback.
// The plug-in reads only mSystem; everything else is the host's.
struct QOVA_OUTPUT_STATE
{
    unsigned int mHostFields[3];
    void *mSystem; // the host's system record; see QOVA_SYSTEM_OUTPUT_RATE_OFFSET
    unsigned char mHostRest[492];
};

// The host-owned part of an output instance: the first 536 bytes on the target.
// The host allocates instanceSize bytes (zero-filled), fills mGlobals and
// mState.mSystem, and passes &mState to every callback.
struct QOVA_OUTPUT_HOST_PART
{
    unsigned char mHostReserved[24];
    SharedGlobals *mGlobals; // stored into gGlobal by every init
    QOVA_OUTPUT_STATE mState;
};

#if defined(__i386__)
static_assert(__builtin_offsetof(QOVA_OUTPUT_HOST_PART, mGlobals) == 24, "layout");
static_assert(__builtin_offsetof(QOVA_OUTPUT_HOST_PART, mState) == 28, "layout");
static_assert(__builtin_offsetof(QOVA_OUTPUT_HOST_PART, mState.mSystem) == 40, "layout");
static_assert(sizeof(QOVA_OUTPUT_HOST_PART) == 536, "the host owns bytes 0-535");
#endif

// Callbacks. Each takes the address of the instance's mState first (the plug-in steps
// back from it to the instance) and returns a QOVA_RESULT. The plug-in takes no lock
// and starts no thread; calls on one instance must not overlap its init or close.
// Out pointers are not checked.

// Stores 1: the plug-in has one driver. QOVA_OK. Works with a null state.
typedef QOVA_RESULT (*QOVA_OUTPUT_GETNUMDRIVERS_CALLBACK)(QOVA_OUTPUT_STATE *state, int *count);

// Copies "NoSound Driver" and its terminator a byte at a time, stopping after
// `length` bytes or after the terminator: a length of 14 or less gives no terminator,
// 0 or less writes nothing, and no byte after the terminator is touched. The index
// is not used. QOVA_OK. Works with a null state.
typedef QOVA_RESULT (*QOVA_OUTPUT_GETDRIVERNAME_CALLBACK)(QOVA_OUTPUT_STATE *state, int index, char *name,
                                                          int length);

// Sets bits 2 to 7 (mask 0xFC) of *caps and leaves the others as the host set them.
// The index is not used. QOVA_OK. Works with a null state.
typedef QOVA_RESULT (*QOVA_OUTPUT_GETDRIVERCAPS_CALLBACK)(QOVA_OUTPUT_STATE *state, int index,
                                                          unsigned int *caps);

// Stores the instance's mGlobals into gGlobal first, whatever follows, then takes a
// zero-filled ring buffer of n = bufferLength * numBuffers sample frames in the
// format's layout (see QOVA_SOUND_FORMAT) from gGlobal->mMemPool. The length is
// computed exactly, not in wrapping 32-bit arithmetic. `index`, `word`, `value` and
// `extra` are not used; neither *value nor *format is changed. An earlier buffer is
// not released: close comes between.
//   QOVA_ERR_INVALID_ARG  the format is outside 0 to 10; or a negative value enters
//                         the length (bufferLength or numBuffers for every format but
//                         EMPTY, channels for those that multiply by it: not EMPTY,
//                         BYTES9 or BYTES10); or the length would pass 2^32 - 1, so
//                         that 32 bits would wrap it: nothing is allocated, the
//                         instance has no buffer and a length of 0.
//   QOVA_ERR_RESOURCE     the pool returned no buffer: no buffer, the length computed.
//                         Every pool refuses a length from 2^31 up (a negative signed
//                         size); heap and block pools from 2^31 - 16 up (the gross size
//                         with the header is past INT_MAX).
//   QOVA_OK               the buffer is there (a 0-byte ring is legal).
typedef QOVA_RESULT (*QOVA_OUTPUT_INIT_CALLBACK)(QOVA_OUTPUT_STATE *state, int index, unsigned int word,
                                                 int *value, int channels, QOVA_SOUND_FORMAT *format,
                                                 int bufferLength, int numBuffers, void *extra);

// Gives the buffer back to gGlobal->mMemPool (the pool of the latest init of any
// instance) and leaves the instance without one; the length is kept. Without a buffer
// it does nothing. QOVA_OK.
typedef QOVA_RESULT (*QOVA_OUTPUT_CLOSE_CALLBACK)(QOVA_OUTPUT_STATE *state);

// The play position in sample frames: (QOVA_Time_Get milliseconds * rate) / 1000 in
// unsigned 32-bit arithmetic, the rate read from the system record before the clock.
// The product wraps, so the position restarts near 0 (every 89.478 s at 48 kHz) and
// never exceeds 4,294,967; hosts resynchronise on that. Needs no init; every instance
// with the same rate reports the same position at the same moment. QOVA_OK. No lock,
// no allocation, one clock read.
typedef QOVA_RESULT (*QOVA_OUTPUT_GETPOSITION_CALLBACK)(QOVA_OUTPUT_STATE *state, unsigned int *position);

// Splits `length` bytes from `offset` (taken modulo the ring's length) into at most
// two regions of the ring: the first from the offset, the second, where the request
// wraps, from the ring's start; otherwise *ptr2 is null and *len2 0. A length above
// the ring's is clamped to it, and without a buffer or with a 0-byte ring both regions
// are null with length 0, so no region ever reaches outside the ring. QOVA_OK.
// Nothing is copied or waited for; no lock, no allocation.
typedef QOVA_RESULT (*QOVA_OUTPUT_LOCK_CALLBACK)(QOVA_OUTPUT_STATE *state, unsigned int offset,
                                                 unsigned int length, void **ptr1, void **ptr2,
                                                 unsigned int *len1, unsigned int *len2);

// The three slots of operations this plug-in does not provide; they stay null.
typedef QOVA_RESULT (*QOVA_OUTPUT_UNUSED_CALLBACK)(QOVA_OUTPUT_STATE *state);

namespace QOVA
{

// An intrusive node of a circular doubly linked list. Destroying a node does not
// unlink it.
//
// The two record classes have one virtual operation each, the destructor, and no
// run-time type information. Both destructors are defined in the library, which
// exports them with the classes' virtual tables, so every host's objects share one
// virtual table per class. A destructor does nothing beyond setting the object's
// class identity (its first word) to its own class's table: after the library's
// destructors have run at unload or exit, nosoundoutput holds LinkedListNode's,
// really stored, so that a host reading the record then (from an exit handler, say)
// finds it. The constructors stay inline, so a host that links the library can make
// objects of its own (a host that only loads it with dlopen cannot: the destructors and
// tables live in the library); their deleting destructors give them back with the
// program's global operator delete, a replaced one included.
class LinkedListNode
{
  public:
    LinkedListNode() : mNext(this), mPrev(this), mPayload(nullptr), mTag(-1) {}
    virtual ~LinkedListNode();

    LinkedListNode *mNext;
    LinkedListNode *mPrev;
    void *mPayload;
    int mTag;
};

// The output description the plug-in hands to the host: 148 bytes on the target.
// The three unused callback slots stay null: this plug-in does not provide them.
class QOVA_OUTPUT_DESCRIPTION_EX : public LinkedListNode
{
  public:
    QOVA_OUTPUT_DESCRIPTION_EX()
        : name(nullptr), version(0), modeFlag(0), getNumDrivers(nullptr), getDriverName(nullptr),
          getDriverCaps(nullptr), init(nullptr), close(nullptr), unused1(nullptr), unused2(nullptr),
          getPosition(nullptr), lock(nullptr), unused3(nullptr), outputType(0), instanceSize(0), reserved()
    {
    }
    virtual ~QOVA_OUTPUT_DESCRIPTION_EX();

    const char *name;
    unsigned int version;
    int modeFlag;
    QOVA_OUTPUT_GETNUMDRIVERS_CALLBACK getNumDrivers;
    QOVA_OUTPUT_GETDRIVERNAME_CALLBACK getDriverName;
    QOVA_OUTPUT_GETDRIVERCAPS_CALLBACK getDriverCaps;
    QOVA_OUTPUT_INIT_CALLBACK init;
    QOVA_OUTPUT_CLOSE_CALLBACK close;
    QOVA_OUTPUT_UNUSED_CALLBACK unused1;
    QOVA_OUTPUT_UNUSED_CALLBACK unused2;
    QOVA_OUTPUT_GETPOSITION_CALLBACK getPosition;
    QOVA_OUTPUT_LOCK_CALLBACK lock;
    QOVA_OUTPUT_UNUSED_CALLBACK unused3;
    int outputType;
    unsigned int instanceSize;
    unsigned int reserved[17];
};

#if defined(__i386__)
static_assert(sizeof(QOVA_OUTPUT_DESCRIPTION_EX) == 148, "description record is 148 bytes");
#endif

} // namespace QOVA

// The plug-in entry point, QOVAGetOutputDescriptionEx, is in qova_c.h, included above.

#endif
