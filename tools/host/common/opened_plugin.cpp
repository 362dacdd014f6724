// Opening the plug-in for a run or --info.
#include "common/opened_plugin.h"

namespace QOVA
{

bool OpenedPlugin::open(const HostSettings &settings, std::string *message)
{
    if (!mLibrary.load(settings.plugin, message))
        return false;
    // Block mode is set up before the instance is handed the pool; for a heap pool nothing is
    // changed here.
    if (settings.pool == HOST_POOL_BLOCK && !mPool.useBlocks(ringBytes(settings), message))
        return false;
    const QOVA_OUTPUT_DESCRIPTION_EX *desc = mLibrary.description();
    mInstance.reset(new PluginInstance(desc, mPool.pool(), settings.rate));
    if (!mInstance->made())
    {
        *message = "no memory for an instance of " + std::to_string(desc->instanceSize) + " bytes";
        return false;
    }
    // Listing comes last because it is handed the finished instance; its result is the result of
    // open().
    return mLibrary.listDrivers(mInstance.get(), settings.driver, message);
}

} // namespace QOVA
