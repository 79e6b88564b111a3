// Times the controlled-change diff of two 1 MB documents that differ in 1% of their lines.
// Run by hand through bench/diff_bench; not part of the test suite.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/apply.hpp"
#include "timing.hpp"

int main(int argc, char** argv) {
  const size_t target_bytes = 1 << 20;
  const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
  std::mt19937_64 rng(42);
  auto line = [&] {
    std::string l = "  \"field-" + std::to_string(rng() % 1000000) + "\": \"";
    size_t n = 20 + rng() % 40;
    for (size_t i = 0; i < n; ++i) l.push_back(static_cast<char>('a' + rng() % 26));
    return l + "\",\n";
  };
  std::vector<std::string> lines;
  size_t bytes = 0;
  while (bytes < target_bytes) {
    lines.push_back(line());
    bytes += lines.back().size();
  }
  std::string old_text, new_text;
  for (const auto& l : lines) old_text += l;
  // 1% of the lines, spread over the document, are rewritten.
  for (size_t i = 0; i < lines.size(); ++i)
    if (rng() % 100 == 0) lines[i] = line();
  for (const auto& l : lines) new_text += l;

  size_t out_size = 0;
  const std::vector<double> ms = vorn::bench::sorted_times_ms(runs, [&](int) {
    out_size = vorn::apply::diff_one("docs/.vorn/draft/F-VORN-0001-bench.json", old_text, new_text).size();
  });
  std::printf("lines: %zu, old %zu bytes, new %zu bytes, diff %zu bytes\n", lines.size(), old_text.size(),
              new_text.size(), out_size);
  std::printf("diff_one: median %.2f ms, min %.2f ms, max %.2f ms over %d runs (target < 50 ms)\n",
              vorn::bench::median(ms), ms.front(), ms.back(), runs);
  return vorn::bench::median(ms) < 50.0 ? 0 : 1;
}
