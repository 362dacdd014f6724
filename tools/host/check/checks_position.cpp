// The checks of the play position: before init, at the rate on the simulated clock,
// restarts only where the interface puts them.
#include "check/checks.h"

#include "check/check_support.h"
#include "common/engine_clock.h"
#include "common/result_name.h"
#include "common/text_format.h"

namespace QOVA
{

namespace
{

const unsigned long long kStepNs = 10000000ull; // the position checks read every 10 ms

} // namespace

bool checkPositionBeforeInit(CheckTarget &target, std::string *detail)
{
    std::unique_ptr<PluginInstance> instance = newInstance(target);
    unsigned int position = 0;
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
        unsigned int windowStart = position;
        unsigned long long windowNs = target.clock.nowNs();
        unsigned int last = position;
        double advanced = 0;
        std::string offRate; // the first reading off the rate, judged after the span
        bool restartWindow = true; // from the second reading: the first may be a step of its own
        for (int read = 0; read < kReadings; ++read)
        {
            target.clock.advance(kStepNs);
            const QOVA_RESULT result = instance->position(&position);
            if (result != QOVA_OK)
            {
                *detail = "getPosition returned " + resultName(result);
                return false;
            }
            if (position < last)
            {
                // A restart or a step back, which the restart check judges: the rate
                // is judged again from the next reading.
                last = position;
                restartWindow = true;
                continue;
            }
            advanced += position - last;
            last = position;
            if (restartWindow)
            {
                restartWindow = false;
                windowStart = position;
                windowNs = target.clock.nowNs();
            }
            const double seconds = (target.clock.nowNs() - windowNs) * 1e-9;
            const double error = (position - windowStart) - seconds * rate;
            if ((error > bound || error < -bound) && offRate.empty())
                offRate = formatText("at %u Hz the position advanced %u frames in %.3f s, which call for %.1f: %+.1f "
                                     "frames off, where a millisecond clock allows %.1f",
                                     rate, position - windowStart, seconds, seconds * rate, error, bound);
        }
        const double span = kReadings * kStepNs * 1e-9;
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
    const unsigned int rate = 48000;
    std::unique_ptr<PluginInstance> instance = newInstance(target, rate);
    unsigned int position = 0;
    instance->position(&position);
    // The engine clock counts microseconds in 32 bits from the start of the second of
    // the process's first reading: the simulated clock's first second (see CheckTarget).
    const unsigned long long baseUs = static_cast<unsigned long long>(SimulatedClock::kStartSecond) * 1000000ull;
    const unsigned long long kClockCycleUs = 1ull << 32;
    const unsigned long long kSpanNs = 4400ull * 1000000000ull; // past the first wrap of the clock
    const unsigned int stepFrames = static_cast<unsigned int>(kStepNs * rate / 1000000000ull);
    const unsigned int slack = rate / 1000 + 1;
    const unsigned int nearTop = kPositionCycle - stepFrames - slack;
    unsigned int restarts = 0;
    unsigned int clockWraps = 0;
    const unsigned long long endNs = target.clock.nowNs() + kSpanNs;
    while (target.clock.nowNs() < endNs)
    {
        const unsigned int last = position;
        const struct timeval before = target.clock.timeOfDay();
        target.clock.advance(kStepNs);
        instance->position(&position);
        if (position > kPositionCycle)
        {
            *detail = formatText("at %.3f s of simulated time the position was %u, past the 32-bit product's highest, "
                                 "%u; (ms x rate mod 2^32) / 1000 never exceeds it",
                                 (target.clock.nowNs() - SimulatedClock::kStartNs) * 1e-9, position,
                                 kPositionCycle);
            return false;
        }
        if (position >= last)
            continue;
        const struct timeval now = target.clock.timeOfDay();
        const unsigned long long beforeUs = before.tv_sec * 1000000ull + before.tv_usec - baseUs;
        const unsigned long long nowUs = now.tv_sec * 1000000ull + now.tv_usec - baseUs + 1000;
        const bool clockWrapped = beforeUs / kClockCycleUs != nowUs / kClockCycleUs;
        const bool productWrapped = last >= nearTop;
        if (position > stepFrames + slack || !(clockWrapped || productWrapped))
        {
            *detail = formatText("at %.3f s of simulated time the position went from %u back to %u; it may restart "
                                 "near 0 only where its 32-bit product or the clock wraps",
                                 nowUs * 1e-6, last, position);
            return false;
        }
        ++restarts;
        clockWraps += clockWrapped;
    }
    *detail = formatText("%u restarts over %.0f s at %u Hz, %u of them at a wrap of the clock", restarts, kSpanNs * 1e-9,
                         rate, clockWraps);
    return true;
}

} // namespace QOVA
