// The counter-slot check on its own: each form against every slot holding an
// identifier alone, with the neighbouring words of the record non-zero, so that a form
// that skips a slot or reads past the 32 is caught; the form the frames choose; and the
// AVX2 form inlined into a unit built for AVX2.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "qova_counter_slots.h"
#include "qova_cpu_dispatch.h"

// In counter_slots_avx_unit.cpp, built for AVX2: runs the AVX2 form of the check on
// `threads` with 256-bit values held in the vector registers around it, stores its
// result in *any, and tells whether every value came back unchanged.
bool vectorsSurviveTheAvx2Check(const unsigned int *threads, bool *any);

namespace
{

struct SlotForm
{
    const char *name;
    bool (*anyRegistered)(const unsigned int *threads);
    bool (*available)();
};

bool always()
{
    return true;
}

bool plainForm(const unsigned int *threads)
{
    return QOVA::counterslots::anyRegisteredPlain(threads);
}

bool avx2Form(const unsigned int *threads)
{
    return QOVA::counterslots::anyRegisteredAvx2(threads);
}

// The form the pool's frames take: the settled one, since the pool's constructor
// settles it before any frame runs (unsettled, the check takes the plain form).
bool chosenForm(const unsigned int *threads)
{
    QOVA::cpu::settledForm();
    return QOVA::counterslots::anyRegistered(threads);
}

const SlotForm kForms[] = {
    {"plain", plainForm, always},
    {"avx2", avx2Form, QOVA::cpu::hasAvx2},
    {"chosen", chosenForm, always},
};

// The 32 slots between words that are never zero, as mFirstFree and mCounter may be.
struct Fenced
{
    unsigned int before[4];
    unsigned int slots[QOVA::MEMPOOL_COUNTER_SLOTS];
    unsigned int after[4];

    Fenced()
    {
        memset(this, 0xa5, sizeof(*this));
        memset(slots, 0, sizeof(slots));
    }
};

class CounterSlotsTest : public ::testing::TestWithParam<SlotForm>
{
  protected:
    void SetUp() override
    {
        if (!GetParam().available())
            GTEST_SKIP() << "the CPU lacks the " << GetParam().name << " form's instructions";
    }
};

TEST_P(CounterSlotsTest, EmptySlotsReadAsNoneWhateverSurroundsThem)
{
    Fenced fenced;
    EXPECT_FALSE(GetParam().anyRegistered(fenced.slots));
}

TEST_P(CounterSlotsTest, EverySlotIsSeenAloneWithAnyIdentifier)
{
    const unsigned int identifiers[] = {1u, 0x80u, 0x10000u, 0x80000000u, 0xffffffffu};
    for (int slot = 0; slot < QOVA::MEMPOOL_COUNTER_SLOTS; ++slot)
    {
        for (unsigned int identifier : identifiers)
        {
            Fenced fenced;
            fenced.slots[slot] = identifier;
            EXPECT_TRUE(GetParam().anyRegistered(fenced.slots)) << "slot " << slot << ", identifier " << identifier;
        }
    }
}

TEST_P(CounterSlotsTest, AnyAlignmentOfTheSlots)
{
    // The record may sit at any 4-byte boundary: the slots at each offset of a vector.
    unsigned int words[QOVA::MEMPOOL_COUNTER_SLOTS + 8];
    for (int offset = 0; offset < 8; ++offset)
    {
        memset(words, 0, sizeof(words));
        EXPECT_FALSE(GetParam().anyRegistered(words + offset)) << "offset " << offset;
        words[offset + QOVA::MEMPOOL_COUNTER_SLOTS - 1] = 7;
        EXPECT_TRUE(GetParam().anyRegistered(words + offset)) << "offset " << offset;
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, CounterSlotsTest, ::testing::ValuesIn(kForms),
                         [](const ::testing::TestParamInfo<SlotForm> &info) { return std::string(info.param.name); });

TEST(CounterSlotsChoiceTest, ConstructingAPoolSettlesTheFormTheChecksFollow)
{
    QOVA::MemPool pool;
    EXPECT_EQ(QOVA::cpu::formSoFar(), QOVA::cpu::hasAvx2()   ? QOVA::cpu::kFormAvx2
                                      : QOVA::cpu::hasSse2() ? QOVA::cpu::kFormSse2
                                                             : QOVA::cpu::kFormPortable);
}

// A unit built for AVX, where the compiler keeps 256-bit values in the vector
// registers across the check (counter_slots_avx_unit.cpp): each must come back whole.
TEST(CounterSlotsAvxUnitTest, TheAvx2FormKeepsTheVectorsOfAUnitBuiltForAvx)
{
    if (!QOVA::cpu::hasAvx2())
        GTEST_SKIP() << "the CPU lacks AVX2";
    Fenced fenced;
    bool any = true;
    EXPECT_TRUE(vectorsSurviveTheAvx2Check(fenced.slots, &any));
    EXPECT_FALSE(any);
    fenced.slots[17] = 5;
    EXPECT_TRUE(vectorsSurviveTheAvx2Check(fenced.slots, &any));
    EXPECT_TRUE(any);
}

} // namespace
