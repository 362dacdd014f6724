// The plug-in as a run and --info open it: the library loaded, the host's pool in
// the mode the settings ask for, one instance over it, and the drivers listed.
// Members are given back in the reverse order: the instance closes into the pool,
// the library is unloaded last.
#ifndef QOVA_HOST_OPENED_PLUGIN_H
#define QOVA_HOST_OPENED_PLUGIN_H

#include <memory>
#include <string>

#include "common/host_pool.h"
#include "common/host_settings.h"
#include "common/plugin_instance.h"
#include "common/plugin_loader.h"

namespace QOVA
{

class OpenedPlugin
{
  public:
    // Loads the plug-in of the settings, sets up the pool (block mode sized for the
    // settings' ring), makes the instance at the settings' rate and lists the drivers.
    // False with one line in *message: what PluginLibrary::load, HostPool::useBlocks
    // and PluginLibrary::listDrivers refuse, or no memory for the instance.
    bool open(const HostSettings &settings, std::string *message);

    const PluginInfo &info() const { return mLibrary.info(); }
    PluginInstance &instance() { return *mInstance; }
    MemPool &pool() { return *mPool.pool(); }

  private:
    PluginLibrary mLibrary;
    HostPool mPool;
    std::unique_ptr<PluginInstance> mInstance;
};

} // namespace QOVA

#endif
