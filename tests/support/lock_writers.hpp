#pragma once
// The commands that take the project's lock, each with the small tree it writes to: the
// table the end-to-end tests of an unusable lock or journal file run over. Controlled
// changes are in it by name, applied with the token of their dry run.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.hpp"
#include "e2e/workflow/change_cases.hpp"

namespace vorn::test {

// Writes `text` to `p`, its folders made first.
inline void put_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// `args` with every "{root}" in them replaced by `root`.
inline std::vector<std::string> with_root(std::vector<std::string> args, const std::filesystem::path& root) {
  for (auto& a : args)
    for (size_t at = a.find("{root}"); at != std::string::npos; at = a.find("{root}")) a.replace(at, 6, root.string());
  return args;
}

// A Step of schema version 3, which the migrations rewrite.
inline const std::string kStepV3 =
    R"({"schemaVersion":3,"kind":"step","stepId":"S-VORN-0001","status":"draft","title":"Step S-VORN-0001: One","createdAt":"2026-01-01","updatedAt":"2026-01-01"})";

// The trees the writers start from.
inline void author_tree(const std::filesystem::path& root) {
  std::filesystem::copy(std::string(VORN_FIXTURES) + "/author/tree", root, std::filesystem::copy_options::recursive);
}
inline void markdown_tree(const std::filesystem::path& root) {
  std::filesystem::copy(std::string(VORN_FIXTURES) + "/promote/markdown", root,
                        std::filesystem::copy_options::recursive);
}
inline std::string research_doc(const std::string& title) {
  return "# R-VORN-0001 " + title + "\n\n```yaml research-metadata\nschemaVersion: 1\nresearchId: R-VORN-0001\ntitle: " +
         title + "\nretrievedAt: 2026-06-15\nresearchStatus: report-only\nmethod: m\nscopeBoundary: s\nconflictNote: c\n```\n";
}
inline void research_tree(const std::filesystem::path& root) {
  put_file(root / "docs/research/R-VORN-0001-notes.md", research_doc("T"));
}
// A ledger that holds the document, which has changed since: the update must write.
inline void research_changed_tree(const std::filesystem::path& root) {
  put_file(root / "docs/research/R-VORN-0001-notes.md", research_doc("T"));
  ASSERT_EQ(e2e::run_vorn({"research", "ledger", "--rebuild", "--apply", "--root", root.string()}).status, 0);
  std::filesystem::remove(root / "docs/.vorn/.lock");
  put_file(root / "docs/research/R-VORN-0001-notes.md", research_doc("T2"));
}
inline void step_v3_tree(const std::filesystem::path& root) {
  put_file(root / "docs/.vorn/steps/S-VORN-0001-one.json", kStepV3);
}

// A command that takes a lock, on the tree it changes.
struct LockWriter {
  std::string name;
  std::vector<std::string> args;  // "{root}" for the root; empty: the controlled change of that name
  std::string prefix;             // the family's prefix of a failed write
  std::function<void(const std::filesystem::path& root)> set_up;
  // What comes between the prefix and a refusal of a journal file: a migration names the
  // write that failed, the lock's.
  std::string names_write = "";
  bool report_error = false;  // the printed report's `error` is the failed write's text
  bool store = false;         // the local intake store's journal (in {root}/intake), not the project's
  std::string stdin_text = "";
};

// The project's writers, then every controlled change.
inline std::vector<LockWriter> lock_writers() {
  const std::string migration = "write-failed: docs/.vorn/.lock: ";
  std::vector<LockWriter> out = {
      {"workflow fmt", {"workflow", "fmt", "--root", "{root}"}, "", author_tree},
      {"workflow parse --all --apply", {"workflow", "parse", "--all", "--apply", "--root", "{root}"}, "", markdown_tree},
      {"workflow ledger --rebuild --apply", {"workflow", "ledger", "--rebuild", "--apply", "--root", "{root}"},
       "ledger-write-failed: ", author_tree, "", true},
      {"workflow ledger --incremental --apply", {"workflow", "ledger", "--incremental", "--apply", "--root", "{root}"},
       "ledger-write-failed: ", author_tree, "", true},
      {"workflow index --rebuild --apply", {"workflow", "index", "--rebuild", "--apply", "--root", "{root}"},
       "ledger-write-failed: ", research_tree, "", true},
      {"workflow migrate-schema --all --apply", {"workflow", "migrate-schema", "--all", "--apply", "--root", "{root}"},
       "", step_v3_tree, migration},
      {"workflow migrate-schema-v4 --apply", {"workflow", "migrate-schema-v4", "--apply", "--root", "{root}"}, "",
       step_v3_tree, migration},
      {"workflow migrate-layout --apply", {"workflow", "migrate-layout", "--apply", "--root", "{root}"}, "",
       [](const std::filesystem::path& root) { put_file(root / "docs/.vorn/steps/Archive/S-VORN-0001-one.json", kStepV3); },
       migration},
      {"research ledger --rebuild --apply", {"research", "ledger", "--rebuild", "--apply", "--root", "{root}"},
       "research-ledger-write-failed: ", research_tree, "", true},
      {"research ledger --apply", {"research", "ledger", "--apply", "--root", "{root}"},
       "research-ledger-write-failed: ", research_tree, "", true},
      {"research ledger --incremental --apply",
       {"research", "ledger", "--incremental", "--id", "R-VORN-0001", "--apply", "--root", "{root}"},
       "research-ledger-write-failed: ", research_changed_tree, "", true},
  };
  for (const e2e::changes::ChangeCase& c : e2e::changes::all_changes())
    out.push_back({c.name, {}, "[vorn-workflow] ", nullptr});
  return out;
}

// Sets up `w` on `root` and answers its command line there; a controlled change is set
// up, dry-run, and its line applies the token printed. Empty when the dry run gave no
// token.
inline std::vector<std::string> set_up_writer(const LockWriter& w, const std::filesystem::path& root) {
  if (!w.args.empty()) {
    w.set_up(root);
    return with_root(w.args, root);
  }
  namespace changes = e2e::changes;
  const changes::ChangeCase& change = *std::find_if(changes::all_changes().begin(), changes::all_changes().end(),
                                                    [&](const changes::ChangeCase& k) { return k.name == w.name; });
  changes::set_up(change, root);
  const std::string token = changes::token_of(change, root);
  if (token.empty()) return {};
  return changes::apply_args(change, root, token);
}

}  // namespace vorn::test
