#pragma once
// Time limits for tests that run beside other work. Every limit a test sets on how long
// something may take is a bound for a hanging program, not a measure of speed, and is
// stretched by the one time scale of the suite, VORN_TEST_TIME_SCALE (scripts/test sets it
// from the machine's cores and load; a loaded run sets it higher). Waits for a condition
// poll for it instead of sleeping a fixed time.
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace vorn::test {

// VORN_TEST_TIME_SCALE when it is a positive number, else 1; read once per test process.
inline double time_scale() {
  static const double scale = [] {
    const char* v = std::getenv("VORN_TEST_TIME_SCALE");
    if (v == nullptr) return 1.0;
    char* end = nullptr;
    double d = std::strtod(v, &end);
    return end != v && *end == '\0' && d > 0 ? d : 1.0;
  }();
  return scale;
}

// `d` stretched by the time scale.
template <class Rep, class Period>
std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d);
  return std::chrono::milliseconds(static_cast<long long>(double(ms.count()) * time_scale()));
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

// A round of tries that race something (another thread, a process, a signal): it goes on
// until `wanted` tries have raced or its own time budget has passed, whichever comes
// first, and a cap of tries bounds it however the race falls. The budget is not scaled: a
// loaded machine makes fewer tries in it, not a longer test. How often a try raced is the
// scheduler's doing: a test prints the counts and fails only on a broken guarantee; when
// no try raced at all it skips with a message.
class RaceRound {
 public:
  RaceRound(int wanted, std::chrono::milliseconds budget, int cap)
      : wanted_(wanted), cap_(cap), until_(std::chrono::steady_clock::now() + budget) {}
  // Whether to make another try (counted as made).
  bool more() {
    if (raced_ >= wanted_ || tries_ >= cap_ || std::chrono::steady_clock::now() >= until_) return false;
    ++tries_;
    return true;
  }
  void raced() { ++raced_; }
  int tries() const { return tries_; }
  int racing() const { return raced_; }

 private:
  int wanted_, cap_;
  int tries_ = 0, raced_ = 0;
  std::chrono::steady_clock::time_point until_;
};

}  // namespace vorn::test
