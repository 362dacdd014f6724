// The checks of init and close: for every setting a refusal or a zero-filled ring of the
// bytes it needs in the host's pool, everything given back, close twice, a pool that
// refuses.
#include "check/checks.h"

#include <functional>
#include <utility>
#include <vector>

#include "check/check_support.h"
#include "check/found_ring.h"
#include "check/tracking_heap.h"
#include "common/result_name.h"
#include "common/sample_format.h"
#include "common/text_format.h"

namespace QOVA
{

namespace
{

// Runs init and close over a matrix of settings, and under a pool that refuses, and judges the
// results returned, the ring that lock reveals and the pool's figures. checkInitFormats keeps one
// result for each matrix entry, and refusalsText pairs the two by index, so both must stay in the
// same order. The other checks note the pool's bytes and live blocks after the instance is made,
// so that what making it took is not mistaken for something init left behind, and compare them
// again after close.
const unsigned int kRates[] = {8000, 48000, 192000};

// The rate stands apart from the settings because it is given when the instance is made, not to
// init.
struct InitCase
{
    DriverSettings settings;
    unsigned int rate;
};

// Every combination of rate, format, channels and ring: 3 rates, 3 channel counts and 4 rings make
// 36 cases for each format. The formats run from QOVA_SOUND_FORMAT_EMPTY up to and including
// QOVA_SOUND_FORMAT_MAX, so unusual ones are tried too; a refusal is recorded and does not fail a
// check by itself.
std::vector<InitCase> initMatrix()
{
    std::vector<InitCase> cases;
    for (unsigned int rate : kRates)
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
    return initText(c.settings, c.rate);
}

// An accepted setting's ring: from where lock puts its start, the bytes its settings
// need inside one block of the host's pool, zero-filled.
bool ringAsRequired(CheckTarget &target, PluginInstance &instance, const InitCase &c, std::string *detail)
{
    FoundRing ring;
    std::string why;
    if (!findRing(target, instance, c.settings, &ring, &why))
    {
        *detail = caseText(c) + " returned OK, but" + why;
        return false;
    }
    // A setting that needs no bytes has no ring to locate, so it passes before the lookup below,
    // where 0 means failure.
    if (ring.bytes == 0)
        return true;
    const unsigned long long held = trackingheap::bytesFrom(ring.start);
    if (held == 0)
    {
        *detail = caseText(c) + " returned OK, but its ring lies outside every block of the host's pool; the ring "
                                "must come from the pool the globals name";
        return false;
    }
    // The room is counted from the ring's start, not from the block's. If a setting needs 2048
    // bytes and the plug-in starts the ring 16 bytes into a block of 2048, only 2032 are left and
    // the check fails; an offset for alignment has to be allocated on top.
    if (held < ring.bytes)
    {
        *detail = caseText(c) + formatText(" returned OK, but its block of the host's pool holds %llu bytes from "
                                           "where lock(0, 1) puts the ring's start; the ring must hold the %u bytes "
                                           "the format, channels and frames need",
                                           held, ring.bytes);
        return false;
    }
    // Left until last because it reads the ring's bytes, which the size test above has just shown
    // to lie inside the block.
    return zeroFilled(ring, caseText(c) + " returned OK", detail);
}

// The refused settings by name, a whole group at once where init refused every
// setting of it alike: every setting at a rate, of a format, of a format at a rate.
// results[i] is init's result for matrix[i].
std::string refusalsText(const std::vector<InitCase> &matrix, const std::vector<QOVA_RESULT> &results)
{
    std::vector<bool> named(matrix.size(), false);
    std::string text;
    const auto name = [&](const std::string &group, const std::function<bool(const InitCase &)> &inGroup) {
        // QOVA_OK stands for "no result seen yet"; it cannot be confused with a member's result,
        // since an accepted member ends the group at once.
        QOVA_RESULT shared = QOVA_OK;
        bool unnamed = false;
        for (size_t i = 0; i < matrix.size(); ++i)
        {
            if (!inGroup(matrix[i]))
                continue;
            // One accepted setting, or two different failure results, and the group is not named
            // as a whole; its members are left to narrower groups or the list at the end.
            if (results[i] == QOVA_OK || (shared != QOVA_OK && results[i] != shared))
                return;
            shared = results[i];
            unnamed = unnamed || !named[i];
        }
        // Skips a group that is empty or whose members have all been named by wider groups.
        if (!unnamed)
            return;
        for (size_t i = 0; i < matrix.size(); ++i)
            named[i] = named[i] || inGroup(matrix[i]);
        text += (text.empty() ? "" : "; ") + group + " (" + resultName(shared) + ")";
    };
    // Wide groups go first, so that narrow ones add only what is still unnamed. If everything at
    // 8000 Hz is refused alike, no format is listed again for 8000 Hz alone, but a format refused
    // at all three rates still gets its own entry.
    for (unsigned int rate : kRates)
        name(formatText("every setting at %u Hz", rate), [&](const InitCase &c) { return c.rate == rate; });
    for (int format = QOVA_SOUND_FORMAT_EMPTY; format <= QOVA_SOUND_FORMAT_MAX; ++format)
    {
        const std::string every = std::string("every ") + formatName(static_cast<QOVA_SOUND_FORMAT>(format));
        name(every + " setting", [&](const InitCase &c) { return c.settings.format == format; });
        for (unsigned int rate : kRates)
            name(every + formatText(" setting at %u Hz", rate),
                 [&](const InitCase &c) { return c.settings.format == format && c.rate == rate; });
    }
    for (size_t i = 0; i < matrix.size(); ++i)
        if (results[i] != QOVA_OK && !named[i])
            text += (text.empty() ? "" : "; ") + caseText(matrix[i]) + " (" + resultName(results[i]) + ")";
    return text;
}

} // namespace

bool checkInitFormats(CheckTarget &target, std::string *detail)
{
    const std::vector<InitCase> matrix = initMatrix();
    std::vector<QOVA_RESULT> results;
    int refused = 0;
    int refusedByPlugin = 0; // while the pool served every request
    for (const InitCase &c : matrix)
    {
        std::unique_ptr<PluginInstance> instance = newInstance(target, c.rate);
        // Read just before init, so that a change in the counter means the pool turned down a
        // request during this init.
        const size_t poolRefusals = trackingheap::refusals();
        results.push_back(instance->init(c.settings));
        if (results.back() != QOVA_OK)
        {
            ++refused;
            // Adds 1 only when the counter has not moved, that is, when the plug-in refused the
            // setting by its own choice.
            refusedByPlugin += trackingheap::refusals() == poolRefusals;
        }
        else if (!ringAsRequired(target, *instance, c, detail))
            return false;
    }
    const std::string refusals = refused ? ": " + refusalsText(matrix, results) : "";
    // Without strict, such refusals are only reported in the detail and the check passes.
    if (target.options.strict && refusedByPlugin > 0)
    {
        *detail = formatText("%d of %zu settings refused while the pool served every request", refusedByPlugin,
                             matrix.size()) +
                  refusals + "; with --strict init may refuse only what the pool refuses";
        return false;
    }
    *detail = formatText("%zu settings: %zu accepted, each with a zero-filled ring of the bytes it needs in the "
                         "host's pool; %d refused",
                         matrix.size(), matrix.size() - refused, refused) +
              refusals;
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
        // The result is ignored on purpose: a refused init followed by close must leave the pool
        // as it was, just as an accepted one must.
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
    // The same instance is used again, to show that the second close did not leave it in a state
    // from which init fails.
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
    // Switched on only after the instance is made and off again before any return, so that neither
    // making it nor a later check meets the refusing pool.
    trackingheap::refuse(true);
    const QOVA_RESULT result = instance->init(kPlainSettings);
    trackingheap::refuse(false);
    if (result == QOVA_OK)
    {
        *detail = "init returned OK under a pool that refuses every allocation; it must return a failure";
        return false;
    }
    // Compared before close as well, so a failed init has to give back by itself what it took and
    // cannot leave that to close.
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
