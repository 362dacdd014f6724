// The check of lock: the regions of every offset and length.
#include "check/checks.h"

#include <vector>

#include "check/check_support.h"
#include "check/tracking_heap.h"
#include "common/result_name.h"
#include "common/text_format.h"

namespace QOVA
{

namespace
{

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
    if (static_cast<unsigned long long>(firstLength) + secondLength != length)
    {
        *detail = call + formatText(" gave regions of %u and %u bytes; they must sum to the %u asked for", firstLength,
                                    secondLength, length);
        return false;
    }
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
        const char *which;
        const void *at;
        unsigned int bytes;
        unsigned int from;
    } regions[] = {{"first", first, firstLength, offset % ringBytes}, {"second", second, secondLength, 0}};
    for (const auto &region : regions)
    {
        if (!region.at && region.bytes == 0)
            continue;
        if (!region.at)
        {
            *detail = call + formatText(" gave a null %s region of %u bytes; a region of bytes must lie inside the ring",
                                        region.which, region.bytes);
            return false;
        }
        const unsigned char *at = static_cast<const unsigned char *>(region.at);
        const bool inside = at >= start && at <= start + ringBytes &&
                            region.bytes <= static_cast<unsigned long long>(start + ringBytes - at);
        if (!inside)
        {
            *detail = call + formatText(" gave a %s region of %u bytes at ring offset %lld, past the ring's %u bytes; "
                                        "both regions must lie inside the ring",
                                        region.which, region.bytes, static_cast<long long>(at - start), ringBytes);
            return false;
        }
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

} // namespace

bool checkLockRegions(CheckTarget &target, std::string *detail)
{
    const DriverSettings rings[] = {kPlainSettings, DriverSettings{0, QOVA_SOUND_FORMAT_BITS24, 6, 300, 3},
                                    DriverSettings{0, QOVA_SOUND_FORMAT_ADPCM64, 2, 1000, 3},
                                    DriverSettings{0, QOVA_SOUND_FORMAT_BITS8, 1, 1, 1}};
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
        if (!trackingheap::newest(reinterpret_cast<const void **>(&start), &bytes) || bytes == 0)
        {
            *detail = "init(" + settingsText(settings) + ") took no ring from the host's pool";
            return false;
        }
        const unsigned int ring = static_cast<unsigned int>(bytes);
        const std::string name = formatText("the %u-byte ring (", ring) + settingsText(settings) + ")";
        const unsigned int step = ring / 61 ? ring / 61 : 1;
        std::vector<unsigned int> offsets;
        for (unsigned int offset = 0; offset < 2 * ring; offset += step)
            offsets.push_back(offset);
        for (unsigned int offset : {ring - 1, ring, ring + 1, 2 * ring - 1})
            offsets.push_back(offset);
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

} // namespace QOVA
