// Guard bytes and the host part's watch.
#include "check/guarded_memory.h"

#include <algorithm>
#include <vector>

#include "common/text_format.h"

namespace QOVA
{

bool onlyPattern(const unsigned char *bytes, size_t length)
{
    // Built once and compared block by block, the last one cut to what is left: 10000 bytes take
    // 4096, 4096 and 1808. A length of 0 counts as intact.
    static const std::vector<unsigned char> pattern(kGuardBytes, kPattern);
    for (size_t at = 0; at < length; at += kGuardBytes)
        if (memcmp(bytes + at, pattern.data(), std::min(kGuardBytes, length - at)) != 0)
            return false;
    return true;
}

HostPartWatch::HostPartWatch(PluginInstance &instance) : mBytes(instance.bytes())
{
    const size_t globals = offsetof(QOVA_OUTPUT_HOST_PART, mGlobals);
    const size_t system = offsetof(QOVA_OUTPUT_HOST_PART, mState) + offsetof(QOVA_OUTPUT_STATE, mSystem);
    for (size_t i = 0; i < sizeof(QOVA_OUTPUT_HOST_PART); ++i)
    {
        // These bytes keep the host's pointers, which the fill would otherwise destroy.
        const bool pointer =
            (i >= globals && i < globals + sizeof(void *)) || (i >= system && i < system + sizeof(void *));
        // The index makes neighbours differ, so a shifted copy shows too: byte 0 is 0xA5, byte 1
        // is 0xA4, and byte 256 is 0xA5 again.
        if (!pointer)
            mBytes[i] = static_cast<unsigned char>(kPattern ^ i);
    }
    // Copied after the fill and with the pointers in it, so unchanged covers them as well.
    memcpy(mCopy, mBytes, sizeof(mCopy));
}

bool HostPartWatch::unchanged(const std::string &after, std::string *detail) const
{
    if (memcmp(mBytes, mCopy, sizeof(mCopy)) == 0)
        return true;
    size_t i = 0;
    // Needs no bound: memcmp found a difference, so the loop stops within the copy.
    while (mBytes[i] == mCopy[i])
        ++i;
    *detail = "after " + after +
              formatText(", byte %zu of the host's %zu changed from 0x%02x to 0x%02x; the plug-in owns only the "
                         "bytes after them",
                         i, sizeof(mCopy), mCopy[i], mBytes[i]);
    return false;
}

} // namespace QOVA
