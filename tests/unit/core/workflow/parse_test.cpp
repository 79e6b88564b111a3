// Whole-document conversions of legacy Markdown, the Markdown parser's field rules, the
// conversion operations and the parse/fmt/items commands.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/cli.hpp"
#include "core/json.hpp"
#include "core/workflow/fmt.hpp"
#include "core/workflow/parse.hpp"
#include "support/slurp.hpp"
#include "support/temp_dir.hpp"

using vorn::test::slurp;
namespace fs = std::filesystem;
using vorn::Json;
namespace wp = vorn::workflow_parse;

namespace {

// Creates the parent folders first, because ofstream does not. Binary mode keeps line endings and
// odd bytes exactly as given, and the temporary stream is closed at the end of the statement, so a
// caller can read the file back at once.
void spit(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

// The order of the members matters: dir is initialised from tmp, so tmp has to be declared first.
struct Tmp {
  vorn::test::TempDir tmp{"vorn-parse"};
  fs::path dir = tmp.path();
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
  for (const auto& [tree, rel] : cases) {
    const fs::path root = kFixtures / tree;
    auto doc = wp::parse_from_md(root, rel);
    ASSERT_TRUE(doc.ok()) << rel << ": " << doc.error();
    // Only the file name is kept, so docs/.vorn/draft/F-VORN-0002-intake.md is compared with
    // expected/F-VORN-0002-intake.json. Both language trees share that one folder, so a new case
    // needs a file name that neither tree uses yet.
    fs::path expected = kFixtures / "expected" / fs::path(rel).filename();
    expected.replace_extension("json");
    const std::string got = vorn::workflow_fmt::to_canonical_string(*doc);
    // With the variable set, the expected file is replaced before it is read, so the comparison
    // below passes by construction. Look through the changed fixtures before keeping them.
    if (std::getenv("VORN_UPDATE_FIXTURES")) spit(expected, got);
    EXPECT_EQ(got, slurp(expected)) << rel;
    // A converted document is already prepared: fmt --check would accept it.
    EXPECT_TRUE(vorn::workflow_fmt::is_canonical(got, vorn::workflow_fmt::prepare_document(*doc))) << rel;
  }
}

namespace {
// The content comes in as a string, so the default root "/r" is just a prefix for paths and need
// not exist. A failed parse is recorded with EXPECT because ASSERT cannot be used in a function
// that returns a value; the caller then goes on with a default-constructed Json.
Json parse(const std::string& content, const std::string& rel, const fs::path& root = "/r") {
  auto r = wp::parse_md_content(content, root / rel, root);
  EXPECT_TRUE(r.ok()) << rel << ": " << (r.ok() ? "" : r.error());
  return r.ok() ? *r : Json();
}
}  // namespace

// The kind is decided by the file name first and by the bullets only when the name gives none. For
// the id it is the other way round: a bullet outranks the file name.
TEST(WorkflowParseMarkdown, KindAndIds) {
  EXPECT_EQ(parse("", "docs/.vorn/draft/F-VORN-0007-intake-rules.md")["featureId"], "F-VORN-0007");
  EXPECT_EQ(parse("- `featureId`: F-VORN-0009\n", "F-VORN-0007-x.md")["featureId"], "F-VORN-0009");
  // A numeric suffix right after the four digits belongs to the id, while the words that follow do
  // not.
  EXPECT_EQ(parse("", "S-VORN-0012-2-split.md")["stepId"], "S-VORN-0012-2");
  // Two digits do not make an id, so the placeholder S-VORN-0000 is used, yet the S prefix is
  // still enough to make the document a Step.
  EXPECT_EQ(parse("", "S-VORN-12-split.md")["stepId"], "S-VORN-0000");
  EXPECT_EQ(parse("- `stepId`: S-1\n", "notes.md")["kind"], "step");
  // With both bullets present and a neutral file name, featureId wins although stepId comes first.
  EXPECT_EQ(parse("- `stepId`: S-1\n- `featureId`: F-1\n", "notes.md")["kind"], "feature");
  EXPECT_EQ(parse("- `stepId`: S-1\n", "F-VORN-0001-a.md")["kind"], "feature");
  auto none = wp::parse_md_content("text", "/r/notes.md", "/r");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "cannot infer feature|step kind");
  // The byte 0xff cannot occur in UTF-8, so the path itself is refused, with an error other than
  // the one for an unknown kind.
  auto bad = wp::parse_md_content("", "/r/" + std::string("F-VORN-\xff.md"), "/r");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "invalid path");
}

TEST(WorkflowParseMarkdown, TitlesTimesAndKeys) {
  struct Case {
    const char* content;
    const char* want;
  } titles[] = {{"#   Title  \n", "Title"}, {"# #tag\n", "#tag"}, {"# \n", "ID"},
                {"## Two\n", "ID"},        {"#NoSpace\n", "ID"}, {"\n# Late\n", "ID"},
                {"", "ID"}};
  // Only the first line can hold the title, and it needs "# " followed by some text. So "\n# Late"
  // falls back to the id, as does a bare "# ", while "# #tag" keeps its inner hash.
  for (const auto& c : titles) EXPECT_EQ(wp::title_from_content(c.content, "ID"), c.want) << c.content;

  Json d = parse("", "S-VORN-0001-a.md");
  // Without date bullets both stamps must be equal, so they cannot come from two separate readings
  // of the clock.
  EXPECT_EQ(d["createdAt"], d["updatedAt"]);
  EXPECT_FALSE(d.contains("validationSummary"));
  std::vector<std::string> keys;
  // Keys are collected in iteration order, so this checks the order in which fields are written as
  // well as which fields exist.
  for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "kind", "stepId", "status", "title", "sourceFeature", "owner",
                                            "createdAt", "updatedAt", "supersedes", "nextHandoff", "sections"}));
  EXPECT_EQ(d["sourceFeature"], (Json{{"id", "N/A"}, {"href", "N/A"}}));
  Json f = parse("- `createdAt`: 2024-05-01\n- `validationSummary`: v\n", "F-VORN-0001-a.md");
  // A bare date becomes midnight UTC with milliseconds.
  EXPECT_EQ(f["createdAt"], "2024-05-01T00:00:00.000Z");
  // A Feature drops validationSummary even when the bullet is there.
  EXPECT_FALSE(f.contains("validationSummary"));
  EXPECT_EQ(f["nextHandoff"], "design");
}

TEST(WorkflowParseMarkdown, SourceFeatureLinks) {
  const std::string dir = "docs/.vorn/steps/S-VORN-0004-x.md";
  struct Case {
    const char* field;
    const char* id;
    const char* href;
  } cases[] = {
      {"F-VORN-0002", "F-VORN-0002", "N/A"},
      {"`F-VORN-0002`", "F-VORN-0002", "N/A"},
      {"[F-VORN-0002](../draft/F-VORN-0002-intake.md#goal)", "F-VORN-0002", "../draft/F-VORN-0002-intake.json"},
      {"[F-VORN-0002](./../draft/F-VORN-0002-intake.md)", "F-VORN-0002", "../draft/F-VORN-0002-intake.json"},
      {"[Feature two](../draft/F-VORN-0002-intake.md)", "F-VORN-0002", "../draft/F-VORN-0002-intake.json"},
      {"[`F-VORN-0002`](../draft/F-VORN-0002-intake.json)", "F-VORN-0002", "../draft/F-VORN-0002-intake.json"},
      {"[Plain](../draft/notes.md)", "Plain", "../draft/notes.md"},
      {"[x](S-VORN-0003-y.md.md)", "S-VORN-0003", "S-VORN-0003-y.json"},
      {"[F-VORN-0002](../../../../../elsewhere/F-VORN-0002-a.md#x)", "F-VORN-0002",
       "../../../../../elsewhere/F-VORN-0002-a.json"},
  };
  // The id is taken from the link text or, failing that, from the target's file name: "Feature
  // two" gives F-VORN-0002. A target named after an id turns from .md to .json and loses its
  // anchor, and a doubled .md.md is stripped whole. notes.md has no id, so it keeps its extension
  // and the text "Plain" serves as id. The last case climbs five levels from a folder four deep,
  // and all five are kept.
  for (const auto& c : cases) {
    Json d = parse(std::string("- `sourceFeature`: ") + c.field + "\n", dir);
    EXPECT_EQ(d["sourceFeature"]["id"], c.id) << c.field;
    EXPECT_EQ(d["sourceFeature"]["href"], c.href) << c.field;
  }
  // "." and ".." in the Markdown path itself do not skew the re-based link.
  auto r = wp::parse_md_content("- `sourceFeature`: [F-VORN-0002](../draft/F-VORN-0002-a.md)\n",
                                "/r/docs/.vorn/./draft/../steps/S-VORN-0004-x.md", "/r");
  ASSERT_TRUE(r.ok());
  // The path resolves to docs/.vorn/steps, so one step up is enough to reach draft.
  EXPECT_EQ((*r)["sourceFeature"]["href"], "../draft/F-VORN-0002-a.json");
}

TEST(WorkflowParseOperations, ParseAllOrderAndFilters) {
  Tmp t;
  spit(t.dir / "docs/.vorn/steps/S-VORN-0002-b.md", "## Goal\nb\n");
  // A Step file in the draft folder is still converted.
  spit(t.dir / "docs/.vorn/draft/S-VORN-0001-a.md", "## Goal\na\n");
  spit(t.dir / "docs/.vorn/draft/README.md", "x");
  spit(t.dir / "docs/.vorn/draft/f-vorn-0001-x.md", "x");
  spit(t.dir / "docs/.vorn/draft/F-VORN-0001-x.md.bak", "x");
  spit(t.dir / "docs/.vorn/draft/sub/F-VORN-0003-x.md", "x");
  // 0xc3 opens a two-byte UTF-8 sequence that 0x28 cannot continue, so this file is picked up by
  // name but fails to parse.
  spit(t.dir / "docs/.vorn/steps/S-VORN-0001-bad.md", std::string("\xc3\x28", 2));
  Json dry = wp::parse_all_from_md(t.dir, false).value();
  // The two Steps count. README.md, the lower-case name, the .bak file and the one in the
  // subfolder are passed over without being listed as failures.
  EXPECT_EQ(dry["parsed"], 2);
  // One bad file makes the whole run "fail", though the others were parsed.
  EXPECT_EQ(dry["status"], "fail");
  ASSERT_EQ(dry["failed"].size(), 1u);
  EXPECT_EQ(dry["failed"][0]["path"], "docs/.vorn/steps/S-VORN-0001-bad.md");
  // With false as the second argument nothing is written.
  EXPECT_FALSE(fs::exists(t.dir / "docs/.vorn/draft/S-VORN-0001-a.json"));
  // The bad file does not stop the others from being written.
  Json wet = wp::parse_all_from_md(t.dir, true).value();
  EXPECT_EQ(wet["parsed"], 2);
  auto a = vorn::parse_json(slurp(t.dir / "docs/.vorn/draft/S-VORN-0001-a.json"));
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)["kind"], "step");  // the kind comes from the file name
  // The output's directory is never created.
  auto missing = wp::write_parsed_json(t.dir, "docs/.vorn/steps/S-VORN-0002-b.md", fs::path("out/b.json"));
  EXPECT_FALSE(missing.ok());
  EXPECT_FALSE(fs::exists(t.dir / "out"));
  fs::create_directories(t.dir / "out");
  auto written = wp::write_parsed_json(t.dir, "docs/.vorn/steps/S-VORN-0002-b.md", fs::path("out/b.json"));
  ASSERT_TRUE(written.ok()) << written.error();
  // A relative output path is resolved against the root, not the working directory.
  EXPECT_EQ(*written, t.dir / "out/b.json");
}
