// Times the numbering audit and the Feature lifecycle audit in-process on a tree (the
// 50-document tree of `bench/gen-tree ROOT 5 9` with its ledger is the reference), and
// prints each report's canonical text hash so that two builds can be compared for equal
// output.
//
// usage: vorn_bench_audit ROOT [RUNS]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/hash.hpp"
#include "core/json.hpp"
#include "core/workflow/lifecycle_audit.hpp"
#include "core/workflow/numbering.hpp"
#include "core/workspace.hpp"
#include "timing.hpp"

namespace fs = std::filesystem;

namespace {

template <class F>
void time_it(const char* name, int runs, F f) {
  std::string text;
  const std::vector<double> ms = vorn::bench::sorted_times_ms(runs, [&](int i) {
    auto report = f();
    if (!report.ok()) {
      std::fprintf(stderr, "%s: %s\n", name, report.error().c_str());
      std::exit(1);
    }
    if (i == 0) text = vorn::dump_pretty(*report);
  });
  std::printf("%-28s median %.3f ms  min %.3f ms  (%d runs)  output sha256 %s\n", name, vorn::bench::median(ms), ms[0],
              runs, vorn::hash::sha256_hex(text).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ROOT [RUNS]\n", argv[0]);
    return 2;
  }
  const fs::path root = fs::absolute(argv[1]);
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
  vorn::workspace::LocalFs reader;
  time_it("workflow-numbering", runs, [&] { return vorn::workflow_numbering::audit(reader, root); });
  time_it("workflow-feature-lifecycle", runs,
          [&] { return vorn::workflow_lifecycle_audit::validate_lifecycle_tree(reader, root); });
  return 0;
}
