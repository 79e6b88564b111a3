#pragma once
// Time limits for tests that run beside other work. Every limit a test sets on how long
// something may take is a bound for a hanging program, not a measure of speed, and is
// stretched by the one time scale of the suite, VORN_TEST_TIME_SCALE (scripts/test sets it
// from the machine's cores and load; a loaded run sets it higher). Waits for a condition
// poll for it instead of sleeping a fixed time. A test that checks which of two limits
// ended a wait bounds it by `halfway`, which no load reaches; a test that compares the
// cost of two computations measures `thread_cpu_seconds`, which no other process adds to.
#include <stdlib.h>
#include <time.h>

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

// The bound for a wait that the program must end by one limit where a fault would end it
// by a later one (a setting it must not read past, a default deadline, a stall that ends
// by itself, the harness's kill): halfway between the two. Start-up and scheduling on a
// busy machine stretch a run by seconds, never by half the gap, and a fault never ends
// under it, so the bound is not scaled. A wait that must end "at once" has 0 as `limit`.
template <class R1, class P1, class R2, class P2>
std::chrono::milliseconds halfway(std::chrono::duration<R1, P1> limit, std::chrono::duration<R2, P2> other) {
  auto a = std::chrono::duration_cast<std::chrono::milliseconds>(limit);
  auto b = std::chrono::duration_cast<std::chrono::milliseconds>(other);
  return a + (b - a) / 2;
}

// The CPU time the calling thread has used, in seconds: what a computation costs, however
// often the scheduler let other work run in between.
inline double thread_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Polls `done` every few milliseconds until it holds or `limit` (scaled) has passed;
// answers whether it held. It ends as soon as `done` holds, so `limit` is chosen for a
// hang, not for speed.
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
