// Console reporter that also keeps each run's rate counters, so that a
// benchmark program can print its figures as ratios against a baseline
// measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace plrnbench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            auto& slot = m_counters[r.benchmark_name()];
            for (const auto& [name, counter] : r.counters) slot[name] = counter.value;
        }
        benchmark::ConsoleReporter::ReportRuns(runs);
    }

    // The value of a counter of the first run whose name starts with `prefix`;
    // 0 when there is none.
    double Get(const std::string& prefix, const std::string& counter) const {
        for (const auto& [name, values] : m_counters) {
            if (name.rfind(prefix, 0) != 0) continue;
            auto it = values.find(counter);
            if (it != values.end()) return it->second;
        }
        return 0.0;
    }

private:
    std::map<std::string, std::map<std::string, double>> m_counters;
};

inline double Ratio(double a, double b) { return b > 0 ? a / b : 0.0; }

}  // namespace plrnbench
