// CPU dispatch: which vector instruction sets this CPU and its operating system run,
// and the one choice of form the library makes from them. The bitmap's first-fit
// search and the pool's counter-slot check both follow that choice, so they never
// disagree about the CPU and the CPU is asked once.
//
// Private to the library: hidden visibility, nothing here is exported. Nothing runs
// at load time: the first call of settledForm (every MemPool constructor makes one)
// settles the form.
#ifndef QOVA_CPU_DISPATCH_H
#define QOVA_CPU_DISPATCH_H

#include <atomic>

#pragma GCC visibility push(hidden)

namespace QOVA
{
namespace cpu
{

// Whether the CPU runs SSE2, and whether it runs AVX2 with the operating system
// saving the vector registers' upper halves. Both ask the CPU on every call (cpuid,
// which costs microseconds where it traps to a hypervisor): the form below asks once.
bool hasSse2();
bool hasAvx2();

// The widest form this CPU runs: kFormAvx2 where hasAvx2, else kFormSse2 where
// hasSse2, else kFormPortable (one machine word at a time). kFormUnknown only until
// the first settledForm. The i386 build assumes neither instruction set.
enum Form : unsigned char
{
    kFormUnknown = 0,
    kFormPortable = 1,
    kFormSse2 = 2,
    kFormAvx2 = 3,
};

// The form as settled so far. A relaxed atomic: two first callers of settledForm
// store the same value, and a reader that finds kFormUnknown may take any form the
// CPU runs.
extern std::atomic<Form> gSettledForm;

// Settles the form from the CPU and returns it; settledForm calls it until that is
// done. Safe from any thread.
Form settleForm();

// The form, settled on the first call.
inline Form settledForm()
{
    const Form form = gSettledForm.load(std::memory_order_relaxed);
    return __builtin_expect(form != kFormUnknown, 1) ? form : settleForm();
}

// The form as settled so far, without settling it: kFormUnknown before the first
// settledForm. For the checks in every pool operation, which cannot afford a test of
// their own and whose every form gives the same result.
inline Form formSoFar()
{
    return gSettledForm.load(std::memory_order_relaxed);
}

// The form's name: "avx2", "sse2" or "portable" ("unknown" for kFormUnknown).
const char *formName(Form form);

} // namespace cpu
} // namespace QOVA

#pragma GCC visibility pop

#endif
