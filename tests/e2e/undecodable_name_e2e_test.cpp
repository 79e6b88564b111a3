// A document folder that lists a file name that is not UTF-8 is never read as if the file
// were not there: each command that lists the folder's documents (a look-up by id among
// them) exits 1 with
// "{folder}: file name is not UTF-8: {name}" (the name's bytes escaped) and writes
// nothing; the tree validation reports the name as a finding and checks the rest.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "e2e/harness.hpp"
#include "support/tree.hpp"

namespace fs = std::filesystem;
using vorn::e2e::TempDir;

namespace {

const char* const kFeature = R"({"kind":"feature","featureId":"F-VORN-0001","status":"draft","title":"F"})";
const char* const kStep =
    R"({"kind":"step","stepId":"S-VORN-0001","status":"draft","title":"S","sourceFeature":{"id":"F-VORN-0001"}})";

struct Place {
  const char* kind;
  const char* folder;
  const char* name;  // as the folder lists it, a Latin-1 "é" in it
  const char* shown;
  const char* body;
};

const Place kPlaces[] = {
    {"feature", "docs/.vorn/draft", "F-VORN-0007-caf\xe9.json", "F-VORN-0007-caf\\xe9.json",
     R"({"kind":"feature","featureId":"F-VORN-0007","status":"draft","title":"Caf"})"},
    {"step", "docs/.vorn/steps", "S-VORN-0007-caf\xe9.json", "S-VORN-0007-caf\\xe9.json",
     R"({"kind":"step","stepId":"S-VORN-0007","status":"draft","title":"Caf","sourceFeature":{"id":"F-VORN-0001"}})"},
};

// A project with one Feature, one Step and the document of `place` under its name.
fs::path project(const TempDir& t, const Place& place) {
  t.write("docs/.vorn/draft/F-VORN-0001-f.json", kFeature);
  t.write("docs/.vorn/steps/S-VORN-0001-s.json", kStep);
  t.write(std::string(place.folder) + "/" + place.name, place.body);
  return t.path();
}

}  // namespace

TEST(UndecodableNameE2e, EveryListingCommandFailsNamingTheFolderAndTheBytes) {
  // Each command with the kind of folder it lists ("" for both) and its family's prefix.
  struct Command {
    std::string only;
    std::vector<std::string> args;
    std::string prefix;
  };
  const std::vector<Command> commands = {
      {"", {"workflow", "ledger", "--rebuild", "--apply"}, ""},
      {"", {"workflow", "ledger", "--rebuild"}, ""},
      {"", {"workflow", "list"}, ""},
      {"", {"workflow", "next"}, ""},
      {"", {"workflow", "graph"}, ""},
      {"", {"workflow", "render-ledger"}, ""},
      {"", {"workflow", "index", "--rebuild"}, ""},
      {"", {"workflow", "parse", "--all", "--apply"}, ""},
      {"", {"workflow", "items", "audit", "--prose-blob"}, ""},
      {"", {"workflow", "href", "fix"}, ""},
      {"", {"workflow", "migrate-schema-v5", "--apply"}, ""},
      {"", {"validation", "run", "--scope", "workflow-numbering"}, ""},
      {"", {"validation", "run", "--scope", "workflow-layout"}, ""},
      {"", {"validation", "run", "--scope", "workflow-feature-lifecycle"}, ""},
      {"feature", {"workflow", "next-id", "--kind", "feature"}, ""},
      {"step", {"workflow", "next-id", "--kind", "step"}, ""},
      {"step", {"workflow", "promote", "--target", "S-VORN-0001"}, "blocked-with-reason(promote-precondition): "},
      // A look-up by id lists both folders as well, whichever document it is after.
      {"", {"workflow", "get", "--id", "F-VORN-0001"}, ""},
      {"", {"workflow", "get", "--id", "F-VORN-0007"}, ""},
      {"", {"workflow", "get-section", "--id", "F-VORN-0001", "--section", "overview"}, ""},
      {"", {"workflow", "query", "--id", "F-VORN-0001", "--path", "/title"}, ""},
      {"", {"workflow", "render", "--id", "S-VORN-0001"}, ""},
      {"", {"workflow", "plan-read", "--id", "S-VORN-0001"}, ""},
      {"", {"workflow", "validate", "--id", "F-VORN-0001"}, ""},
      {"", {"workflow", "fmt", "--id", "F-VORN-0001"}, ""},
      {"", {"workflow", "next", "--feature", "F-VORN-0001"}, ""},
      {"", {"workflow", "set", "--id", "S-VORN-0001", "--field", "status", "--value", "draft"}, ""},
      {"", {"workflow", "section", "set", "--id", "F-VORN-0001", "--section", "overview", "--json", "{}"}, ""},
      {"", {"workflow", "link", "set", "--id", "S-VORN-0001", "--rel", "dependsOn", "--target", "F-VORN-0001"}, ""},
      {"", {"workflow", "propose-feature", "--feature-id", "F-VORN-0002", "--title", "T"}, ""},
      {"", {"workflow", "propose-step", "--step-id", "S-VORN-0002", "--source-feature", "F-VORN-0001", "--title", "T"},
       ""},
  };
  for (const auto& place : kPlaces) {
    for (const auto& [only, args, prefix] : commands) {
      if (!only.empty() && only != place.kind) continue;
      std::string shown;
      for (const auto& a : args) shown += a + " ";
      SCOPED_TRACE(shown + "with " + place.folder + "/" + place.shown);
      TempDir t;
      const fs::path root = project(t, place);
      const auto before = vorn::test::tree_snapshot(root);
      std::vector<std::string> full = args;
      full.insert(full.end(), {"--root", root.string()});
      auto r = vorn::e2e::run_vorn(full);
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_EQ(r.err, prefix + place.folder + ": file name is not UTF-8: " + place.shown + "\n");
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(vorn::test::tree_snapshot(root), before);
    }
  }
}

// The tree validation, alone and as a scope, fails with a finding that names the file,
// and still checks the documents that can be named.
TEST(UndecodableNameE2e, TheTreeValidationReportsTheNameAsAFinding) {
  for (const auto& place : kPlaces) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> runs = {
        {{"workflow", "validate"}, "validation-failed\n"},
        {{"validation", "run", "--scope", "workflow-json"}, "[vorn-validation] FAIL: scope workflow-json has findings\n"},
    };
    for (const auto& [args, failed] : runs) {
      SCOPED_TRACE(args[0] + " " + args[1] + " with " + place.folder + "/" + place.shown);
      TempDir t;
      const fs::path root = project(t, place);
      std::vector<std::string> full = args;
      full.insert(full.end(), {"--root", root.string()});
      auto r = vorn::e2e::run_vorn(full);
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_EQ(r.err, failed);
      const std::string path = std::string(place.folder) + "/" + place.shown;
      EXPECT_NE(r.out.find("\"file-name-not-utf8\""), std::string::npos) << r.out;
      EXPECT_NE(r.out.find(vorn::Json(path).dump()), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("\"jsonDocuments\": 2"), std::string::npos) << r.out;
    }
  }
}
