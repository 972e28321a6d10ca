// What the benchmarks share to time their rounds and sum them up.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace kav::bench {

using Clock = std::chrono::steady_clock;

// The middle round: one slow round on a busy machine does not move it.
inline double Median(std::vector<double> rounds) {
    std::sort(rounds.begin(), rounds.end());
    return rounds.empty() ? 0 : rounds[rounds.size() / 2];
}

inline double Mean(const std::vector<double>& rounds) {
    double sum = 0;
    for (double x : rounds) sum += x;
    return rounds.empty() ? 0 : sum / static_cast<double>(rounds.size());
}

}  // namespace kav::bench
