// What the conformance checks share.
#include "check/check_support.h"

#include "check/guarded_memory.h"
#include "check/tracking_heap.h"
#include "common/sample_format.h"
#include "common/text_format.h"

namespace QOVA
{

std::string hex(unsigned int value)
{
    return formatText("0x%08x", value);
}

std::string settingsText(const DriverSettings &settings)
{
    // A format without a name gives null, which must not reach std::string's constructor.
    const char *format = formatName(settings.format);
    return std::string(format ? format : "?") + ", " + std::to_string(settings.channels) + " ch, " +
           std::to_string(settings.bufferFrames) + " x " + std::to_string(settings.buffers) + " frames";
}

std::string initText(const DriverSettings &settings, unsigned int rate)
{
    return "init(" + settingsText(settings) + ", " + std::to_string(rate) + " Hz)";
}

std::unique_ptr<PluginInstance> newInstance(CheckTarget &target, unsigned int rate)
{
    return std::unique_ptr<PluginInstance>(new PluginInstance(target.desc, &target.pool, rate));
}

bool poolAsBefore(CheckTarget &target, int bytes, size_t blocks, const std::string &after, std::string *detail)
{
    // Bytes and blocks must both match: either alone could agree by chance after one block was
    // swapped for others. From 0 bytes in 0 blocks, one block of 4096 left over reads "4096 bytes
    // in 1 blocks". *detail is untouched on success.
    if (target.pool.mBytesCurrent == bytes && trackingheap::liveBlocks() == blocks)
        return true;
    *detail = "after " + after +
              formatText(", %d bytes in %zu blocks stay allocated in the host's pool; the interface requires close to "
                         "give everything back",
                         target.pool.mBytesCurrent - bytes, trackingheap::liveBlocks() - blocks);
    return false;
}

// What the callbacks return is dropped here; `judge` learns only which one has just run and looks
// for the effects itself. When it returns false the later callbacks are not called, close
// included, so the instance may be left initialised.
bool callEach(CheckTarget &target, PluginInstance &instance, const std::function<bool(const char *)> &judge)
{
    const QOVA_OUTPUT_DESCRIPTION_EX *desc = target.desc;
    QOVA_OUTPUT_STATE *state = instance.state();
    int count = 0;
    char name[64];
    Guarded<unsigned int> caps(0); // a plug-in that writes past it is the out-parameter check's
    unsigned int position = 0;
    void *first = nullptr;
    void *second = nullptr;
    unsigned int firstLength = 0;
    unsigned int secondLength = 0;
    for (int step = 0; step < kCallbackCount; ++step)
    {
        // The step picks both the call here and the name in kCallbackOrder, so the two must keep
        // the same order: step 5 calls lock and is judged as "lock". The default is step 6, close;
        // a callback added needs a case before it and a higher kCallbackCount.
        switch (step)
        {
        case 0: desc->getNumDrivers(state, &count); break;
        case 1: desc->getDriverName(state, 0, name, sizeof(name)); break;
        case 2: desc->getDriverCaps(state, 0, &caps.value); break;
        // getPosition and lock come after this so that they meet an opened driver. init,
        // getPosition and close go through the instance, the others straight through the record
        // with the instance's state.
        case 3: instance.init(kPlainSettings); break;
        case 4: instance.position(&position); break;
        case 5: desc->lock(state, 0, 256, &first, &second, &firstLength, &secondLength); break;
        default: instance.close(); break;
        }
        if (!judge(kCallbackOrder[step]))
            return false;
    }
    return true;
}

} // namespace QOVA
