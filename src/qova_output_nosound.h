// The null output driver. The class is the whole instance the host allocates: the
// host's part followed by the driver's two fields. It has no constructor: the host's
// zero-filled allocation makes it.
#ifndef QOVA_OUTPUT_NOSOUND_H
#define QOVA_OUTPUT_NOSOUND_H

#include "qova_output.h"

namespace QOVA
{

class OutputNoSound
{
  public:
    static QOVA_OUTPUT_DESCRIPTION_EX *getDescriptionEx();

    QOVA_RESULT getNumDrivers(int *count);
    QOVA_RESULT getDriverName(int index, char *name, int length);
    QOVA_RESULT getDriverCaps(int index, unsigned int *caps);
    QOVA_RESULT init(int index, unsigned int word, int *value, int channels, QOVA_SOUND_FORMAT *format,
                     int bufferLength, int numBuffers, void *extra);
    QOVA_RESULT close();
    QOVA_RESULT getPosition(unsigned int *position);
    QOVA_RESULT lock(unsigned int offset, unsigned int length, void **ptr1, void **ptr2, unsigned int *len1,
                     unsigned int *len2);

    static QOVA_RESULT getNumDriversCallback(QOVA_OUTPUT_STATE *state, int *count);
    static QOVA_RESULT getDriverNameCallback(QOVA_OUTPUT_STATE *state, int index, char *name, int length);
    static QOVA_RESULT getDriverCapsCallback(QOVA_OUTPUT_STATE *state, int index, unsigned int *caps);
    static QOVA_RESULT initCallback(QOVA_OUTPUT_STATE *state, int index, unsigned int word, int *value,
                                    int channels, QOVA_SOUND_FORMAT *format, int bufferLength, int numBuffers,
                                    void *extra);
    static QOVA_RESULT closeCallback(QOVA_OUTPUT_STATE *state);
    static QOVA_RESULT getPositionCallback(QOVA_OUTPUT_STATE *state, unsigned int *position);
    static QOVA_RESULT lockCallback(QOVA_OUTPUT_STATE *state, unsigned int offset, unsigned int length,
                                    void **ptr1, void **ptr2, unsigned int *len1, unsigned int *len2);

    QOVA_OUTPUT_HOST_PART mHost;
    unsigned int mBufferLength; // ring buffer bytes
    void *mBuffer;              // ring buffer from the global pool; null when there is none
};

#if defined(__i386__)
static_assert(sizeof(OutputNoSound) == 544, "the instance is 544 bytes on the target");
static_assert(__builtin_offsetof(OutputNoSound, mBufferLength) == 536, "layout");
static_assert(__builtin_offsetof(OutputNoSound, mBuffer) == 540, "layout");
#endif

// The one description record, built by the library's static constructor.
extern QOVA_OUTPUT_DESCRIPTION_EX nosoundoutput;

} // namespace QOVA

#endif
