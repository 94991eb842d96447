// Runs every benchmark, then prints the summary tables, the response measurement among
// them. `--summary_only` replaces the per-benchmark lines by the tables alone;
// `--response_svg=PATH` draws the response picture at PATH.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "BenchSummary.h"

namespace {

// Keeps every repetition's time and counters and passes every run on to the display,
// if any.
class Collector : public benchmark::BenchmarkReporter {
public:
    explicit Collector(benchmark::BenchmarkReporter* display) : display_(display) {}

    bool ReportContext(const Context& context) override {
        // Returning true without a display matters: the library runs no benchmarks when this gives
        // false.
        return display_ ? display_->ReportContext(context) : true;
    }

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Aggregate rows such as the mean or median would otherwise count as extra
            // repetitions, and a run without iterations would divide by zero below.
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
            const std::string name = run.run_name.str();
            // CPU seconds per iteration: 0.5 s over 1000 iterations stores 0.0005. Repetitions
            // share a run name, so their times gather in one vector.
            results_.seconds[name].push_back(run.cpu_accumulated_time / static_cast<double>(run.iterations));
            for (const auto& [counter, value] : run.counters)
                results_.counters[name + "#" + counter].push_back(value.value);
        }
        if (display_) display_->ReportRuns(runs);
    }

    void Finalize() override {
        if (display_) display_->Finalize();
    }

    const halvane::bench::Results& results() const { return results_; }

private:
    // Not owned and may be null; it must outlive the collector.
    benchmark::BenchmarkReporter* display_;
    halvane::bench::Results results_;
};

}  // namespace

int main(int argc, char** argv) {
    bool summaryOnly = false;
    std::string picturePath;
    int repetitions = 1;
    std::vector<char*> args;
    // Starts at 0 because the library expects the program name in the first slot.
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--summary_only") == 0) {
            summaryOnly = true;
            continue;
        }
        const char pictureFlag[] = "--response_svg=";
        // sizeof counts the terminating zero, so one less compares the prefix alone, and the path
        // starts right after it.
        if (std::strncmp(argv[i], pictureFlag, sizeof pictureFlag - 1) == 0) {
            picturePath = argv[i] + sizeof pictureFlag - 1;
            continue;
        }
        const char repetitionsFlag[] = "--benchmark_repetitions=";
        // Only read here: the argument still goes on to the library below. Text that is no number
        // gives 0, which is raised to 1.
        if (std::strncmp(argv[i], repetitionsFlag, sizeof repetitionsFlag - 1) == 0)
            repetitions = std::max(1, std::atoi(argv[i] + sizeof repetitionsFlag - 1));
        args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    // Removes the flags it knows and lowers count, so whatever is left is unrecognized.
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

    benchmark::ConsoleReporter console(benchmark::ConsoleReporter::OO_Tabular);
    Collector collector(summaryOnly ? nullptr : &console);
    benchmark::RunSpecifiedBenchmarks(&collector);
    std::cout << "\n";
    halvane::bench::PrintSummary(collector.results(), repetitions, std::cout, picturePath);
    benchmark::Shutdown();
    return 0;
}
