// The entry points with C linkage, for C hosts as for C++ ones: the plug-in entry
// point, the global pool's plain entry points and the eighteen string helpers (from
// qova_string.h, included here). C99 and C++ compilers both read it; the symbols are
// the same plain names either way. The C++ headers qova_output.h and qova_memory.h
// include it, so each of these functions is declared in one place.
//
// To C the description record is an incomplete type: a C host reads its 148 bytes
// as 37 little-endian 32-bit words in the order of the class's fields in
// qova_output.h (the class identity, the list node, then the description), and
// calls through the callback addresses stored there.
#ifndef QOVA_C_H
#define QOVA_C_H

#include "qova_string.h"

#ifdef __cplusplus
namespace QOVA
{
class QOVA_OUTPUT_DESCRIPTION_EX;
}
typedef QOVA::QOVA_OUTPUT_DESCRIPTION_EX QOVA_OUTPUT_DESCRIPTION_RECORD;
extern "C" {
#else
typedef struct QOVA_OUTPUT_DESCRIPTION_EX QOVA_OUTPUT_DESCRIPTION_RECORD;
#endif

// The plug-in entry point, looked up by name. Clears and refills the one static
// description record and returns its address; every call returns the same address.
// No lock: the host calls it before it uses the callbacks, not alongside them.
QOVA_OUTPUT_DESCRIPTION_RECORD *QOVAGetOutputDescriptionEx(void);

// Plain entry points for callers that cannot call class members: the global pool's
// alloc, calloc, realloc and free with `flags` 0 and the caller's `file` and `line`.
// Their results, failures and thread safety are exactly the pool's (qova_memory.h);
// nothing is added. Only after gGlobal has been set; it is not checked.
void *QOVA_Memory_allocC(int size, const char *file, int line);
void *QOVA_Memory_callocC(int size, const char *file, int line);
void *QOVA_Memory_reallocC(void *ptr, int size, const char *file, int line);
void QOVA_Memory_freeC(void *ptr, const char *file, int line);

#ifdef __cplusplus
}
#endif

#endif
