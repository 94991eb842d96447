// Runs every benchmark, then prints the summary table. `--summary_only` replaces the
// per-benchmark lines by the table alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "BenchSummary.h"

namespace {

// Keeps each benchmark's best time and passes every run on to the display, if any.
class Collector : public benchmark::BenchmarkReporter {
public:
    explicit Collector(benchmark::BenchmarkReporter* display) : display_(display) {}

    bool ReportContext(const Context& context) override {
        return display_ ? display_->ReportContext(context) : true;
    }

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
            const double seconds = run.cpu_accumulated_time / static_cast<double>(run.iterations);
            const auto [it, added] = best_.emplace(run.run_name.str(), seconds);
            if (!added) it->second = std::min(it->second, seconds);
        }
        if (display_) display_->ReportRuns(runs);
    }

    void Finalize() override {
        if (display_) display_->Finalize();
    }

    const halvane::bench::BestTimes& best() const { return best_; }

private:
    benchmark::BenchmarkReporter* display_;
    halvane::bench::BestTimes best_;
};

}  // namespace

int main(int argc, char** argv) {
    bool summaryOnly = false;
    int repetitions = 1;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--summary_only") == 0) {
            summaryOnly = true;
            continue;
        }
        const char repetitionsFlag[] = "--benchmark_repetitions=";
        if (std::strncmp(argv[i], repetitionsFlag, sizeof repetitionsFlag - 1) == 0)
            repetitions = std::max(1, std::atoi(argv[i] + sizeof repetitionsFlag - 1));
        args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

    benchmark::ConsoleReporter console(benchmark::ConsoleReporter::OO_Tabular);
    Collector collector(summaryOnly ? nullptr : &console);
    benchmark::RunSpecifiedBenchmarks(&collector);
    std::cout << "\n";
    halvane::bench::PrintSummary(collector.best(), repetitions, std::cout);
    benchmark::Shutdown();
    return 0;
}
