// Finding, checking and loading the plug-in.
#include "common/plugin_loader.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "common/elf_length.h"
#include "common/result_name.h"
#include "common/text_format.h"

namespace QOVA
{

namespace
{

const char kPluginFile[] = "libqova_output_nosound.so";
const char kEntryPoint[] = "QOVAGetOutputDescriptionEx";
// Bounds the list, not the count: a plug-in that reports 100 drivers gets 64 entries in driverList
// while mInfo.drivers stays 100.
const int kMaxListedDrivers = 64;
const unsigned char kElfMagic[4] = {0x7f, 'E', 'L', 'F'};

// The loader's own words for the last failure, if it kept any.
std::string loaderReason()
{
    // dlerror hands out a failure once and forgets it, so a second call for the same failure would
    // give null.
    const char *reason = dlerror();
    return reason ? reason : "the loader gives no reason";
}

const char *bits(ElfClass c)
{
    return c == ELF_CLASS_64 ? "64-bit" : "32-bit";
}

const char *className(ElfClass c)
{
    return c == ELF_CLASS_64 ? "ELFCLASS64" : "ELFCLASS32";
}

const char *architecture(ElfClass c)
{
    return c == ELF_CLASS_64 ? "x86_64" : "i386";
}

// The directory of this program, with its slash.
std::string programDirectory()
{
    char self[PATH_MAX];
    // readlink writes no terminator; asking for one byte less than the buffer holds leaves room
    // for the one set below.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0)
        return std::string();
    self[length] = '\0';
    const char *slash = strrchr(self, '/');
    // Keeps everything up to and including the last slash: "/usr/bin/qova-host" gives "/usr/bin/".
    // Callers append to the result directly.
    return std::string(self, slash ? static_cast<size_t>(slash - self + 1) : 0);
}

// `relative` seen from `dir` (with its slash); an absolute path as it is.
std::string from(const std::string &dir, const char *relative)
{
    // Joins without tidying: "/usr/bin/" and "../lib" give "/usr/bin/../lib/". The closing slash
    // lets a file name follow.
    return relative[0] == '/' ? std::string(relative) + "/" : dir + relative + "/";
}

// The path without its "bin/.." when the file exists; as it is otherwise.
std::string resolved(const std::string &path)
{
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : path;
}

// The plug-in built beside this program (the build tree) or, for an installed
// program, in the library directory of its prefix: seen from bin/, or from the
// architecture's own directory of programs inside it.
std::string defaultPluginPath()
{
    const std::string dir = programDirectory();
    const std::string beside = dir + kPluginFile;
    if (dir.empty() || access(beside.c_str(), F_OK) == 0)
        return beside;
    const std::string fromBin = from(dir, QOVA_HOST_LIBDIR_FROM_BINDIR) + kPluginFile;
    const std::string fromPrivate = from(dir, QOVA_HOST_LIBDIR_FROM_PRIVATE_DIR) + kPluginFile;
    // The private directory's path is taken only if the file is there and not at the path seen
    // from bin/. With neither present the latter is returned unresolved, so that a failed load
    // still has a path to name.
    return resolved(access(fromBin.c_str(), F_OK) != 0 && access(fromPrivate.c_str(), F_OK) == 0 ? fromPrivate
                                                                                                 : fromBin);
}

} // namespace

std::string otherElfClassReason(const std::string &path)
{
    const ElfClass found = elfClassOf(path);
    // An empty string means that the class is no reason for the failure. A file that can't be read
    // or is no ELF file ends here too, and load() then reports the loader's own words.
    if (found == ELF_CLASS_NONE || found == hostElfClass())
        return std::string();
    return quoted(path) + " is a " + bits(found) + " library (" + className(found) + "); this qova-host is " +
           bits(hostElfClass()) + " and loads " + className(hostElfClass()) + " only: run it with the " +
           architecture(found) + " build's qova-host, or with bin/qova-host of a prefix that holds both";
}

ElfClass elfClassOf(const std::string &path)
{
    // Five bytes are enough: the four of the magic, then the class at index 4.
    unsigned char ident[5] = {};
    FILE *file = fopen(path.c_str(), "rb");
    if (!file)
        return ELF_CLASS_NONE;
    const bool read = fread(ident, 1, sizeof(ident), file) == sizeof(ident);
    fclose(file);
    if (!read || memcmp(ident, kElfMagic, sizeof(kElfMagic)) != 0)
        return ELF_CLASS_NONE;
    // Any other class byte becomes ELF_CLASS_NONE, so callers that choose between two names by
    // comparing with ELF_CLASS_64 never take an unknown class for 32-bit.
    return ident[4] == ELF_CLASS_32 || ident[4] == ELF_CLASS_64 ? static_cast<ElfClass>(ident[4]) : ELF_CLASS_NONE;
}

ElfClass hostElfClass()
{
    return sizeof(void *) == 8 ? ELF_CLASS_64 : ELF_CLASS_32;
}

std::string hostForPlugin(const std::string &requested)
{
    // Empty when there is nothing to switch to: no plug-in was named, its class can't be told, or
    // this program already has the class it needs.
    const ElfClass wanted = requested.empty() ? ELF_CLASS_NONE : elfClassOf(pluginPath(requested));
    if (wanted == ELF_CLASS_NONE || wanted == hostElfClass())
        return std::string();
    const std::string dir = programDirectory();
    if (dir.empty())
        return std::string();
    // This program is bin/qova-host or the one in its architecture's own directory.
    for (const char *toPrefix : {QOVA_HOST_PREFIX_FROM_BINDIR, QOVA_HOST_PREFIX_FROM_PRIVATE_DIR})
    {
        // With "/usr/bin/" and a prefix of "..", a 32-bit plug-in leads to
        // "/usr/bin/../lib/i386-linux-gnu/qova-host/qova-host", which resolved() shortens if the
        // file exists.
        const std::string host =
            resolved(from(dir, toPrefix) + "lib/" + architecture(wanted) + "-linux-gnu/qova-host/qova-host");
        // Both sides are resolved, so a path that leads back to this very program is not offered
        // as another host.
        if (access(host.c_str(), X_OK) == 0 && host != resolved("/proc/self/exe"))
            return host;
    }
    return std::string();
}

std::string pluginPath(const std::string &requested)
{
    if (requested.empty())
        return defaultPluginPath();
    // The loader searches the library path for a name without a slash.
    return requested.find('/') == std::string::npos ? "./" + requested : requested;
}

PluginLibrary::~PluginLibrary()
{
    // The description and its callbacks belong to the library, so each PluginInstance made from it
    // must be destroyed first: its destructor calls close. A load() that failed after opening the
    // library is cleaned up here too.
    if (mLibrary)
        QOVA_OS_Library_Free(mLibrary);
}

bool PluginLibrary::load(const std::string &requested, std::string *message)
{
    mInfo.path = pluginPath(requested);
    const std::string &path = mInfo.path;
    // Comes before the loader touches the file; on a refusal nothing has been opened.
    if (!elfLengthIsWhole(path, message))
        return false;
    dlerror(); // forget an older failure
    QOVA_RESULT result = QOVA_OS_Library_Load(path.c_str(), &mLibrary);
    if (result != QOVA_OK)
    {
        const std::string code = " (QOVA_OS_Library_Load returned " + resultName(result) + ")";
        // A class mismatch is asked for first, as its text tells the user which host to run; the
        // loader's reason serves for all other failures. The result code follows either one.
        const std::string otherClass = otherElfClassReason(path);
        *message = (otherClass.empty() ? "cannot load " + quoted(path) + ": " + loaderReason() : otherClass) + code;
        return false;
    }

    void *entry = nullptr;
    dlerror();
    result = QOVA_OS_Library_GetProcAddress(mLibrary, kEntryPoint, &entry);
    if (result != QOVA_OK)
    {
        *message = quoted(path) + " has no entry point " + kEntryPoint + ", so it is no output plug-in" +
                   " (QOVA_OS_Library_GetProcAddress returned " + resultName(result) + ")";
        return false;
    }

    mDesc = reinterpret_cast<QOVA_OUTPUT_DESCRIPTION_EX *(*)()>(entry)();
    if (!mDesc)
    {
        *message = std::string(kEntryPoint) + " returned no description";
        return false;
    }
    // PluginInstance and listDrivers call these without testing them, so a null one has to be
    // refused here. The name may be null and is handled below.
    if (!mDesc->getNumDrivers || !mDesc->getDriverName || !mDesc->getDriverCaps || !mDesc->init || !mDesc->close ||
        !mDesc->getPosition || !mDesc->lock)
    {
        *message = "the plug-in's description lacks a callback the host needs";
        return false;
    }
    // The same limit as in PluginInstance's constructor, which can only leave made() false; here
    // the user gets both sizes.
    if (mDesc->instanceSize < sizeof(QOVA_OUTPUT_HOST_PART))
    {
        *message = "the plug-in announces an instance of " + std::to_string(mDesc->instanceSize) +
                   " bytes, less than the host's own part of " + std::to_string(sizeof(QOVA_OUTPUT_HOST_PART));
        return false;
    }
    mInfo.name = mDesc->name ? mDesc->name : "";
    mInfo.version = mDesc->version;
    mInfo.outputType = mDesc->outputType;
    mInfo.instanceSize = mDesc->instanceSize;
    return true;
}

bool PluginLibrary::listDrivers(PluginInstance *instance, int chosen, std::string *message)
{
    // Needs an instance whose made() is true, built on this library's description. Init need not
    // have run.
    QOVA_OUTPUT_STATE *state = instance->state();
    QOVA_RESULT result = mDesc->getNumDrivers(state, &mInfo.drivers);
    if (result != QOVA_OK)
    {
        *message = "the plug-in cannot count its drivers (getNumDrivers returned " + resultName(result) + ")";
        return false;
    }
    if (mInfo.drivers <= 0)
    {
        *message = "the plug-in reports " + std::to_string(mInfo.drivers) + " drivers; it has none to open";
        return false;
    }
    // Stored before its range is checked at the end, so after a refusal mInfo.driver can hold an
    // index that does not exist.
    mInfo.driver = chosen;
    mInfo.driverList.clear();
    for (int i = 0; i < mInfo.drivers && i < kMaxListedDrivers; ++i)
    {
        DriverInfo driver;
        // The callback is told of 63 bytes, so the last zero stays and the name ends even if all
        // 63 are filled.
        char name[64] = {};
        result = mDesc->getDriverName(state, i, name, sizeof(name) - 1);
        if (result != QOVA_OK)
        {
            *message = "the plug-in cannot name driver " + std::to_string(i) + " (getDriverName returned " +
                       resultName(result) + ")";
            return false;
        }
        driver.name = name;
        result = mDesc->getDriverCaps(state, i, &driver.caps);
        if (result != QOVA_OK)
        {
            *message = "the plug-in cannot give the caps of driver " + std::to_string(i) + " (getDriverCaps returned " +
                       resultName(result) + ")";
            return false;
        }
        mInfo.driverList.push_back(driver);
    }
    // Checked last, so that driverList is already filled when the choice is refused. The
    // comparison is with the reported count, not the list's length: of 100 drivers, 70 is accepted
    // though only 0 to 63 are listed.
    if (chosen >= mInfo.drivers)
    {
        *message = "driver " + std::to_string(chosen) + " does not exist: the plug-in reports " +
                   std::to_string(mInfo.drivers) + " driver" + (mInfo.drivers == 1 ? "" : "s");
        return false;
    }
    return true;
}

} // namespace QOVA
