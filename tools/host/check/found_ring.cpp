// Finding the ring through lock.
#include "check/found_ring.h"

#include "common/result_name.h"
#include "common/sample_format.h"
#include "common/text_format.h"

namespace QOVA
{

unsigned long long requiredRingBytes(const DriverSettings &settings)
{
    // Both factors are widened before they are multiplied, so the product is formed in 64 bits:
    // 65536 frames by 65536 buffers gives 4294967296, not 0.
    const unsigned long long frames =
        static_cast<unsigned long long>(settings.bufferFrames) * static_cast<unsigned long long>(settings.buffers);
    return formatRingBytes(settings.format, settings.channels, frames);
}

bool findRing(CheckTarget &target, PluginInstance &instance, const DriverSettings &settings, FoundRing *ring,
              std::string *why)
{
    *ring = FoundRing();
    ring->bytes = static_cast<unsigned int>(requiredRingBytes(settings));
    // Settings that need no bytes succeed without a call of lock; start stays null, and zeroFilled
    // then reads nothing.
    if (ring->bytes == 0)
        return true;
    // Preset, so that a lock that returns OK without writing its out parameters fails the tests
    // below.
    void *first = nullptr;
    void *second = nullptr;
    unsigned int firstLength = 0;
    unsigned int secondLength = 0;
    const QOVA_RESULT result = target.desc->lock(instance.state(), 0, 1, &first, &second, &firstLength, &secondLength);
    if (result != QOVA_OK)
        *why = " lock(0, 1) returned " + resultName(result);
    else if (!first || firstLength != 1 || second || secondLength != 0)
        *why = formatText(" lock(0, 1) gave regions of %u and %u bytes (%s and %s), not the ring's first byte; the "
                          "ring must hold the %u bytes the format, channels and frames need",
                          firstLength, secondLength, first ? "set" : "null", second ? "set" : "null", ring->bytes);
    else
        ring->start = static_cast<unsigned char *>(first);
    // The reset above left start null and only the last branch sets it, so each failure returns
    // false with *why filled.
    return ring->start != nullptr;
}

bool zeroFilled(const FoundRing &ring, const std::string &accepted, std::string *detail)
{
    // The bytes are read directly from start, so they must be known to be readable first: findRing
    // confirms only one.
    for (unsigned int i = 0; i < ring.bytes; ++i)
        if (ring.start[i] != 0)
        {
            *detail = accepted + formatText(", but byte %u of its ring is 0x%02x; the ring must be zero-filled at "
                                            "init (the mixer's first pass plays it)",
                                            i, ring.start[i]);
            return false;
        }
    return true;
}

} // namespace QOVA
