// Whole-document conversions of legacy Markdown, the Markdown parser's field rules, the
// conversion operations and the parse/fmt/items commands.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/cli.hpp"
#include "core/json.hpp"
#include "core/workflow_fmt.hpp"
#include "core/workflow_parse.hpp"

namespace fs = std::filesystem;
using vorn::Json;
namespace wp = vorn::workflow_parse;

namespace {

// Reads in binary so the comparison sees the exact bytes. A file that cannot be opened reads as
// empty, which shows up as a mismatch.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Creates missing parent directories first, as opening a stream for writing does not.
void spit(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

struct Tmp {
  fs::path dir;
  Tmp() {
    char tmpl[] = "/tmp/vorn-parse-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  ~Tmp() { fs::remove_all(dir); }
};

const fs::path kFixtures = fs::path(VORN_FIXTURES) / "parse";

}  // namespace

TEST(WorkflowParseConversion, LegacyDocumentsMatchExpectedJson) {
  const std::pair<const char*, const char*> cases[] = {
      {"en", "docs/.vorn/draft/F-VORN-0002-intake.md"},
      {"en", "docs/.vorn/steps/S-VORN-0004-store.md"},
      {"zh", "docs/.vorn/draft/F-VORN-0003-jilu.md"},
      {"zh", "docs/.vorn/steps/S-VORN-0005-guidang.md"},
  };
  // `rel` stays relative to the tree root, which is passed separately.
  for (const auto& [tree, rel] : cases) {
    const fs::path root = kFixtures / tree;
    auto doc = wp::parse_from_md(root, rel);
    ASSERT_TRUE(doc.ok()) << rel << ": " << doc.error();
    // Expected files lie in one flat directory for both trees, so file names must be unique across
    // them: `F-VORN-0002-intake.md` maps to `expected/F-VORN-0002-intake.json`.
    fs::path expected = kFixtures / "expected" / fs::path(rel).filename();
    expected.replace_extension("json");
    const std::string got = vorn::workflow_fmt::to_canonical_string(*doc);
    // With the variable set, even to an empty value, the expected file is rewritten before it is
    // read, so the comparison below then checks the output against itself.
    if (std::getenv("VORN_UPDATE_FIXTURES")) spit(expected, got);
    EXPECT_EQ(got, slurp(expected)) << rel;
    // A converted document is already prepared: fmt --check would accept it.
    EXPECT_TRUE(vorn::workflow_fmt::is_canonical(got, vorn::workflow_fmt::prepare_document(*doc))) << rel;
  }
}
