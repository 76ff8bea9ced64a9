// A small side-by-side timing harness: every case of one comparison runs
// in the same process, interleaved, best of several rounds, and the report
// gives each case's time per operation and its ratio to the baseline.
#ifndef BENCH_UTIL_H
#define BENCH_UTIL_H

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace bench {

struct Case {
    std::string name;
    long ops;                  // operations one call of run() performs
    std::function<void()> run;
};

// Runs every case `rounds` times (interleaved) and prints the best time per
// operation of each; the first case is the baseline of the ratios.
inline void Compare(const std::string &title, std::vector<Case> cases, int rounds = 5) {
    std::vector<double> best(cases.size(), 1e300);
    for (int r = 0; r < rounds; ++r) {
        for (size_t i = 0; i < cases.size(); ++i) {
            auto start = std::chrono::steady_clock::now();
            cases[i].run();
            std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            best[i] = std::min(best[i], took.count() / cases[i].ops);
        }
    }
    std::printf("\n%s (best of %d rounds)\n", title.c_str(), rounds);
    for (size_t i = 0; i < cases.size(); ++i) {
        std::printf("  %-44s %12.3f us/op   ratio %6.2f\n", cases[i].name.c_str(),
                    best[i] * 1e6, best[i] / best[0]);
    }
}

} // namespace bench

#endif
