#pragma once
// Timing of the in-process benchmarks: the wall times of repeated calls, sorted, so that
// a benchmark reads its median (`times[times.size() / 2]`), minimum and maximum.
#include <algorithm>
#include <chrono>
#include <vector>

namespace vorn::bench {

// Calls `f(i)` for i in [0, runs) and returns the wall time of each call in milliseconds,
// shortest first.
template <class F>
std::vector<double> sorted_times_ms(int runs, F&& f) {
  std::vector<double> ms;
  ms.reserve(runs > 0 ? static_cast<size_t>(runs) : 0);
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f(i);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms;
}

// The median of times sorted by sorted_times_ms (of an even count, the upper of the two in
// the middle).
inline double median(const std::vector<double>& sorted) { return sorted[sorted.size() / 2]; }

}  // namespace vorn::bench
