// Times the numbering audit and the Feature lifecycle audit in-process on a tree (the
// 50-document tree of `bench/gen-tree ROOT 5 9` with its ledger is the reference), and
// prints each report's canonical text hash so that two builds can be compared for equal
// output.
//
// usage: vorn_bench_audit ROOT [RUNS]
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/workflow/lifecycle_audit.hpp"
#include "core/workflow/numbering.hpp"
#include "core/workspace.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string sha256_hex(const std::string& s) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), md, &n, EVP_sha256(), nullptr);
  std::string out;
  char buf[3];
  for (unsigned int i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", md[i]);
    out += buf;
  }
  return out;
}

template <class F>
void time_it(const char* name, int runs, F f) {
  std::vector<double> ms;
  std::string text;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    vorn::Json report = f();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (i == 0) text = vorn::dump_pretty(report);
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%-28s median %.3f ms  min %.3f ms  (%d runs)  output sha256 %s\n", name, ms[ms.size() / 2], ms[0],
              runs, sha256_hex(text).c_str());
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
          [&] { return vorn::workflow_lifecycle::validate_lifecycle_tree(reader, root); });
  return 0;
}
