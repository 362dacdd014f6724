// A host's hold on one plug-in instance.
#include "common/plugin_instance.h"

#include <stdlib.h>
#include <string.h>

namespace QOVA
{

PluginInstance::PluginInstance(const QOVA_OUTPUT_DESCRIPTION_EX *desc, MemPool *pool, unsigned int rate)
    : mDesc(desc), mGlobals{nullptr, pool}
{
    setRate(rate);
    // Checked before allocating, because the writes below go through QOVA_OUTPUT_HOST_PART and
    // would run past a smaller block. Leaving here keeps mBytes null, which is what made() tests.
    if (desc->instanceSize < sizeof(QOVA_OUTPUT_HOST_PART))
        return;
    mBytes = static_cast<unsigned char *>(calloc(1, desc->instanceSize));
    if (!mBytes)
        return;
    QOVA_OUTPUT_HOST_PART *host = reinterpret_cast<QOVA_OUTPUT_HOST_PART *>(mBytes);
    // The instance holds the addresses of two members of this object, so mSystem must keep its
    // size: a reallocation would leave mSystem here dangling.
    host->mGlobals = &mGlobals;
    host->mState.mSystem = mSystem.data();
}

PluginInstance::~PluginInstance()
{
    // Without an instance there is no state to hand to close().
    if (!mBytes)
        return;
    close();
    free(mBytes);
}

QOVA_OUTPUT_STATE *PluginInstance::state()
{
    return &reinterpret_cast<QOVA_OUTPUT_HOST_PART *>(mBytes)->mState;
}

void PluginInstance::setRate(unsigned int rate)
{
    memcpy(mSystem.data() + QOVA_SYSTEM_OUTPUT_RATE_OFFSET, &rate, sizeof(rate));
}

QOVA_RESULT PluginInstance::init(const DriverSettings &settings)
{
    close();
    // init takes the format by address; the copy keeps the caller's settings untouched.
    QOVA_SOUND_FORMAT format = settings.format;
    int value = 0;
    return mDesc->init(state(), settings.driver, 0, &value, settings.channels, &format, settings.bufferFrames,
                       settings.buffers, nullptr);
}

QOVA_RESULT PluginInstance::close()
{
    return mDesc->close(state());
}

QOVA_RESULT PluginInstance::position(unsigned int *frames)
{
    return mDesc->getPosition(state(), frames);
}

} // namespace QOVA
