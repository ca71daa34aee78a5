#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// The console report, followed by lines that compare runs: the reporter keeps
// each run's value of one counter (the mean over repetitions) and at the end
// hands them to the benchmark's summary, which writes its comparisons.
class CounterMeanReporter : public benchmark::ConsoleReporter
{
public:
    using Summary = std::function<void (std::ostream&, const CounterMeanReporter&)>;

    CounterMeanReporter (std::string counterToKeep, Summary summaryToWrite)
        : ConsoleReporter (OO_Tabular), counterName (std::move (counterToKeep)), summary (std::move (summaryToWrite)) {}

    // The counter's mean over the repetitions of a run, by its name with its
    // arguments ("BM_Something/4"); 0 when it did not run.
    double mean (const std::string& runName) const
    {
        const auto it = values.find (runName);
        return it == values.end() ? 0.0 : it->second.first / it->second.second;
    }

    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);

        for (const auto& run : runs)
        {
            const auto counter = run.counters.find (counterName);
            if (run.run_type != Run::RT_Iteration || counter == run.counters.end())
                continue;

            auto& entry = values[run.benchmark_name()];
            entry.first += counter->second.value;
            entry.second += 1;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        summary (GetOutputStream(), *this);
    }

    // The body of a benchmark program's main.
    int run (int argc, char** argv)
    {
        benchmark::Initialize (&argc, argv);
        if (benchmark::ReportUnrecognizedArguments (argc, argv))
            return 1;

        benchmark::RunSpecifiedBenchmarks (this);
        benchmark::Shutdown();
        return 0;
    }

private:
    std::string counterName;
    Summary summary;
    std::map<std::string, std::pair<double, int>> values;
};
