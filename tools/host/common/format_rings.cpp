// --info's ring measurement.
#include "common/format_rings.h"

#include "common/result_name.h"
#include "common/sample_format.h"

namespace QOVA
{

// Measures by difference: the pool's mBytesCurrent is read before init and again after it, so
// bytes already in use don't count. The close comes only after the second reading, while the ring
// is still held, and runs after a refusal too, so each init is followed by a close before the
// next.
std::vector<FormatRing> measureFormatRings(PluginInstance *instance, const MemPool &pool,
                                           const HostSettings &settings)
{
    std::vector<FormatRing> rings;
    for (int f = 0; f <= QOVA_SOUND_FORMAT_MAX; ++f)
    {
        const QOVA_SOUND_FORMAT format = static_cast<QOVA_SOUND_FORMAT>(f);
        FormatRing ring;
        ring.format = formatName(format);
        const int before = pool.mBytesCurrent;
        const QOVA_RESULT result = instance->init(driverSettings(settings, format));
        ring.accepted = result == QOVA_OK;
        ring.ringBytes = static_cast<unsigned long long>(pool.mBytesCurrent - before);
        if (!ring.accepted)
            ring.refusal = resultName(result);
        instance->close();
        rings.push_back(ring);
    }
    return rings;
}

} // namespace QOVA
