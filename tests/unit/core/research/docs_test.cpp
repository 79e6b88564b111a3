/*
 * Exercises the docs tree report against small trees on disk: required files and links, legacy
 * paths, sourceFeature links of Step documents, misplaced research reports and references into
 * docs/raw. A test writes files into a Tree, calls tree_report with a reader and the root, and
 * compares the findings as "code|path" strings, mostly in report order. Trees for the later rules
 * start from complete(), which by itself gives no finding, so what is reported comes from the
 * files added afterwards. Two tests call the listing on a Ctx directly, to see its result without
 * the rules on top.
 */
#include "core/research/docs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tree.hpp"
#include "support/joined_path_walk.hpp"

using namespace vorn;
using namespace vorn::research_docs;
using vorn::research_test::Tree;

namespace {

// Keeps the order of the findings, so comparing the result with a vector also pins the order in
// which the rules run. Repeated findings stay repeated.
std::vector<std::string> codes(const Json& report) {
  std::vector<std::string> out;
  for (const auto& f : report["findings"]) out.push_back(f["code"].get<std::string>() + "|" + f["path"].get<std::string>());
  return out;
}

// A tree whose required paths and links are all in place.
void complete(const Tree& t) {
  // The root README has to link to docs/README.md, and that one to the three READMEs below it; the
  // last three need only exist. The "./" and "#top" here show that a link counts after its path is
  // normalised and its fragment cut.
  t.write("README.md", "[docs](./docs/README.md#top)\n");
  t.write("docs/README.md", "[ref](ref/README.md) [research](research/README.md) [raw](raw/README.md)\n");
  t.write("docs/ref/README.md", "x");
  t.write("docs/research/README.md", "x");
  t.write("docs/raw/README.md", "policy");
}

// The id with its trailing dash must begin a path component, but that may be a directory:
// "a/S-VORN-0001-dir/inner.md" is a Step, "xS-VORN-0001-x.md" is not. Case matters in the id and
// in the extension, and "S-VORN-0001.md" fails for want of the dash.
TEST(DocsHelpers, StepPredicateAndLinks) {
  struct Case {
    const char* path;
    bool step;
  } cases[] = {
      {"docs/.vorn/steps/S-VORN-0001-x.json", true}, {"S-VORN-0001-2-x.md", true},
      {"S-VORN-0001.md", false},                      {"s-vorn-0001-x.md", false},
      {"a/S-VORN-0001-dir/inner.md", true},           {"xS-VORN-0001-x.md", false},
      {"S-VORN-0001-x.MD", false},
  };
  for (const auto& c : cases) EXPECT_EQ(step_filename_predicate(c.path), c.step) << c.path;
  // Six links give two targets. The pure anchor, the https address and the drive path "C:/x" are
  // dropped, while "  ./t.md#a  " is trimmed and loses its fragment. An empty link text does not
  // matter.
  EXPECT_EQ(extract_link_targets("[a](#x) [b](https://e) [](  ./t.md#a  ) ![i](C:/x) [c](d/e.md)"),
            (std::vector<std::string>{"./t.md", "d/e.md"}));
}

// Comparing the dumped text pins the order of the keys as well as their values. An unset target or
// status leaves its key out altogether instead of writing null.
TEST(DocsFinding, JsonShape) {
  Finding f{"warning", "c", "p", "m", "x", std::nullopt, std::nullopt};
  EXPECT_EQ(dump_compact(research_findings::finding_json(f)), R"({"level":"warning","code":"c","path":"p","message":"m","fix":"x"})");
  f.target = "t";
  f.status = "warning";
  EXPECT_EQ(dump_compact(research_findings::finding_json(f)),
            R"({"level":"warning","code":"c","path":"p","message":"m","fix":"x","target":"t","status":"warning"})");
}

TEST(DocsTreeReport, EmptyRoot) {
  Tree t;
  workspace::LocalFs fs_;
  auto r = tree_report(fs_, t.root).value();
  EXPECT_EQ(r["report"], "docs-tree-report");
  EXPECT_EQ(r["status"], "report-only");
  // A missing required path is a warning, and with no errors counted the status stays report-only.
  EXPECT_EQ(dump_compact(r["summary"]), R"({"errors":0,"warnings":5,"total":5})");
  EXPECT_EQ(codes(r), (std::vector<std::string>{"missing-path|README.md", "missing-path|docs/README.md",
                                                "missing-path|docs/ref/README.md",
                                                "missing-path|docs/research/README.md",
                                                "missing-path|docs/raw/README.md"}));
}

TEST(DocsTreeReport, RequiredLinks) {
  Tree t;
  workspace::LocalFs fs_;
  // With README.md in place four required paths are still missing, and its lack of links adds the
  // fifth finding. That one comes last, so index 4 reads the link finding: its path is
  // docs/README.md, while its fix names README.md as the file to edit.
  t.write("README.md", "no links");
  auto r = tree_report(fs_, t.root).value();
  ASSERT_EQ(r["findings"].size(), 5u);
  EXPECT_EQ(r["findings"][4]["path"], "docs/README.md");
  EXPECT_EQ(r["findings"][4]["fix"], "Add a Markdown link from README.md to docs/README.md.");

  complete(t);
  EXPECT_TRUE(codes(tree_report(fs_, t.root).value()).empty()) << tree_report(fs_, t.root).value().dump();

  // A link written as if from the project root resolves below docs/docs/ and does not count.
  t.write("docs/README.md", "[ref](docs/ref/README.md) [r](research/README.md) [w](raw/README.md)\n");
  EXPECT_EQ(codes(tree_report(fs_, t.root).value()), (std::vector<std::string>{"missing-link|docs/README.md"}));
}

// The JSON Step documents are read for sourceFeature.href alone; the answers stay those
// of the whole document: the last of repeated names, escapes decoded, a byte order mark
// accepted, a damaged text skipped, a member of another object not taken.
TEST(DocsTreeReport, StepSourceFeatureReadFromJsonText) {
  Tree t;
  workspace::LocalFs fs_;
  complete(t);
  t.write("docs/.vorn/draft/F-VORN-0001-f.json", "{}");
  const std::string S = "docs/.vorn/steps/";
  const std::string ok = R"("../draft/F-VORN-0001-f.json")";
  // The first href leads to a real file and the second does not, so the broken-link finding, with
  // target gone.json, proves that the last of two equal names decides. S-VORN-0007 turns this
  // round inside the object: its last href is the good one and nothing is reported.
  t.write(S + "S-VORN-0001-dup.json", R"({"sourceFeature": {"href": )" + ok + R"(}, "sourceFeature": {"href": "gone.json"}})");
  // The escaped slashes decode to "../draft/F-VORN-0001-f.json", which exists, hence no finding.
  // Taken undecoded, the target would name no file.
  t.write(S + "S-VORN-0002-esc.json", R"({"sourceFeature": {"href": "..\/draft\/F-VORN-0001-f.json"}})");
  t.write(S + "S-VORN-0003-arr.json", R"([{"sourceFeature": {"href": "x"}}])");
  // The stray x after the closing brace damages the whole text, so the file is skipped even though
  // its href, read alone, would be broken.
  t.write(S + "S-VORN-0004-tail.json", R"({"sourceFeature": {"href": "gone.json"}} x)");
  t.write(S + "S-VORN-0005-nested.json", R"({"other": {"sourceFeature": {"href": )" + ok + "}}}");
  // The byte order mark stands in a literal of its own, because a raw string does not process \x
  // escapes; the compiler joins the two.
  t.write(S + "S-VORN-0006-bom.json", "\xEF\xBB\xBF" R"({"sourceFeature": {"href": "gone2.json"}})");
  t.write(S + "S-VORN-0007-inner.json", R"({"sourceFeature": {"href": "gone.json", "href": )" + ok + "}}");
  // The later sourceFeature is a number and replaces the object before it, so the field counts as
  // missing and gone3.json is never looked up.
  t.write(S + "S-VORN-0008-tonum.json", R"({"sourceFeature": {"href": "gone3.json"}, "sourceFeature": 5})");
  t.write(S + "S-VORN-0009-bytes.json", "{\"sourceFeature\": {\"href\": \"gone\xff.json\"}}");
  auto r = tree_report(fs_, t.root).value();
  // Five of the nine files are reported. The escaped href and the last inner href resolve, and the
  // texts with a tail or a byte that is not UTF-8 are skipped.
  std::vector<std::string> want = {
      "step-sourcefeature-link-broken|" + S + "S-VORN-0001-dup.json",
      "step-sourcefeature-missing|" + S + "S-VORN-0003-arr.json",
      "step-sourcefeature-missing|" + S + "S-VORN-0005-nested.json",
      "step-sourcefeature-link-broken|" + S + "S-VORN-0006-bom.json",
      "step-sourcefeature-missing|" + S + "S-VORN-0008-tonum.json",
  };
  EXPECT_EQ(codes(r), want) << r.dump(2);
  EXPECT_EQ(r["findings"][0]["target"], "gone.json");
  EXPECT_EQ(r["findings"][3]["target"], "gone2.json");
}

TEST(DocsTreeReport, StepSourceFeatures) {
  Tree t;
  workspace::LocalFs fs_;
  complete(t);
  t.write("docs/.vorn/draft/F-VORN-0001-f.json", "{}");
  // A target has to be a file: the link to this existing directory in S-VORN-0005 is still
  // reported as broken.
  t.mkdir("docs/.vorn/draft/dir");
  const std::string S = "docs/.vorn/steps/";
  t.write(S + "S-VORN-0001-ok.json", R"({"sourceFeature": {"href": "../draft/F-VORN-0001-f.json"}})");
  // Two codes are told apart here. No href, or one that is not a string, means the field is
  // missing; a string that leads to no file, "#top" included, means the link is broken.
  t.write(S + "S-VORN-0002-noh.json", R"({"sourceFeature": {"id": "F-VORN-0001"}})");
  t.write(S + "S-VORN-0003-num.json", R"({"sourceFeature": {"href": 7}})");
  t.write(S + "S-VORN-0004-anchor.json", R"({"sourceFeature": {"href": "#top"}})");
  t.write(S + "S-VORN-0005-dir.json", R"({"sourceFeature": {"href": "../draft/dir"}})");
  t.write(S + "S-VORN-0006-bad.json", "not json");
  // The Markdown field is recognised at the start of a line only. Indented by two blanks it is not
  // seen, and the Step is reported as having no sourceFeature although the link is good.
  t.write(S + "S-VORN-0007-indent.md", "  - `sourceFeature`: [f](../draft/F-VORN-0001-f.json)\n");
  // The first field line decides. It holds no link, so the result is link-missing, and the x.md on
  // the second line is not looked at; otherwise a broken link would be reported.
  t.write(S + "S-VORN-0008-bare.md", "- `sourceFeature`: F-VORN-0001\n- `sourceFeature`: [f](x.md)\n");
  // Each link on the field line is checked by itself: the first resolves, the second does not,
  // which leaves one finding whose target is gone.md.
  t.write(S + "S-VORN-0009-two.md", "- `sourceFeature`: [a](../draft/F-VORN-0001-f.json) [b](gone.md)\n");
  t.write(S + "S-VORN-0010-empty.md", "- `sourceFeature`: [a]( ) [b](#only)\n");
  // This text has no sourceFeature, yet no such finding is expected, because the JSON file of the
  // same name is read in its place. The dual-format rule still lists both files.
  t.write(S + "S-VORN-0011-twin.md", "nothing");
  t.write(S + "S-VORN-0011-twin.json", R"({"sourceFeature": {"href": "../draft/F-VORN-0001-f.json"}})");
  auto r = tree_report(fs_, t.root).value();
  // The Markdown Step with a blank target and an anchor-only target gives two broken findings.
  std::vector<std::string> want = {
      "step-sourcefeature-missing|" + S + "S-VORN-0002-noh.json",
      "step-sourcefeature-missing|" + S + "S-VORN-0003-num.json",
      "step-sourcefeature-link-broken|" + S + "S-VORN-0004-anchor.json",
      "step-sourcefeature-link-broken|" + S + "S-VORN-0005-dir.json",
      "step-sourcefeature-missing|" + S + "S-VORN-0007-indent.md",
      "step-sourcefeature-link-missing|" + S + "S-VORN-0008-bare.md",
      "step-sourcefeature-link-broken|" + S + "S-VORN-0009-two.md",
      "step-sourcefeature-link-broken|" + S + "S-VORN-0010-empty.md",
      "step-sourcefeature-link-broken|" + S + "S-VORN-0010-empty.md",
      "tier1-dual-format|docs/.vorn/steps/S-VORN-0007-indent.md",
      "tier1-dual-format|docs/.vorn/steps/S-VORN-0008-bare.md",
      "tier1-dual-format|docs/.vorn/steps/S-VORN-0009-two.md",
      "tier1-dual-format|docs/.vorn/steps/S-VORN-0010-empty.md",
      "tier1-dual-format|docs/.vorn/steps/S-VORN-0011-twin.md",
      "tier1-dual-format|docs/.vorn/steps/S-VORN-0011-twin.json",
  };
  auto got = codes(r);
  // The dual-format findings follow directory order; compare them as a set.
  ASSERT_EQ(got.size(), want.size()) << r.dump(2);
  // The first nine findings come from the sourceFeature rule and must keep their order; the
  // remaining six are the dual-format ones. The size check above must pass first, or begin() + 9
  // could run past the end.
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 9), std::vector<std::string>(want.begin(), want.begin() + 9));
  EXPECT_EQ(std::multiset<std::string>(got.begin() + 9, got.end()), std::multiset<std::string>(want.begin() + 9, want.end()));
  EXPECT_EQ(r["findings"][6]["target"], "gone.md");
  EXPECT_EQ(r["status"], "fail");
}

TEST(DocsTreeReport, LegacyRefPlacementAndRaw) {
  Tree t;
  workspace::LocalFs fs_;
  complete(t);
  for (const char* d : {"docs/ssot", "docs/authority", "docs/snapshots", "docs/draft", "docs/workflow"}) t.mkdir(d);
  // Of these four files one is reported. researcher.md does not match by name, research-ok.md
  // opens with a Purpose line calling itself non-authoritative, and a README.md is left alone even
  // with a report heading.
  t.write("docs/ref/research-notes.md", "# R-VORN-0001 notes\n");
  t.write("docs/ref/researcher.md", "# R-VORN-0001 notes\n");
  t.write("docs/ref/research-ok.md", "Purpose: non-authoritative reference\n# R-VORN-0001\n");
  t.write("docs/ref/sub/README.md", "# R-VORN-0001 research report\n");
  // Four references, three findings: the link resolves to docs/raw/data.csv, the plain text is
  // reported as written, and README.mdx is not the permitted docs/raw/README.md, although its name
  // starts the same way.
  t.write("docs/guide.md", "see [raw](raw/data.csv) and ../docs/raw/x.txt\n(docs/raw/README.md) docs/raw/README.mdx\n");
  // Files inside docs/raw may refer to their neighbours, and the two files after this one lie in
  // node_modules and in a nested .git directory, so none of the three adds a finding.
  t.write("docs/raw/inner.md", "[x](data.csv) docs/raw/secret.txt\n");
  t.write("node_modules/m.md", "docs/raw/a.txt");
  t.write("a/.git/m.md", "docs/raw/a.txt");
  auto r = tree_report(fs_, t.root).value();
  EXPECT_EQ(codes(r), (std::vector<std::string>{
                          "legacy-path-drift|docs/ssot",
                          "legacy-path-drift|docs/authority",
                          "legacy-path-drift|docs/snapshots",
                          "legacy-path-drift|docs/draft",
                          "legacy-path-drift|docs/workflow",
                          "docs-ref-research-report-placement|docs/ref/research-notes.md",
                          "raw-doc-reference-leak|docs/guide.md",
                          "raw-doc-reference-leak|docs/guide.md",
                          "raw-doc-reference-leak|docs/guide.md",
                      }));
  EXPECT_EQ(r["findings"][0]["level"], "error");
  EXPECT_FALSE(r["findings"][0].contains("status"));
  EXPECT_EQ(r["findings"][1]["status"], "warning");
  EXPECT_EQ(r["findings"][1]["message"],
            "docs/authority exists as a legacy path; expected target is project-declared human projection under docs/.");
  EXPECT_EQ(r["findings"][6]["target"], "docs/raw/data.csv");
  EXPECT_EQ(r["findings"][7]["target"], "../docs/raw/x.txt");
  EXPECT_EQ(r["findings"][8]["target"], "docs/raw/README.mdx");
}

TEST(DocsTreeReport, LinksOutOfRootAndLoopsAreNotFollowed) {
  Tree t;
  Tree outside;
  workspace::LocalFs fs_;
  complete(t);
  outside.write("research-x.md", "# R-VORN-0001 research\n");
  outside.write("S-VORN-0001-x.json", "{}");
  t.mkdir("docs/ref/loop");
  // This link leads back to its own ancestor, so a walk that followed it would go round without
  // end. The next one would bring in research-x.md, which matches the placement rule.
  fs::create_directory_symlink(t.root / "docs/ref", t.root / "docs/ref/loop/back");
  fs::create_directory_symlink(outside.root, t.root / "docs/ref/out");
  t.mkdir("docs/.vorn");
  fs::create_directory_symlink(outside.root, t.root / "docs/.vorn/steps");
  auto r = tree_report(fs_, t.root).value();
  EXPECT_TRUE(codes(r).empty()) << r.dump(2);

  // The predicate accepts whatever it is given, so an empty result comes from the walk itself. A
  // directory that is a link out of the root and one that does not exist both give an empty list
  // and no error.
  Ctx c{fs_, t.root, {}, {}};
  EXPECT_TRUE(c.list_markdown_files("docs/.vorn/steps", [](const std::string&) { return true; }).empty());
  EXPECT_TRUE(c.list_markdown_files("missing", [](const std::string&) { return true; }).empty());
}

TEST(DocsListing, TwinsAndExtensions) {
  Tree t;
  workspace::LocalFs fs_;
  t.write("d/a.md", "");
  t.write("d/a.json", "");
  t.write("d/b.md", "");
  t.write("d/x.md.md", "");
  t.write("d/x.json", "");
  t.write("d/c.MD", "");
  t.write("d/sub/e.mdc", "");
  t.write("d/sub/f.md", "");
  Ctx c{fs_, t.root, {}, {}};
  // A Markdown file gives way to its JSON twin, so a.md is absent, and x.md.md is absent too with
  // x.json beside it. "c.MD" and "e.mdc" are not listed, and the paths come back sorted across
  // directories.
  EXPECT_EQ(c.list_markdown_files("d", [](const std::string&) { return true; }),
            (std::vector<std::string>{"d/a.json", "d/b.md", "d/sub/f.md", "d/x.json"}));
}

TEST(DocsTreeReport, RawLeaksAreSoughtInMarkdownAndMdcFilesOnly) {
  Tree t;
  workspace::LocalFs fs_;
  complete(t);
  // The same names as in the listing test get another answer here: a JSON twin does not hide a
  // Markdown file from the leak scan, and .mdc is read as well. The .MD, .json and .txt files are
  // passed over.
  for (const char* p : {"d/a.md", "d/a.json", "d/x.md.md", "d/c.MD", "d/sub/e.mdc", "d/f.txt"})
    t.write(p, "see docs/raw/a.txt\n");
  std::vector<std::string> leaks;
  for (const auto& c : codes(tree_report(fs_, t.root).value()))
    if (c.rfind("raw-doc-reference-leak|", 0) == 0) leaks.push_back(c);
  EXPECT_EQ(leaks, (std::vector<std::string>{"raw-doc-reference-leak|d/a.md", "raw-doc-reference-leak|d/sub/e.mdc",
                                             "raw-doc-reference-leak|d/x.md.md"}));
}

using vorn::test::JoinedPathWalk;

TEST(DocsTreeReport, OddEntriesReportAsOverJoinedPaths) {
  Tree t;
  Tree out;
  complete(t);
  // This one link can count twice, as a link and as text. From docs/back/slash.md it resolves to
  // docs/raw/secret.md and does so; from docs/file-out.md it resolves to raw/secret.md, outside
  // docs/raw, and only the text match remains.
  const std::string leak = "see [r](../raw/secret.md)\n";
  out.write("far/leak.md", leak);
  out.write("far/S-VORN-0009-far.md", "no field\n");
  t.write("docs/a/b/c/deep.md", "[r](../../../raw/deep.md)\n");
  // The heading id need not contain VORN or have four digits: R-ABC-001 is enough for the
  // placement rule, also two directories below docs/ref.
  t.write("docs/ref/a/b/research-notes.md", "# R-ABC-001\n");
  t.write("docs/ref/twin-research.md", "# R-ABC-002\n");
  t.write("docs/ref/twin-research.json", "{}");
  t.write("docs/.vorn/steps/S-VORN-0001-x.md", "no field\n");
  t.write("docs/.vorn/steps/deep/S-VORN-0002-y.json", R"({"sourceFeature":{"href":"../gone.md"}})");
  t.write("docs/.vorn/steps/S-VORN-0003-z.md", "x\n");
  t.write("docs/.vorn/steps/S-VORN-0003-z.json", "{}");
  t.write("node_modules/m.md", leak);
  t.write(std::string("docs/odd\xff.md"), leak);
  t.write("docs/back\\slash.md", leak);
  t.write("docs/back/slash.md", leak);
  // Following this link would report deep.md a second time under another path. A link to a file is
  // treated differently: docs/file-out.md is read and reported under its own name.
  fs::create_directory_symlink(t.root / "docs/a", t.root / "docs/a-link");
  fs::create_directory_symlink(out.root / "far", t.root / "docs/.vorn/steps/far");
  fs::create_symlink(out.root / "far/leak.md", t.root / "docs/file-out.md");
  fs::create_symlink(t.root / "docs/gone.md", t.root / "docs/dangling.md");
  // Opening a FIFO for reading blocks until a writer comes, so the walk has to tell it from a
  // regular file before reading, or the test would hang.
  ASSERT_EQ(::mkfifo((t.root / "docs/fifo.md").c_str(), 0644), 0);
  // The file has to be written before its directory gets mode 0. The mode is put back once both
  // reports are taken, because a directory without permissions can be neither listed nor emptied
  // by an ordinary user.
  t.write("docs/locked/in.md", leak);
  ::chmod((t.root / "docs/locked").c_str(), 0);

  workspace::LocalFs local;
  JoinedPathWalk joined;
  Json got = tree_report(local, t.root).value();
  Json want = tree_report(joined, t.root).value();
  ::chmod((t.root / "docs/locked").c_str(), 0755);
  // Both readers see the same tree and must give the same text, order included; the list further
  // down then checks that the shared answer is the right one.
  EXPECT_EQ(got.dump(), want.dump());
  const std::string steps = "docs/.vorn/steps/";
  // Not seen: the entries through the directory links, the link out of the root,
  // node_modules, the FIFO, the dangling link, the Markdown file with a JSON twin, and
  // the entry whose name is not UTF-8 (its text names no file).
  std::vector<std::string> expected = {
      "step-sourcefeature-missing|" + steps + "S-VORN-0001-x.md",
      "step-sourcefeature-missing|" + steps + "S-VORN-0003-z.json",
      "step-sourcefeature-link-broken|" + steps + "deep/S-VORN-0002-y.json",
      "docs-ref-research-report-placement|docs/ref/a/b/research-notes.md",
      "raw-doc-reference-leak|docs/a/b/c/deep.md",
      "raw-doc-reference-leak|docs/a/b/c/deep.md",
      // Twice each: the entry "back\slash.md" reads as its text "docs/back/slash.md".
      "raw-doc-reference-leak|docs/back/slash.md",
      "raw-doc-reference-leak|docs/back/slash.md",
      "raw-doc-reference-leak|docs/back/slash.md",
      "raw-doc-reference-leak|docs/back/slash.md",
      "raw-doc-reference-leak|docs/file-out.md",
  };
  if (::geteuid() == 0) {
    // Permissions do not stop root from listing the locked directory.
    expected.push_back("raw-doc-reference-leak|docs/locked/in.md");
    expected.push_back("raw-doc-reference-leak|docs/locked/in.md");
  }
  for (const char* p : {"S-VORN-0001-x.md", "S-VORN-0003-z.json", "S-VORN-0003-z.md"})
    expected.push_back("tier1-dual-format|" + steps + p);
  std::vector<std::string> seen = codes(got);
  // Only the dual-format findings at the end follow directory order, so those three are sorted,
  // and the expected names are given in sorted order to match.
  std::sort(seen.end() - 3, seen.end());
  EXPECT_EQ(seen, expected) << got.dump();
}

}  // namespace

// A link into docs/raw is found from a file at any depth and however the target climbs:
// the report tells most links apart by the first names of their resolved path, and every
// one that does lead into docs/raw is reported with its resolved target.
TEST(DocsTreeReport, RawLinksAreFoundFromAnyDepth) {
  Tree t;
  complete(t);
  // From docs/g.md this climbs to the parent of the root and comes back in through the root's own
  // directory name. It therefore ends at docs/raw/f.md, although on the way it leaves the root.
  const std::string back_in = "../../" + t.root.filename().string() + "/docs/raw/f.md";
  struct Case {
    std::string file, target;
    std::optional<std::string> leak;  // the resolved target, when it is under docs/raw
  } cases[] = {
      {"docs/a.md", "raw/f.md", "docs/raw/f.md"},
      {"docs/a/b.md", "../raw/f.md", "docs/raw/f.md"},
      {"docs/a/b/c.md", "../../raw/f.md", "docs/raw/f.md"},
      {"docs/a/b/d.md", "../raw/f.md", std::nullopt},
      {"top.md", "docs/raw/f.md", "docs/raw/f.md"},
      {"top2.md", "./docs/./raw//f.md", "docs/raw/f.md"},
      {"top3.md", "docs/x/../raw/f.md", "docs/raw/f.md"},
      {"top4.md", "docs/raw", "docs/raw"},
      {"docs/e.md", "../raw/f.md", std::nullopt},
      {"docs/g.md", back_in, "docs/raw/f.md"},
      {"docs/h.md", (t.root / "docs/raw/f.md").string(), "docs/raw/f.md"},
      {"docs/i.md", "raw2/f.md", std::nullopt},
      {"docs/j/k.md", "../../docs/raw/f.md", "docs/raw/f.md"},
      {"docs/l/m.md", "../../../x/raw/f.md", std::nullopt},
  };
  // No f.md is ever created, so the targets are judged by path alone. For example "../raw/f.md"
  // leads into docs/raw from docs/a/b.md, but to docs/a/raw/f.md from docs/a/b/d.md, which is no
  // leak.
  for (const auto& c : cases) t.write(c.file, "[x](" + c.target + ")\n");
  workspace::LocalFs fs_;
  Json r = tree_report(fs_, t.root).value();
  std::vector<std::string> got, want;
  // Targets such as "docs/raw/f.md" also match as plain text and give a further finding with the
  // same code. The words " links to " in the message keep just the ones that came from a resolved
  // link.
  for (const auto& f : r["findings"])
    if (f["code"] == "raw-doc-reference-leak" && f["message"].get<std::string>().find(" links to ") != std::string::npos)
      got.push_back(f["path"].get<std::string>() + " " + f["target"].get<std::string>());
  for (const auto& c : cases)
    if (c.leak) want.push_back(c.file + " " + *c.leak);
  // The table is not in path order, so both sides are sorted; a leak reported twice would still
  // make them differ.
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want) << r.dump(2);
}
