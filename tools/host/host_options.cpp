// qova-host's command line.
#include "host_options.h"

#include <errno.h>
#include <float.h>
#include <getopt.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>

#include "sample_layout.h"

namespace QOVA
{

namespace
{

// Longest run --seconds accepts: a year, far inside what nanosecond counts hold.
const double kMaxSeconds = 366.0 * 24 * 3600;

enum OptionId
{
    OPT_HELP = 'h',
    OPT_FORMAT = 256,
    OPT_RATE,
    OPT_CHANNELS,
    OPT_BUFFER_FRAMES,
    OPT_BUFFERS,
    OPT_PERIOD_MS,
    OPT_SECONDS,
    OPT_POOL,
    OPT_PLUGIN,
    OPT_WAV,
    OPT_JSON,
    OPT_QUIET,
    OPT_VERSION,
    OPT_INFO,
    OPT_DRIVER,
    OPT_TRACE,
    OPT_CHART,
    OPT_MAX_UNDERRUNS,
    OPT_MAX_DRIFT_PPM,
    OPT_MAX_CPU,
    OPT_VERBOSE = 'v'
};

const struct option kOptions[] = {
    {"format", required_argument, nullptr, OPT_FORMAT},
    {"rate", required_argument, nullptr, OPT_RATE},
    {"channels", required_argument, nullptr, OPT_CHANNELS},
    {"buffer-frames", required_argument, nullptr, OPT_BUFFER_FRAMES},
    {"buffers", required_argument, nullptr, OPT_BUFFERS},
    {"period-ms", required_argument, nullptr, OPT_PERIOD_MS},
    {"seconds", required_argument, nullptr, OPT_SECONDS},
    {"pool", required_argument, nullptr, OPT_POOL},
    {"plugin", required_argument, nullptr, OPT_PLUGIN},
    {"wav", required_argument, nullptr, OPT_WAV},
    {"json", no_argument, nullptr, OPT_JSON},
    {"quiet", no_argument, nullptr, OPT_QUIET},
    {"info", no_argument, nullptr, OPT_INFO},
    {"driver", required_argument, nullptr, OPT_DRIVER},
    {"trace", required_argument, nullptr, OPT_TRACE},
    {"chart", required_argument, nullptr, OPT_CHART},
    {"max-underruns", required_argument, nullptr, OPT_MAX_UNDERRUNS},
    {"max-drift-ppm", required_argument, nullptr, OPT_MAX_DRIFT_PPM},
    {"max-cpu", required_argument, nullptr, OPT_MAX_CPU},
    {"verbose", no_argument, nullptr, OPT_VERBOSE},
    {"help", no_argument, nullptr, OPT_HELP},
    {"version", no_argument, nullptr, OPT_VERSION},
    {nullptr, 0, nullptr, 0},
};

const char *longName(int id)
{
    for (const struct option *o = kOptions; o->name; ++o)
        if (o->val == id)
            return o->name;
    return "?";
}

std::string quoted(const char *text)
{
    return std::string("'") + text + "'";
}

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
bool parseWhole(int id, const char *text, int least, int *out, std::string *message)
{
    if (!isWholeDecimal(text))
    {
        *message = std::string("--") + longName(id) + ": " + quoted(text) + " is not a whole number";
        return false;
    }
    errno = 0;
    const long value = strtol(text, nullptr, 10);
    if (errno == ERANGE || value > INT_MAX)
    {
        *message = std::string("--") + longName(id) + ": " + quoted(text) + " is out of range";
        return false;
    }
    if (value < least)
    {
        *message = std::string("--") + longName(id) + (least ? " must be above 0, not " : " must be 0 or more, not ") +
                   quoted(text);
        return false;
    }
    *out = static_cast<int>(value);
    return true;
}

bool parsePositive(int id, const char *text, int *out, std::string *message)
{
    return parseWhole(id, text, 1, out, message);
}

// A number of 0 or more, fractions allowed: a limit in ppm or percent.
bool parseLimit(int id, const char *text, double *out, std::string *message)
{
    errno = 0;
    const double value = isDecimalFraction(text) ? strtod(text, nullptr) : -1;
    if (errno == ERANGE || !std::isfinite(value) || value < 0)
    {
        *message = std::string("--") + longName(id) + ": " + quoted(text) + " is not a number of 0 or more";
        return false;
    }
    *out = value;
    return true;
}

// A file name: empty would mean "not asked for", so it is refused.
bool parseFileName(int id, const char *text, std::string *out, std::string *message)
{
    if (*text == '\0')
    {
        *message = std::string("--") + longName(id) + " needs a file name";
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

bool parseFormat(const char *text, QOVA_SOUND_FORMAT *out, std::string *message)
{
    for (int f = 0; f <= QOVA_SOUND_FORMAT_MAX; ++f)
    {
        if (strcmp(text, formatName(static_cast<QOVA_SOUND_FORMAT>(f))) == 0)
        {
            *out = static_cast<QOVA_SOUND_FORMAT>(f);
            return true;
        }
    }
    *message = "unknown format " + quoted(text) + " (one of";
    for (int f = 0; f <= QOVA_SOUND_FORMAT_MAX; ++f)
        *message += std::string(f ? ", " : " ") + formatName(static_cast<QOVA_SOUND_FORMAT>(f));
    *message += ")";
    return false;
}

// What getopt_long stopped at, as the user wrote it.
std::string offendingOption(char **argv)
{
    if (optopt && optopt < 256)
        return std::string("-") + static_cast<char>(optopt);
    if (optopt)
        return std::string("--") + longName(optopt);
    return argv[optind - 1];
}

} // namespace

HostCommand parseHostOptions(int argc, char **argv, HostSettings *settings, std::string *message)
{
    *settings = HostSettings();
    message->clear();
    optind = 0; // a full re-initialisation of getopt's state
    opterr = 0; // the messages are ours

    int id;
    bool ok = true;
    while (ok && (id = getopt_long(argc, argv, ":hv", kOptions, nullptr)) != -1)
    {
        switch (id)
        {
        case OPT_HELP:
            return HOST_HELP;
        case OPT_VERSION:
            return HOST_VERSION;
        case OPT_FORMAT:
            ok = parseFormat(optarg, &settings->format, message);
            break;
        case OPT_RATE:
            ok = parsePositive(id, optarg, &settings->rate, message);
            break;
        case OPT_CHANNELS:
            ok = parsePositive(id, optarg, &settings->channels, message);
            break;
        case OPT_BUFFER_FRAMES:
            ok = parsePositive(id, optarg, &settings->bufferFrames, message);
            break;
        case OPT_BUFFERS:
            ok = parsePositive(id, optarg, &settings->buffers, message);
            break;
        case OPT_PERIOD_MS:
            ok = parsePositive(id, optarg, &settings->periodMs, message);
            break;
        case OPT_SECONDS:
            ok = parseSeconds(optarg, &settings->seconds, message);
            break;
        case OPT_POOL:
            if (strcmp(optarg, "heap") == 0)
                settings->pool = HOST_POOL_HEAP;
            else if (strcmp(optarg, "block") == 0)
                settings->pool = HOST_POOL_BLOCK;
            else
            {
                *message = "--pool is heap or block, not " + quoted(optarg);
                ok = false;
            }
            break;
        case OPT_PLUGIN:
            settings->plugin = optarg;
            break;
        case OPT_WAV:
            ok = parseFileName(id, optarg, &settings->wav, message);
            break;
        case OPT_JSON:
            settings->json = true;
            break;
        case OPT_QUIET:
            settings->quiet = true;
            break;
        case OPT_VERBOSE:
            settings->verbose = true;
            break;
        case OPT_INFO:
            settings->info = true;
            break;
        case OPT_DRIVER:
            ok = parseWhole(id, optarg, 0, &settings->driver, message);
            break;
        case OPT_TRACE:
            ok = parseFileName(id, optarg, &settings->trace, message);
            break;
        case OPT_CHART:
            ok = parseFileName(id, optarg, &settings->chart, message);
            break;
        case OPT_MAX_UNDERRUNS:
            ok = parseWhole(id, optarg, 0, &settings->maxUnderruns, message);
            break;
        case OPT_MAX_DRIFT_PPM:
            ok = parseLimit(id, optarg, &settings->maxDriftPpm, message);
            break;
        case OPT_MAX_CPU:
            ok = parseLimit(id, optarg, &settings->maxCpuPercent, message);
            break;
        case ':':
            *message = "option " + quoted(offendingOption(argv).c_str()) + " needs a value";
            ok = false;
            break;
        default:
            // getopt_long names a known option in optopt when it was given a value
            // it does not take.
            if (optopt >= OPT_FORMAT)
                *message = "option " + quoted(offendingOption(argv).c_str()) + " takes no value";
            else
                *message = "unknown option " + quoted(offendingOption(argv).c_str());
            ok = false;
            break;
        }
    }
    if (ok && optind < argc)
    {
        *message = "unexpected argument " + quoted(argv[optind]);
        ok = false;
    }
    if (ok && !settings->wav.empty() && !isPcmFormat(settings->format))
    {
        *message = "--wav records PCM formats only (bits8 to bits32b), not " + quoted(formatName(settings->format));
        ok = false;
    }
    if (ok && (settings->wav == "-") + (settings->trace == "-") + (settings->chart == "-") > 1)
    {
        *message = "only one of --wav, --trace and --chart can take standard output (-)";
        ok = false;
    }
    return ok ? HOST_RUN : HOST_USAGE_ERROR;
}

std::string hostUsage(const char *program)
{
    return std::string("Usage: ") + program + " [OPTION]...\n" +
           "Loads the no-sound output plug-in and drives it in real time, as a sound engine's\n"
           "mixer would: every period it reads the play position, records what was played\n"
           "(with --wav) and writes a test tone into the ring buffer ahead of it.\n"
           "\n"
           "  --format NAME       sample format: empty, bits8, bits16, bits24, bits32,\n"
           "                      bits32b (float), adpcm14, adpcm64, adpcm28, bytes9,\n"
           "                      bytes10 (default bits16)\n"
           "  --rate N            output rate, frames per second (default 48000)\n"
           "  --channels N        channel count (default 2)\n"
           "  --buffer-frames N   frames per buffer (default 1024)\n"
           "  --buffers N         buffers in the ring (default 4)\n"
           "  --period-ms N       mixer period in milliseconds (default 10)\n"
           "  --seconds S         run time in decimal, fractions and exponents allowed;\n"
           "                      0 runs until interrupted, a time above 0 runs for at\n"
           "                      least 1 ns (default 10)\n"
           "  --pool heap|block   the pool's mode (default heap)\n"
           "  --plugin PATH       the plug-in library (default: libqova_output_nosound.so\n"
           "                      beside this program)\n"
           "  --driver N          the driver to open (default 0)\n"
           "  --wav FILE          record what a device would have played (PCM formats);\n"
           "                      - for standard output (the report then goes to\n"
           "                      standard error); a pipe or FIFO works too\n"
           "  --trace FILE        one CSV line per period: time, position, frames played,\n"
           "                      written ahead, wake-up lateness, restarts, underruns\n"
           "  --chart FILE        an SVG chart of the position error and the wake-up\n"
           "                      lateness over the run, restarts and underruns marked\n"
           "                      (FILE - for standard output, as for --wav; one of the\n"
           "                      three at most)\n"
           "  --info              describe the plug-in, its drivers and the ring each\n"
           "                      format takes at these settings, then exit\n"
           "  --json              print the summary (or --info) as one JSON object\n"
           "  --quiet             no description and no progress line\n"
           "  -v, --verbose       the progress line on standard error, also when\n"
           "                      standard output is not a terminal\n"
           "\n"
           "Limits (a run that breaks one ends with status 3 and says which):\n"
           "  --max-underruns N   underruns allowed after the first period (default 0)\n"
           "  --max-drift-ppm X   drift allowed (default: the bound the millisecond\n"
           "                      clock allows over the run's length)\n"
           "  --max-cpu PERCENT   host CPU allowed, share of one core (default: no limit)\n"
           "  -h, --help          show this text and exit\n"
           "  --version           show the version and exit\n"
           "\n"
           "The ring buffer (buffer frames x buffers) must hold more than one period,\n"
           "or the device plays past what was written (an underrun) on every pass.\n"
           "\n"
           "Exit status: 0 on success (also when ended by SIGINT or SIGTERM); 1 when the\n"
           "plug-in cannot be loaded or refuses, or the WAV file, another output file or\n"
           "standard output cannot be written; 2 for bad usage; 3 when the run broke a limit.\n";
}

unsigned long long runDurationNs(double seconds)
{
    if (!(seconds > 0))
        return 0;
    const double ns = std::round(seconds * 1e9);
    return ns < 1 ? 1 : static_cast<unsigned long long>(ns);
}

} // namespace QOVA
