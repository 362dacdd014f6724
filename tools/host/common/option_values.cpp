// Reading one option's value into its field of HostSettings.
#include "common/option_values.h"

#include <errno.h>
#include <float.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/sample_format.h"
#include "common/text_format.h"

namespace QOVA
{

namespace
{

// Longest run --seconds accepts: a year, far inside what nanosecond counts hold.
const double kMaxSeconds = 366.0 * 24 * 3600;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Skips a run of decimal digits; false when there is none.
bool skipDigits(const char **p)
{
    const char *start = *p;
    while (isDigit(**p))
        ++*p;
    return *p != start;
}

// Digits with an optional leading minus: no spaces, no plus sign, no other base.
bool isWholeDecimal(const char *text)
{
    if (*text == '-')
        ++text;
    return skipDigits(&text) && *text == '\0';
}

// A decimal fraction with an optional exponent ("2", "0.5", ".5", "1e-3") and an
// optional leading minus; strtod would also take spaces, a plus sign, hexadecimal,
// "inf" and "nan".
bool isDecimalFraction(const char *text)
{
    if (*text == '-')
        ++text;
    const bool whole = skipDigits(&text);
    bool fraction = false;
    if (*text == '.')
    {
        ++text;
        fraction = skipDigits(&text);
    }
    if (!whole && !fraction)
        return false;
    if (*text == 'e' || *text == 'E')
    {
        ++text;
        if (*text == '-' || *text == '+')
            ++text;
        if (!skipDigits(&text))
            return false;
    }
    return *text == '\0';
}

// A whole decimal number of at least `least` (0 or 1) that fits an int.
bool parseWhole(const HostOption &option, const char *text, int least, int *out, std::string *message)
{
    if (!isWholeDecimal(text))
    {
        *message = dashed(option) + ": " + quoted(text) + " is not a whole number";
        return false;
    }
    errno = 0;
    const long value = strtol(text, nullptr, 10);
    if (errno == ERANGE || value > INT_MAX)
    {
        *message = dashed(option) + ": " + quoted(text) + " is out of range";
        return false;
    }
    if (value < least)
    {
        *message = dashed(option) + (least ? " must be above 0, not " : " must be 0 or more, not ") +
                   quoted(text);
        return false;
    }
    *out = static_cast<int>(value);
    return true;
}

// A number of 0 or more, fractions allowed: a limit in ppm or percent.
bool parseLimit(const HostOption &option, const char *text, double *out, std::string *message)
{
    errno = 0;
    const double value = isDecimalFraction(text) ? strtod(text, nullptr) : -1;
    if (errno == ERANGE || !std::isfinite(value) || value < 0)
    {
        *message = dashed(option) + ": " + quoted(text) + " is not a number of 0 or more";
        return false;
    }
    *out = value;
    return true;
}

// A file name: empty would mean "not asked for" (or, for --plugin, the default),
// so it is refused.
bool parseFileName(const HostOption &option, const char *text, std::string *out, std::string *message)
{
    if (*text == '\0')
    {
        *message = dashed(option) + " needs a file name";
        return false;
    }
    *out = text;
    return true;
}

bool parseSeconds(const char *text, double *out, std::string *message)
{
    if (!isDecimalFraction(text))
    {
        *message = "--seconds: " + quoted(text) + " is not a number of seconds";
        return false;
    }
    errno = 0;
    double value = strtod(text, nullptr);
    const bool underflow = errno == ERANGE && std::fabs(value) < 1;
    const bool negative = text[0] == '-' && (value < 0 || underflow);
    if (negative || (errno == ERANGE && !underflow) || value > kMaxSeconds)
    {
        *message = "--seconds must lie between 0 and one year, not " + quoted(text);
        return false;
    }
    // A time above 0 too small for a double still is one: it runs for 1 ns.
    *out = underflow ? DBL_MIN : value;
    return true;
}

// A whole number into the row's int or unsigned field.
bool parseWholeField(const HostOption &o, const char *text, int least, HostSettings *s, std::string *message)
{
    int value = 0;
    if (!parseWhole(o, text, least, &value, message))
        return false;
    if (o.integer)
        s->*o.integer = value;
    else
        s->*o.natural = static_cast<unsigned int>(value);
    return true;
}

// One of `words`: *chosen gets its index.
bool parseChoice(const HostOption &o, const char *text, const std::vector<const char *> &words, size_t *chosen,
                 std::string *message)
{
    for (size_t i = 0; i < words.size(); ++i)
        if (strcmp(text, words[i]) == 0)
        {
            *chosen = i;
            return true;
        }
    *message = dashed(o) + " is ";
    for (size_t i = 0; i < words.size(); ++i)
        *message += std::string(i == 0 ? "" : i + 1 < words.size() ? ", " : " or ") + words[i];
    *message += ", not " + quoted(text);
    return false;
}

// A number of either sign, fractions allowed.
bool parseSigned(const HostOption &option, const char *text, double *out, std::string *message)
{
    errno = 0;
    const double value = isDecimalFraction(text) ? strtod(text, nullptr) : NAN;
    if (errno == ERANGE || !std::isfinite(value))
    {
        *message = dashed(option) + ": " + quoted(text) + " is not a number";
        return false;
    }
    *out = value;
    return true;
}

// T:VALUE: T seconds into the run, 0 up to a year, and the text after the colon in
// *value. False when there is no colon or T is not such a time.
bool splitEventTime(const char *text, double *atSeconds, std::string *value)
{
    const char *colon = strchr(text, ':');
    if (!colon)
        return false;
    const std::string time(text, colon);
    errno = 0;
    *atSeconds = isDecimalFraction(time.c_str()) && time[0] != '-' ? strtod(time.c_str(), nullptr) : -1;
    *value = colon + 1;
    return errno != ERANGE && *atSeconds >= 0 && *atSeconds <= kMaxSeconds;
}

// The event in its place among the others: after every one of its time or earlier.
void addEvent(const ClockEvent &event, std::vector<ClockEvent> *events)
{
    auto at = events->begin();
    while (at != events->end() && at->atSeconds <= event.atSeconds)
        ++at;
    events->insert(at, event);
}

// T:S, a step of the time of day by S seconds, either sign, not 0, at most a year.
bool parseClockStep(const HostOption &o, const char *text, HostSettings *s, std::string *message)
{
    ClockEvent event;
    std::string step;
    errno = 0;
    const bool timed = splitEventTime(text, &event.atSeconds, &step);
    event.stepSeconds = timed && isDecimalFraction(step.c_str()) ? strtod(step.c_str(), nullptr) : 0;
    if (errno == ERANGE || event.stepSeconds == 0 || std::fabs(event.stepSeconds) > kMaxSeconds)
    {
        *message = dashed(o) + " takes T:S, T seconds into the run (up to a year) and a step of S seconds, either "
                               "sign, not 0 and at most a year; not " +
                   quoted(text);
        return false;
    }
    addEvent(event, &s->events);
    return true;
}

// T:MS, a stall of the host's loop for MS whole milliseconds, above 0.
bool parseStall(const HostOption &o, const char *text, HostSettings *s, std::string *message)
{
    ClockEvent event;
    event.kind = EVENT_STALL;
    std::string ms;
    int value = 0;
    std::string ignored;
    if (!splitEventTime(text, &event.atSeconds, &ms) || !parseWhole(o, ms.c_str(), 1, &value, &ignored))
    {
        *message = dashed(o) + " takes T:MS, T seconds into the run (up to a year) and a stall of MS whole "
                               "milliseconds above 0; not " +
                   quoted(text);
        return false;
    }
    event.stallMs = static_cast<unsigned int>(value);
    addEvent(event, &s->events);
    return true;
}

bool parseFormat(const char *text, QOVA_SOUND_FORMAT *out, std::string *message)
{
    if (formatNamed(text, out))
        return true;
    *message = "unknown format " + quoted(text) + " (one of";
    for (int f = 0; f <= QOVA_SOUND_FORMAT_MAX; ++f)
        *message += std::string(f ? ", " : " ") + formatName(static_cast<QOVA_SOUND_FORMAT>(f));
    *message += ", or the ALSA name of one; --list-formats lists them)";
    return false;
}

// Names separated by commas, each added to the row's list.
bool parseNames(const HostOption &o, const char *text, std::vector<std::string> *out, std::string *message)
{
    const std::string names = text;
    for (size_t at = 0; at <= names.size();)
    {
        size_t end = names.find(',', at);
        end = end == std::string::npos ? names.size() : end;
        if (end == at)
        {
            *message =
                names.empty() ? dashed(o) + " needs a name" : dashed(o) + ": " + quoted(names) + " holds an empty name";
            return false;
        }
        out->push_back(names.substr(at, end - at));
        at = end + 1;
    }
    return true;
}

} // namespace

bool readOptionValue(const HostOption &o, const char *value, HostSettings *s, std::string *message)
{
    size_t chosen = 0;
    switch (o.kind)
    {
    case VALUE_FLAG:
        s->*o.flag = true;
        return true;
    case VALUE_POSITIVE:
    case VALUE_COUNT:
        return parseWholeField(o, value, o.kind == VALUE_POSITIVE ? 1 : 0, s, message);
    case VALUE_LIMIT:
        return parseLimit(o, value, &(s->*o.real), message);
    case VALUE_FILE:
        return parseFileName(o, value, &(s->*o.text), message);
    case VALUE_SECONDS:
        return parseSeconds(value, &s->seconds, message);
    case VALUE_FORMAT:
        return parseFormat(value, &s->format, message);
    case VALUE_POOL:
        if (!parseChoice(o, value, {"heap", "block"}, &chosen, message))
            return false;
        s->pool = chosen ? HOST_POOL_BLOCK : HOST_POOL_HEAP;
        return true;
    case VALUE_CLOCK:
        if (!parseChoice(o, value, {"real", "simulated"}, &chosen, message))
            return false;
        s->simulatedClock = chosen != 0;
        return true;
    case VALUE_WAV_HEADER:
        if (!parseChoice(o, value, {kWavHeaderNames, kWavHeaderNames + 3}, &chosen, message))
            return false;
        s->wavHeader = static_cast<WavHeaderKind>(chosen);
        return true;
    case VALUE_NAMES:
        return parseNames(o, value, &(s->*o.names), message);
    case VALUE_SIGNED:
        return parseSigned(o, value, &(s->*o.real), message);
    case VALUE_CLOCK_STEP:
        return parseClockStep(o, value, s, message);
    case VALUE_STALL:
        return parseStall(o, value, s, message);
    case VALUE_COMMAND:
        break;
    }
    return true;
}

} // namespace QOVA
