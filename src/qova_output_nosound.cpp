// The null output driver: one driver, a zero-filled ring buffer nobody reads, and a
// play position that is the engine clock at the output rate.
#include "qova_output_nosound.h"

#include <stddef.h>
#include <string.h>

#include <new>

#include "qova_format_table.h"
#include "qova_global.h"
#include "qova_memory.h"
#include "qova_os.h"
#include "qova_string.h"

// The deleting destructors give an object back with the program's global operator
// delete, which a host may have replaced (engines often do). A weak reference leaves it
// to the loader: the C++ runtime linked into the library does not supply its own, and a
// C host, which cannot make such an object, needs none.
__attribute__((weak)) void operator delete(void *, size_t) noexcept;

namespace QOVA
{

QOVA_OUTPUT_DESCRIPTION_EX nosoundoutput;

namespace
{

const char kOutputName[] = "QOVA NoSound Output";
const char kDriverName[] = "NoSound Driver";
const char kSourceFile[] = "../src/qova_output_nosound";
// The call-site lines of the ring buffer's allocation and release are fixed by the
// interface: they are not this file's line numbers, and stay these wherever the calls
// move. (The pool accepts a call site and does not use it.)
const int kFixedLineRingCalloc = 185;
const int kFixedLineRingFree = 219;

const unsigned int kVersion = 0x00010100;
const int kModeFlag = 1;
const int kOutputType = 2;
const unsigned int kDriverCapsBits = 0xFC;

// Ring buffer lengths are 32-bit: anything longer has no length the instance can hold.
const unsigned long long kMaxRingBytes = 0xFFFFFFFFull;

OutputNoSound *instanceOf(QOVA_OUTPUT_STATE *state)
{
    if (!state)
        return nullptr;
    const size_t stateOffset = offsetof(OutputNoSound, mHost) + offsetof(QOVA_OUTPUT_HOST_PART, mState);
    return reinterpret_cast<OutputNoSound *>(reinterpret_cast<unsigned char *>(state) - stateOffset);
}

// The driver queries do not touch the instance, so the adapters can answer them for a
// null state too without calling a member on a null object.
QOVA_RESULT reportDriverCount(int *count)
{
    *count = 1;
    return QOVA_OK;
}

QOVA_RESULT reportDriverName(char *name, int length)
{
    // The bounded copy stops after the terminator and writes nothing for a length of
    // 0 or less, so a short buffer gets a truncated name without a terminator.
    QOVA_strncpy(name, kDriverName, length);
    return QOVA_OK;
}

QOVA_RESULT reportDriverCaps(unsigned int *caps)
{
    *caps |= kDriverCapsBits;
    return QOVA_OK;
}

// Ring buffer bytes for n = bufferLength * numBuffers sample frames, computed exactly
// from the format table. Returns -1 for a format outside the table, a negative
// argument that enters the format's length, or a length past 32 bits; wrapping to a
// shorter buffer would let the mixer write past it. A length that fits 32 bits goes
// to the pool as it is.
long long ringBufferBytes(int format, int channels, int bufferLength, int numBuffers)
{
    const FormatLayout *layout = formatLayout(format);
    if (!layout)
        return -1;
    if (layout->unitBytes == 0)
        return 0; // no argument enters the length
    if (bufferLength < 0 || numBuffers < 0)
        return -1;

    const unsigned long long frames = static_cast<unsigned long long>(bufferLength) *
                                      static_cast<unsigned long long>(numBuffers); // below 2^62
    // At most 4 bytes a frame (a 36-byte unit holds 64 frames): below 2^64.
    const unsigned long long units = (frames + layout->unitFrames - 1) / layout->unitFrames;
    const unsigned long long unitBytes = units * layout->unitBytes;
    if (!layout->perChannel)
        return unitBytes > kMaxRingBytes ? -1 : static_cast<long long>(unitBytes);

    if (channels < 0)
        return -1;
    unsigned long long bytes;
    if (__builtin_mul_overflow(unitBytes, static_cast<unsigned long long>(channels), &bytes) ||
        bytes > kMaxRingBytes)
        return -1;
    return static_cast<long long>(bytes);
}

} // namespace

LinkedListNode::~LinkedListNode()
{
    // The compiler sets the class identity on entry. The object's lifetime ends
    // here, so without this barrier the store counts as dead and is dropped; the
    // static record is still read after its destructor (by a host's exit handler),
    // and must then name this class. The barrier makes the object's bytes observable.
    __asm__ __volatile__("" : : "r"(this) : "memory");
}

QOVA_OUTPUT_DESCRIPTION_EX::~QOVA_OUTPUT_DESCRIPTION_EX() {}

QOVA_OUTPUT_DESCRIPTION_EX *OutputNoSound::getDescriptionEx()
{
    // The host expects every byte the record does not name to be zero, the list
    // node and the class identity included.
    memset(static_cast<void *>(&nosoundoutput), 0, sizeof(nosoundoutput));
    nosoundoutput.name = kOutputName;
    nosoundoutput.version = kVersion;
    nosoundoutput.modeFlag = kModeFlag;
    nosoundoutput.getNumDrivers = getNumDriversCallback;
    nosoundoutput.getDriverName = getDriverNameCallback;
    nosoundoutput.getDriverCaps = getDriverCapsCallback;
    nosoundoutput.init = initCallback;
    nosoundoutput.close = closeCallback;
    nosoundoutput.getPosition = getPositionCallback;
    nosoundoutput.lock = lockCallback;
    nosoundoutput.outputType = kOutputType;
    nosoundoutput.instanceSize = sizeof(OutputNoSound);
    return &nosoundoutput;
}

QOVA_RESULT OutputNoSound::getNumDrivers(int *count)
{
    return reportDriverCount(count);
}

QOVA_RESULT OutputNoSound::getDriverName(int, char *name, int length)
{
    return reportDriverName(name, length);
}

QOVA_RESULT OutputNoSound::getDriverCaps(int, unsigned int *caps)
{
    return reportDriverCaps(caps);
}

QOVA_RESULT OutputNoSound::init(int, unsigned int, int *, int channels, QOVA_SOUND_FORMAT *format,
                                int bufferLength, int numBuffers, void *)
{
    // Set before anything can fail: the host's pool serves the library from here on.
    storeGlobal(mHost.mGlobals);

    const long long bytes = ringBufferBytes(static_cast<int>(*format), channels, bufferLength, numBuffers);
    if (bytes < 0)
    {
        mBufferLength = 0;
        mBuffer = nullptr;
        return QOVA_ERR_INVALID_ARG;
    }

    // A length from 2^31 up is a negative size to the pool, refused (heap and block
    // pools refuse from 2^31 - 16, where the gross size passes INT_MAX): no buffer,
    // the length kept.
    mBufferLength = static_cast<unsigned int>(bytes);
    mBuffer = globalPool()->calloc(static_cast<int>(mBufferLength), kSourceFile, kFixedLineRingCalloc, 0);
    return mBuffer ? QOVA_OK : QOVA_ERR_RESOURCE;
}

QOVA_RESULT OutputNoSound::close()
{
    // The buffer goes back to the pool of the latest init of any instance: gGlobal is
    // not read again from this instance.
    if (mBuffer)
    {
        globalPool()->free(mBuffer, kSourceFile, kFixedLineRingFree, 0);
        mBuffer = nullptr;
    }
    return QOVA_OK;
}

QOVA_RESULT OutputNoSound::getPosition(unsigned int *position)
{
    unsigned int rate;
    memcpy(&rate, static_cast<const unsigned char *>(mHost.mState.mSystem) + QOVA_SYSTEM_OUTPUT_RATE_OFFSET,
           sizeof(rate));

    // The engine clock's milliseconds. The library is optimised as a whole, so the call
    // is inlined: one clock read, no call but the system's. Its result needs no test,
    // since the out pointer is never null.
    unsigned int ms = 0;
    QOVA_Time_Get(&ms);

    // The 32-bit product wraps, so the position restarts near 0 (every 89.478 s at
    // 48 kHz); hosts resynchronise on that.
    *position = (ms * rate) / 1000;
    return QOVA_OK;
}

QOVA_RESULT OutputNoSound::lock(unsigned int offset, unsigned int length, void **ptr1, void **ptr2,
                                unsigned int *len1, unsigned int *len2)
{
    if (!mBuffer || mBufferLength == 0)
    {
        *ptr1 = nullptr;
        *ptr2 = nullptr;
        *len1 = 0;
        *len2 = 0;
        return QOVA_OK;
    }

    // A longer request would hand out a second region past the buffer's end.
    if (length > mBufferLength)
        length = mBufferLength;

    unsigned char *buffer = static_cast<unsigned char *>(mBuffer);
    const unsigned int start = offset % mBufferLength;
    *ptr1 = buffer + start;
    if (length > mBufferLength - start)
    {
        *len1 = mBufferLength - start;
        *ptr2 = buffer;
        *len2 = length - *len1;
    }
    else
    {
        *len1 = length;
        *ptr2 = nullptr;
        *len2 = 0;
    }
    return QOVA_OK;
}

QOVA_RESULT OutputNoSound::getNumDriversCallback(QOVA_OUTPUT_STATE *state, int *count)
{
    OutputNoSound *instance = instanceOf(state);
    return instance ? instance->getNumDrivers(count) : reportDriverCount(count);
}

QOVA_RESULT OutputNoSound::getDriverNameCallback(QOVA_OUTPUT_STATE *state, int index, char *name, int length)
{
    OutputNoSound *instance = instanceOf(state);
    return instance ? instance->getDriverName(index, name, length) : reportDriverName(name, length);
}

QOVA_RESULT OutputNoSound::getDriverCapsCallback(QOVA_OUTPUT_STATE *state, int index, unsigned int *caps)
{
    OutputNoSound *instance = instanceOf(state);
    return instance ? instance->getDriverCaps(index, caps) : reportDriverCaps(caps);
}

QOVA_RESULT OutputNoSound::initCallback(QOVA_OUTPUT_STATE *state, int index, unsigned int word, int *value,
                                        int channels, QOVA_SOUND_FORMAT *format, int bufferLength,
                                        int numBuffers, void *extra)
{
    return instanceOf(state)->init(index, word, value, channels, format, bufferLength, numBuffers, extra);
}

QOVA_RESULT OutputNoSound::closeCallback(QOVA_OUTPUT_STATE *state)
{
    return instanceOf(state)->close();
}

QOVA_RESULT OutputNoSound::getPositionCallback(QOVA_OUTPUT_STATE *state, unsigned int *position)
{
    return instanceOf(state)->getPosition(position);
}

QOVA_RESULT OutputNoSound::lockCallback(QOVA_OUTPUT_STATE *state, unsigned int offset, unsigned int length,
                                        void **ptr1, void **ptr2, unsigned int *len1, unsigned int *len2)
{
    return instanceOf(state)->lock(offset, length, ptr1, ptr2, len1, len2);
}

} // namespace QOVA

SharedGlobals *gGlobal = nullptr;

extern "C" QOVA::QOVA_OUTPUT_DESCRIPTION_EX *QOVAGetOutputDescriptionEx()
{
    return QOVA::OutputNoSound::getDescriptionEx();
}
