// Numbering audit, next-id hint, layout audit and closure integrity audit.
#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

#include "core/workflow/closure.hpp"
#include "core/workflow/layout.hpp"
#include "core/workflow/numbering.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
namespace wn = vorn::workflow_numbering;
using vorn::Json;

namespace {

// A temporary project with the reader that the audits take. Paths given to write are relative to
// root.
struct Tree : vorn::test::TempDir {
  Tree() : TempDir("vorn-audits") {}
  // The base class is constructed before the members, so path() is ready when this initialiser
  // runs.
  fs::path root = path();
  vorn::workspace::LocalFs reader;
  // Writes a draft whose featureId agrees with its filename, so that it adds no finding of its
  // own. The serial is a string to keep its leading zeros. Two drafts of one serial need different
  // slugs, or they would name the same file.
  void feature(const std::string& serial, const std::string& slug = "x") {
    write("docs/.vorn/draft/F-VORN-" + serial + "-" + slug + ".json", R"({"featureId":"F-VORN-)" + serial + R"("})");
  }
};

// Keeps the order of the findings, so a comparison with a list pins the order as well as the
// codes.
std::vector<std::string> codes(const Json& report) {
  std::vector<std::string> out;
  for (const auto& f : report["findings"]) out.push_back(f["code"]);
  return out;
}

}  // namespace

TEST(WorkflowNumbering, EmptyProject) {
  Tree t;
  // The directories do not exist here: the audit takes that as no entries and passes, and both
  // sequences begin at 0001.
  Json r = wn::audit(t.reader, t.root).value();
  EXPECT_EQ(r["status"], "pass");
  EXPECT_EQ(r["summary"].dump(), R"({"errors":0,"warnings":0,"total":0,"features":0,"research":0})");
  EXPECT_EQ(r["nextFeatureId"], "F-VORN-0001");
  EXPECT_EQ(r["nextResearchId"], "R-VORN-0001");
  EXPECT_EQ(r["findings"], Json::array());
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"report", "root", "status", "summary", "nextFeatureId", "nextResearchId", "findings"}));
}

TEST(WorkflowNumbering, FeatureSequence) {
  // next is the highest serial plus one and never fills a gap: 0001, 0002, 0004 give 0005. A lone
  // 0000 is reported as a wrong start, yet 0 + 1 still gives 0001.
  struct Case {
    std::vector<std::string> serials;
    // A null code means that no finding is expected; next is checked all the same.
    const char* code;
    const char* message;
    const char* next;
  } cases[] = {
      {{"0001", "0002", "0004"}, "numbering-sequence-gap", "Draft numbering has a gap between 0002 and 0004", "F-VORN-0005"},
      {{"0002", "0003"}, "numbering-sequence-not-from-one", "Draft numbering must start at 0001, but minimum is 0002", "F-VORN-0004"},
      {{"0000"}, "numbering-sequence-not-from-one", "Draft numbering must start at 0001, but minimum is 0000", "F-VORN-0001"},
      {{"0001", "0002", "0003"}, nullptr, nullptr, "F-VORN-0004"},
  };
  for (const auto& c : cases) {
    Tree t;
    for (const auto& s : c.serials) t.feature(s);
    Json r = wn::audit(t.reader, t.root).value();
    EXPECT_EQ(r["nextFeatureId"], c.next);
    if (!c.code) {
      EXPECT_EQ(r["findings"].size(), 0u);
      // Leaves before the comparisons below, which need a finding and a message.
      continue;
    }
    ASSERT_EQ(r["findings"].size(), 1u);
    EXPECT_EQ(r["findings"][0]["code"], c.code);
    EXPECT_EQ(r["findings"][0]["message"], c.message);
    // A fault of the sequence belongs to no single draft, so it names the directory.
    EXPECT_EQ(r["findings"][0]["path"], "docs/.vorn/draft");
  }
}

TEST(WorkflowNumbering, FeatureFindings) {
  Tree t;
  t.feature("0001", "a");
  // The later file in name order carries the duplicate finding, and its message names the earlier
  // one.
  t.feature("0001", "b");
  t.write("docs/.vorn/draft/F-VORN-0002-c.json", "{}");
  // The filename decides the serial, not the content: the 0009 inside is reported as a mismatch
  // but does not move the next id, which stays 0003 + 1.
  t.write("docs/.vorn/draft/F-VORN-0003-d.json", R"({"featureId":"F-VORN-0009"})");
  // A name that begins like a Feature but has two digits is reported, whereas notes.json below is
  // passed over in silence. Neither adds to the count of 4.
  t.write("docs/.vorn/draft/F-VORN-03-e.json", "{}");
  t.write("docs/.vorn/draft/notes.json", "{}");
  Json r = wn::audit(t.reader, t.root).value();
  EXPECT_EQ(codes(r), (std::vector<std::string>{"feature-id-duplicate", "feature-id-missing",
                                                "feature-id-filename-mismatch", "feature-filename-invalid"}));
  EXPECT_EQ(r["findings"][0]["message"], "duplicate feature id `F-VORN-0001` also used by docs/.vorn/draft/F-VORN-0001-a.json");
  EXPECT_EQ(r["findings"][1]["message"], "docs/.vorn/draft/F-VORN-0002-c.json is missing `- `featureId`:`");
  EXPECT_EQ(r["findings"][2]["message"], "featureId `F-VORN-0009` does not match filename id `F-VORN-0003`");
  EXPECT_EQ(r["findings"][3]["message"], "Feature filename `F-VORN-03-e.json` must match F-VORN-####-<slug>.json");
  EXPECT_EQ(r["summary"]["features"], 4);
  EXPECT_EQ(r["nextFeatureId"], "F-VORN-0004");
}

TEST(WorkflowNumbering, StepFindings) {
  Tree t;
  t.feature("0001");
  t.feature("0002");
  // Sub-Step without a Feature of its base serial.
  t.write("docs/.vorn/steps/S-VORN-0003-1-a.json",
          R"({"stepId":"S-VORN-0003-1","sourceFeature":{"href":"../draft/F-VORN-0001-x.json"}})");
  // Points at the Feature of another serial.
  t.write("docs/.vorn/steps/S-VORN-0001-b.json",
          R"({"stepId":"S-VORN-0001","sourceFeature":{"href":"../draft/F-VORN-0002-x.json"}})");
  // A JSON href with a fragment is not cut and does not resolve.
  t.write("docs/.vorn/steps/S-VORN-0002-c.json",
          R"({"stepId":"S-VORN-0002","sourceFeature":{"href":"../draft/F-VORN-0002-x.json#top"}})");
  // The same link in Markdown resolves; numeric duplicate keys collide.
  t.write("docs/.vorn/steps/S-VORN-0002-01-d.md",
          "- `stepId`: `S-VORN-0002-01`\n- `sourceFeature`: [F](../draft/F-VORN-0002-x.json#top)\n");
  // Sub-Step numbers compare by value, so 01 and 1 are the same Step. In Markdown the first
  // sourceFeature line decides: "none" counts as missing although the second line holds a link
  // that would resolve. JSON does the opposite and takes the last of repeated names.
  t.write("docs/.vorn/steps/S-VORN-0002-1-e.md", "- `stepId`: S-VORN-0002-1\n- `sourceFeature`: none\n- `sourceFeature`: [F](../draft/F-VORN-0002-x.json)\n");
  Json r = wn::audit(t.reader, t.root).value();
  std::vector<std::string> got;
  for (const auto& f : r["findings"]) got.push_back(f["path"].get<std::string>() + " " + f["code"].get<std::string>());
  // Findings follow the filenames, so 0002-1-e comes before 0002-c. One file can carry two:
  // 0003-1-a lacks a Feature 0003 and also points at Feature 0001. The file 0002-01-d has none,
  // because the duplicate is charged to the later name.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "docs/.vorn/steps/S-VORN-0001-b.json step-sourcefeature-id-mismatch",
                     "docs/.vorn/steps/S-VORN-0002-1-e.md step-id-duplicate",
                     "docs/.vorn/steps/S-VORN-0002-1-e.md step-sourcefeature-missing",
                     "docs/.vorn/steps/S-VORN-0002-c.json step-sourcefeature-link-broken",
                     "docs/.vorn/steps/S-VORN-0003-1-a.json step-feature-base-missing",
                     "docs/.vorn/steps/S-VORN-0003-1-a.json step-sourcefeature-id-mismatch",
                 }));
  EXPECT_EQ(r["findings"][0]["message"], "Step base 0001 sourceFeature points at `F-VORN-0002` instead of `F-VORN-0001`");
  EXPECT_EQ(r["findings"][3]["message"], "sourceFeature target does not exist: ../draft/F-VORN-0002-x.json#top");
  EXPECT_EQ(r["findings"][4]["message"], "Step base 0003 has no corresponding Feature F-VORN-0003");
}

// A JSON Step is read once for its stepId and its sourceFeature; each answers as it does
// in the whole document: the last of repeated names, a value of another kind as missing,
// a damaged text or a top-level array as neither, escapes decoded.
TEST(WorkflowNumbering, StepJsonMembers) {
  Tree t;
  t.feature("0001");
  const std::string S = "docs/.vorn/steps/";
  // A link that resolves to the Feature written above, so that each file below differs from a good
  // one only in the detail under test.
  const std::string href = R"("sourceFeature":{"href":"../draft/F-VORN-0001-x.json"})";
  t.write(S + "S-VORN-0001-a.json", R"({"stepId":"S-VORN-0009","stepId":"S-VORN-0001",)" + href + "}");
  // Only the stepId is lost here: the link after it is still read, hence one finding.
  t.write(S + "S-VORN-0001-1-b.json", R"({"stepId":7,)" + href + "}");
  // The closing brace is left out on purpose. Both members stand complete in the text, yet a
  // damaged document yields neither, hence two findings.
  t.write(S + "S-VORN-0001-2-c.json", R"({"stepId":"S-VORN-0001-2",)" + href);
  // The first link is good and the second broken; the second one counts.
  t.write(S + "S-VORN-0001-3-d.json", R"({"stepId":"S-VORN-0001-3",)" + href + R"(,"sourceFeature":{"href":"gone.json"}})");
  t.write(S + "S-VORN-0001-4-e.json", R"([{"stepId":"S-VORN-0001-4",)" + href + "}]");
  // The stepId inside x must not be taken for the Step's own, since only top-level members count.
  // The escaped slashes decode to a path that exists, so this file has no finding.
  t.write(S + "S-VORN-0001-5-f.json",
          R"({"x":{"stepId":"S-VORN-0001-9"},"stepId":"S-VORN-0001-5","sourceFeature":{"id":"F","href":"..\/draft\/F-VORN-0001-x.json"}})");
  Json r = wn::audit(t.reader, t.root).value();
  std::vector<std::string> got;
  for (const auto& f : r["findings"]) got.push_back(f["path"].get<std::string>() + " " + f["code"].get<std::string>());
  EXPECT_EQ(got, (std::vector<std::string>{
                     S + "S-VORN-0001-1-b.json step-id-missing",
                     S + "S-VORN-0001-2-c.json step-id-missing",
                     S + "S-VORN-0001-2-c.json step-sourcefeature-missing",
                     S + "S-VORN-0001-3-d.json step-sourcefeature-link-broken",
                     S + "S-VORN-0001-4-e.json step-id-missing",
                     S + "S-VORN-0001-4-e.json step-sourcefeature-missing",
                 }));
  EXPECT_EQ(r["findings"][3]["message"], "sourceFeature target does not exist: gone.json");
}

TEST(WorkflowNumbering, Research) {
  Tree t;
  t.write("docs/research/README.md", "x");
  // One file with two separate faults: the researchId says 0002 and the heading 0003, while the
  // filename says 0001.
  t.write("docs/research/R-VORN-0001-a.md", "- `researchId`: R-VORN-0002\n# R-VORN-0003 title\n");
  // An id further along in the heading is no title id, and a missing researchId is not reported,
  // so this file is clear of both mismatches.
  t.write("docs/research/R-VORN-0003-b.md", "# About R-VORN-0001\n");
  // The extension keeps this file out of the numbering: the highest serial stays 0003, so the next
  // id is 0004 and the count 2.
  t.write("docs/research/R-VORN-0004-c.txt", "");
  t.write("docs/research/notes.md", "");
  Json r = wn::audit(t.reader, t.root).value();
  auto c = codes(r);
  // The sequence finding comes after those of the files, so it is left out of the sort and stays
  // last, where back() reads it below.
  std::sort(c.begin(), c.end() - 1);  // the listing order of the directory is not fixed
  EXPECT_EQ(c, (std::vector<std::string>{"research-filename-invalid", "research-id-filename-mismatch",
                                          "research-title-filename-mismatch", "numbering-sequence-gap"}));
  EXPECT_EQ(r["findings"].back()["message"], "Research numbering has a gap between 0001 and 0003");
  EXPECT_EQ(r["findings"].back()["path"], "docs/research");
  EXPECT_EQ(r["summary"]["research"], 2);
  EXPECT_EQ(r["nextResearchId"], "R-VORN-0004");
}

TEST(WorkflowNextId, Kinds) {
  Tree t;
  t.feature("0001");
  t.feature("0003");
  EXPECT_EQ(wn::next_id_hint(t.reader, t.root, "feature").value().dump(), R"({"report":"workflow-next-id","kind":"feature","nextId":"F-VORN-0004"})");
  // Steps are numbered by their own files: the two Features do not move the step sequence.
  EXPECT_EQ(wn::next_id_hint(t.reader, t.root, "step").value().dump(), R"({"report":"workflow-next-id","kind":"step","nextId":"S-VORN-0001"})");
  EXPECT_EQ(wn::next_id_hint(t.reader, t.root, "research").value()["nextId"], "R-VORN-0001");
  // The files are empty because the hint needs only their names. A sub-Step counts with its base
  // serial, 4 here, and Markdown counts too, but the 0009 under Archive does not, so the next id
  // is 0005.
  t.write("docs/.vorn/steps/S-VORN-0004-2-a.json", "");
  t.write("docs/.vorn/steps/S-VORN-0002-b.md", "");
  t.write("docs/.vorn/steps/Archive/S-VORN-0009-c.json", "");
  EXPECT_EQ(wn::next_id_hint(t.reader, t.root, "step").value()["nextId"], "S-VORN-0005");
  // A directory with a fitting name takes up its serial as well: 0006 leads to 0007.
  fs::create_directories(t.root / "docs/.vorn/steps/S-VORN-0006-dir.json");
  EXPECT_EQ(wn::next_id_hint(t.reader, t.root, "step").value()["nextId"], "S-VORN-0007");
  // Four digits are the least width, not a limit: after 9999 the number grows to five digits and
  // does not wrap round.
  t.write("docs/.vorn/steps/S-VORN-9999-z.json", "");
  EXPECT_EQ(wn::next_id_hint(t.reader, t.root, "step").value()["nextId"], "S-VORN-10000");
  // Kinds compare with case. An unknown kind is still a value and not an error of the call, so
  // value() works and the failure is read from status.
  EXPECT_EQ(wn::next_id_hint(t.reader, t.root, "Feature").value().dump(),
            R"({"report":"workflow-next-id","status":"fail","message":"unknown kind: Feature; use feature|step|research"})");
  EXPECT_EQ(wn::next_id_hint(t.reader, t.root, "").value()["message"], "unknown kind: ; use feature|step|research");
}

TEST(WorkflowLayout, Audit) {
  Tree t;
  Json r = vorn::workflow_layout::audit(t.reader, t.root).value();
  EXPECT_EQ(r["status"], "report-only");
  EXPECT_EQ(r["summary"].dump(), R"({"errors":0,"warnings":0,"total":0})");

  // Of the entries put under docs/workflow, only this one becomes a legacy-workflow-residual. The
  // research file, the name with two digits and the directory named like a registry file raise
  // nothing.
  t.write("docs/workflow/Archive/S-VORN-0001-a.json", "");
  t.write("docs/workflow/R-VORN-0001-a.json", "");
  t.write("docs/workflow/F-VORN-01-a.json", "");
  fs::create_directories(t.root / "docs/workflow/promoted-registry.md");
  // The old index is looked for in two places, and each one found is a finding of its own.
  t.write("docs/.vorn/workflow-index.json", "");
  t.write("docs/workflow/.vorn/workflow-index.json", "");
  t.write("docs/.vorn/steps/notes.json", "");
  t.write("docs/.vorn/steps/notes.md", "");
  // The first Feature plans S-VORN-0002, which has no entry: an orphan. The second plans the
  // equally absent S-VORN-0009 without an orphan finding, being a draft. It gives the cycle, as
  // its computedOrder is empty beside two planned steps, and the mismatch, as S-VORN-0003 names no
  // source Feature. The third plans no steps and stays without findings.
  t.write("docs/.vorn/workflow-ledger.json", R"({"entries":{
    "F-VORN-0001":{"kind":"feature","status":"designed","stepPlan":{"steps":["S-VORN-0001","S-VORN-0002"]}},
    "F-VORN-0002":{"kind":"feature","status":"draft","stepPlan":{"steps":["S-VORN-0009","S-VORN-0003"],"computedOrder":[]}},
    "F-VORN-0003":{"kind":"feature","status":"designed","stepPlan":{"steps":[]}},
    "S-VORN-0001":{"kind":"step","sourceFeatureId":"F-VORN-0001"},
    "S-VORN-0003":{"kind":"step"}}})");
  r = vorn::workflow_layout::audit(t.reader, t.root).value();
  EXPECT_EQ(codes(r), (std::vector<std::string>{"legacy-workflow-residual", "legacy-index-residual", "legacy-index-residual",
                                                "tier1-dual-format", "step-plan-orphan", "step-plan-cycle",
                                                "step-plan-source-mismatch"}));
  EXPECT_EQ(r["findings"][0]["path"], "docs/workflow/Archive/S-VORN-0001-a.json");
  EXPECT_EQ(r["findings"][1]["fix"], "Delete workflow-index.json after ledger migration.");
  EXPECT_EQ(r["findings"][2]["path"], "docs/workflow/.vorn/workflow-index.json");
  EXPECT_EQ(r["findings"][3]["message"], "Dual-format basename: `notes.json` and `notes.md` both exist");
  EXPECT_EQ(r["findings"][4]["message"], "Feature `F-VORN-0001` stepPlan references missing step `S-VORN-0002`");
  EXPECT_EQ(r["findings"][6]["message"], "Step `S-VORN-0003` sourceFeatureId does not match Feature `F-VORN-0002`");
  EXPECT_EQ(r["status"], "fail");

  Tree u;
  u.write("docs/.vorn/draft/F-VORN-0001-x.json", "");
  u.write("docs/.vorn/draft/F-VORN-0001-x.md", "");
  // A ledger that does not parse becomes a finding and not an error of the audit, and the files
  // are still checked: the draft pair is reported too. That one pair yields the code twice, unlike
  // the pair under steps above.
  u.write("docs/.vorn/workflow-ledger.json", "{");
  r = vorn::workflow_layout::audit(u.reader, u.root).value();
  auto c = codes(r);
  EXPECT_EQ(c, (std::vector<std::string>{"tier1-dual-format", "tier1-dual-format", "ledger-invalid-json"}));
}

TEST(WorkflowClosure, Audit) {
  Tree t;
  Json r = vorn::workflow_closure::audit(t.reader, t.root);
  EXPECT_EQ(r["status"], "fail");
  EXPECT_EQ(codes(r), std::vector<std::string>{"ledger-missing"});
  EXPECT_EQ(r["summary"].dump(), R"({"errors":1,"warnings":0,"total":1})");

  // An object without entries also fails, but with no findings and no summary, so a reader of the
  // report must not infer a pass from an empty list.
  t.write("docs/.vorn/workflow-ledger.json", "{}");
  EXPECT_EQ(vorn::workflow_closure::audit(t.reader, t.root).dump(),
            R"({"report":"workflow-closure-integrity","status":"fail","findings":[]})");
  // An empty entries object is enough for a usable ledger: nothing to check, and the status is
  // report-only.
  t.write("docs/.vorn/workflow-ledger.json", R"({"entries":{}})");
  r = vorn::workflow_closure::audit(t.reader, t.root);
  EXPECT_EQ(r["status"], "report-only");
  EXPECT_EQ(r["summary"].dump(), R"({"errors":0,"warnings":0,"total":0})");

  // The only Step file on disk, so only the first ledger entry below can resolve.
  t.write("docs/.vorn/steps/S-VORN-0001-a.json", "");
  // Entries 0002 to 0005 give one finding each, in this order. 0002 has a proper path but no file;
  // 0003 and 0004 lie outside the steps directory; 0005 lies in its Archive. The files of the last
  // three are absent too, yet no second finding says so. 0006 is not promoted, 0007 has no path
  // and the last entry is a Feature: these are passed over.
  t.write("docs/.vorn/workflow-ledger.json", R"({"entries":{
    "S-VORN-0001":{"kind":"step","status":"promoted","path":"docs/.vorn/steps/S-VORN-0001-a.json"},
    "S-VORN-0002":{"kind":"step","status":"promoted","path":"docs/.vorn/steps/S-VORN-0002-a.json"},
    "S-VORN-0003":{"kind":"step","status":"promoted","path":"docs/.vorn/draft/S-VORN-0003-a.json"},
    "S-VORN-0004":{"kind":"step","status":"promoted","path":"Archive/S-VORN-0004-a.json"},
    "S-VORN-0005":{"kind":"step","status":"promoted","path":"docs/.vorn/steps/Archive/S-VORN-0005-a.json"},
    "S-VORN-0006":{"kind":"step","status":"review-passed","path":"nowhere"},
    "S-VORN-0007":{"kind":"step","status":"promoted"},
    "F-VORN-0001":{"kind":"feature","status":"promoted","path":"nowhere"}}})");
  r = vorn::workflow_closure::audit(t.reader, t.root);
  EXPECT_EQ(codes(r), (std::vector<std::string>{"ledger-path-missing", "promoted-step-invalid-path",
                                                "promoted-step-invalid-path", "promoted-step-archive-path"}));
  EXPECT_EQ(r["findings"][0]["message"], "Ledger entry `S-VORN-0002` points to missing file: `docs/.vorn/steps/S-VORN-0002-a.json`");
  EXPECT_EQ(r["findings"][3]["message"],
            "Promoted step `S-VORN-0005` ledger path still points to Archive: `docs/.vorn/steps/Archive/S-VORN-0005-a.json`");
  // Each finding points at the ledger, which holds the wrong path, and names the Step only in its
  // message.
  for (const auto& f : r["findings"]) EXPECT_EQ(f["path"], "docs/.vorn/workflow-ledger.json");
  EXPECT_EQ(r["summary"]["total"], 4);
}
