// A main for benchmarks that are read as ratios: it prints the CPU model and the
// search form the pool's bitmap uses on it, runs the benchmarks as usual on the
// console, five repetitions interleaved at random (so that a change in the machine's
// load during the run reaches numerator and denominator alike) unless the command
// line says otherwise, and then prints each ratio of a table, measured in that one
// run from the medians (or from the single run when there is only one repetition).
// Benchmarks that use it link qova_static after the library they measure, for the
// search form's name (the CPU dispatch's).
#ifndef QOVA_BENCH_RATIO_REPORT_H
#define QOVA_BENCH_RATIO_REPORT_H

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "qova_cpu_dispatch.h"

namespace ratioreport
{

// numerator's time / denominator's time, printed after the label.
struct Ratio
{
    std::string numerator;
    std::string denominator;
    std::string label;
};

// The median of values, which are not empty: the mean of the middle two for an even
// count.
inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The CPU's model name as the kernel reports it, or "unknown".
inline std::string cpuModel()
{
    std::string model = "unknown";
    FILE *info = fopen("/proc/cpuinfo", "r");
    if (!info)
        return model;
    char line[512];
    while (fgets(line, sizeof(line), info))
    {
        const char *colon = strchr(line, ':');
        if (strncmp(line, "model name", 10) == 0 && colon)
        {
            model = colon + 1 + strspn(colon + 1, " \t");
            model.erase(model.find_last_not_of("\n") + 1);
            break;
        }
    }
    fclose(info);
    return model;
}

// Keeps each benchmark's real time per iteration beside the console output; a median
// replaces the single runs it sums up.
class TimesReporter : public benchmark::ConsoleReporter
{
  public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
        {
            if (run.error_occurred)
                continue;
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate)
            {
                if (run.aggregate_name == "median")
                {
                    mTimes[name] = run.GetAdjustedRealTime();
                    mMedian[name] = true;
                }
            }
            else if (!mMedian[name])
            {
                mTimes[name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // False when either benchmark did not run (filtered out, skipped or failed).
    bool ratio(const std::string &numerator, const std::string &denominator, double *value) const
    {
        const auto top = mTimes.find(numerator);
        const auto bottom = mTimes.find(denominator);
        if (top == mTimes.end() || bottom == mTimes.end() || bottom->second <= 0)
            return false;
        *value = top->second / bottom->second;
        return true;
    }

  private:
    std::map<std::string, double> mTimes;
    std::map<std::string, bool> mMedian;
};

// Runs the benchmarks and prints the ratios; values (when given) gets each ratio's
// value, or a negative one where either benchmark did not run. False for a command
// line the benchmark library does not take.
inline bool runAndReport(int argc, char **argv, const std::vector<Ratio> &ratios, std::vector<double> *values)
{
    printf("cpu: %s\nsearch form: %s\n", cpuModel().c_str(), QOVA::cpu::formName(QOVA::cpu::settledForm()));
    fflush(stdout);
    // Defaults first, so that the same flags given on the command line win.
    std::vector<char *> args(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=5";
    char interleaved[] = "--benchmark_enable_random_interleaving=true";
    char aggregatesOnly[] = "--benchmark_display_aggregates_only=true";
    args.insert(args.begin() + 1, {repetitions, interleaved, aggregatesOnly});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return false;
    TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    printf("\nRatios, from the medians of this run:\n");
    for (const Ratio &r : ratios)
    {
        double value = -1;
        if (reporter.ratio(r.numerator, r.denominator, &value))
            printf("  %-58s %7.2f  (%s / %s)\n", r.label.c_str(), value, r.numerator.c_str(), r.denominator.c_str());
        if (values)
            values->push_back(value);
    }
    return true;
}

inline int runWithRatios(int argc, char **argv, const std::vector<Ratio> &ratios)
{
    return runAndReport(argc, argv, ratios, nullptr) ? 0 : 1;
}

} // namespace ratioreport

#endif
