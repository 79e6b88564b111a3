#pragma once
// Every command that applies a controlled change, each on a small project where its
// apply changes files: the table the write-path tests run over.
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vorn::e2e::changes {

struct ChangeCase {
  std::string name;
  std::string fixture;                                      // under tests/fixtures, copied into the root
  std::vector<std::pair<std::string, std::string>> extra;   // more files written into the root
  std::vector<std::string> args;                            // "{root}" stands for the project root
  std::vector<std::string> targets;                         // the files the applied change rewrites
  // Which token applies it: -1 the printed proposal's; k >= 0 the k-th proposal (the
  // report's `proposals` of href fix, or the k-th document items migrate prints).
  int proposal = -1;
  bool ledger = true;  // the ledger is refreshed after the apply
};

const std::vector<ChangeCase>& all_changes();

// The project of the case at `root`.
void set_up(const ChangeCase& c, const std::filesystem::path& root);
// The case's command line on `root` (with --root), and with --apply --confirm `token`.
std::vector<std::string> dry_args(const ChangeCase& c, const std::filesystem::path& root);
std::vector<std::string> apply_args(const ChangeCase& c, const std::filesystem::path& root, const std::string& token);
// The token of the case's dry run on `root` (empty when the dry run failed).
std::string token_of(const ChangeCase& c, const std::filesystem::path& root);

// Runs the command until VORN_TEST_APPLY_PAUSE stops it at `step` (with `env` added),
// then kills it. False when it ended without stopping there.
bool killed_at(const std::vector<std::string>& args, const std::string& step,
               std::map<std::string, std::string> env = {});

// The pretty JSON documents printed one after another.
std::vector<std::string> documents(const std::string& out);

}  // namespace vorn::e2e::changes
