// The conformance checks.
#include "conformance_checks.h"

#include <dlfcn.h>
#include <stddef.h>
#include <string.h>

#include <memory>

#include "elf_length.h"
#include "plugin_loader.h"
#include "position_tracker.h"
#include "process_figures.h"
#include "result_name.h"
#include "sample_layout.h"
#include "text_format.h"
#include "time_of_day.h"
#include "tracking_heap.h"

namespace QOVA
{

namespace
{

// Looked up by dlsym in findEntry and again in reloadOnce, and quoted in the failure texts.
const char kEntryPoint[] = "QOVAGetOutputDescriptionEx";
// Fills the guards, the name buffers and, mixed with the index, the host's part of an instance. A
// stray write shows as a byte that no longer holds it.
const unsigned char kPattern = 0xA5;
// Room on each side of a value or buffer. Writes that land within this distance are the ones the
// guards can show.
const size_t kGuardBytes = 16;
const size_t kLongestName = 256; // a record or driver name longer than this is not terminated
// Bounds the loops over drivers, so that a plug-in reporting a huge count does not hold the check
// until the group's time is up.
const int kMaxDrivers = 64;
// One mebibyte, 1048576 bytes; checkSizes accepts this value itself and refuses anything above.
const unsigned int kMaxInstanceBytes = 1u << 20;
const int kMaxOutputType = 255;
const unsigned long long kStepNs = 10000000ull; // the position checks read every 10 ms

// An out parameter with guard bytes on both sides, all of the pattern but the value.
template <typename T> struct Guarded
{
    // Sixteen bytes put the value at offset 16, which suits the alignment of the integers and
    // pointers used here. No padding comes between guard and value, so the very next byte on
    // either side is watched.
    unsigned char before[kGuardBytes];
    T value;
    unsigned char after[kGuardBytes];

    explicit Guarded(T initial)
    {
        memset(before, kPattern, sizeof(before));
        memset(after, kPattern, sizeof(after));
        // The starting value matters only to calls that read the parameter, such as init with its
        // format; intact() does not look at it.
        value = initial;
    }

    // Judges the guards only. Whatever the plug-in stored in the value itself passes, and so does
    // a value it left alone.
    bool intact() const
    {
        for (size_t i = 0; i < kGuardBytes; ++i)
            if (before[i] != kPattern || after[i] != kPattern)
                return false;
        return true;
    }
};

// Always eight digits, so a mask of 1 reads 0x00000001 and the caps of several drivers can be
// compared by eye.
std::string hex(unsigned int value)
{
    return formatText("0x%08x", value);
}

// A text the plug-in gave, in double quotes, with every byte outside printable ASCII
// (and the backslash) as \xNN: the reports stay valid UTF-8, JSON and XML whatever
// bytes the plug-in's names hold.
std::string quoted(const std::string &text)
{
    std::string out = "\"";
    // The loop variable is unsigned: a signed char would turn byte 0xe9 into a negative number and
    // print it with leading f digits. Here it becomes \xe9, and a backslash becomes \x5c, so an
    // escape cannot be mistaken for text the plug-in gave.
    for (unsigned char c : text)
        out += c >= 0x20 && c < 0x7f && c != '\\' ? std::string(1, static_cast<char>(c)) : formatText("\\x%02x", c);
    return out + "\"";
}

// The settings the checks open a driver with.
DriverSettings driverSettings(QOVA_SOUND_FORMAT format, int channels, int bufferFrames, int buffers)
{
    // Fields not set here keep the defaults of DriverSettings.
    DriverSettings settings;
    settings.format = format;
    settings.channels = channels;
    settings.bufferFrames = bufferFrames;
    settings.buffers = buffers;
    return settings;
}

// 16-bit stereo in four buffers of 1024 frames: the settings for checks that need a working init
// and are not about the settings themselves. Those that test its result fail if the plug-in
// refuses it.
const DriverSettings kPlainSettings = driverSettings(QOVA_SOUND_FORMAT_BITS16, 2, 1024, 4);

std::string settingsText(const DriverSettings &settings)
{
    // formatName can give null, which must not reach the std::string constructor; such a format
    // prints as "?". The plain settings end in ", 2 ch, 1024 x 4 frames".
    const char *format = formatName(settings.format);
    return std::string(format ? format : "?") + ", " + std::to_string(settings.channels) + " ch, " +
           std::to_string(settings.bufferFrames) + " x " + std::to_string(settings.buffers) + " frames";
}

// The caller owns the instance. It is tied to the target's pool, which is how the checks see what
// the plug-in allocates, and to the record in target.desc, so the target must be prepared first.
std::unique_ptr<PluginInstance> newInstance(CheckTarget &target, unsigned int rate = 48000)
{
    return std::unique_ptr<PluginInstance>(new PluginInstance(target.desc, &target.pool, rate));
}

// --- loading and the record

bool checkSymbols(CheckTarget &target, std::string *detail)
{
    // open binds with RTLD_NOW, so a function the plug-in needs and nobody provides fails the load
    // here, not at its first call. The runner does not call prepare for names starting with
    // "load.", so this check loads the library itself.
    if (!target.open(detail))
        return false;
    *detail = "loaded with every symbol bound";
    return true;
}

bool checkEntryPoint(CheckTarget &target, std::string *detail)
{
    // The order matters: findEntry looks in the library that open loaded, and describe calls the
    // address findEntry stored. The first step to fail has written the detail and stops the chain.
    if (!target.open(detail) || !target.findEntry(detail) || !target.describe(detail))
        return false;
    *detail = std::string(kEntryPoint) + " exported, a record returned";
    return true;
}

// The record the runner's first call gave, against two calls more.
bool checkSameAddress(CheckTarget &target, std::string *detail)
{
    const QOVA_OUTPUT_DESCRIPTION_EX *first = target.desc;
    // Counting starts at 2 because describe made call 1 when the target was prepared.
    for (int call = 2; call <= 3; ++call)
    {
        const QOVA_OUTPUT_DESCRIPTION_EX *again = target.entry();
        // Addresses are compared, not contents: an equal copy at another place fails too.
        if (again != first)
        {
            *detail = formatText("call %d returned %p, call 1 %p; the interface requires the same record each time",
                                 call, static_cast<const void *>(again), static_cast<const void *>(first));
            return false;
        }
    }
    *detail = "the same record on every call";
    return true;
}

bool checkName(CheckTarget &target, std::string *detail)
{
    const char *name = target.desc->name;
    // Tested before the search below, which would read through the pointer.
    if (!name)
    {
        *detail = "the name is null; the interface requires a terminated text";
        return false;
    }
    // The search covers 256 bytes including the terminator, so the longest name that passes has
    // 255 characters. Only after it may the name be read as a C string, as quoted does below.
    if (memchr(name, '\0', kLongestName) == nullptr)
    {
        *detail = formatText("no terminator within %zu bytes of the name", kLongestName);
        return false;
    }
    *detail = quoted(name);
    return true;
}

bool checkSizes(CheckTarget &target, std::string *detail)
{
    const QOVA_OUTPUT_DESCRIPTION_EX *desc = target.desc;
    *detail = formatText("output type %d, instance %u bytes", desc->outputType, desc->instanceSize);
    // Both ends are accepted: 1 and 255 pass, 0 and 256 do not. The figures are already in the
    // detail, and a failure appends the rule that was broken.
    if (desc->outputType <= 0 || desc->outputType > kMaxOutputType)
    {
        *detail += formatText("; the output type must lie between 1 and %d", kMaxOutputType);
        return false;
    }
    // The lower bound is what later checks rest on: HostPartWatch writes the whole host part into
    // an instance, which must be at least that long. That is why the groups after this one name
    // record.sizes among their needs, directly or through another check.
    if (desc->instanceSize < sizeof(QOVA_OUTPUT_HOST_PART) || desc->instanceSize > kMaxInstanceBytes)
    {
        *detail += formatText("; the instance must hold the host's %zu bytes and at most %u", sizeof(QOVA_OUTPUT_HOST_PART),
                              kMaxInstanceBytes);
        return false;
    }
    return true;
}

bool checkCallbacks(CheckTarget &target, std::string *detail)
{
    const QOVA_OUTPUT_DESCRIPTION_EX *desc = target.desc;
    // The same seven callbacks that callEach calls without testing them for null. A callback added
    // there needs a row here, and the count in both texts below has to follow.
    const struct
    {
        const char *name;
        bool present;
    } needed[] = {
        {"getNumDrivers", desc->getNumDrivers != nullptr}, {"getDriverName", desc->getDriverName != nullptr},
        {"getDriverCaps", desc->getDriverCaps != nullptr}, {"init", desc->init != nullptr},
        {"close", desc->close != nullptr},                 {"getPosition", desc->getPosition != nullptr},
        {"lock", desc->lock != nullptr},
    };
    std::string missing;
    // Every missing callback is gathered before judging, so one run names them all.
    for (const auto &callback : needed)
        if (!callback.present)
            missing += std::string(missing.empty() ? "" : ", ") + callback.name;
    // These slots are reported and not judged: a pointer in one of them does not fail the check.
    const void *unused[] = {reinterpret_cast<const void *>(desc->unused1), reinterpret_cast<const void *>(desc->unused2),
                            reinterpret_cast<const void *>(desc->unused3)};
    std::string slots;
    for (int i = 0; i < 3; ++i)
        slots += std::string(i ? ", " : "") + (unused[i] ? formatText("%p", unused[i]) : "null");
    if (!missing.empty())
    {
        *detail = "missing: " + missing + "; the host calls all seven";
        return false;
    }
    *detail = "all seven present; the three empty slots: " + slots;
    return true;
}

// --- drivers

// A new instance and the drivers it reports.
bool drivers(CheckTarget &target, std::unique_ptr<PluginInstance> *instance, int *count, std::string *detail)
{
    *instance = newInstance(target);
    *count = -1;
    // The count starts at -1, so a plug-in that returns OK without storing anything is seen as
    // having no drivers: checkDriverCount fails it, and the loops over drivers do not run. The
    // instance goes back to the caller, which needs its state for further calls.
    const QOVA_RESULT result = target.desc->getNumDrivers((*instance)->state(), count);
    if (result != QOVA_OK)
    {
        *detail = "getNumDrivers returned " + resultName(result);
        return false;
    }
    return true;
}

bool checkDriverCount(CheckTarget &target, std::string *detail)
{
    std::unique_ptr<PluginInstance> instance;
    int count;
    if (!drivers(target, &instance, &count, detail))
        return false;
    *detail = std::to_string(count) + " driver" + (count == 1 ? "" : "s");
    // A count of -1 or 0 ends up here, with the number itself already in the detail.
    if (count < 1)
    {
        *detail += "; the host needs at least one";
        return false;
    }
    return true;
}

// One call of getDriverName into a buffer of `length` bytes between guards.
bool nameWithin(CheckTarget &target, PluginInstance &instance, int driver, int length, const std::string &full,
                std::string *detail)
{
    // Guard, buffer and guard in one block filled with the pattern. For length 0 the block is 32
    // bytes of guard only, so a single byte written at the given pointer is already outside.
    std::vector<unsigned char> buffer(kGuardBytes + static_cast<size_t>(length) + kGuardBytes, kPattern);
    char *name = reinterpret_cast<char *>(buffer.data() + kGuardBytes);
    const QOVA_RESULT result = target.desc->getDriverName(instance.state(), driver, name, length);
    const std::string call = formatText("getDriverName(%d, length %d)", driver, length);
    if (result != QOVA_OK)
    {
        *detail = call + " returned " + resultName(result);
        return false;
    }
    // Runs before the text is compared, so a write outside the buffer is reported as that, even if
    // the name is wrong as well.
    for (size_t i = 0; i < buffer.size(); ++i)
    {
        const bool inside = i >= kGuardBytes && i < kGuardBytes + static_cast<size_t>(length);
        if (!inside && buffer[i] != kPattern)
        {
            // Counted from the start of the buffer the plug-in got, and signed: the byte just
            // before it is -1. For length 5, block index 21 is byte 21 - 16 = 5, the first one
            // past the end.
            const long at = static_cast<long>(i) - static_cast<long>(kGuardBytes);
            *detail = call + formatText(" wrote byte %ld, outside the %d bytes given", at, length);
            return false;
        }
    }
    // Compared only when name and terminator both fit. A name of four characters passes into
    // length 5 and five bytes are compared; one of five characters does not fit, and how the
    // plug-in shortens it is not judged.
    if (full.size() < static_cast<size_t>(length) &&
        (memcmp(name, full.c_str(), full.size() + 1) != 0))
    {
        *detail = call + " did not write the name " + quoted(full) + " and its terminator, which fit";
        return false;
    }
    return true;
}

bool checkDriverNames(CheckTarget &target, std::string *detail)
{
    std::unique_ptr<PluginInstance> instance;
    int count;
    if (!drivers(target, &instance, &count, detail))
        return false;
    std::string names;
    for (int driver = 0; driver < count && driver < kMaxDrivers; ++driver)
    {
        // Zeros at first, so a name written without its terminator still ends here. Such a name is
        // caught by nameWithin, whose buffer holds the pattern instead and which compares the
        // terminator wherever the name fits.
        std::vector<char> full(kLongestName, '\0');
        const QOVA_RESULT result =
            target.desc->getDriverName(instance->state(), driver, full.data(), static_cast<int>(kLongestName));
        if (result != QOVA_OK)
        {
            *detail = formatText("getDriverName(%d, length %zu) returned ", driver, kLongestName) + resultName(result);
            return false;
        }
        // Fails only when all 256 bytes are non-zero. The string below is built after this test
        // because it reads up to the terminator.
        if (memchr(full.data(), '\0', kLongestName) == nullptr)
        {
            *detail = formatText("driver %d's name has no terminator within %zu bytes", driver, kLongestName);
            return false;
        }
        const std::string name(full.data());
        // With 0 nothing may be written, 1 has room for a terminator only, 5 cuts most names
        // short, and 64 takes any name of up to 63 characters whole.
        for (int length : {0, 1, 5, 64})
            if (!nameWithin(target, *instance, driver, length, name, detail))
                return false;
        names += std::string(driver ? ", " : "") + quoted(name);
    }
    *detail = names + ", each within lengths 0, 1, 5 and 64";
    return true;
}

bool checkDriverCaps(CheckTarget &target, std::string *detail)
{
    std::unique_ptr<PluginInstance> instance;
    int count;
    if (!drivers(target, &instance, &count, detail))
        return false;
    std::string caps;
    for (int driver = 0; driver < count && driver < kMaxDrivers; ++driver)
    {
        Guarded<unsigned int> value(0); // a plug-in that writes past it is the out-parameter check's
        const QOVA_RESULT result = target.desc->getDriverCaps(instance->state(), driver, &value.value);
        if (result != QOVA_OK)
        {
            *detail = formatText("getDriverCaps(%d) returned ", driver) + resultName(result);
            return false;
        }
        // The mask is reported as it came and not judged. A call that returns OK without storing
        // one shows as 0x00000000.
        caps += std::string(driver ? ", " : "") + formatText("driver %d ", driver) + hex(value.value);
    }
    *detail = "caps: " + caps;
    return true;
}

// --- what the plug-in may write

// The host's part of an instance with every byte but the two pointers the host set
// filled with the pattern, and a copy to compare with after each callback.
class HostPartWatch
{
  public:
    // Keeps a pointer into the instance, which must outlive the watch. It has to be made before
    // the first callback, as it overwrites the host's part.
    explicit HostPartWatch(PluginInstance &instance) : mBytes(instance.bytes())
    {
        const size_t globals = offsetof(QOVA_OUTPUT_HOST_PART, mGlobals);
        // mSystem lies inside mState, so its place in the host part is the sum of the two offsets.
        const size_t system = offsetof(QOVA_OUTPUT_HOST_PART, mState) + offsetof(QOVA_OUTPUT_STATE, mSystem);
        for (size_t i = 0; i < sizeof(QOVA_OUTPUT_HOST_PART); ++i)
        {
            // The two pointers keep their values, because the plug-in may follow them during a
            // callback; a pattern there would send it to a wild address.
            const bool pointer = (i >= globals && i < globals + sizeof(void *)) || (i >= system && i < system + sizeof(void *));
            // Mixing in the index makes neighbouring bytes differ, so a block filled with one
            // value, the bare pattern included, cannot match what stood there. The cast drops the
            // high bits, and the sequence repeats every 256 bytes.
            if (!pointer)
                mBytes[i] = static_cast<unsigned char>(kPattern ^ i);
        }
        // Taken after the fill and over the whole part. The two pointers are in the copy as well,
        // so a plug-in that replaces one of them is caught.
        memcpy(mCopy, mBytes, sizeof(mCopy));
    }

    bool unchanged(const char *after, std::string *detail) const
    {
        // Reports the first byte that differs. The copy is not refreshed between calls, and
        // callEach stops at the first difference, so the callback named is the one after which the
        // change was first seen.
        for (size_t i = 0; i < sizeof(mCopy); ++i)
        {
            if (mBytes[i] != mCopy[i])
            {
                *detail = formatText("after %s, byte %zu of the host's %zu changed from 0x%02x to 0x%02x; the plug-in "
                                     "owns only the bytes after them",
                                     after, i, sizeof(mCopy), mCopy[i], mBytes[i]);
                return false;
            }
        }
        return true;
    }

  private:
    unsigned char *mBytes;
    unsigned char mCopy[sizeof(QOVA_OUTPUT_HOST_PART)];
};

// Calls every callback once on `instance`, in a host's order (the driver queries,
// init, getPosition, lock and close), and `judge` after each with the callback's
// name; stops at the first false.
template <typename Judge> bool callEach(CheckTarget &target, PluginInstance &instance, Judge judge)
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
    // Names by step number: the order must match the switch below, or a failure would blame the
    // wrong callback.
    const char *const callbacks[] = {"getNumDrivers", "getDriverName", "getDriverCaps", "init",
                                     "getPosition",   "lock",          "close"};
    for (int step = 0; step < 7; ++step)
    {
        // The results are not looked at. A plug-in may refuse a call here and still pass, as
        // callers of callEach judge only what the call left behind; other checks judge the
        // results.
        switch (step)
        {
        case 0: desc->getNumDrivers(state, &count); break;
        case 1: desc->getDriverName(state, 0, name, sizeof(name)); break;
        case 2: desc->getDriverCaps(state, 0, &caps.value); break;
        case 3: instance.init(kPlainSettings); break;
        case 4: instance.position(&position); break;
        // The ring init has just set up is asked for 256 bytes from its start. The pointers and
        // lengths begin as null and 0 and are not used afterwards.
        case 5: desc->lock(state, 0, 256, &first, &second, &firstLength, &secondLength); break;
        default: instance.close(); break;
        }
        if (!judge(callbacks[step]))
            return false;
    }
    return true;
}

bool checkHostPart(CheckTarget &target, std::string *detail)
{
    std::unique_ptr<PluginInstance> instance = newInstance(target);
    // Declared after the instance, so it goes first at the end of the scope, and made before
    // callEach, so even the first callback is covered.
    HostPartWatch watch(*instance);
    if (!callEach(target, *instance, [&](const char *after) { return watch.unchanged(after, detail); }))
        return false;
    *detail = formatText("the host's %zu bytes unchanged after every callback", sizeof(QOVA_OUTPUT_HOST_PART));
    return true;
}

template <typename T> bool guardsIntact(const Guarded<T> &slot, const char *call, const char *parameter, std::string *detail)
{
    // The detail stays untouched while the guards hold. That lets the caller chain several of
    // these with || and get the text of the first damaged one.
    if (slot.intact())
        return true;
    *detail = std::string(call) + " wrote beside its out parameter " + parameter +
              "; the interface lets it write the parameter only";
    return false;
}

bool checkOutParameters(CheckTarget &target, std::string *detail)
{
    // The calls go straight to the record's functions, with every out pointer aimed into a
    // Guarded. Their results are ignored: a refused call must not write beside its parameters
    // either.
    std::unique_ptr<PluginInstance> instance = newInstance(target);
    const QOVA_OUTPUT_DESCRIPTION_EX *desc = target.desc;
    QOVA_OUTPUT_STATE *state = instance->state();

    Guarded<int> count(0);
    desc->getNumDrivers(state, &count.value);
    if (!guardsIntact(count, "getNumDrivers", "count", detail))
        return false;
    Guarded<unsigned int> caps(0);
    desc->getDriverCaps(state, 0, &caps.value);
    if (!guardsIntact(caps, "getDriverCaps", "caps", detail))
        return false;
    Guarded<int> value(0);
    // The format goes in as well as out, so it starts as a real one, 16-bit, and not as zero.
    Guarded<QOVA_SOUND_FORMAT> format(QOVA_SOUND_FORMAT_BITS16);
    // The same channels, format and buffers as kPlainSettings, passed by hand because
    // instance->init takes the settings and gives no place for guarded pointers.
    desc->init(state, 0, 0, &value.value, 2, &format.value, 1024, 4, nullptr);
    if (!guardsIntact(value, "init", "value", detail) || !guardsIntact(format, "init", "format", detail))
        return false;
    Guarded<unsigned int> position(0);
    desc->getPosition(state, &position.value);
    if (!guardsIntact(position, "getPosition", "position", detail))
        return false;
    // Four separate slots, so the report can tell which parameter the plug-in wrote beside.
    Guarded<void *> first(nullptr);
    Guarded<void *> second(nullptr);
    Guarded<unsigned int> firstLength(0);
    Guarded<unsigned int> secondLength(0);
    desc->lock(state, 0, 256, &first.value, &second.value, &firstLength.value, &secondLength.value);
    if (!guardsIntact(first, "lock", "ptr1", detail) || !guardsIntact(second, "lock", "ptr2", detail) ||
        !guardsIntact(firstLength, "lock", "len1", detail) || !guardsIntact(secondLength, "lock", "len2", detail))
        return false;
    *detail = "count, caps, init's value and format, the position and lock's four out parameters: no neighbour written";
    return true;
}

// --- init and close

struct InitCase
{
    // The rate stands apart from the settings because it is given when the instance is made, not
    // in the call to init.
    DriverSettings settings;
    unsigned int rate;
};

// Every combination of 3 rates, 3 channel counts and 4 rings, 36 cases for each format. The
// formats run over the whole enum, both ends included, so some cases may well be refused. The
// rings go from a single frame to 4800 x 3.
std::vector<InitCase> initMatrix()
{
    std::vector<InitCase> cases;
    for (unsigned int rate : {8000u, 48000u, 192000u})
        for (int format = QOVA_SOUND_FORMAT_EMPTY; format <= QOVA_SOUND_FORMAT_MAX; ++format)
            for (int channels : {1, 2, 6})
                for (const auto &ring : {std::make_pair(1, 1), std::make_pair(256, 2), std::make_pair(1024, 4),
                                         std::make_pair(4800, 3)})
                    cases.push_back({driverSettings(static_cast<QOVA_SOUND_FORMAT>(format), channels, ring.first,
                                                    ring.second),
                                     rate});
    return cases;
}

std::string caseText(const InitCase &c)
{
    return "init(" + settingsText(c.settings) + ", " + std::to_string(c.rate) + " Hz)";
}

bool checkInitFormats(CheckTarget &target, std::string *detail)
{
    int accepted = 0;
    int refused = 0;
    for (const InitCase &c : initMatrix())
    {
        std::unique_ptr<PluginInstance> instance = newInstance(target, c.rate);
        // Read after the instance is made, so that `taken` counts only what init allocates.
        const int before = target.pool.mBytesCurrent;
        const QOVA_RESULT result = instance->init(c.settings);
        // A refusal with a result code is a valid answer and only counted; a check that needs one
        // given format to work asks for it itself.
        if (result != QOVA_OK)
        {
            ++refused;
            continue;
        }
        ++accepted;
        const int taken = target.pool.mBytesCurrent - before;
        // Null and 0 at first, so a lock that stores nothing reads as having given no region.
        void *first = nullptr;
        void *second = nullptr;
        unsigned int firstLength = 0;
        unsigned int secondLength = 0;
        target.desc->lock(instance->state(), 0, 1, &first, &second, &firstLength, &secondLength);
        // An accepted init must show its ring. Taking bytes and then giving no region fails.
        // Taking none and giving no region passes, as there is no ring to hand out.
        if (taken > 0 && !first)
        {
            *detail = caseText(c) + formatText(" returned OK and took %d bytes from the pool, but lock(0, 1) gave no "
                                               "region; the ring is what lock hands out",
                                               taken);
            return false;
        }
        // A region is judged whenever there is one, even if init took nothing from the pool:
        // memory the plug-in got elsewhere fails here.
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

bool poolAsBefore(CheckTarget &target, int bytes, size_t blocks, const std::string &after, std::string *detail)
{
    // Two figures must both match: the pool's own byte count and the tracking heap's number of
    // live blocks. A block swapped for two smaller ones of the same total size passes the first
    // and fails the second.
    if (target.pool.mBytesCurrent == bytes && trackingheap::liveBlocks() == blocks)
        return true;
    *detail = "after " + after +
              formatText(", %d bytes in %zu blocks stay allocated in the host's pool; the interface requires close to "
                         "give everything back",
                         target.pool.mBytesCurrent - bytes, trackingheap::liveBlocks() - blocks);
    return false;
}

bool checkInitRelease(CheckTarget &target, std::string *detail)
{
    int cases = 0;
    for (const InitCase &c : initMatrix())
    {
        std::unique_ptr<PluginInstance> instance = newInstance(target, c.rate);
        // Taken with the instance already made, so the comparison covers init and close only. A
        // fresh instance for each case keeps one case's leftovers out of the next.
        const int bytes = target.pool.mBytesCurrent;
        const size_t blocks = trackingheap::liveBlocks();
        // The result is ignored on purpose of the rule tested: close follows a refused init too,
        // and what that init had allocated before it gave up must be gone as well.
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
    // One baseline serves both rounds below, so anything the second init and close leave behind is
    // measured against the state before the first.
    const int bytes = target.pool.mBytesCurrent;
    const size_t blocks = trackingheap::liveBlocks();
    QOVA_RESULT result = instance->init(kPlainSettings);
    if (result != QOVA_OK)
    {
        *detail = "init(" + settingsText(kPlainSettings) + ") returned " + resultName(result);
        return false;
    }
    const QOVA_RESULT closed = instance->close();
    // Both closes are made before either result is judged, so the detail can show the two side by
    // side.
    const QOVA_RESULT again = instance->close();
    if (closed != QOVA_OK || again != QOVA_OK)
    {
        *detail = "close returned " + resultName(closed) + ", a second close " + resultName(again) +
                  "; both must return OK";
        return false;
    }
    // Looked at before the second init, which would allocate again and hide what the first round
    // left.
    if (!poolAsBefore(target, bytes, blocks, "init and two closes", detail))
        return false;
    // A closed instance must be usable again with the same state, not only a newly made one.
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
    // Refuses from here until init has returned. The instance already exists, so only what init
    // asks for is turned down.
    trackingheap::refuse(true);
    const QOVA_RESULT result = instance->init(kPlainSettings);
    // Lifted before the result is judged, so that each return below leaves the heap granting
    // again.
    trackingheap::refuse(false);
    if (result == QOVA_OK)
    {
        *detail = "init returned OK under a pool that refuses every allocation; it must return a failure";
        return false;
    }
    // Before close is called: an init that fails has to give back what it took by itself.
    if (!poolAsBefore(target, bytes, blocks, "the refused init", detail))
        return false;
    // A host may close after a failed init, so this must return OK and, by the second comparison,
    // must not change the pool.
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

// --- lock

bool lockCase(CheckTarget &target, PluginInstance &instance, const std::string &ring, const unsigned char *start,
              unsigned int ringBytes, unsigned int offset, unsigned int length, std::string *detail)
{
    void *first = nullptr;
    void *second = nullptr;
    unsigned int firstLength = 0;
    unsigned int secondLength = 0;
    const QOVA_RESULT result =
        target.desc->lock(instance.state(), offset, length, &first, &second, &firstLength, &secondLength);
    const std::string call = formatText("lock(offset %u, length %u)", offset, length) + " of " + ring;
    if (result != QOVA_OK)
    {
        *detail = call + " returned " + resultName(result);
        return false;
    }
    // Added in 64 bits. In 32 bits, lengths of 4294967295 and 2 would wrap to 1 and pass for a
    // request of 1 byte.
    if (static_cast<unsigned long long>(firstLength) + secondLength != length)
    {
        *detail = call + formatText(" gave regions of %u and %u bytes; they must sum to the %u asked for", firstLength,
                                    secondLength, length);
        return false;
    }
    // Works both ways: a pointer with length 0 fails, and so does a null pointer with a length.
    if ((second == nullptr) != (secondLength == 0))
    {
        *detail = call + formatText(" gave a second region %s of %u bytes; it must be null exactly when its length is 0",
                                    second ? "set" : "null", secondLength);
        return false;
    }
    // The first region starts at the offset within the ring, the second (what wraps)
    // at the ring's start.
    const struct
    {
        // `from` is where the region must begin. In a ring of 16384 bytes an offset of 16394 means
        // byte 10, as offsets past the end count on from the start. The second region exists only
        // for what wraps, so it begins at 0.
        const char *which;
        const void *at;
        unsigned int bytes;
        unsigned int from;
    } regions[] = {{"first", first, firstLength, offset % ringBytes}, {"second", second, secondLength, 0}};
    for (const auto &region : regions)
    {
        // Nothing to place: the usual second region of a request that does not wrap.
        if (!region.at && region.bytes == 0)
            continue;
        if (!region.at)
        {
            *detail = call + formatText(" gave a null %s region of %u bytes; a region of bytes must lie inside the ring",
                                        region.which, region.bytes);
            return false;
        }
        const unsigned char *at = static_cast<const unsigned char *>(region.at);
        // The position is tested before the length, so the subtraction cannot go negative. What
        // remains after `at` must hold the region: at byte 16380 of 16384, 4 bytes fit and 5 do
        // not. A region at the very end passes only with 0 bytes.
        const bool inside = at >= start && at <= start + ringBytes &&
                            region.bytes <= static_cast<unsigned long long>(start + ringBytes - at);
        if (!inside)
        {
            *detail = call + formatText(" gave a %s region of %u bytes at ring offset %lld, past the ring's %u bytes; "
                                        "both regions must lie inside the ring",
                                        region.which, region.bytes, static_cast<long long>(at - start), ringBytes);
            return false;
        }
        // An empty region may point anywhere inside the ring; one with bytes must begin exactly
        // where expected, or the mixer's data would land at the wrong place.
        if (region.bytes > 0 && at != start + region.from)
        {
            *detail = call + formatText(" gave a %s region at ring offset %lld; it must start at %u, where the mixer "
                                        "writes",
                                        region.which, static_cast<long long>(at - start), region.from);
            return false;
        }
    }
    return true;
}

bool checkLockRegions(CheckTarget &target, std::string *detail)
{
    // Four shapes of ring: the plain one, 24-bit with six channels, a block-compressed format, and
    // the smallest, one frame of one 8-bit channel. All four must be accepted, unlike in the
    // format check, where a refusal passes.
    const DriverSettings rings[] = {kPlainSettings, driverSettings(QOVA_SOUND_FORMAT_BITS24, 6, 300, 3),
                                    driverSettings(QOVA_SOUND_FORMAT_ADPCM64, 2, 1000, 3),
                                    driverSettings(QOVA_SOUND_FORMAT_BITS8, 1, 1, 1)};
    int calls = 0;
    for (const DriverSettings &settings : rings)
    {
        std::unique_ptr<PluginInstance> instance = newInstance(target);
        const QOVA_RESULT result = instance->init(settings);
        if (result != QOVA_OK)
        {
            *detail = "init(" + settingsText(settings) + ") returned " + resultName(result);
            return false;
        }
        const unsigned char *start = nullptr;
        unsigned long long bytes = 0;
        // The block most recently taken from the pool is treated as the ring, and its start and
        // size are what every region is measured against. The query must therefore come right
        // after init, before anything else allocates.
        if (!trackingheap::newest(reinterpret_cast<const void **>(&start), &bytes) || bytes == 0)
        {
            *detail = "init(" + settingsText(settings) + ") took no ring from the host's pool";
            return false;
        }
        const unsigned int ring = static_cast<unsigned int>(bytes);
        const std::string name = formatText("the %u-byte ring (", ring) + settingsText(settings) + ")";
        // About 61 steps to a turn: a ring of 16384 bytes steps by 268, which makes 123 offsets
        // over two turns. A ring shorter than 61 bytes would give 0 and an endless loop, so the
        // step is at least 1.
        const unsigned int step = ring / 61 ? ring / 61 : 1;
        std::vector<unsigned int> offsets;
        for (unsigned int offset = 0; offset < 2 * ring; offset += step)
            offsets.push_back(offset);
        // The even steps can miss the edges, so they are added by hand: the last byte, the wrap
        // itself, one past it, and the last byte of the second turn.
        for (unsigned int offset : {ring - 1, ring, ring + 1, 2 * ring - 1})
            offsets.push_back(offset);
        // Each offset is tried with nothing, one byte, a third, all but one byte and the whole
        // ring. In a ring of one byte several of these coincide, which only repeats a call.
        for (unsigned int offset : offsets)
            for (unsigned int length : {0u, 1u, ring / 3, ring - 1, ring})
            {
                if (!lockCase(target, *instance, name, start, ring, offset, length, detail))
                    return false;
                ++calls;
            }
    }
    *detail = formatText("%d calls over four rings, offsets across twice each ring: at most two regions, at the "
                         "offset and the ring's start, inside the ring, summing to the request",
                         calls);
    return true;
}

// --- the position

bool checkPositionBeforeInit(CheckTarget &target, std::string *detail)
{
    std::unique_ptr<PluginInstance> instance = newInstance(target);
    unsigned int position = 0;
    // No init comes first, and only the result is judged; the position is reported whatever it is.
    const QOVA_RESULT result = instance->position(&position);
    if (result != QOVA_OK)
    {
        *detail = "getPosition before init returned " + resultName(result) + "; it needs no init";
        return false;
    }
    *detail = formatText("position %u", position);
    return true;
}

bool checkPositionRate(CheckTarget &target, std::string *detail)
{
    const int kReadings = 1000; // 10 s at each rate
    for (unsigned int rate : {8000u, 44100u, 48000u, 96000u, 192000u})
    {
        std::unique_ptr<PluginInstance> instance = newInstance(target, rate);
        // A reading is up to a millisecond and a frame off: twice that between two.
        const double bound = 2.0 * (rate / 1000.0 + 1);
        unsigned int position = 0;
        instance->position(&position);
        // The window is the stretch over which the rate is measured. These first values are
        // replaced at the first reading that does not go back.
        unsigned int windowStart = position;
        unsigned long long windowNs = target.clock.nowNs();
        unsigned int last = position;
        double advanced = 0;
        std::string offRate; // the first reading off the rate, judged after the span
        bool restartWindow = true; // from the second reading: the first may be a step of its own
        for (int read = 0; read < kReadings; ++read)
        {
            // Time moves only here, by 10 ms a reading, so the frames expected are exact and do
            // not depend on how fast the machine runs.
            target.clock.advance(kStepNs);
            const QOVA_RESULT result = instance->position(&position);
            if (result != QOVA_OK)
            {
                *detail = "getPosition returned " + resultName(result);
                return false;
            }
            // Tested before the difference is added below: the positions are unsigned, and a step
            // back would count as some four thousand million frames.
            if (position < last)
            {
                // A restart or a step back, which the restart check judges: the rate
                // is judged again from the next reading.
                last = position;
                restartWindow = true;
                continue;
            }
            // Sums forward steps only. The step at a restart is left out, so the sum can fall a
            // little short of the span.
            advanced += position - last;
            last = position;
            // The window opens at this very reading, so its error is 0 here and later readings are
            // measured from it.
            if (restartWindow)
            {
                restartWindow = false;
                windowStart = position;
                windowNs = target.clock.nowNs();
            }
            const double seconds = (target.clock.nowNs() - windowNs) * 1e-9;
            // Measured from the window's start, not from the last reading, so a small drift adds
            // up until it shows. At 48000 Hz one second calls for 48000 frames, and the bound is 2
            // x (48 + 1) = 98 frames either way.
            const double error = (position - windowStart) - seconds * rate;
            if ((error > bound || error < -bound) && offRate.empty())
                offRate = formatText("at %u Hz the position advanced %u frames in %.3f s, which call for %.1f: %+.1f "
                                     "frames off, where a millisecond clock allows %.1f",
                                     rate, position - windowStart, seconds, seconds * rate, error, bound);
        }
        // 1000 readings of 10 ms make 10 s, so at 48000 Hz the sum should come to about 480000
        // frames.
        const double span = kReadings * kStepNs * 1e-9;
        // Judged before offRate. A plug-in on another clock is off the rate as well, and this text
        // names the cause where the other would give only a symptom.
        if (!followsSimulatedClock(advanced, span * rate))
        {
            *detail = formatText("at %u Hz the position advanced %.0f frames over %.0f s of simulated time, which call "
                                 "for %.0f: it does not follow the simulated time of day (it reads another clock)",
                                 rate, advanced, span, span * rate);
            return false;
        }
        if (!offRate.empty())
        {
            *detail = offRate;
            return false;
        }
    }
    *detail = "at 8000, 44100, 48000, 96000 and 192000 Hz over 10 s each: within a millisecond and a frame per reading";
    return true;
}

bool checkPositionRestarts(CheckTarget &target, std::string *detail)
{
    // At 48000 Hz the product of milliseconds and rate passes 2^32 every 89.5 s or so, which gives
    // many restarts within the span.
    const unsigned int rate = 48000;
    std::unique_ptr<PluginInstance> instance = newInstance(target, rate);
    unsigned int position = 0;
    instance->position(&position);
    // The engine clock counts microseconds in 32 bits from the start of the second of
    // the process's first reading: the simulated clock's first second (see CheckTarget).
    const unsigned long long baseUs = static_cast<unsigned long long>(SimulatedClock::kStartSecond) * 1000000ull;
    // 2^32 microseconds are about 4295 s. The span of 4400 s therefore crosses one wrap, in 440000
    // steps of 10 ms.
    const unsigned long long kClockCycleUs = 1ull << 32;
    const unsigned long long kSpanNs = 4400ull * 1000000000ull; // past the first wrap of the clock
    // 10 ms at 48000 Hz are 480 frames, and the slack of a millisecond and a frame is 48 + 1 = 49.
    const unsigned int stepFrames = static_cast<unsigned int>(kStepNs * rate / 1000000000ull);
    const unsigned int slack = rate / 1000 + 1;
    // The lowest position from which one step can reach the top: 480 + 49 = 529 frames below the
    // cycle.
    const unsigned int nearTop = PositionTracker::kPositionCycle - stepFrames - slack;
    unsigned int restarts = 0;
    unsigned int clockWraps = 0;
    const unsigned long long endNs = target.clock.nowNs() + kSpanNs;
    while (target.clock.nowNs() < endNs)
    {
        const unsigned int last = position;
        // Read before the clock moves, so that the pair of times encloses the step in which the
        // position may have restarted.
        const struct timeval before = target.clock.timeOfDay();
        target.clock.advance(kStepNs);
        instance->position(&position);
        if (position > PositionTracker::kPositionCycle)
        {
            *detail = formatText("at %.3f s of simulated time the position was %u, past the 32-bit product's highest, "
                                 "%u; (ms x rate mod 2^32) / 1000 never exceeds it",
                                 (target.clock.nowNs() - SimulatedClock::kStartNs) * 1e-9, position,
                                 PositionTracker::kPositionCycle);
            return false;
        }
        // Standing still or moving on is fine here; the rate has been judged by its own check.
        if (position >= last)
            continue;
        const struct timeval now = target.clock.timeOfDay();
        const unsigned long long beforeUs = before.tv_sec * 1000000ull + before.tv_usec - baseUs;
        // Reaches one millisecond further than the reading, so a clock wrap that falls just after
        // it still counts as the reason for a restart.
        const unsigned long long nowUs = now.tv_sec * 1000000ull + now.tv_usec - baseUs + 1000;
        // The two quotients differ exactly when a multiple of 2^32 lies between the times. From
        // 4294960000 to 4294971000 the quotient goes from 0 to 1, since the wrap is at 4294967296.
        const bool clockWrapped = beforeUs / kClockCycleUs != nowUs / kClockCycleUs;
        const bool productWrapped = last >= nearTop;
        // A step back needs both: a landing place within 529 frames of 0, and a reason for it, the
        // clock's wrap or a last position near the top.
        if (position > stepFrames + slack || !(clockWrapped || productWrapped))
        {
            *detail = formatText("at %.3f s of simulated time the position went from %u back to %u; it may restart "
                                 "near 0 only where its 32-bit product or the clock wraps",
                                 nowUs * 1e-6, last, position);
            return false;
        }
        ++restarts;
        // A restart with both reasons at once is counted as one of the clock's.
        clockWraps += clockWrapped;
    }
    *detail = formatText("%u restarts over %.0f s at %u Hz, %u of them at a wrap of the clock", restarts, kSpanNs * 1e-9,
                         rate, clockWraps);
    return true;
}

// --- what stays behind

bool checkNoThreads(CheckTarget &target, std::string *detail)
{
    const int before = processFigures().threads;
    // open stored the other figure just before dlopen, so a thread started by the library's own
    // initialisers shows here, before any callback has run.
    if (before != target.threadsBeforeLoad)
    {
        *detail = formatText("after loading the library the process has %d threads, %d before; the plug-in may start "
                             "none",
                             before, target.threadsBeforeLoad);
        return false;
    }
    std::unique_ptr<PluginInstance> instance = newInstance(target);
    const bool none = callEach(target, *instance, [&](const char *after) {
        // Counted once and used for both the comparison and the text, so the detail shows the
        // number that was judged.
        const int now = processFigures().threads;
        if (now != before)
            *detail = formatText("after %s the process has %d threads, %d before; the plug-in may start none", after,
                                 now, before);
        return now == before;
    });
    if (!none)
        return false;
    *detail = formatText("%d thread%s before loading and after every callback", before, before == 1 ? "" : "s");
    return true;
}

bool figuresAsBefore(const ProcessFigures &before, const std::string &after, std::string *detail)
{
    // Read once, for the same reason: a second reading for the text could differ from the one that
    // failed.
    const ProcessFigures now = processFigures();
    if (now == before)
        return true;
    *detail = "after " + after + ": " + processFiguresText(now) + ", before " + processFiguresText(before) +
              "; they must be as they were";
    return false;
}

// One init, a lock and a close, as every cycle does; through the instance's own
// record, which may be of a library loaded again.
void initLockClose(PluginInstance &instance)
{
    void *first = nullptr;
    void *second = nullptr;
    unsigned int firstLength = 0;
    unsigned int secondLength = 0;
    // None of the three results is looked at, as the cycle checks judge only what is left behind.
    // That init works with these settings is for the checks they need.
    instance.init(kPlainSettings);
    // target.desc would not do here: checkReloadCycles has unloaded the target, which sets it to
    // null.
    instance.description()->lock(instance.state(), 0, 256, &first, &second, &firstLength, &secondLength);
    instance.close();
}

bool checkInitCloseCycles(CheckTarget &target, std::string *detail)
{
    const int kCycles = 1000;
    std::unique_ptr<PluginInstance> instance = newInstance(target);
    initLockClose(*instance); // whatever is made once, on first use, is made now
    // Taken after the first cycle and with the instance still alive, so only what grows from one
    // cycle to the next can make a difference.
    const int bytes = target.pool.mBytesCurrent;
    const int blocksUsed = target.pool.mBlocksUsed;
    const size_t blocks = trackingheap::liveBlocks();
    const ProcessFigures before = processFigures();
    for (int i = 0; i < kCycles; ++i)
        initLockClose(*instance);
    const std::string after = std::to_string(kCycles) + " init and close cycles";
    if (!poolAsBefore(target, bytes, blocks, after, detail) || !figuresAsBefore(before, after, detail))
        return false;
    // The pool's own count of used blocks is a third figure, kept apart from the tracking heap's
    // live blocks that poolAsBefore compares.
    if (target.pool.mBlocksUsed != blocksUsed)
    {
        *detail = "after " + after + formatText(" the pool counts %d blocks used, %d before", target.pool.mBlocksUsed,
                                                blocksUsed);
        return false;
    }
    *detail = after + ": the pool's figures, " + processFiguresText(before) + " as they were";
    return true;
}

// Loads the library once more, makes an instance, runs one cycle and unloads it.
bool reloadOnce(CheckTarget &target, std::string *detail)
{
    // The same flags as in CheckTarget::open, so each cycle loads the library the way the first
    // load did. The caller must have unloaded the target's own handle.
    void *library = dlopen(target.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
    {
        // The text is copied into the detail at once, since a later dl call may replace it.
        // dlerror may also give null.
        const char *reason = dlerror();
        *detail = std::string("loading again failed: ") + (reason ? reason : "no reason given");
        return false;
    }
    void *entry = dlsym(library, kEntryPoint);
    const QOVA_OUTPUT_DESCRIPTION_EX *desc =
        entry ? reinterpret_cast<QOVA_OUTPUT_DESCRIPTION_EX *(*)()>(entry)() : nullptr;
    // Covers both a missing entry point and one that returned null. The handle is closed on this
    // path too, or the library would stay loaded for the cycles that follow.
    if (!desc)
    {
        dlclose(library);
        *detail = "after loading again the entry point gave no record";
        return false;
    }
    {
        // Lives in a block of its own so that it is destroyed before dlclose. Its record and
        // callbacks are in the library, and using them after the unload would jump into unmapped
        // memory.
        PluginInstance instance(desc, &target.pool, 48000);
        // An instance that could not be made is skipped without an error; the cycle then consists
        // of loading and unloading.
        if (instance.made())
            initLockClose(instance);
    }
    dlclose(library);
    return true;
}

bool checkReloadCycles(CheckTarget &target, std::string *detail)
{
    const int kCycles = 100;
    target.unload(); // else each cycle's load finds the library still loaded
    // One cycle before the figures are taken, so that whatever the loader or the plug-in sets up
    // once is in both sides of the comparison.
    if (!reloadOnce(target, detail))
        return false;
    // No instance is alive at this point, so the figures are those of a process with the library
    // unloaded.
    const int bytes = target.pool.mBytesCurrent;
    const size_t blocks = trackingheap::liveBlocks();
    const ProcessFigures before = processFigures();
    for (int i = 0; i < kCycles; ++i)
        if (!reloadOnce(target, detail))
            return false;
    const std::string after = std::to_string(kCycles) + " unload and reload cycles";
    if (!poolAsBefore(target, bytes, blocks, after, detail) || !figuresAsBefore(before, after, detail))
        return false;
    *detail = after + ": the pool's figures, " + processFiguresText(before) + " as they were";
    return true;
}

} // namespace

CheckTarget::CheckTarget(const std::string &pluginPath) : path(pluginPath), clock(SimulatedClockSettings())
{
    // The heap and the clock are in place before the library is loaded, so its initialisers
    // already run with them. The clock is passed by address and must stay alive while it is
    // followed.
    trackingheap::install(&pool);
    followSimulatedClock(&clock);
}

CheckTarget::~CheckTarget()
{
    // The library goes first, so that code it runs on unloading still finds the simulated clock.
    // That clock is a member of this object and must be let go before it is destroyed. The runner
    // does not come this way: it ends its child with _exit.
    unload();
    followSimulatedClock(nullptr);
}

bool CheckTarget::open(std::string *why)
{
    // Already loaded: the load checks and prepare call this again and again in one process.
    if (library)
        return true;
    // Checked before dlopen, which would map a file that was cut short; touching a page past its
    // end raises a bus error and gives no message.
    if (!elfLengthIsWhole(path, why))
        return false;
    // The last moment without the library, which makes this the figure checkNoThreads compares
    // with.
    threadsBeforeLoad = processFigures().threads;
    // Clears any older message, so that the one read after a failure belongs to this dlopen.
    dlerror();
    library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
    {
        // Fetched before anything else is called. A file built for the other ELF class gets its
        // own, clearer reason, and the loader's text is used when there is none.
        const char *reason = dlerror();
        const std::string otherClass = otherElfClassReason(path);
        *why = otherClass.empty() ? std::string("cannot be loaded with every symbol bound: ") +
                                        (reason ? reason : "no reason given")
                                  : otherClass;
        return false;
    }
    return true;
}

bool CheckTarget::findEntry(std::string *why)
{
    // Found by an earlier call. Otherwise the library must be open, as its handle goes to dlsym.
    if (entry)
        return true;
    void *address = dlsym(library, kEntryPoint);
    if (!address)
    {
        *why = std::string("the entry point ") + kEntryPoint + " is not exported";
        return false;
    }
    // dlsym gives an object pointer; turning it into a function pointer is something POSIX systems
    // allow.
    entry = reinterpret_cast<QOVA_OUTPUT_DESCRIPTION_EX *(*)()>(address);
    return true;
}

bool CheckTarget::describe(std::string *why)
{
    // The record is kept, so the plug-in's entry point runs once for each load and
    // checkSameAddress can count its own calls from 2. A null answer is not kept, and the next
    // call asks again.
    if (!desc)
        desc = entry();
    if (!desc)
        *why = std::string(kEntryPoint) + " returned no record";
    return desc != nullptr;
}

void CheckTarget::unload()
{
    // With nothing loaded this does no more than clear the pointers again, so it may be called
    // twice.
    if (library)
        dlclose(library);
    library = nullptr;
    // entry and desc point into the library and are void once it is gone. Clearing them also makes
    // open, findEntry and describe start afresh, so the next prepare loads the plug-in again.
    entry = nullptr;
    desc = nullptr;
}

bool CheckTarget::prepare(std::string *why)
{
    // Runs left to right and stops at the first failure, which has filled `why`. Steps already
    // done return at once, so calling it before every check costs little.
    return open(why) && findEntry(why) && describe(why);
}

const std::vector<CheckDefinition> &checkTable()
{
    // The order of the rows is a rule. A group's checks must stand together, as the runner cuts
    // the table where the group changes. A check must come after its needs, as it is skipped when
    // one has not passed yet. Needs are matched by exact name and end with null; a misspelt one
    // would hold nothing back. Skips pass down the chain: if threads.none fails, cycles.init-close
    // is skipped, and cycles.reload with it. The child reports checks by their index here.
    static const std::vector<CheckDefinition> table = {
        {"load.symbols", "load", {nullptr}, checkSymbols},
        {"load.entry-point", "load", {"load.symbols", nullptr}, checkEntryPoint},
        {"record.same-address", "load", {"load.entry-point", nullptr}, checkSameAddress},
        {"record.name", "load", {"load.entry-point", nullptr}, checkName},
        {"record.sizes", "load", {"load.entry-point", nullptr}, checkSizes},
        {"record.callbacks", "load", {"load.entry-point", nullptr}, checkCallbacks},
        {"drivers.count", "drivers", {"record.callbacks", "record.sizes", nullptr}, checkDriverCount},
        {"drivers.names", "drivers", {"drivers.count", nullptr}, checkDriverNames},
        {"drivers.caps", "drivers", {"drivers.count", nullptr}, checkDriverCaps},
        {"ownership.host-part", "ownership", {"record.callbacks", "record.sizes", nullptr}, checkHostPart},
        {"ownership.out-parameters", "ownership", {"record.callbacks", "record.sizes", nullptr}, checkOutParameters},
        {"init.formats", "init", {"record.callbacks", "record.sizes", nullptr}, checkInitFormats},
        {"init.release", "init", {"record.callbacks", "record.sizes", nullptr}, checkInitRelease},
        {"init.close-twice", "init", {"init.release", nullptr}, checkCloseTwice},
        {"init.refusing-pool", "init", {"init.formats", nullptr}, checkRefusingPool},
        {"lock.regions", "lock", {"init.formats", nullptr}, checkLockRegions},
        {"position.before-init", "position", {"record.callbacks", "record.sizes", nullptr}, checkPositionBeforeInit},
        {"position.rate", "position", {"position.before-init", nullptr}, checkPositionRate},
        {"position.restarts", "position", {"position.rate", nullptr}, checkPositionRestarts},
        {"threads.none", "lifecycle", {"record.callbacks", "record.sizes", nullptr}, checkNoThreads},
        {"cycles.init-close", "lifecycle", {"init.release", "threads.none", nullptr}, checkInitCloseCycles},
        {"cycles.reload", "lifecycle", {"cycles.init-close", nullptr}, checkReloadCycles},
    };
    return table;
}

} // namespace QOVA
