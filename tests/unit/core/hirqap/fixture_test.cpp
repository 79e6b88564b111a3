/*
 * Validates a project whose question fixture is absent, sound, unreadable as a question or linked
 * from elsewhere, and checks that one which is there but cannot be checked fails the report. Each
 * case builds its own project folder with a sibling folder outside it, then runs the validator
 * twice, as the plain report and as the gate. Both runs must agree on everything but the report's
 * name. A passing report is compared whole, a failing one by its single finding.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <unistd.h>

#include "core/hirqap/validate.hpp"
#include "core/json.hpp"
#include "core/workspace.hpp"
#include "support/temp_dir.hpp"

using namespace vorn;
namespace fs = std::filesystem;

namespace {

// Relative to the project root. The same text is expected in the messages, so it serves as a path
// and as part of the wording.
const char* kFixture = "fixtures/hir-qap/question-lifecycle-q01.json";

std::string question_text() { return *workspace::read_bytes(fs::path(VORN_FIXTURES) / "hirqap/question-valid.json"); }

// setup fills the two folders before validation. A reason is the start of the finding's
// explanation, not all of it.
struct Case {
  const char* name;
  std::function<void(const fs::path& root, const fs::path& outside)> setup;
  const char* reason;  // nullptr: the report passes with no findings
};

TEST(HirQapFixture, UncheckableFixtureNeverPasses) {
  // Creates the parent folders too, so a case can write straight to a nested path. The stream is
  // binary so that the bytes arrive unchanged, the invalid "\xff" among them.
  auto write = [](const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  };
  // A missing fixture passes: only one that exists can be uncheckable. A link is no fault in
  // itself either, as long as its target stays inside the project root.
  const Case cases[] = {
      {"missing", [](const fs::path&, const fs::path&) {}, nullptr},
      {"sound fixture", [&](const fs::path& r, const fs::path&) { write(r / kFixture, question_text()); }, nullptr},
      {"link inside the root",
       [&](const fs::path& r, const fs::path&) {
         write(r / "docs/q.json", question_text());
         fs::create_directories((r / kFixture).parent_path());
         fs::create_symlink(r / "docs/q.json", r / kFixture);
       },
       nullptr},
      {"directory", [](const fs::path& r, const fs::path&) { fs::create_directories(r / kFixture); }, "not a regular file"},
      {"not UTF-8", [&](const fs::path& r, const fs::path&) { write(r / kFixture, "{\"a\": \"\xff\"}"); }, "not UTF-8 text"},
      {"not JSON", [&](const fs::path& r, const fs::path&) { write(r / kFixture, "{"); }, "not JSON: "},
      {"file link out of the root",
       [&](const fs::path& r, const fs::path& out) {
         write(out / "q.json", question_text());
         fs::create_directories((r / kFixture).parent_path());
         fs::create_symlink(out / "q.json", r / kFixture);
       },
       "resolves outside the project root"},
      {"folder link out of the root",
       [&](const fs::path& r, const fs::path& out) {
         write(out / "hir-qap/question-lifecycle-q01.json", question_text());
         fs::create_directories(r / "fixtures");
         // Here the fixture itself is a plain file and the link is a folder above it, so testing
         // only the last part of the path for a link would miss the way out of the root.
         fs::create_directory_symlink(out / "hir-qap", r / "fixtures/hir-qap");
       },
       "resolves outside the project root"},
  };
  for (const Case& c : cases) {
    const vorn::test::TempDir tmp{"hirqap-fixture"};
    const fs::path base = tmp.path();
    // The two folders are siblings under one temporary base, so whatever lies in "out" is outside
    // the root handed to the validator.
    fs::create_directories(base / "project");
    fs::create_directories(base / "out");
    c.setup(base / "project", base / "out");
    for (bool gate : {false, true}) {
      Json r = hirqap_validate::validate_tree(base / "project", gate);
      EXPECT_EQ(r["report"], gate ? "hir-qap-gate" : "hir-qap") << c.name;
      if (!c.reason) {
        // Comparing the whole text also fixes the order of the keys and rules out extra ones.
        EXPECT_EQ(dump_compact(r), std::string(R"({"report":")") + (gate ? "hir-qap-gate" : "hir-qap") +
                                       R"(","status":"pass","findings":[],"summary":{"errors":0,"warnings":0}})")
            << c.name;
        continue;
      }
      EXPECT_EQ(r["status"], "fail") << c.name;
      // An assertion rather than an expectation, since the next step reads the first finding. A
      // failure here ends the whole test, not just this case.
      ASSERT_EQ(r["findings"].size(), 1u) << c.name;
      const Json& f = r["findings"][0];
      EXPECT_EQ(f["level"], "error");
      EXPECT_EQ(f["code"], "schema-violation");
      EXPECT_EQ(f["ruleId"], "hir-qap-schema");
      const std::string prefix = std::string("fixture ") + kFixture + ": " + c.reason;
      // rfind from position 0 matches only at the start, so the prefix is fixed while the rest is
      // free, such as the parser's own words after "not JSON: ".
      EXPECT_EQ(f["message"].get<std::string>().rfind(prefix, 0), 0u) << c.name << ": " << f["message"];
    }
  }
}

}  // namespace
