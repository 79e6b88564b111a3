/*
 * Exercises the research ledger from file names and metadata blocks up to the written ledger, the
 * rendered README and the audit. A document's fenced YAML is extracted, parsed into a record and
 * turned into an entry keyed by the id in the file name, plus edges between ids; a rebuild does
 * this for the whole directory, the incremental update for one id. The audit reads the same
 * documents and, when asked, compares them with the ledger on disk. Tests therefore write
 * documents first, and rebuild before an update or comparison that needs an agreeing ledger.
 */
#include "core/research/ledger.hpp"

#include <gtest/gtest.h>

#include "support/slurp.hpp"
#include "tree.hpp"

using namespace vorn;
using namespace vorn::research_ledger;
using vorn::research_test::Tree;

namespace {

// The closing fence follows directly, so yaml must end with a newline. Error positions count from
// the first line of the YAML, not from the heading above it.
std::string block(const std::string& yaml) { return "# R\n\n```yaml research-metadata\n" + yaml + "```\n"; }

const std::string kRequired =
    "schemaVersion: 1\nresearchId: R-VORN-0001\ntitle: T\nretrievedAt: 2026-06-15\n"
    "researchStatus: report-only\nmethod: m\nscopeBoundary: s\nconflictNote: c\n";

// Builds a document whose heading, table row and YAML agree, so that a matching file name and a
// valid status give a clean audit. The status goes into both the table and the YAML, and extra
// must consist of whole YAML lines, each ending in a newline.
std::string doc(const std::string& id, const std::string& extra = "", const std::string& status = "report-only") {
  return "# " + id + " — title\n\n| 字段 | 值 |\n|---|---|\n| 治理状态 | `" + status + "` — x |\n\n---\n\n```yaml research-metadata\n"
         "schemaVersion: 1\nresearchId: " + id + "\ntitle: T " + id + "\nretrievedAt: 2026-06-15\n"
         "researchStatus: " + status + "\nmethod: m\nscopeBoundary: s\nconflictNote: c\n" + extra + "```\n";
}

// The incremental update's report, read back from the text the command prints.
Json incremental(const workspace::WorkspaceReader& reader, const fs::path& root, const std::string& id, bool apply) {
  const std::string text = update_ledger_incremental_text(reader, root, id, apply).value().text;
  // Text that does not parse is recorded as a failure but does not end the test; the caller goes
  // on with a null Json.
  auto report = parse_json(text);
  EXPECT_TRUE(report) << text;
  return report ? *report : Json();
}

// An id is "R-VORN-", four digits and a dash at the very start of the name. What follows may be
// empty, and the extension is not looked at here. "R-VORN-00071-notes.md" fails because its fifth
// digit stands where the dash has to be.
TEST(ResearchFilename, Ids) {
  struct Case {
    const char* name;
    std::optional<std::string> id;
  } cases[] = {
      {"R-VORN-0007-notes.md", "R-VORN-0007"},
      {"R-VORN-0007-.md", "R-VORN-0007"},
      {"R-VORN-0007-notes.txt", "R-VORN-0007"},
      {"R-VORN-0007.md", std::nullopt},
      {"R-VORN-00071-notes.md", std::nullopt},
      {"r-vorn-0007-notes.md", std::nullopt},
      {"x-R-VORN-0007-notes.md", std::nullopt},
      {"R-VORN-007-notes.md", std::nullopt},
      // Arabic-Indic digits are decimal digits but not ASCII ones.
      {"R-VORN-\u0660\u0661\u0662\u0663-x.md", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_research_filename(c.name), c.id) << c.name;
}

// The opening must match in case and spacing and have nothing but white space after it, though it
// may stand in the middle of a line. An opening that fails does not end the search, and of two
// good blocks the first is taken. The content is trimmed as a whole: "  a: 1\n  b: 2" loses the
// indent of its first line and keeps that of the second.
TEST(ResearchMetadataBlock, Fences) {
  struct Case {
    std::string body;
    std::optional<std::string> block;
  } cases[] = {
      {"x\n```yaml research-metadata\n  a: 1\n  b: 2\n```\n", "a: 1\n  b: 2"},
      {"x\r\n```yaml research-metadata\r\na: 1\r\n```\r\n", "a: 1"},
      {"```yaml research-metadata   \n\n```", ""},
      {"```yaml  research-metadata\na: 1\n```", std::nullopt},
      {"```YAML research-metadata\na: 1\n```", std::nullopt},
      {"```yaml research-metadata extra\na: 1\n```", std::nullopt},
      {"```yaml research-metadata\na: 1\n", std::nullopt},
      {"```yaml research-metadata x\n```yaml research-metadata\nb: 2\n```", "b: 2"},
      {"```yaml research-metadata\nfirst: 1\n```\n```yaml research-metadata\nsecond: 2\n```", "first: 1"},
      {"text ```yaml research-metadata\na: 1 ``` tail", "a: 1"},
      // White space after the opening may span lines and be any Unicode white space.
      {"```yaml research-metadata \u00a0\u180e\t\n\n  a: 1\n```", "a: 1"},
      {"```yaml research-metadata\u00a0x\n```yaml research-metadata\u2028\nb: 2\n```", "b: 2"},
      {"```yaml research-metadata\n```", ""},
      {"no opening at all", std::nullopt},
  };
  // Comparing optionals keeps two answers apart: an empty string is a block found with nothing in
  // it, nullopt is no block at all.
  for (const auto& c : cases) EXPECT_EQ(extract_metadata_yaml(c.body), c.block) << c.body;
}

// The block is found whatever the size of the document or of the block itself.
TEST(ResearchMetadataBlock, TwelveMegabyteDocuments) {
  // 12u << 20 is 12,582,912 characters. The three cases put them before, after and inside the
  // block, so both the search for the fences and the YAML reading have to cope with that length.
  const std::string prose(12u << 20, 'x');
  const std::string head = "```yaml research-metadata\n" + kRequired;
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"block after 12 MB of prose", "# R\n" + prose + "\n" + head + "tags: [t]\n```\n"},
      {"12 MB of prose after the block", head + "tags: [t]\n```\n" + prose},
      {"a 12 MB block", head + "notes: " + prose + "\ntags: [t]\n```\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = parse_metadata_from_body(c.body);
    // ASSERT ends the test here, since the lines below read through m; the trace above names the
    // case that failed.
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(m->research_id, "R-VORN-0001");
    EXPECT_EQ(m->tags, std::vector<std::string>{"t"});
  }
}

TEST(ResearchMetadataBlock, ValueForms) {
  // With the optional fields absent, lists are empty, supersededBy is unset and the posture falls
  // back to "not-applicable".
  auto m = parse_metadata_from_body(block(kRequired));
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->schema_version, 1u);
  EXPECT_EQ(m->retrieved_at, "2026-06-15");
  EXPECT_TRUE(m->tags.empty());
  EXPECT_FALSE(m->superseded_by);
  EXPECT_EQ(m->implementation_posture, "not-applicable");

  auto with = [&](const std::string& extra) { return parse_metadata_from_body(block(kRequired + extra)); };
  // Four spellings of a YAML null leave the field unset. Put in quotes, as below, the same word is
  // an ordinary string and is kept as the id.
  for (const char* v : {"supersededBy: null\n", "supersededBy: ~\n", "supersededBy:\n", "supersededBy: NULL\n"}) {
    auto r = with(v);
    ASSERT_TRUE(r.ok()) << v << r.error();
    EXPECT_FALSE(r->superseded_by) << v;
  }
  auto quoted = with("supersededBy: \"null\"\n");
  ASSERT_TRUE(quoted.ok());
  EXPECT_EQ(quoted->superseded_by, std::optional<std::string>("null"));

  // A key without a value is not the same as an absent key: the posture becomes an empty string
  // and the default does not step in.
  auto empty_posture = with("implementationPosture:\n");
  ASSERT_TRUE(empty_posture.ok());
  EXPECT_EQ(empty_posture->implementation_posture, "");

  // An empty value makes an empty list here, whereas a written "relatedFeatures: null" is an
  // error, as the table of error texts shows. The value of an unknown key is skipped whole, nested
  // lists and maps included.
  auto empty_list = with("relatedFeatures:\nunknownKey:\n  - [1, 2]\n  - {a: b}\n");
  ASSERT_TRUE(empty_list.ok()) << empty_list.error();
  EXPECT_TRUE(empty_list->related_features.empty());

  // Plain numbers in a list of strings keep their text, so 2026 arrives as "2026".
  auto list = with("tags: [a, 'b', 2026]\n");
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list->tags, (std::vector<std::string>{"a", "b", "2026"}));

  // For a required string the word null is just text, unlike for supersededBy. The parser also
  // accepts schemaVersion 2; refusing versions other than 1 is left to the audit.
  auto title_null = parse_metadata_from_body(block(
      "schemaVersion: 2\nresearchId: R-VORN-0009\ntitle: null\nretrievedAt: 2026\nresearchStatus: x\n"
      "method: m\nscopeBoundary: s\nconflictNote: c\n"));
  ASSERT_TRUE(title_null.ok());
  EXPECT_EQ(title_null->title, "null");
  EXPECT_EQ(title_null->retrieved_at, "2026");
  EXPECT_EQ(title_null->schema_version, 2u);

  // 4294967295 is the largest value 32 bits hold. One more is refused in the error table, so the
  // two cases mark both sides of the limit.
  auto max = parse_metadata_from_body(block("schemaVersion: 4294967295\n" + kRequired.substr(17)));
  ASSERT_TRUE(max.ok()) << max.error();
  EXPECT_EQ(max->schema_version, 4294967295u);
}

TEST(ResearchMetadataBlock, ErrorTexts) {
  const std::string P = "invalid research-metadata YAML: ";
  const std::string rest = kRequired.substr(17);  // without schemaVersion
  // Columns count from 1 and point at the value: "schemaVersion: " has 15 characters, so a bad
  // value stands at column 16. With no value the position is just after the colon, column 15.
  // Missing and duplicate fields carry no position, except when the block holds nothing but a
  // comment. If several fields are absent, the first in the record's order is named, so a block
  // with schemaVersion and researchId complains about title.
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {"no block", "missing ```yaml research-metadata``` fenced block"},
      {"```yaml research-metadata\n```", P + "missing field `schemaVersion`"},
      {block("# only a comment\n"), P + "missing field `schemaVersion` at line 1 column 17"},
      {block("schemaVersion: 1\nresearchId: R\n"), P + "missing field `title`"},
      {block("\n\nschemaVersion: 1\nresearchId: R\n"), P + "missing field `title`"},
      {block("x: 1\nschemaVersion: 1\n"), P + "missing field `researchId`"},
      {block(kRequired + "tags: []\ntags: []\n"), P + "duplicate field `tags`"},
      {block("schemaVersion: \"1\"\n" + rest), P + "schemaVersion: invalid type: string \"1\", expected u32 at line 1 column 16"},
      {block("schemaVersion: 4294967296\n" + rest),
       P + "schemaVersion: invalid value: integer `4294967296`, expected u32 at line 1 column 16"},
      {block("schemaVersion: -1\n" + rest), P + "schemaVersion: invalid value: integer `-1`, expected u32 at line 1 column 16"},
      {block("schemaVersion: 1.5\n" + rest),
       P + "schemaVersion: invalid type: floating point `1.5`, expected u32 at line 1 column 16"},
      {block("schemaVersion: +1\n" + rest), P + "schemaVersion: invalid type: integer `+1`, expected u32 at line 1 column 16"},
      {block("schemaVersion: 0x1\n" + rest), P + "schemaVersion: invalid type: string \"0x1\", expected u32 at line 1 column 16"},
      {block("schemaVersion:\n" + rest), P + "schemaVersion: invalid type: unit value, expected u32 at line 1 column 15"},
      {block(kRequired + "relatedFeatures: F-VORN-0001\n"),
       P + "relatedFeatures: invalid type: string \"F-VORN-0001\", expected a sequence at line 9 column 18"},
      {block(kRequired + "relatedFeatures: null\n"),
       P + "relatedFeatures: invalid type: unit value, expected a sequence at line 9 column 18"},
      {block(kRequired + "tags:\n  - a\n  - [b]\n"), P + "tags[1]: invalid type: sequence, expected a string at line 11 column 5"},
      {block(kRequired + "title2: x\nmethod: {a: 1}\n"), P + "duplicate field `method`"},
      {block("schemaVersion: 1\nresearchId: R\ntitle: {a: 1}\n"), P + "title: invalid type: map, expected a string at line 3 column 8"},
      {block("- a\n- b\n"), P + "invalid type: sequence, expected struct ResearchMetadata"},
      {block("just text\n"), P + "invalid type: string \"just text\", expected struct ResearchMetadata"},
      {block("[a]: 1\n"), P + "invalid type: sequence, expected field identifier"},
      {block("base: &x a\n" + kRequired + "supersededBy: *x\n"), P + "supersededBy: unsupported YAML alias at line 10 column 15"},
      {block(kRequired + "---\nb: 1\n"), P + "more than one YAML document at line 9 column 1"},
  };
  for (const auto& c : cases) {
    auto r = parse_metadata_from_body(c.body);
    ASSERT_FALSE(r.ok()) << c.body;
    // The texts are compared whole, so a change of wording or position in the parser shows up
    // here.
    EXPECT_EQ(r.error(), c.error) << c.body;
  }
  // A syntax error carries the reader's own wording and a position.
  auto bad = parse_metadata_from_body(block("a: [1\n"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind(P, 0), 0u) << bad.error();
  EXPECT_NE(bad.error().find(" at line "), std::string::npos) << bad.error();
  // An alias under a skipped key is never expanded and does not fail the record.
  EXPECT_TRUE(parse_metadata_from_body(block("a: &x [1]\nb: *x\n" + kRequired)).ok());
}

TEST(ResearchLedgerData, Derivation) {
  Tree t;
  workspace::LocalFs fs_;
  // None of the files up to the directory R-VORN-0006-dir.md is a research document: the name
  // lacks an id of four digits with its dash, ends in .MD, lies in a subdirectory or belongs to a
  // directory. Several hold a good block, which shows that the name decides before the content is
  // read.
  t.write("docs/research/README.md", doc("R-VORN-0001"));
  t.write("docs/research/notes.md", doc("R-VORN-0001"));
  t.write("docs/research/R-VORN-0001.md", doc("R-VORN-0001"));
  t.write("docs/research/R-VORN-12-x.md", doc("R-VORN-0012"));
  t.write("docs/research/R-VORN-0001-x.MD", doc("R-VORN-0001"));
  t.write("docs/research/sub/R-VORN-0002-x.md", doc("R-VORN-0002"));
  t.mkdir("docs/research/R-VORN-0006-dir.md");
  // The name is right but there is no block. Such a file is left out of the ledger without making
  // the build fail.
  t.write("docs/research/R-VORN-0003-nometa.md", "# R-VORN-0003\n");
  // File name and researchId differ on purpose. The entry is keyed by the file's R-VORN-0004,
  // while its researchId field and the edges it gives start from R-VORN-0005.
  t.write("docs/research/R-VORN-0004-x.md",
          doc("R-VORN-0005", "supersedes: [R-VORN-0001, R-VORN-0002]\npromotedTo: F-VORN-0010\n"));
  // amendedBy is stored the other way round: this document names R-VORN-0004 as its amender, so
  // the edge runs from R-VORN-0004 to R-VORN-0010 with rel "amends".
  t.write("docs/research/R-VORN-0010-a.md", doc("R-VORN-0010", "amendedBy: R-VORN-0004\n"));
  auto d = build_ledger_data(fs_, t.root).value();
  std::vector<std::string> ids;
  for (const auto& [k, v] : d.entries) ids.push_back(k);
  EXPECT_EQ(ids, (std::vector<std::string>{"R-VORN-0004", "R-VORN-0010"}));
  const Json& e = d.entries.at("R-VORN-0004");
  std::vector<std::string> keys;
  for (auto it = e.begin(); it != e.end(); ++it) keys.push_back(it.key());
  // The order of the keys is part of the format. Unset fields keep their key, and supersededBy is
  // null below instead of absent.
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "researchId", "title", "path", "retrievedAt", "researchStatus",
                                            "implementationPosture", "relatedFeatures", "relatedResearch",
                                            "promotedTo", "supersedes", "supersededBy", "amends", "amendedBy",
                                            "tags"}));
  EXPECT_EQ(e["researchId"], "R-VORN-0005");
  EXPECT_EQ(e["path"], "docs/research/R-VORN-0004-x.md");
  EXPECT_TRUE(e["supersededBy"].is_null());
  Json edges = d.edges;
  // A multiset ignores the order of the edges but still counts copies, so an edge derived twice
  // would fail the comparison.
  std::multiset<std::string> got;
  for (const auto& x : d.edges) got.insert(dump_compact(x));
  EXPECT_EQ(got, (std::multiset<std::string>{
                     R"({"from":"R-VORN-0005","to":"R-VORN-0001","rel":"supersedes"})",
                     R"({"from":"R-VORN-0005","to":"R-VORN-0002","rel":"supersedes"})",
                     R"({"from":"R-VORN-0005","to":"F-VORN-0010","rel":"promotedTo"})",
                     R"({"from":"R-VORN-0004","to":"R-VORN-0010","rel":"amends"})",
                 }));
}

TEST(ResearchLedgerData, DuplicateFileIdsKeepTheLaterListedEntryAndAllEdges) {
  Tree t;
  workspace::LocalFs fs_;
  t.write("docs/research/R-VORN-0003-a.md", doc("R-VORN-0003", "supersedes: [R-VORN-0001]\n"));
  t.write("docs/research/R-VORN-0003-b.md", doc("R-VORN-0003", "supersedes: [R-VORN-0002]\n"));
  // The winner depends on the order in which the reader lists the directory, which need not be
  // sorted. The test asks the same reader for that order and expects the last file. Entries
  // overwrite each other by id, but edges add up, so both files' edges remain.
  auto listing = fs_.list_dir(t.root / "docs/research").value();
  auto d = build_ledger_data(fs_, t.root).value();
  ASSERT_EQ(d.entries.size(), 1u);
  EXPECT_EQ(d.entries.at("R-VORN-0003")["path"], "docs/research/" + listing.back().filename().string());
  EXPECT_EQ(d.edges.size(), 2u);
}

TEST(ResearchLedger, RebuildReportAndWrite) {
  Tree t;
  workspace::LocalFs fs_;
  // A dry run on a bare root is no error: it reports zero entries and creates no directory.
  auto dry = rebuild_ledger(fs_, t.root, false).value().report;
  std::vector<std::string> keys;
  for (auto it = dry.begin(); it != dry.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"report", "action", "status", "written", "path", "entryCount",
                                            "edgeCount", "ledger"}));
  EXPECT_EQ(dry["action"], "rebuild-dry-run");
  EXPECT_EQ(dry["entryCount"], 0);
  EXPECT_FALSE(fs::exists(t.root / "docs"));

  t.write("docs/research/R-VORN-0001-x.md", doc("R-VORN-0001"));
  auto applied = rebuild_ledger(fs_, t.root, true).value().report;
  EXPECT_EQ(applied["written"], true);
  EXPECT_EQ(applied["status"], "ok");
  // The file must hold exactly the pretty-printed ledger that the report carries, so the report of
  // an applied run can be relied on as the file's text.
  EXPECT_EQ(t.read("docs/.vorn/research-ledger.json"), dump_pretty(applied["ledger"]));
}

TEST(ResearchLedger, WriteThroughLinkReplacesTheLink) {
  Tree t;
  Tree outside;
  workspace::LocalFs fs_;
  outside.write("victim.json", "keep");
  t.mkdir("docs/.vorn");
  // The ledger's own name is a link to a file elsewhere. The write has to replace that name and
  // not go through it: the other file keeps its text, and a regular file stands where the link
  // was.
  fs::create_symlink(outside.root / "victim.json", t.root / "docs/.vorn/research-ledger.json");
  auto r = rebuild_ledger(fs_, t.root, true).value().report;
  EXPECT_EQ(r["written"], true);
  EXPECT_EQ(outside.read("victim.json"), "keep");
  EXPECT_FALSE(fs::is_symlink(t.root / "docs/.vorn/research-ledger.json"));
}

TEST(ResearchLedger, VornDirOutsideRootIsRefusedAndReported) {
  Tree t;
  Tree outside;
  workspace::LocalFs fs_;
  t.mkdir("docs");
  // Here the directory is the link, so replacing the ledger's name would still create a file
  // outside the root. The write is refused, yet the call returns a report with written false in
  // place of a failed result.
  fs::create_directory_symlink(outside.root, t.root / "docs/.vorn");
  auto r = rebuild_ledger(fs_, t.root, true).value().report;
  EXPECT_EQ(r["written"], false);
  EXPECT_EQ(r["status"], "fail");
  // Stepping back from end() gives the last key, which shows that error is appended after the
  // usual ones.
  auto last = r.end();
  --last;
  EXPECT_EQ(last.key(), "error");
  EXPECT_NE(r["error"].get<std::string>().find("path-outside-root"), std::string::npos) << r["error"];
  EXPECT_FALSE(fs::exists(outside.root / "research-ledger.json"));
}

TEST(ResearchLedger, IncrementalSelectsWholeIds) {
  Tree t;
  workspace::LocalFs fs_;
  t.write("docs/research/README.md", doc("R-VORN-0001"));
  // This name has five digits and yields no id. A lookup by prefix would take it for R-VORN-0001,
  // and for the shorter ids in the loop as well.
  t.write("docs/research/R-VORN-00012-x.md", doc("R-VORN-0001"));
  for (const char* id : {"R-VORN-0001", "", "R-VORN-000", "R-VORN"}) {
    auto r = incremental(fs_, t.root, id, false);
    EXPECT_EQ(r["status"], "not-found") << id;
  }
  // Now the id is found but its document cannot be read. Even with apply set, nothing may be
  // written, and docs/.vorn is not created either.
  t.write("docs/research/R-VORN-0001-x.md", "# no block\n");
  auto failed = incremental(fs_, t.root, "R-VORN-0001", true);
  EXPECT_EQ(failed["status"], "fail");
  EXPECT_EQ(failed["error"], "missing ```yaml research-metadata``` fenced block");
  EXPECT_FALSE(fs::exists(t.root / "docs/.vorn"));
}

// Compares edges as compact text in a multiset: order is ignored, while a lost or repeated edge
// still shows.
std::multiset<std::string> edge_set(const Json& edges) {
  std::multiset<std::string> s;
  for (const auto& e : edges) s.insert(dump_compact(e));
  return s;
}

TEST(ResearchLedger, IncrementalReplacesOnlyItsOwnEdges) {
  Tree t;
  workspace::LocalFs fs_;
  // Two files state the same relation: R-VORN-0001 supersedes R-VORN-0002, and R-VORN-0002 names
  // it in supersededBy. An update of the first must not disturb what the second contributes.
  t.write("docs/research/R-VORN-0001-a.md", doc("R-VORN-0001", "supersedes: [R-VORN-0002]\n"));
  t.write("docs/research/R-VORN-0002-b.md", doc("R-VORN-0002", "supersededBy: R-VORN-0001\namends: [R-VORN-0003]\n"));
  // researchId unlike the file id: updates must still not pile up copies.
  t.write("docs/research/R-VORN-0003-c.md", doc("R-VORN-0009", "amends: [R-VORN-0001]\n"));
  ASSERT_EQ(rebuild_ledger(fs_, t.root, true).value().report["written"], true);

  t.write("docs/research/R-VORN-0001-a.md", doc("R-VORN-0001", "supersedes: [R-VORN-0002]\namends: [R-VORN-0004]\n"));
  Json last;
  // Three rounds over two ids show that the update settles: if a pass left an old edge behind or
  // added a copy, the count would grow with each round. R-VORN-0003 is the harder one, since its
  // edge starts from R-VORN-0009 and cannot be found by the file's id.
  for (int i = 0; i < 3; ++i) {
    for (const char* id : {"R-VORN-0001", "R-VORN-0003"}) {
      last = incremental(fs_, t.root, id, true);
      ASSERT_EQ(last["written"], true);
    }
  }
  // A full rebuild over the same documents serves as the measure, so the updated ledger must hold
  // the same edges as one derived afresh. It runs dry and leaves the updated file alone.
  auto rebuilt = rebuild_ledger(fs_, t.root, false).value().report;
  EXPECT_EQ(edge_set(last["ledger"]["edges"]), edge_set(rebuilt["ledger"]["edges"]));
  std::vector<std::string> keys;
  for (auto it = last["ledger"]["entries"].begin(); it != last["ledger"]["entries"].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"R-VORN-0001", "R-VORN-0002", "R-VORN-0003"}));
}

TEST(ResearchLedger, IncrementalWithoutLedgerStartsFresh) {
  Tree t;
  workspace::LocalFs fs_;
  t.write("docs/research/R-VORN-0002-b.md", doc("R-VORN-0002"));
  t.write("docs/research/R-VORN-0001-a.md", doc("R-VORN-0001", "promotedTo: F-VORN-0001\n"));
  // A ledger that does not parse is treated as empty. That is why the result has one entry
  // although two documents exist: the update adds the id it was given and does not pick up the
  // rest.
  t.write("docs/.vorn/research-ledger.json", "not json");
  auto r = incremental(fs_, t.root, "R-VORN-0001", false);
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  // Unlike the rebuild report, this one names the researchId and has no path or counts.
  EXPECT_EQ(keys, (std::vector<std::string>{"report", "action", "status", "written", "researchId", "ledger"}));
  EXPECT_EQ(r["action"], "incremental-dry-run");
  EXPECT_EQ(r["ledger"]["entries"].size(), 1u);
  EXPECT_EQ(r["ledger"]["edges"].size(), 1u);
  // The dry run leaves even an unreadable ledger as it was.
  EXPECT_EQ(t.read("docs/.vorn/research-ledger.json"), "not json");
}

TEST(ResearchReadme, GoldenText) {
  Tree t;
  workspace::LocalFs fs_;
  t.write("docs/research/R-VORN-0010-late.md", doc("R-VORN-0010", "implementationPosture: partial\n"));
  // The title "a | b" contains the character that separates cells in a Markdown table, so the
  // golden text also fixes how it is rendered. The later id is written first, which keeps the
  // order of creation from matching the order of ids.
  t.write("docs/research/R-VORN-0002-early.md",
          "```yaml research-metadata\nschemaVersion: 1\nresearchId: R-VORN-0002\ntitle: a | b\n"
          "retrievedAt: 2026-06-01\nresearchStatus: promoted\nmethod: m\nscopeBoundary: s\nconflictNote: c\n```\n");
  EXPECT_EQ(render_ledger(fs_, t.root).value(), vorn::test::slurp(std::string(VORN_FIXTURES) + "/research/readme.golden.md"));
}

TEST(ResearchAudit, FindingsPerRule) {
  Tree t;
  workspace::LocalFs fs_;
  auto codes = [&](bool check) {
    auto r = audit(fs_, t.root, check).value();
    std::vector<std::string> out;
    for (const auto& f : r["findings"]) out.push_back(f["code"].get<std::string>() + "|" + f["message"].get<std::string>());
    return out;
  };
  // A root without docs/research has nothing to audit and passes.
  EXPECT_TRUE(codes(false).empty());
  EXPECT_EQ(audit(fs_, t.root, false).value()["status"], "pass");

  // The heading also has the wrong id, but a document without a block gives this one finding and
  // no other.
  t.write("docs/research/R-VORN-0001-x.md", "# R-VORN-0003 heading\n");
  EXPECT_EQ(codes(true), (std::vector<std::string>{
                             "research-metadata-missing|missing ```yaml research-metadata``` fenced block"}));

  // One document breaks a dozen checks at once, so the expected list also pins the order of the
  // rules. Related features are checked by form alone: F-VORN-0001 passes without a file, F-12
  // does not. The document's own researchId, R-VORN-0002, is accepted in relatedResearch although
  // no file has it, while the empty string is looked up and reported.
  t.write("docs/research/R-VORN-0001-x.md",
          "# R-VORN-0003 heading\n\n```yaml research-metadata\nschemaVersion: 2\nresearchId: R-VORN-0002\n"
          "title: t\nretrievedAt: d\nresearchStatus: promoted\nmethod: m\nscopeBoundary: s\nconflictNote: c\n"
          "implementationPosture: Done\npromotedTo: F-VORN-001\nrelatedFeatures: [F-VORN-0001, F-12]\n"
          "relatedResearch: [R-VORN-0002, R-VORN-00, \"\", R-VORN-0001]\nsupersededBy: R-VORN-0009\n"
          "amendedBy: \"\"\n```\n| 状态 | `report-only` |\n");
  // promotedTo above is F-VORN-001, which is a prefix of this file's id. It is still reported as
  // not found, because ids are compared whole.
  t.write("docs/.vorn/draft/F-VORN-0010-x.json", "{}");
  // The entry is found under the researchId R-VORN-0002, not under the file's R-VORN-0001. It has
  // no researchStatus, which reads as an empty string and so differs from promoted.
  t.write("docs/.vorn/research-ledger.json", R"({"entries": {"R-VORN-0002": {"kind": "research"}}})");
  EXPECT_EQ(codes(true),
            (std::vector<std::string>{
                "research-schema-version|schemaVersion must be 1, got 2",
                "research-id-filename-mismatch|researchId `R-VORN-0002` does not match filename id `R-VORN-0001`",
                "research-title-filename-mismatch|H1 id `R-VORN-0003` does not match filename id `R-VORN-0001`",
                "research-posture-invalid|invalid implementationPosture `Done`",
                "research-promoted-target-missing|promotedTo Feature `F-VORN-001` not found under docs/.vorn/draft/",
                "research-related-feature-invalid|relatedFeatures entry `F-12` is not F-VORN-####",
                "research-related-missing|relatedResearch `R-VORN-00` has no matching file",
                "research-related-missing|relatedResearch `` has no matching file",
                "research-superseded-by-missing|supersededBy `R-VORN-0009` has no matching file",
                "research-amended-by-missing|amendedBy `` has no matching file",
                "research-table-status-drift|table governance status `report-only` differs from YAML researchStatus "
                "`promoted`",
                "research-ledger-status-drift|ledger researchStatus `` differs from YAML `promoted`",
            }));
  auto r = audit(fs_, t.root, false).value();
  EXPECT_EQ(r["status"], "fail");
  // Each finding is either an error or a warning; no third level goes uncounted.
  EXPECT_EQ(r["summary"]["total"].get<int>(), r["summary"]["errors"].get<int>() + r["summary"]["warnings"].get<int>());
  EXPECT_EQ(r["findings"][0]["fix"], "Set schemaVersion: 1 in research-metadata YAML.");
  EXPECT_EQ(r["findings"][3]["fix"],
            "Use one of: not-applicable, not-started, partial, mostly-done, deferred, external-track");
}

TEST(ResearchAudit, PromotionAndWarningsOnly) {
  Tree t;
  workspace::LocalFs fs_;
  // A promoted document passes once a draft file starts with its target id: F-VORN-0010 is met by
  // F-VORN-0010-x.json. Naming itself in relatedResearch is no finding either.
  t.write("docs/research/R-VORN-0001-x.md",
          doc("R-VORN-0001", "promotedTo: F-VORN-0010\nrelatedResearch: [R-VORN-0001]\n", "promoted"));
  t.write("docs/.vorn/draft/F-VORN-0010-x.json", "{}");
  auto r = audit(fs_, t.root, false).value();
  EXPECT_EQ(r["findings"].size(), 0u) << r.dump();

  // There is no heading here, and the heading rule stays silent. The table says archived and the
  // YAML report-only, which is a warning, and warnings alone leave the status at pass.
  t.write("docs/research/R-VORN-0001-x.md",
          "```yaml research-metadata\n" + kRequired + "```\n| 治理状态 | `archived` |\n");
  r = audit(fs_, t.root, false).value();
  ASSERT_EQ(r["findings"].size(), 1u);
  EXPECT_EQ(r["findings"][0]["level"], "warning");
  EXPECT_EQ(r["status"], "pass");

  t.write("docs/research/R-VORN-0001-x.md", "```yaml research-metadata\n" + kRequired + "```\n");
  r = audit(fs_, t.root, true).value();  // no ledger file: the comparison is off
  ASSERT_EQ(r["findings"].size(), 1u);
  EXPECT_EQ(r["findings"][0]["code"], "research-table-status-missing");
  EXPECT_EQ(r["findings"][0]["fix"], "Add | 治理状态 | `{researchStatus}` — … | to the header table.");
}

// The findings of one audit as "code|message|fix" lines, with their level checked.
std::vector<std::string> audit_lines(const workspace::LocalFs& fs_, const fs::path& root, bool check_ledger) {
  std::vector<std::string> out;
  // The report is kept in a variable because the loop refers into it. Before C++23 a temporary in
  // the range expression would be gone before the first pass. The level check makes this helper
  // fit for audits that expect no warnings.
  const Json report = audit(fs_, root, check_ledger).value();
  for (const auto& f : report["findings"]) {
    EXPECT_EQ(f["level"], "error") << f.dump();
    out.push_back(f["code"].get<std::string>() + "|" + f["message"].get<std::string>() + "|" +
                  f["fix"].get<std::string>());
  }
  return out;
}

TEST(ResearchAudit, StatusInvalid) {
  Tree t;
  workspace::LocalFs fs_;
  // The table row agrees with the YAML, so the status rule is the only one that fires.
  for (const char* status : {"Done", "Report-only", "report_only", "promote"}) {
    t.write("docs/research/R-VORN-0001-x.md", doc("R-VORN-0001", "", status));
    EXPECT_EQ(audit_lines(fs_, t.root, false),
              std::vector<std::string>{"research-status-invalid|invalid researchStatus `" + std::string(status) +
                                       "`|Use one of: report-only, reference-only, ratified-pending-implementation, "
                                       "superseded, promoted, deferred, archived"})
        << status;
  }
  // These are six of the seven valid statuses. promoted is left out because it needs a promotedTo
  // as well and would be reported here for lacking one.
  for (const char* status : {"report-only", "reference-only", "ratified-pending-implementation", "superseded",
                             "deferred", "archived"}) {
    t.write("docs/research/R-VORN-0001-x.md", doc("R-VORN-0001", "", status));
    EXPECT_TRUE(audit_lines(fs_, t.root, false).empty()) << status;
  }
}

TEST(ResearchAudit, PromotedWithoutTarget) {
  Tree t;
  workspace::LocalFs fs_;
  const std::string want =
      "research-promoted-missing-target|researchStatus promoted requires promotedTo|"
      "Set promotedTo to the target F-VORN-#### Feature id.";
  // An absent promotedTo and an empty one are treated alike, with the same finding; the empty
  // string is not looked up as an id.
  for (const char* extra : {"", "promotedTo: \"\"\n"}) {
    t.write("docs/research/R-VORN-0001-x.md", doc("R-VORN-0001", extra, "promoted"));
    EXPECT_EQ(audit_lines(fs_, t.root, false), std::vector<std::string>{want}) << extra;
  }
  // A target without the promoted status is no promotion; with it, the target is looked up.
  t.write("docs/research/R-VORN-0001-x.md", doc("R-VORN-0001", "promotedTo: F-VORN-0010\n"));
  EXPECT_TRUE(audit_lines(fs_, t.root, false).empty());
  t.write("docs/research/R-VORN-0001-x.md", doc("R-VORN-0001", "promotedTo: F-VORN-0010\n", "promoted"));
  // The document is the same as for the line before except for its status, and no draft file
  // exists. So the lookup depends on the promoted status, and it gives another code than a target
  // that was never set.
  EXPECT_EQ(audit_lines(fs_, t.root, false),
            std::vector<std::string>{"research-promoted-target-missing|promotedTo Feature `F-VORN-0010` not found under "
                                     "docs/.vorn/draft/|Point promotedTo at an existing Feature JSON or change "
                                     "researchStatus."});
}

TEST(ResearchAudit, LedgerEntryMissing) {
  Tree t;
  workspace::LocalFs fs_;
  t.write("docs/research/R-VORN-0001-x.md", doc("R-VORN-0001"));
  t.write("docs/research/R-VORN-0002-y.md", doc("R-VORN-0002"));
  const std::string missing =
      "research-ledger-entry-missing|research-ledger.json has no entry for R-VORN-0002|"
      "Run vorn research ledger --rebuild --apply.";
  // An entry keyed by a file id the document's researchId does not match is no entry.
  t.write("docs/.vorn/research-ledger.json",
          R"({"entries": {"R-VORN-0001": {"researchStatus": "report-only"}, "R-VORN-0002-y": {}}})");
  EXPECT_EQ(audit_lines(fs_, t.root, true), std::vector<std::string>{missing});
  EXPECT_TRUE(audit_lines(fs_, t.root, false).empty());  // the comparison is off
  // An empty entries object misses both; a rebuilt ledger misses none.
  t.write("docs/.vorn/research-ledger.json", R"({"entries": {}})");
  auto both = audit_lines(fs_, t.root, true);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0],
            "research-ledger-entry-missing|research-ledger.json has no entry for R-VORN-0001|"
            "Run vorn research ledger --rebuild --apply.");
  EXPECT_EQ(both[1], missing);
  ASSERT_EQ(rebuild_ledger(fs_, t.root, true).value().report["written"], true);
  EXPECT_TRUE(audit_lines(fs_, t.root, true).empty());
}

// The heading check takes Unicode digits (\d): a heading id written with other decimal
// digits is read as an id and differs from the file's ASCII one. File names take ASCII
// digits only, so such a file is no research document at all.
TEST(ResearchAudit, HeadingIdWithUnicodeDigits) {
  Tree t;
  workspace::LocalFs fs_;
  // Swaps the first line of a good document. The newline is kept from the body, so the heading
  // must not bring its own, and table and YAML stay valid: only the heading rule can fire.
  auto with_heading = [](const std::string& heading) {
    std::string body = doc("R-VORN-0001");
    return heading + body.substr(body.find('\n'));
  };
  struct Case {
    const char* heading;
    const char* read_id;  // nullptr: no id read, no finding
  } cases[] = {
      {"# R-VORN-000\u0661 title", "R-VORN-000\u0661"},              // ARABIC-INDIC DIGIT ONE
      {"# R-VORN-\uff10\uff10\uff10\uff11 title", "R-VORN-\uff10\uff10\uff10\uff11"},  // fullwidth
      {"# R-VORN-\u0966\u0966\u0966\u0967", "R-VORN-\u0966\u0966\u0966\u0967"},  // Devanagari
      {"# R-VORN-0001 title", nullptr},                                  // the file's own id
      {"# R-VORN-000\u2460 title", nullptr},                            // CIRCLED DIGIT ONE: no decimal digit
  };
  for (const auto& c : cases) {
    t.write("docs/research/R-VORN-0001-x.md", with_heading(c.heading));
    // Stays empty for the cases with no read_id. For the circled digit this means that a heading
    // without a readable id is passed over, not reported as a mismatch.
    std::vector<std::string> want;
    if (c.read_id)
      want.push_back("research-title-filename-mismatch|H1 id `" + std::string(c.read_id) +
                     "` does not match filename id `R-VORN-0001`|Align the H1 title with the filename prefix.");
    EXPECT_EQ(audit_lines(fs_, t.root, false), want) << c.heading;
  }
  // With the ASCII-named file gone, the directory holds just the one with the Arabic-Indic digit.
  // The audit skips it by name, so there are no findings, and R-VORN-0001 has no file either.
  fs::remove(t.root / "docs/research/R-VORN-0001-x.md");
  t.write("docs/research/R-VORN-000\u0661-x.md", doc("R-VORN-0001"));
  EXPECT_EQ(audit(fs_, t.root, false).value()["findings"].size(), 0u);
  // Nor is it a research document another one may name.
  t.write("docs/research/R-VORN-0002-y.md", doc("R-VORN-0002", "supersededBy: R-VORN-000\u0661\n"));
  EXPECT_EQ(audit_lines(fs_, t.root, false),
            std::vector<std::string>{"research-superseded-by-missing|supersededBy `R-VORN-000\u0661` has no matching "
                                     "file|Fix supersededBy or add the superseding research file."});
}

// A reference must equal the id taken from a file name, neither more nor less.
TEST(ResearchAudit, ExistenceComparesWholeIds) {
  Tree t;
  workspace::LocalFs fs_;
  t.write("docs/research/R-VORN-0001-x.md", doc("R-VORN-0001"));
  t.write("docs/research/README.md", "x");
  const std::string other = "docs/research/R-VORN-0002-y.md";
  t.write(other, doc("R-VORN-0002", "supersededBy: R-VORN-0001\n"));
  EXPECT_TRUE(audit_lines(fs_, t.root, false).empty());
  // Each of these resembles something that is there: a shortened id, the full name of the first
  // file without its extension, and the name of the README. None of them is a whole id, so all
  // three are reported as having no file.
  for (const char* id : {"R-VORN-00", "R-VORN-0001-x", "README"}) {
    t.write(other, doc("R-VORN-0002", "supersededBy: " + std::string(id) + "\n"));
    EXPECT_EQ(audit_lines(fs_, t.root, false),
              std::vector<std::string>{"research-superseded-by-missing|supersededBy `" + std::string(id) +
                                       "` has no matching file|Fix supersededBy or add the superseding research file."})
        << id;
  }
}

}  // namespace
