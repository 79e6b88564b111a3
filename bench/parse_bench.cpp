// Times the Markdown conversion of generated legacy Features (256 KB to 1 MB, to show the
// growth) and the fmt --check work (read, parse, prepare, canonical test) over 5,000
// generated documents on disk. Exits non-zero when a target is missed.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/workflow/fmt.hpp"
#include "core/workflow/parse.hpp"
#include "core/workspace.hpp"
#include "timing.hpp"

namespace fs = std::filesystem;

namespace {

// Adds whole rounds of the ten headings until target_bytes is reached, so the text can run past
// the target by up to one round. The 2 KB document of the fmt test is therefore one full round,
// already larger than 2 KB, and holds each kind of section.
std::string feature_markdown(size_t target_bytes) {
  std::string s = "# Generated feature\n\n- `featureId`: `F-VORN-0001`\n- `status`: designed\n\n";
  const char* headings[] = {"Background", "Problem statement", "Context and constraints", "Research evidence",
                            "Options / telos", "Decision summary", "Acceptance criteria", "Step breakdown",
                            "Open questions", "Handoff gate"};
  size_t round = 0;
  while (s.size() < target_bytes) {
    for (const char* h : headings) {
      s += "## ";
      s += h;
      s += "\n\n### Core problem\n\nRound " + std::to_string(round) + " of prose that explains the section in words.\n";
      for (int i = 0; i < 6; ++i) s += "- bullet " + std::to_string(i) + " with a link to docs/research/R-VORN-0001.md\n";
      s += "\n### Option A: Thin " + std::to_string(round) + "\n\n`Cutting point`: `adapter`\n`Risk`: `low`\n\n";
      s += "| Step | stepId | Title |\n|---|---|---|\n| 1 | S-VORN-0002 | Store |\n| 2 | S-VORN-0003 | Index |\n\n";
      s += "`progress`: `design-done`\n1. numbered criterion\n\n";
    }
    ++round;
  }
  return s;
}

// A failed conversion aborts the program, so a time is never reported for input that was not
// converted.
double median_parse_ms(const std::string& md, int runs) {
  return vorn::bench::median(vorn::bench::sorted_times_ms(runs, [&](int) {
    auto doc = vorn::workflow_parse::parse_md_content(md, "/r/docs/.vorn/draft/F-VORN-0001-gen.md", "/r");
    if (!doc.ok()) std::abort();
  }));
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 9;
  bool ok = true;
  std::printf("parse_md_content, median of %d runs:\n", runs);
  double one_mb = 0;
  for (size_t kb : {256, 512, 1024}) {
    const std::string md = feature_markdown(kb * 1024);
    double ms = median_parse_ms(md, runs);
    std::printf("  %4zu KB: %8.2f ms\n", kb, ms);
    if (kb == 1024) one_mb = ms;
  }
  // Only the 1024 KB median has a limit, and exactly 100 ms already misses it; the smaller sizes
  // are printed but not judged.
  if (one_mb >= 100) ok = false;

  // 5,000 small canonical documents, checked the way `workflow fmt --check` does.
  const fs::path dir = fs::temp_directory_path() / "vorn-parse-bench";
  // The folder's name is fixed and an abort skips the removal at the end, so files left by an
  // earlier run are cleared here first.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string small = feature_markdown(2 * 1024);
  auto doc = vorn::workflow_parse::parse_md_content(small, "/r/docs/.vorn/draft/F-VORN-0001-gen.md", "/r");
  // Every file gets this one text. It comes from the same prepare_document that the timed loop
  // applies again, so a document counted as not canonical means that preparing or printing does
  // not reproduce its own output.
  const std::string text = vorn::workflow_fmt::to_canonical_string(vorn::workflow_fmt::prepare_document(*doc));
  std::vector<fs::path> paths;
  for (int i = 0; i < 5000; ++i) {
    // The numbers run from 1000 to 5999, so each name is distinct and keeps four digits.
    paths.push_back(dir / ("F-VORN-" + std::to_string(1000 + i) + "-gen.json"));
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the timed pass reads it.
    std::ofstream(paths.back(), std::ios::binary) << text;
  }
  int failed = 0;
  // One run covers all 5,000 files, so element 0 is the total time and not the time of a document.
  const double check_ms = vorn::bench::sorted_times_ms(1, [&](int) {
    for (const auto& p : paths) {
      auto bytes = vorn::workspace::read_bytes(p);
      vorn::Json v;
      std::string error;
      if (!bytes || !vorn::parse_json(*bytes, v, error)) std::abort();
      // The parsed value is moved, being of no further use, while the bytes stay untouched for the
      // comparison.
      if (!vorn::workflow_fmt::is_canonical(*bytes, vorn::workflow_fmt::prepare_document(std::move(v)))) ++failed;
    }
  })[0];
  std::printf("fmt --check over 5000 documents of %zu bytes: %.1f ms (%d not canonical)\n", text.size(), check_ms, failed);
  fs::remove_all(dir);
  if (check_ms >= 2000 || failed) ok = false;
  return ok ? 0 : 1;
}
