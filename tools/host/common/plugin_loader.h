// Finding, checking and loading an output plug-in library as an engine does (through
// the OS layer, then the entry point by name), and what the plug-in says about itself.
#ifndef QOVA_HOST_PLUGIN_LOADER_H
#define QOVA_HOST_PLUGIN_LOADER_H

#include <string>
#include <vector>

#include "common/plugin_instance.h"
#include "qova_os.h"
#include "qova_output.h"

namespace QOVA
{

struct DriverInfo
{
    std::string name;
    unsigned int caps = 0;
};

// What the plug-in says about itself.
struct PluginInfo
{
    std::string path;
    std::string name;
    unsigned int version = 0;
    int outputType = 0;
    unsigned int instanceSize = 0;
    int drivers = 0;
    std::vector<DriverInfo> driverList; // as many as the plug-in reports, up to a bound
    int driver = 0;                     // the one opened
};

// ELF classes as the file's identification byte holds them.
enum ElfClass
{
    ELF_CLASS_NONE = 0, // not ELF, or unreadable
    ELF_CLASS_32 = 1,
    ELF_CLASS_64 = 2
};

// The class of the file at `path`, read from its identification bytes.
ElfClass elfClassOf(const std::string &path);

// The class of the libraries this program can load: its own.
ElfClass hostElfClass();

// For a file at `path` of the other ELF class: why this program cannot load it and
// which program can ("'x.so' is a 64-bit library (ELFCLASS64); this qova-host is ...").
// Empty when the file is of this program's class or no ELF file.
std::string otherElfClassReason(const std::string &path);

// The file a --plugin value names: the default library when empty (the one built
// beside this program, or for an installed program the one in the library directory
// of its prefix); a path as it is otherwise, a bare name being a file in the current
// directory (never searched for on the library path).
std::string pluginPath(const std::string &requested);

// For a --plugin value naming a library of the other ELF class: the program of that
// architecture installed in this program's prefix (lib/<multiarch>/qova-host/
// qova-host), when this is the prefix's bin/qova-host or its own architecture's
// program there, and there is one; else empty.
std::string hostForPlugin(const std::string &requested);

// A loaded plug-in library; unloaded when destroyed (after every instance of it).
class PluginLibrary
{
  public:
    PluginLibrary() {}
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary &) = delete;
    PluginLibrary &operator=(const PluginLibrary &) = delete;

    // Loads the library at pluginPath(requested), takes its description and checks
    // it has every callback the host calls and room for the host's part. False with
    // one line in *message, the reason first and the OS layer's result code after: a
    // file shorter than its ELF headers call for (checked before the loader, which
    // would die of SIGBUS on it), a library of the other ELF class (named, with the
    // host that runs it), the loader's own reason, a missing entry point (named).
    bool load(const std::string &requested, std::string *message);

    // Lists the drivers `instance` reports into info(); false with *message when a
    // call fails, the plug-in reports none, or driver `chosen` is not among them.
    bool listDrivers(PluginInstance *instance, int chosen, std::string *message);

    const QOVA_OUTPUT_DESCRIPTION_EX *description() const { return mDesc; }
    const PluginInfo &info() const { return mInfo; }

  private:
    QOVA_OS_LIBRARY *mLibrary = nullptr;
    QOVA_OUTPUT_DESCRIPTION_EX *mDesc = nullptr;
    PluginInfo mInfo;
};

} // namespace QOVA

#endif
