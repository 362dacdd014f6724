// The CPU dispatch on its own: nothing settled before the first ask, then the widest
// form the CPU runs, the same for every thread that asks first at once.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qova_cpu_dispatch.h"

namespace
{

using QOVA::cpu::Form;

Form widestTheCpuRuns()
{
    return QOVA::cpu::hasAvx2() ? QOVA::cpu::kFormAvx2
           : QOVA::cpu::hasSse2() ? QOVA::cpu::kFormSse2
                                  : QOVA::cpu::kFormPortable;
}

// Must run before anything in this process settles the form (ctest runs every test in
// a process of its own).
TEST(CpuDispatchTest, NothingIsSettledUntilTheFirstAsk)
{
    ASSERT_EQ(QOVA::cpu::formSoFar(), QOVA::cpu::kFormUnknown) << "the form was settled already in this process";
    EXPECT_EQ(QOVA::cpu::settledForm(), widestTheCpuRuns());
    EXPECT_EQ(QOVA::cpu::formSoFar(), widestTheCpuRuns());
}

TEST(CpuDispatchTest, FirstAsksOnManyThreadsAtOnceAgree)
{
    const int kThreads = 8;
    std::vector<Form> seen(kThreads, QOVA::cpu::kFormUnknown);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&seen, t] { seen[static_cast<size_t>(t)] = QOVA::cpu::settledForm(); });
    for (std::thread &thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(seen[static_cast<size_t>(t)], widestTheCpuRuns()) << "thread " << t;
    EXPECT_EQ(QOVA::cpu::formSoFar(), widestTheCpuRuns());
}

TEST(CpuDispatchTest, AvxTwoImpliesSseTwo)
{
    if (QOVA::cpu::hasAvx2())
    {
        EXPECT_TRUE(QOVA::cpu::hasSse2());
    }
#if defined(__x86_64__)
    EXPECT_TRUE(QOVA::cpu::hasSse2()) << "every x86_64 CPU runs SSE2";
#endif
}

TEST(CpuDispatchTest, EveryFormHasItsName)
{
    const struct
    {
        Form form;
        const char *name;
    } cases[] = {
        {QOVA::cpu::kFormAvx2, "avx2"},
        {QOVA::cpu::kFormSse2, "sse2"},
        {QOVA::cpu::kFormPortable, "portable"},
        {QOVA::cpu::kFormUnknown, "unknown"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(QOVA::cpu::formName(c.form), c.name);
}

} // namespace
