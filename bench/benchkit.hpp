// The C++ benches' side-by-side runs: the app's way and its baseline run
// alternately (A B, then B A, ...) so drift of a busy machine falls on both,
// and the per-pair ratios are printed as min / median / max against a goal.
// A run that fails ends the bench with a non-zero exit: no ratio is printed
// for work that was not done. bench/benchkit.py is the Python benches' twin;
// both print the same "BENCH" row that scripts/bench collects into its table.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace benchkit {

// One run's figure (seconds, or any measure where the pair's ratio is app / baseline).
using Run = std::expected<double, std::string>;

struct Pair {
  double app = 0;
  double baseline = 0;
};

[[noreturn]] inline void fail(std::string_view what, std::string_view error) {
  std::fprintf(stderr, "bench FAILED: %.*s: %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(error.size()), error.data());
  std::exit(1);
}

// Runs `pairs` pairs, the app first in even pairs and the baseline first in odd ones.
template <class App, class Baseline>
std::vector<Pair> alternate(int pairs, App&& app, Baseline&& baseline) {
  std::vector<Pair> out;
  for (int i = 0; i < pairs; ++i) {
    Pair p;
    auto one = [&](bool app_side) {
      Run r = app_side ? app() : baseline();
      if (!r) fail(app_side ? "app" : "baseline", r.error());
      (app_side ? p.app : p.baseline) = *r;
    };
    one(i % 2 == 0);
    one(i % 2 != 0);
    std::fprintf(stderr, "pair %d (%s first): app %.4f, baseline %.4f\n", i + 1, i % 2 == 0 ? "app" : "baseline", p.app,
                 p.baseline);
    out.push_back(p);
  }
  return out;
}

// What the goal bounds: the median ratio or the largest one; at most or at least the limit.
struct Goal {
  double limit = 1.0;
  bool at_least = false;
  bool on_max = false;
  std::string text() const {
    char b[64];
    std::snprintf(b, sizeof b, "%s %.2f%s", at_least ? ">=" : "<=", limit, on_max ? " (max)" : " (median)");
    return b;
  }
};

struct Stats {
  double min = 0, median = 0, max = 0;
};

inline Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return {};
  const std::size_t n = v.size();
  const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {v.front(), median, v.back()};
}

// Prints the human line and the table row; answers whether the goal is met.
inline bool report(std::string_view what, const std::vector<double>& ratios, const Goal& goal) {
  const Stats s = stats(ratios);
  const double judged = goal.on_max ? (goal.at_least ? s.min : s.max) : s.median;
  const bool met = goal.at_least ? judged >= goal.limit : judged <= goal.limit;
  std::printf("%.*s: %zu pairs, ratio min %.3f / median %.3f / max %.3f; goal %s: %s\n", static_cast<int>(what.size()),
              what.data(), ratios.size(), s.min, s.median, s.max, goal.text().c_str(), met ? "met" : "NOT met");
  std::printf("BENCH\t%.*s\t%.3f\t%.3f\t%.3f\t%s\t%s\n", static_cast<int>(what.size()), what.data(), s.min, s.median,
              s.max, goal.text().c_str(), met ? "yes" : "no");
  std::fflush(stdout);
  return met;
}

// Ratios app / baseline of each pair (or baseline / app with `inverse`, for rates).
inline std::vector<double> ratios(const std::vector<Pair>& pairs, bool inverse = false) {
  std::vector<double> out;
  for (const auto& p : pairs) out.push_back(inverse ? p.baseline / p.app : p.app / p.baseline);
  return out;
}

}  // namespace benchkit
