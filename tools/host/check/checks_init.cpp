// The checks of init and close: a ring in the host's pool for every setting or a refusal,
// everything given back, close twice, a pool that refuses.
#include "check/checks.h"

#include <utility>
#include <vector>

#include "check/check_support.h"
#include "check/tracking_heap.h"
#include "common/result_name.h"
#include "common/text_format.h"

namespace QOVA
{

namespace
{

struct InitCase
{
    DriverSettings settings;
    unsigned int rate;
};

std::vector<InitCase> initMatrix()
{
    std::vector<InitCase> cases;
    for (unsigned int rate : {8000u, 48000u, 192000u})
        for (int format = QOVA_SOUND_FORMAT_EMPTY; format <= QOVA_SOUND_FORMAT_MAX; ++format)
            for (int channels : {1, 2, 6})
                for (const auto &ring : {std::make_pair(1, 1), std::make_pair(256, 2), std::make_pair(1024, 4),
                                         std::make_pair(4800, 3)})
                    cases.push_back(
                        {DriverSettings{0, static_cast<QOVA_SOUND_FORMAT>(format), channels, ring.first, ring.second},
                         rate});
    return cases;
}

std::string caseText(const InitCase &c)
{
    return "init(" + settingsText(c.settings) + ", " + std::to_string(c.rate) + " Hz)";
}

} // namespace

bool checkInitFormats(CheckTarget &target, std::string *detail)
{
    int accepted = 0;
    int refused = 0;
    for (const InitCase &c : initMatrix())
    {
        std::unique_ptr<PluginInstance> instance = newInstance(target, c.rate);
        const int before = target.pool.mBytesCurrent;
        const QOVA_RESULT result = instance->init(c.settings);
        if (result != QOVA_OK)
        {
            ++refused;
            continue;
        }
        ++accepted;
        const int taken = target.pool.mBytesCurrent - before;
        void *first = nullptr;
        void *second = nullptr;
        unsigned int firstLength = 0;
        unsigned int secondLength = 0;
        target.desc->lock(instance->state(), 0, 1, &first, &second, &firstLength, &secondLength);
        if (taken > 0 && !first)
        {
            *detail = caseText(c) + formatText(" returned OK and took %d bytes from the pool, but lock(0, 1) gave no "
                                               "region; the ring is what lock hands out",
                                               taken);
            return false;
        }
        if (first && !trackingheap::holds(first, firstLength))
        {
            *detail = caseText(c) + " returned OK, but lock(0, 1) gave a region outside every block of the host's "
                                    "pool; the ring must come from the pool the globals name";
            return false;
        }
    }
    *detail = formatText("%d settings: %d accepted with the ring in the host's pool, %d refused with a result code",
                         accepted + refused, accepted, refused);
    return true;
}

bool checkInitRelease(CheckTarget &target, std::string *detail)
{
    int cases = 0;
    for (const InitCase &c : initMatrix())
    {
        std::unique_ptr<PluginInstance> instance = newInstance(target, c.rate);
        const int bytes = target.pool.mBytesCurrent;
        const size_t blocks = trackingheap::liveBlocks();
        instance->init(c.settings);
        instance->close();
        if (!poolAsBefore(target, bytes, blocks, caseText(c) + " and close", detail))
            return false;
        ++cases;
    }
    *detail = formatText("%d settings: the pool as before after each close", cases);
    return true;
}

bool checkCloseTwice(CheckTarget &target, std::string *detail)
{
    std::unique_ptr<PluginInstance> instance = newInstance(target);
    const int bytes = target.pool.mBytesCurrent;
    const size_t blocks = trackingheap::liveBlocks();
    QOVA_RESULT result = instance->init(kPlainSettings);
    if (result != QOVA_OK)
    {
        *detail = "init(" + settingsText(kPlainSettings) + ") returned " + resultName(result);
        return false;
    }
    const QOVA_RESULT closed = instance->close();
    const QOVA_RESULT again = instance->close();
    if (closed != QOVA_OK || again != QOVA_OK)
    {
        *detail = "close returned " + resultName(closed) + ", a second close " + resultName(again) +
                  "; both must return OK";
        return false;
    }
    if (!poolAsBefore(target, bytes, blocks, "init and two closes", detail))
        return false;
    result = instance->init(kPlainSettings);
    if (result != QOVA_OK)
    {
        *detail = "init after close returned " + resultName(result) + "; it must work as the first did";
        return false;
    }
    instance->close();
    if (!poolAsBefore(target, bytes, blocks, "init after close, and close", detail))
        return false;
    *detail = "close twice, then init and close again: OK, the pool as before";
    return true;
}

bool checkRefusingPool(CheckTarget &target, std::string *detail)
{
    std::unique_ptr<PluginInstance> instance = newInstance(target);
    const int bytes = target.pool.mBytesCurrent;
    const size_t blocks = trackingheap::liveBlocks();
    trackingheap::refuse(true);
    const QOVA_RESULT result = instance->init(kPlainSettings);
    trackingheap::refuse(false);
    if (result == QOVA_OK)
    {
        *detail = "init returned OK under a pool that refuses every allocation; it must return a failure";
        return false;
    }
    if (!poolAsBefore(target, bytes, blocks, "the refused init", detail))
        return false;
    const QOVA_RESULT closed = instance->close();
    if (closed != QOVA_OK)
    {
        *detail = "close after the refused init returned " + resultName(closed);
        return false;
    }
    if (!poolAsBefore(target, bytes, blocks, "the refused init and close", detail))
        return false;
    *detail = "init returned " + resultName(result) + ", nothing left allocated, close OK";
    return true;
}

} // namespace QOVA
