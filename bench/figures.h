// What every benchmark reports, and how: each figure is the program's work
// against a reference measured in the same run, the two alternating round
// by round so that a drift of the machine hits both alike. A figure's ratio
// is the median of the rounds' ratios (program / reference of the same
// round), its spread the middle half of those ratios (lower to upper
// quartile), and it meets its goal when the ratio is at most the goal.
//
// Each benchmark prints its figures as a table for people, and each figure
// once more as one line for scripts/bench.sh, which gathers the lines of
// every benchmark into one table (and JSON):
//   kav-bench {"figure":"scan","program":"...","reference":"...","unit":"ms",
//              "program_value":80.1,"reference_value":25.3,"ratio":3.17,
//              "goal":1.25,"met":false,"spread":[2.9,3.3],"rounds":30}
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "timing.h"

namespace kav::bench {

struct Figure {
    std::string id;         // short and fixed: "scan", "host-start", ...
    std::string program;    // what the program does
    std::string reference;  // what it is measured against
    std::string unit;       // of the rounds: "ms" or "s"
    std::vector<double> programRounds;
    std::vector<double> referenceRounds;  // the same count, round by round
    double goal = 0;                      // the most the ratio may be

    std::vector<double> Ratios() const {
        std::vector<double> ratios;
        for (std::size_t i = 0; i < programRounds.size() && i < referenceRounds.size(); ++i)
            if (referenceRounds[i] > 0) ratios.push_back(programRounds[i] / referenceRounds[i]);
        std::sort(ratios.begin(), ratios.end());
        return ratios;
    }
    double Ratio() const { return Median(Ratios()); }
    // The lower and upper quartile of the rounds' ratios, by nearest rank.
    double SpreadLow() const {
        const std::vector<double> r = Ratios();
        return r.empty() ? 0 : r[(r.size() - 1) / 4];
    }
    double SpreadHigh() const {
        const std::vector<double> r = Ratios();
        return r.empty() ? 0 : r[(3 * (r.size() - 1) + 3) / 4];
    }
    bool Met() const { return Ratio() <= goal; }
};

namespace detail {

// The texts are the benchmarks' own constants; quotes and backslashes are
// all that JSON needs escaped of them.
inline std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace detail

// The machine-readable line of one figure.
inline void PrintFigureLine(const Figure& f) {
    std::printf(
        "kav-bench {\"figure\":%s,\"program\":%s,\"reference\":%s,\"unit\":%s,\"program_value\":%.4g,"
        "\"reference_value\":%.4g,\"ratio\":%.3f,\"goal\":%.2f,\"met\":%s,\"spread\":[%.3f,%.3f],\"rounds\":%zu}\n",
        detail::Quoted(f.id).c_str(), detail::Quoted(f.program).c_str(), detail::Quoted(f.reference).c_str(),
        detail::Quoted(f.unit).c_str(), Median(f.programRounds), Median(f.referenceRounds), f.Ratio(), f.goal,
        f.Met() ? "true" : "false", f.SpreadLow(), f.SpreadHigh(), f.Ratios().size());
}

// The benchmark's table: one row per figure, then the lines for bench.sh.
inline void PrintFigures(const std::vector<Figure>& figures) {
    std::printf("\n%-13s %12s %12s %7s %6s %-8s %s\n", "figure", "program", "reference", "ratio", "goal", "met",
                "spread (rounds)");
    for (const Figure& f : figures) {
        char program[32], reference[32];
        std::snprintf(program, sizeof program, "%.4g %s", Median(f.programRounds), f.unit.c_str());
        std::snprintf(reference, sizeof reference, "%.4g %s", Median(f.referenceRounds), f.unit.c_str());
        std::printf("%-13s %12s %12s %7.2f %6.2f %-8s %.2f-%.2f (%zu)\n", f.id.c_str(), program, reference, f.Ratio(),
                    f.goal, f.Met() ? "met" : "not met", f.SpreadLow(), f.SpreadHigh(), f.Ratios().size());
    }
    for (const Figure& f : figures) std::printf("  %-13s %s, against %s\n", f.id.c_str(), f.program.c_str(),
                                                f.reference.c_str());
    for (const Figure& f : figures) PrintFigureLine(f);
    std::fflush(stdout);
}

}  // namespace kav::bench
