#pragma once
// Time limits for tests that run beside other work. A limit that holds on an idle machine
// is stretched by how overloaded the machine is, so a loaded run does not fail where the
// code is right; and waits for a condition poll for it instead of sleeping a fixed time.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace vorn::test {

// 1 on a machine with a free core per runnable task; the one-minute load per core above
// that (at most 10), read once per test process.
inline double load_factor() {
  static const double factor = [] {
    double load[1] = {0};
    long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (::getloadavg(load, 1) != 1 || cores < 1) return 1.0;
    return std::clamp(load[0] / double(cores), 1.0, 10.0);
  }();
  return factor;
}

// `d` stretched by the load factor.
template <class Rep, class Period>
std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d);
  return std::chrono::milliseconds(static_cast<long long>(double(ms.count()) * load_factor()));
}

// Polls `done` every few milliseconds until it holds or `limit` (scaled) has passed;
// answers whether it held.
template <class Pred, class Rep, class Period>
bool eventually(Pred done, std::chrono::duration<Rep, Period> limit) {
  const auto until = std::chrono::steady_clock::now() + scaled(limit);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace vorn::test
