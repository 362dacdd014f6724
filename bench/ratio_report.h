// A main for benchmarks that are read as ratios: it runs them as usual on the console,
// five repetitions unless the command line says otherwise, and then prints each ratio
// of a table, measured in that one run from the medians (or from the single run when
// there is only one repetition).
#ifndef QOVA_BENCH_RATIO_REPORT_H
#define QOVA_BENCH_RATIO_REPORT_H

#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace ratioreport
{

// numerator's time / denominator's time, printed after the label.
struct Ratio
{
    const char *numerator;
    const char *denominator;
    const char *label;
};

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

inline int runWithRatios(int argc, char **argv, const std::vector<Ratio> &ratios)
{
    // Defaults first, so that the same flags given on the command line win.
    std::vector<char *> args(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=5";
    char aggregatesOnly[] = "--benchmark_display_aggregates_only=true";
    args.insert(args.begin() + 1, {repetitions, aggregatesOnly});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    printf("\nRatios, from the medians of this run:\n");
    for (const Ratio &r : ratios)
    {
        double value;
        if (reporter.ratio(r.numerator, r.denominator, &value))
            printf("  %-58s %7.2f  (%s / %s)\n", r.label, value, r.numerator, r.denominator);
    }
    return 0;
}

} // namespace ratioreport

#endif
