// The checks of the play position: before init; on the simulated clock, at several
// rates over a span that crosses a wrap of the engine clock, every reading against
// the position the interface calls for at that moment, and restarts only where it
// puts them.
#include "check/checks.h"

#include <math.h>

#include <functional>

#include "check/check_support.h"
#include "check/position_reference.h"
#include "common/engine_clock.h"
#include "common/result_name.h"
#include "common/text_format.h"

namespace QOVA
{

namespace
{

// 44.1 kHz is where the engine clock's wrap and the product's wraps fall apart; at a
// whole number of kHz the clock's wrap is one of the product's.
const unsigned int kRates[] = {8000, 44100, 48000, 96000, 192000};
const char kRatesText[] = "8000, 44100, 48000, 96000 and 192000 Hz";
// A reading every 10 ms and 7 us, so that the readings fall at every phase of the
// clock's millisecond; over 4400 s at each rate, which crosses a wrap of the engine
// clock (every 4294.967 s) wherever the span starts.
const unsigned long long kStepNs = 10007000ull;
const unsigned long long kSpanSeconds = 4400;
const unsigned long long kSpanNs = kSpanSeconds * 1000000000ull;

// One reading of the position and the moment it was taken at.
struct Reading
{
    unsigned int rate;
    unsigned int position;
    unsigned int last;  // the reading before this one
    double clockMs;     // the engine clock at this reading (position_reference.h)
    double lastClockMs; // and at the one before
    double expected;    // the position the interface calls for now
    double seconds;     // into the simulated time
};

// Judges a reading: false stops the walk, with *detail said.
typedef std::function<bool(const Reading &)> ReadingJudge;

// The engine clock now. It counts from the start of the second of the process's first
// reading: the simulated clock's first second (see CheckTarget).
double engineClockNow(const SimulatedClock &clock)
{
    const struct timeval now = clock.timeOfDay();
    return engineClockMs(static_cast<unsigned int>(now.tv_sec - SimulatedClock::kStartSecond),
                         static_cast<unsigned int>(now.tv_usec));
}

// Reads the position of a new instance at `rate` every kStepNs for kSpanNs of
// simulated time, from where the clock stands, and gives each reading after the first
// to `judge`. False when the judge stops the walk, or (with the result in *detail)
// when getPosition does not return OK.
bool walkRate(CheckTarget &target, unsigned int rate, const ReadingJudge &judge, std::string *detail)
{
    std::unique_ptr<PluginInstance> instance = newInstance(target, rate);
    Reading reading{rate, 0, 0, engineClockNow(target.clock), 0, 0, 0};
    QOVA_RESULT result = instance->position(&reading.position);
    const unsigned long long endNs = target.clock.nowNs() + kSpanNs;
    while (result == QOVA_OK && target.clock.nowNs() < endNs)
    {
        reading.last = reading.position;
        reading.lastClockMs = reading.clockMs;
        target.clock.advance(kStepNs);
        result = instance->position(&reading.position);
        reading.clockMs = engineClockNow(target.clock);
        reading.expected = expectedPosition(reading.clockMs, rate);
        reading.seconds = (target.clock.nowNs() - SimulatedClock::kStartNs) * 1e-9;
        if (result == QOVA_OK && !judge(reading))
            return false;
    }
    if (result == QOVA_OK)
        return true;
    *detail = formatText("at %u Hz getPosition returned ", rate) + resultName(result);
    return false;
}

std::string readingPlace(const Reading &reading)
{
    return formatText("at %u Hz, %.3f s into the simulated time, ", reading.rate, reading.seconds);
}

// What is wrong with a reading that did not go back, or empty; a step back is the
// restart check's to judge.
std::string offTheClock(const Reading &reading)
{
    if (reading.position < reading.last)
        return std::string();
    if (reading.position > kPositionCycle)
        return readingPlace(reading) +
               formatText("the position was %u, past the 32-bit product's highest, %u; (ms x rate mod 2^32) / 1000 "
                          "never exceeds it",
                          reading.position, kPositionCycle);
    const double error = positionError(reading.position, reading.expected);
    const double tolerance = positionTolerance(reading.rate);
    if (fabs(error) <= tolerance)
        return std::string();
    return readingPlace(reading) + formatText("the position was %u where the rate times the clock calls for %.1f: "
                                              "%+.1f frames off, where a millisecond clock allows %.1f",
                                              reading.position, reading.expected, error, tolerance);
}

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
    for (unsigned int rate : kRates)
    {
        double advanced = 0;
        std::string off; // the first reading off the clock, judged after the span
        const ReadingJudge judge = [&](const Reading &reading) {
            advanced += reading.position >= reading.last ? reading.position - reading.last : 0;
            if (off.empty())
                off = offTheClock(reading);
            return true;
        };
        if (!walkRate(target, rate, judge, detail))
            return false;
        const double expected = static_cast<double>(kSpanSeconds) * rate;
        if (!followsSimulatedClock(advanced, expected))
        {
            *detail = formatText("at %u Hz the position advanced %.0f frames over %llu s of simulated time, which call "
                                 "for %.0f: it does not follow the simulated time of day (it reads another clock)",
                                 rate, advanced, kSpanSeconds, expected);
            return false;
        }
        if (!off.empty())
        {
            *detail = off;
            return false;
        }
    }
    *detail = std::string("at ") + kRatesText +
              formatText(" over %llu s each, across a wrap of the engine clock: every reading within a millisecond "
                         "and a frame of the rate times the clock",
                         kSpanSeconds);
    return true;
}

bool checkPositionRestarts(CheckTarget &target, std::string *detail)
{
    unsigned int restarts = 0;
    unsigned int atClockWraps = 0;
    const ReadingJudge judge = [&](const Reading &reading) {
        if (reading.position >= reading.last)
            return true;
        if (fabs(positionError(reading.position, reading.expected)) > positionTolerance(reading.rate))
        {
            *detail = readingPlace(reading) +
                      formatText("the position went from %u back to %u where the clock calls for %.1f; it may "
                                 "restart near 0 only where its 32-bit product or the engine clock wraps",
                                 reading.last, reading.position, reading.expected);
            return false;
        }
        ++restarts;
        atClockWraps += reading.clockMs < reading.lastClockMs;
        return true;
    };
    for (unsigned int rate : kRates)
        if (!walkRate(target, rate, judge, detail))
            return false;
    *detail = formatText("%u restarts over %llu s at each of ", restarts, kSpanSeconds) + kRatesText +
              formatText(", %u of them at a wrap of the engine clock", atClockWraps);
    return true;
}

} // namespace QOVA
