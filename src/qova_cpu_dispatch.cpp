// CPU dispatch: the instruction sets the CPU runs and the form settled from them.
#include "qova_cpu_dispatch.h"

#include <cpuid.h>

namespace QOVA
{
namespace cpu
{

std::atomic<Form> gSettledForm(kFormUnknown);

bool hasSse2()
{
    unsigned int eax, ebx, ecx, edx;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (edx & bit_SSE2);
}

bool hasAvx2()
{
    unsigned int eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & bit_OSXSAVE) || !(ecx & bit_AVX))
        return false;
    // The operating system must save the vector registers' upper halves (XCR0 bits 1
    // and 2); xgetbv is spelled out, so no compiler flag is needed for it.
    unsigned int xcrLow, xcrHigh;
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(xcrLow), "=d"(xcrHigh) : "c"(0));
    if ((xcrLow & 6) != 6)
        return false;
    return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & bit_AVX2);
}

Form settleForm()
{
    const Form form = hasAvx2() ? kFormAvx2 : hasSse2() ? kFormSse2 : kFormPortable;
    gSettledForm.store(form, std::memory_order_relaxed);
    return form;
}

const char *formName(Form form)
{
    switch (form)
    {
    case kFormAvx2:
        return "avx2";
    case kFormSse2:
        return "sse2";
    case kFormPortable:
        return "portable";
    case kFormUnknown:
        break;
    }
    return "unknown";
}

} // namespace cpu
} // namespace QOVA
