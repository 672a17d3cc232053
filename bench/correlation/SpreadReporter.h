// Console reporter that keeps every repetition's counters, so a benchmark
// program can print min/median/max of a figure and its ratio to a baseline
// measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace plrnbench {

struct Spread {
    double min = 0, median = 0, max = 0;
    bool Valid() const { return max > 0; }
};

class SpreadReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            for (const auto& [name, counter] : r.counters)
                m_Values[r.benchmark_name()][name].push_back(counter.value);
        }
        benchmark::ConsoleReporter::ReportRuns(runs);
    }

    // The spread of a counter over the repetitions of the first benchmark
    // whose name starts with `prefix`.
    Spread Get(const std::string& prefix, const std::string& counter) const {
        for (const auto& [name, counters] : m_Values) {
            if (name.rfind(prefix, 0) != 0) continue;
            auto it = counters.find(counter);
            if (it == counters.end() || it->second.empty()) continue;
            std::vector<double> v = it->second;
            std::sort(v.begin(), v.end());
            return {v.front(), v[v.size() / 2], v.back()};
        }
        return {};
    }

private:
    std::map<std::string, std::map<std::string, std::vector<double>>> m_Values;
};

}  // namespace plrnbench
