/*
 * Tests the audit that compares feature documents with the decision receipts written for them.
 * Each test builds a small project in a temporary folder through Tree, writing features under the
 * draft folder, receipts under a folder per feature id and, where needed, an exemptions file. It
 * then runs the audit and compares the findings as text, in order. The cases cover matching a
 * recommended option with the recorded answers, missing or unusable receipts, grandfathered
 * features, counts and status, and links that lead out of the project. Files must be written
 * before audit() or lines() is called, as each call reads the tree anew.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/hirqap/schema.hpp"
#include "core/hirqap/validate.hpp"
#include "core/json.hpp"
#include "core/workspace.hpp"
#include "support/temp_dir.hpp"

using namespace vorn;
namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

// Gives the validator's own message, or an empty string for a valid document. Expected lines are
// built with it so that they follow the schema's wording instead of repeating it.
std::string hirqap_schema_error(const Json& doc) {
  auto s = hirqap_schema::validate_value(doc);
  return s.ok() ? std::string() : s.error();
}

// The order of members matters: root and outside are created through tmp, so tmp has to be
// declared first, and it is destroyed last. The elsewhere folder is a sibling of project, which
// gives the link tests a real target that lies outside the audited root.
struct Tree {
  vorn::test::TempDir tmp{"hirqap-wb"};
  fs::path base = tmp.path();
  fs::path root = tmp.mkdir("project");
  fs::path outside = tmp.mkdir("elsewhere");
  void file(const std::string& rel, const std::string& text) const { tmp.write("project" / fs::path(rel), text); }
  void elsewhere(const std::string& rel, const std::string& text) const { tmp.write("elsewhere" / fs::path(rel), text); }
  // Makes a folder with nothing in it, for cases where the folder itself matters or a link needs
  // an existing parent.
  void dir(const std::string& rel) const { fs::create_directories(root / rel); }
  // `this->` is needed because the parameter named file hides the method of that name. The same
  // holds for receipt below.
  void feature(const std::string& file, const Json& doc) const { this->file("docs/.vorn/draft/" + file, dump_pretty(doc)); }
  void receipt(const std::string& feature_id, const std::string& file, const Json& doc) const {
    this->file("docs/.vorn/decision/" + feature_id + "/" + file, dump_pretty(doc));
  }
  // Builds the full path under the root, in the form in which the audit prints receipt paths in
  // its messages.
  std::string decision(const std::string& rest) const { return (root / "docs/.vorn/decision" / rest).string(); }

  Json audit() const {
    workspace::LocalFs reader;
    return hirqap_validate::validate_writeback_tree(reader, root).value();
  }
  // Formats level, code and message but not the rule id, so the tests in this group do not fix
  // rule ids unless they compare a whole report.
  Lines lines() const {
    Lines out;
    // The report needs a name: looping over audit()["findings"] directly could leave the range
    // referring into a destroyed temporary.
    const Json report = audit();
    for (const Json& f : report["findings"])
      out.push_back(f["level"].get<std::string>() + " " + f["code"].get<std::string>() + " | " +
                    f["message"].get<std::string>());
    return out;
  }
};

// Builds the smallest feature the audit reads: id, status and the items of two sections. The file
// name is chosen separately by the caller, and the audit goes by featureId, as the test with two
// files for one id shows.
Json feature(const std::string& id, const std::string& status, const Json& options_items, const Json& summary_items = Json::object()) {
  Json f = Json::object();
  f["kind"] = "feature";
  f["featureId"] = id;
  f["status"] = status;
  f["sections"] = Json::object();
  // operator[] creates the missing section object on the way, so only items has to be assigned.
  f["sections"]["options-telos"]["items"] = options_items;
  f["sections"]["decision-summary"]["items"] = summary_items;
  return f;
}

// options A, B, C with the given recommendation and a receipt reference.
Json abc_items(const std::string& recommended) {
  Json items = *parse_json(R"({"options":[{"id":"A"},{"id":"B"},{"id":"C"}]})");
  items["recommendedOption"] = recommended;
  // The path names a folder F that no test creates. Receipts are placed under the feature's own id
  // and are still found, so in these tests the reference only has to be present; its path does not
  // steer the lookup.
  items["hirQapReceiptRef"] = *parse_json(R"({"sessionId":"hir-qap-F","receiptPath":"docs/.vorn/decision/F/"})");
  return items;
}

// Each pair is an option id and a title, and becomes one answer. A null id leaves selectedOptionId
// out altogether, which makes the receipt fail its schema; tests use this on purpose.
Json receipt(const std::vector<std::pair<Json, Json>>& selections, const std::string& mode = "batch-clarification") {
  Json r = *parse_json(R"({"schemaVersion":1,"sessionId":"s"})");
  r["interactionMode"] = mode;
  r["answers"] = Json::array();
  for (const auto& [id, title] : selections) {
    Json a = *parse_json(R"({"questionId":"Q-01","title":"T","answeredAt":"now"})");
    if (!id.is_null()) a["selectedOptionId"] = id;
    a["selectedOptionTitle"] = title;
    r["answers"].push_back(a);
  }
  return r;
}

const char* kExemptionsPath = "assets/reference/hir-qap-writeback-exemptions.json";
// Grandfathers no status and keeps the severity at error. Tests about projections use it so that
// findings about exemptions do not mix with the ones under test.
const char* kQuietExemptions = R"({"policy":{"grandfatherStatuses":[],"postCutoverMissingReceiptSeverity":"error"}})";

// Neither the draft folder, the decision folder nor the exemptions file exists here, and none of
// these absences is a finding in itself.
TEST(HirQapWriteback, EmptyTreePasses) {
  Tree t;
  EXPECT_EQ(dump_compact(t.audit()),
            R"({"report":"hir-qap-writeback","status":"pass","findings":[],"summary":{"errors":0,"warnings":0}})");
}

// Shows how far an answer's id may differ from the recommended `B`. A question prefix, an option-
// prefix and a trailing suffix are all accepted. Lower case is accepted in option-b and b-keep,
// but not after the question prefix, so Q01-b is a mismatch.
TEST(HirQapWriteback, ProjectionComparisonOfSelectedIds) {
  struct Case {
    const char* selected;
    bool confirms;
  } cases[] = {{"B", true}, {"Q01-B", true}, {"option-b", true}, {"b-keep", true}, {"Q01-b", false}, {"A", false}};
  for (const Case& c : cases) {
    // A new project for each row, so that one row's receipt cannot confirm another row's option.
    Tree t;
    t.file(kExemptionsPath, kQuietExemptions);
    t.feature("F-VORN-0001-x.json", feature("F-VORN-0001", "designed", abc_items("B")));
    // The title `Keep` names no option, which leaves the id alone to decide the outcome.
    t.receipt("F-VORN-0001", "r1.json", receipt({{c.selected, "Keep"}}));
    Lines expected;
    if (!c.confirms)
      expected.push_back(std::string("error hir-qap-writeback-projection-mismatch | Feature F-VORN-0001 recommendedOption "
                                     "`B` does not match decision receipt answers [") +
                         c.selected + "]");
    EXPECT_EQ(t.lines(), expected) << c.selected;
  }
}

// Four features in one project, each with a different fallback for an answer whose id does not
// match. The first and the third end without a finding, so only the second and the fourth appear
// in the expected list.
TEST(HirQapWriteback, TitleAndSummaryFallbacks) {
  Tree t;
  t.file(kExemptionsPath, kQuietExemptions);
  // A title "Option B..." confirms only when the answer has a text selectedOptionId.
  t.feature("F-VORN-0001-a.json", feature("F-VORN-0001", "designed", abc_items("B")));
  // The id X does not match B, but the title begins with Option B and the id is text, so the title
  // confirms the choice.
  t.receipt("F-VORN-0001", "r1.json", receipt({{"X", "Option B: sharded"}}));
  t.feature("F-VORN-0002-b.json", feature("F-VORN-0002", "designed", abc_items("B")));
  // The first answer has the right title but no id, so it neither confirms B nor shows up in the
  // printed list. The second answer contributes the A.
  t.receipt("F-VORN-0002", "r1.json", receipt({{nullptr, "Option B: sharded"}, {"A", "A"}}));
  // Answers exist, none confirms, the rationale names the option: no mismatch.
  t.feature("F-VORN-0003-c.json",
            feature("F-VORN-0003", "designed", abc_items("B"), *parse_json(R"({"rationale":"We chose Option B."})")));
  // Unlike the fourth feature below, there is one answer on record, which is what lets the
  // rationale count.
  t.receipt("F-VORN-0003", "r1.json", receipt({{"A", "A"}}));
  // No answers at all: the rationale does not help.
  t.feature("F-VORN-0004-d.json",
            feature("F-VORN-0004", "designed", abc_items("B"), *parse_json(R"({"rationale":"We chose Option B."})")));
  // A receipt that cannot be parsed gives a warning and contributes no answers, so the mismatch
  // prints an empty list.
  t.file("docs/.vorn/decision/F-VORN-0004/r1.json", "{not json");

  // Findings about a feature's receipts come before its mismatch. F-VORN-0002 shows that a receipt
  // failing its schema is still used: the answer A from it is listed in the next finding.
  EXPECT_EQ(t.lines(), (Lines{
                           "warning hir-qap-writeback-receipt-schema | Decision receipt " + t.decision("F-VORN-0002/r1.json") +
                               " failed schema: " +
                               hirqap_schema_error(receipt({{nullptr, "Option B: sharded"}, {"A", "A"}})),
                           "error hir-qap-writeback-projection-mismatch | Feature F-VORN-0002 recommendedOption `B` does "
                           "not match decision receipt answers [A]",
                           "warning hir-qap-writeback-receipt-invalid-json | Decision receipt " +
                               t.decision("F-VORN-0004/r1.json") + " is not valid JSON",
                           "error hir-qap-writeback-projection-mismatch | Feature F-VORN-0004 recommendedOption `B` does "
                           "not match decision receipt answers []",
                       }));
}

// Runs the same three features under different exemptions files. The first refers to a receipt
// whose folder does not exist and tests the severity; the other two have no reference and test
// grandfathering. A null argument means that no file is written at all.
TEST(HirQapWriteback, ExemptionsFileOutcomes) {
  auto run = [](const char* exemptions) {
    Tree t;
    if (exemptions) t.file(kExemptionsPath, exemptions);
    // The reference stands only in the text of the decision summary, not as a member of the
    // options items, and it still counts as one.
    Json referencing = feature("F-VORN-0001", "designed", Json::object(),
                               *parse_json(R"({"userConfirmation":"see hirQapReceiptRef"})"));
    t.feature("F-VORN-0001-a.json", referencing);
    t.feature("F-VORN-0002-b.json", feature("F-VORN-0002", "draft", Json::object()));
    t.feature("F-VORN-0003-c.json", feature("F-VORN-0003", "delivered", Json::object()));
    Lines out = t.lines();
    // The temporary path differs for each Tree, so it is replaced by {dir} to let the three runs
    // share one set of expected lines.
    const std::string folder = t.decision("F-VORN-0001");
    for (std::string& l : out)
      if (auto at = l.find(folder); at != std::string::npos) l.replace(at, folder.size(), "{dir}");
    return out;
  };
  const std::string missing = "hir-qap-writeback-missing-decision-dir | Feature F-VORN-0001 references hirQapReceiptRef but {dir} is missing";
  // In the run with statuses set to superseded, neither that list nor the explicit ids cover
  // F-VORN-0002, whose status is draft, and yet it is exempt. The two lists are therefore not the
  // only way to be grandfathered.
  const std::string exempt2 = "info hir-qap-writeback-legacy-exempt | Feature F-VORN-0002 grandfathered from missing-receipt check (Q02-B legacy exempt)";
  const std::string exempt3 = "info hir-qap-writeback-legacy-exempt | Feature F-VORN-0003 grandfathered from missing-receipt check (Q02-B legacy exempt)";
  // This warning takes the place of the exemption line for a feature without a reference that is
  // not grandfathered.
  auto no_ref = [](const char* id) {
    return std::string("warning hir-qap-writeback-missing-receipt | Feature ") + id + " has no hirQapReceiptRef (advisory for legacy docs)";
  };
  // Absent file: default statuses, both flags on, missing folder is an error.
  EXPECT_EQ(run(nullptr), (Lines{"error " + missing, exempt2, exempt3}));
  // A JSON file without the severity: a warning; its statuses replace the defaults.
  EXPECT_EQ(run(R"({"policy":{"grandfatherStatuses":["superseded"]},"explicitFeatureIds":["F-VORN-0003"]})"),
            (Lines{"warning " + missing, exempt2, exempt3}));
  // Not JSON: an error, and nothing is grandfathered.
  EXPECT_EQ(run("{oops"), (Lines{"error " + missing, no_ref("F-VORN-0002"), no_ref("F-VORN-0003")}));
}

// A receipt exists for the feature but nothing in the feature refers to it, so the result is a
// warning and not the legacy exemption. There is no recommended option either, hence no mismatch
// against the answer A.
TEST(HirQapWriteback, DesignedFeatureWithReceiptJsonIsNotExempt) {
  Tree t;
  t.feature("F-VORN-0001-a.json", feature("F-VORN-0001", "designed", Json::object()));
  t.receipt("F-VORN-0001", "r1.json", receipt({{"A", "A"}}));
  EXPECT_EQ(t.lines(), (Lines{"warning hir-qap-writeback-missing-receipt | Feature F-VORN-0001 has no hirQapReceiptRef "
                              "(advisory for legacy docs)"}));
  Json report = t.audit();
  // A warning alone does not fail the audit; the count goes up but the status stays pass.
  EXPECT_EQ(report["status"], "pass");
  EXPECT_EQ(dump_compact(report["summary"]), R"({"errors":0,"warnings":1})");
}

// Two unrelated situations in one project. F-VORN-0001 has a reference and a folder that holds no
// receipt, and F-VORN-0009 has a receipt for a sequential gate but no feature document.
TEST(HirQapWriteback, NullReferenceEmptyFolderAndGateReceipt) {
  Tree t;
  Json items = Json::object();
  items["hirQapReceiptRef"] = nullptr;  // present, so it counts as a reference
  t.feature("F-VORN-0001-a.json", feature("F-VORN-0001", "draft", items));
  t.dir("docs/.vorn/decision/F-VORN-0001");
  // The folder now has a file, but not a JSON one, so it is still reported as having no receipt.
  t.file("docs/.vorn/decision/F-VORN-0001/notes.txt", "x");
  Json gate = receipt({{"A", "A"}}, "sequential-gate");
  // An empty string is present but counts as missing for the gate check, and it breaks the schema
  // too. One member therefore gives both a warning and an error.
  gate["structuredChoiceToolStatus"] = "";
  // No feature with this id is written, which shows that receipts are checked from the decision
  // folder even when no feature leads to them.
  t.receipt("F-VORN-0009", "r1.json", gate);
  Json report = t.audit();
  const std::string r = t.decision("F-VORN-0009/r1.json");
  EXPECT_EQ(t.lines(), (Lines{
                           "warning hir-qap-writeback-empty-decision-dir | Decision directory "
                           "docs/.vorn/decision/F-VORN-0001/ has no receipt JSON",
                           "warning hir-qap-writeback-receipt-schema | Decision receipt " + r + " failed schema: " +
                               hirqap_schema_error(gate),
                           "error hir-qap-structured-choice-priority | Feature F-VORN-0009 sequential-gate receipt " + r +
                               " missing structuredChoiceToolStatus",
                       }));
  EXPECT_EQ(report["status"], "fail");
  // The single error decides the failing status; the two warnings are only counted.
  EXPECT_EQ(dump_compact(report["summary"]), R"({"errors":1,"warnings":2})");
}

// The delivered feature is grandfathered and gives one finding at info level. It is listed, yet
// both counts stay at zero, so the summary does not always add up to the number of findings.
TEST(HirQapWriteback, InfoFindingsAreNotCounted) {
  Tree t;
  t.feature("F-VORN-0001-a.json", feature("F-VORN-0001", "delivered", Json::object()));
  Json report = t.audit();
  EXPECT_EQ(report["findings"].size(), 1u);
  EXPECT_EQ(report["status"], "pass");
  EXPECT_EQ(dump_compact(report["summary"]), R"({"errors":0,"warnings":0})");
}

// Both files carry the same featureId, and the one whose name sorts later replaces the other. If
// the first file were used, its recommendation A would agree with the receipt and the list would
// be empty; the single mismatch on B proves which one was kept.
TEST(HirQapWriteback, LaterFileWithSameIdWins) {
  Tree t;
  t.file(kExemptionsPath, kQuietExemptions);
  t.feature("F-VORN-0001-a.json", feature("F-VORN-0001", "designed", abc_items("A")));
  t.feature("F-VORN-0001-b.json", feature("F-VORN-0001", "designed", abc_items("B")));
  t.receipt("F-VORN-0001", "r1.json", receipt({{"A", "A"}}));
  EXPECT_EQ(t.lines(), (Lines{"error hir-qap-writeback-projection-mismatch | Feature F-VORN-0001 recommendedOption `B` "
                              "does not match decision receipt answers [A]"}));
}

// Nothing that resolves outside the project root is read; links inside it are followed.
TEST(HirQapWriteback, LinksOutOfTheRootCountAsAbsent) {
  Tree t;
  t.file(kExemptionsPath, kQuietExemptions);
  // A Feature file linked from outside is passed over.
  t.elsewhere("F-VORN-0005.json", dump_pretty(feature("F-VORN-0005", "designed", Json::object())));
  // Creating a link does not create its parent folders, so the draft folder has to exist first.
  t.dir("docs/.vorn/draft");
  // Features without a reference get a finding in the tests above, so the absence of any line for
  // F-VORN-0005 shows that the link was not followed.
  fs::create_symlink(t.outside / "F-VORN-0005.json", t.root / "docs/.vorn/draft/F-VORN-0005-x.json");
  // A decision folder that links outside is no folder.
  t.feature("F-VORN-0001-a.json", feature("F-VORN-0001", "designed", abc_items("A")));
  // The answer in the outside folder would confirm the recommended A. Had the folder link been
  // followed, F-VORN-0001 would have no finding; instead its folder is reported as missing.
  t.elsewhere("dec/r1.json", dump_pretty(receipt({{"A", "A"}})));
  t.dir("docs/.vorn/decision");
  fs::create_directory_symlink(t.outside / "dec", t.root / "docs/.vorn/decision/F-VORN-0001");
  // A receipt that links outside is unreadable; one that links inside is read.
  t.feature("F-VORN-0002-b.json", feature("F-VORN-0002", "designed", abc_items("A")));
  t.elsewhere("r.json", dump_pretty(receipt({{"A", "A"}})));
  // The local receipt answers B on purpose: only the outside one answers A, so reading r1.json
  // would remove the mismatch.
  t.receipt("F-VORN-0002", "r0.json", receipt({{"B", "B"}}));
  fs::create_symlink(t.outside / "r.json", t.root / "docs/.vorn/decision/F-VORN-0002/r1.json");
  // Points at r0.json inside the root, so the same receipt is read under two names. That is why
  // the mismatch lists B twice.
  fs::create_symlink(t.root / "docs/.vorn/decision/F-VORN-0002/r0.json", t.root / "docs/.vorn/decision/F-VORN-0002/r2.json");

  EXPECT_EQ(t.lines(), (Lines{
                           "error hir-qap-writeback-missing-decision-dir | Feature F-VORN-0001 references hirQapReceiptRef "
                           "but " + t.decision("F-VORN-0001") + " is missing",
                           "warning hir-qap-writeback-receipt-unreadable | Cannot read decision receipt " +
                               t.decision("F-VORN-0002/r1.json"),
                           "error hir-qap-writeback-projection-mismatch | Feature F-VORN-0002 recommendedOption `A` does "
                           "not match decision receipt answers [B, B]",
                       }));
}

// The target exists and holds valid JSON, but it lies outside the root. The delivered feature gets
// the same info finding as in a project that has no exemptions file, so the link is treated as an
// absent file and not as an unreadable one.
TEST(HirQapWriteback, ExemptionsLinkedOutsideTakeAbsentDefaults) {
  Tree t;
  t.elsewhere("ex.json", R"({"policy":{"grandfatherStatuses":[]}})");
  // The link's parent folder must exist before the link can be created.
  t.dir("assets/reference");
  fs::create_symlink(t.outside / "ex.json", t.root / kExemptionsPath);
  t.feature("F-VORN-0001-a.json", feature("F-VORN-0001", "delivered", Json::object()));
  EXPECT_EQ(t.lines(), (Lines{"info hir-qap-writeback-legacy-exempt | Feature F-VORN-0001 grandfathered from "
                              "missing-receipt check (Q02-B legacy exempt)"}));
}

}  // namespace
