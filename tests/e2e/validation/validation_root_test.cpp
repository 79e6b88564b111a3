// `validation run` with a root that is not a directory: every native scope refuses
// instead of passing on an empty tree; the explain-only scopes read no root.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/json.hpp"
#include "e2e/harness.hpp"

using vorn::e2e::run_vorn;
using vorn::e2e::TempDir;
namespace fs = std::filesystem;

namespace {

// The same 18 scopes that the wired-scopes test in validation_cmd_test.cpp runs, kept by hand: a
// new native scope is covered here only once its name is added. The order does not matter, as each
// scope is run by itself.
const char* const kNativeScopes[] = {"intake",
                                     "hir-qap",
                                     "feedback",
                                     "friction",
                                     "docs-tree",
                                     "terminology",
                                     "skill-router",
                                     "route-coverage",
                                     "hir-qap-gate",
                                     "workflow-json",
                                     "workflow-layout",
                                     "workflow-archive",
                                     "workflow-closure",
                                     "research-metadata",
                                     "hir-qap-writeback",
                                     "workflow-numbering",
                                     "workflow-closure-numbering",
                                     "workflow-feature-lifecycle"};

// Two roots are tried, a path that does not exist and a plain file, and both must get the same
// message. Empty standard output matters as much as the exit status: no report may appear that a
// caller could take for a verdict.
TEST(ValidationRoot, EveryNativeScopeRefusesAMissingRoot) {
  TempDir d;
  d.write("plain-file", "x");
  const std::string missing = (d.path() / "no/such/root").string();
  const std::string file = (d.path() / "plain-file").string();
  for (const std::string& root : {missing, file}) {
    for (const char* scope : kNativeScopes) {
      auto r = run_vorn({"validation", "run", "--scope", scope, "--root", root});
      EXPECT_EQ(r.status, 1) << scope << " " << root;
      EXPECT_EQ(r.out, "") << scope;
      EXPECT_EQ(r.err, "root not found: " + root + "\n") << scope;
    }
  }
  // "no" is the first missing part of the path "no/such/root", so its absence shows that no run
  // created the root or any folder above it.
  EXPECT_FALSE(fs::exists(d.path() / "no"));

  // The root is named as it was typed, relative or not.
  vorn::e2e::RunOptions in_dir;
  // Running inside the temporary folder makes sure that "typo/x" does not exist, wherever the
  // tests are started from.
  in_dir.cwd = d.path();
  auto rel = run_vorn({"validation", "run", "--scope", "workflow-json", "--root", "typo/x"}, in_dir);
  EXPECT_EQ(rel.status, 1);
  EXPECT_EQ(rel.err, "root not found: typo/x\n");

  // --changed reads the root too.
  auto changed = run_vorn({"validation", "run", "--scope", "workflow-json", "--changed", "--root", missing});
  EXPECT_EQ(changed.status, 1);
  // The root is refused with the same message as without the flag.
  EXPECT_EQ(changed.err, "root not found: " + missing + "\n");
}

// A symbolic link to a directory counts as a directory and must not be refused as a missing root.
TEST(ValidationRoot, LinkToADirectoryIsARoot) {
  TempDir d;
  fs::create_directory(d.path() / "real");
  fs::create_directory_symlink(d.path() / "real", d.path() / "link");
  auto r = run_vorn({"validation", "run", "--scope", "workflow-layout", "--root", (d.path() / "link").string()});
  EXPECT_EQ(r.err.find("root not found"), std::string::npos) << r.err;
  // JSON on standard output shows that the check really ran. The exit status is left open, because
  // the verdict on an empty folder is not the point here.
  EXPECT_TRUE(vorn::parse_json(r.out).has_value()) << r.out;
}

}  // namespace
