// Document validation, its finding order, and the tree, changed-files and one-file runs.
#include "core/workflow/validate.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <unistd.h>

#include "core/workflow/schema.hpp"
#include "support/temp_dir.hpp"

namespace wv = vorn::workflow_validate;
namespace fs = std::filesystem;
using vorn::Json;

namespace {

// Each test makes its own Tree, so files written by one test cannot be seen by another. The base
// class is constructed before the member, so path() is ready when root is set.
struct Tree : vorn::test::TempDir {
  Tree() : TempDir("vorn-validate") {}
  fs::path root = path();
};

const std::vector<std::string> kFeatureIds = {"background",          "problem-statement", "context-constraints",
                                              "research-evidence",   "options-telos",     "decision-summary",
                                              "acceptance-criteria", "step-breakdown",    "open-questions",
                                              "handoff-gate"};
const std::vector<std::string> kStepIds = {"goal",         "scope",         "inputs",
                                           "dependencies", "implementation-ready-brief", "implementation-record",
                                           "use-case",     "review-report", "promoted-registry-entry",
                                           "completion-audit"};

// Every section is done with no items. This is enough for a document to pass, so a test can plant
// one defect and see just the findings that belong to it.
Json sections(const std::vector<std::string>& ids) {
  Json s = Json::object();
  for (const auto& id : ids) s[id] = {{"sectionStatus", "done"}, {"items", Json::object()}};
  return s;
}

// The default id fits the file names F-VORN-0001-x.json used below. A test that stores the
// document under another number has to pass that id, or a filename mismatch is added to its
// findings.
Json feature(const char* id = "F-VORN-0001") {
  Json d = Json::parse(R"({"schemaVersion":5,"kind":"feature","featureId":"","status":"draft","title":"T",
    "owner":"N/A","createdAt":"2025-01-02T03:04:05.000Z","updatedAt":"2025-01-02T03:04:05.000Z","supersedes":"N/A",
    "nextHandoff":"design"})");
  d["featureId"] = id;
  d["sections"] = sections(kFeatureIds);
  return d;
}

// The sourceFeature link is resolved from the steps directory, so a step passes only if
// docs/.vorn/draft/F-VORN-0001-x.json exists in the tree. Tests that expect no findings write that
// file first.
Json step(const char* id = "S-VORN-0001") {
  Json d = Json::parse(R"({"schemaVersion":5,"kind":"step","stepId":"","status":"draft","title":"T",
    "sourceFeature":{"id":"F-VORN-0001","href":"../draft/F-VORN-0001-x.json"},
    "owner":"N/A","createdAt":"2025-01-02T03:04:05.000Z","updatedAt":"2025-01-02T03:04:05.000Z","supersedes":"N/A",
    "nextHandoff":"design"})");
  d["stepId"] = id;
  d["sections"] = sections(kStepIds);
  return d;
}

// Applies one JSON Patch operation to a copy and returns it, so calls can be nested to plant
// several defects. Removing or replacing a path that does not exist throws, so a mistyped path
// cannot leave the document intact unnoticed.
Json with(Json doc, const char* op, const char* path, Json value = nullptr) {
  Json p = {{"op", op}, {"path", path}};
  if (std::string(op) != "remove") p["value"] = std::move(value);
  return doc.patch(Json::array({p}));
}

// The order is kept, because the tests compare whole lists and so fix the sequence in which the
// rules report.
std::vector<std::string> codes(const std::vector<wv::Finding>& fs) {
  std::vector<std::string> out;
  for (const auto& f : fs) out.push_back(f.code);
  return out;
}

// The result is the raw status from std::system, which on POSIX is not the plain exit code, so
// callers compare it with 0 only.
int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

}  // namespace

TEST(WorkflowValidateMessages, OnePerMessageForm) {
  const fs::path root = "/p";
  // The path supplies the names to check and report, while the text of the document is passed
  // separately, so nothing has to be written to disk here.
  const fs::path fpath = "/p/docs/.vorn/draft/F-VORN-0001-x.json";
  struct Case {
    const char* form;
    Json doc;
    const char* message;
  } cases[] = {
      {"required", with(feature(), "remove", "/owner"), R"("owner" is a required property)"},
      {"additionalProperties", with(feature(), "add", "/extra", 1),
       "Additional properties are not allowed ('extra' was unexpected)"},
      {"additionalProperties, several", with(with(feature(), "add", "/sections/background/items/prose", "a"), "add",
                                             "/sections/background/items/body", "b"),
       "Additional properties are not allowed ('prose', 'body' were unexpected)"},
      {"type", with(feature(), "replace", "/title", 7), R"(7 is not of type "string")"},
      {"enum", with(feature(), "replace", "/status", "done"),
       R"("done" is not one of ["draft","designed","ready","in-delivery","delivered","blocked","deferred","superseded"])"},
      {"pattern", with(feature(), "replace", "/featureId", "F-VORN-1"),
       R"("F-VORN-1" does not match "^F-VORN-[0-9]{4}$")"},
      {"minLength", with(feature(), "replace", "/title", ""), R"("" is shorter than 1 character)"},
      {"oneOf", with(feature(), "replace", "/nextHandoff", "done"),
       R"("done" is not valid under any of the schemas listed in the 'oneOf' keyword)"},
      {"integer 5.0 passes, 4.5 fails type", with(feature(), "replace", "/schemaVersion", 4.5),
       R"(4.5 is not of type "integer")"},
  };
  for (const auto& c : cases) {
    auto f = wv::validate_json_document(root, fpath, c.doc.dump());
    ASSERT_FALSE(f.empty()) << c.form;
    EXPECT_EQ(f[0].code, "schema-violation") << c.form;
    // Only the first finding is compared, since a defect such as a malformed featureId may also
    // upset later rules. The schema violation comes before those.
    EXPECT_EQ(f[0].message, c.message) << c.form;
    EXPECT_EQ(f[0].fix, "Align document with assets/reference/schemas/workflow/.");
    EXPECT_EQ(f[0].path, "docs/.vorn/draft/F-VORN-0001-x.json");
  }
  const fs::path spath = "/p/docs/.vorn/steps/S-VORN-0001-x.json";
  auto msg = [&](const Json& doc) {
    auto f = wv::validate_json_document(root, spath, doc.dump());
    return f.empty() ? std::string("<none>") : f[0].message;
  };
  EXPECT_EQ(msg(with(step(), "add", "/explanationRefs", Json::array())),
            R"([] is not valid under any of the schemas listed in the 'oneOf' keyword)");
  // With "N/A" in place of the empty array the oneOf error is gone, and the error inside the links
  // entry comes through: unknown members are refused in nested objects as well.
  EXPECT_EQ(msg(with(with(step(), "add", "/explanationRefs", "N/A"), "add", "/links", Json::parse(R"([{"id":"S-VORN-0002","href":"../a.json","x":1}])"))),
            "Additional properties are not allowed ('x' was unexpected)");
}

TEST(WorkflowValidateMessages, ConstAndNot) {
  // The ledger pins its version with `const` and forbids an edge kind with `not`.
  const auto& L = vorn::workflow_schema::ledger_schema();
  Json ledger = Json::parse(R"({"schemaVersion":2,"generatedAt":"2025-01-02T03:04:05.000Z",
    "contentHash":"sha256:0000000000000000000000000000000000000000000000000000000000000000","entries":{},"edges":[]})");
  // first_error gives one message at most, so the version has to be corrected before the edge
  // error below can show. It is dereferenced directly because both ledgers are built to fail.
  EXPECT_EQ(*L.first_error(ledger), "3 was expected");
  ledger["schemaVersion"] = 3;
  ledger["edges"] = Json::parse(R"([{"from":"a","to":"b","rel":"supersedes","kind":"hard"}])");
  // The `not` message quotes the forbidden schema and then the whole offending edge, since the
  // edge matches as a unit and no single member is wrong.
  EXPECT_EQ(*L.first_error(ledger),
            R"({"required":["kind"]} is not allowed for {"from":"a","to":"b","rel":"supersedes","kind":"hard"})");
}

// Each of these inputs ends in exactly one finding, because the later rules need a parsed object
// with a known kind.
TEST(WorkflowValidateDocument, EarlyStops) {
  const fs::path root = "/p", path = "/p/docs/.vorn/draft/F-VORN-0001-x.json";
  auto f = wv::validate_json_document(root, path, "{");
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].code, "json-parse-error");
  EXPECT_EQ(f[0].message.rfind("Invalid JSON: ", 0), 0u);
  // The text is one character long and ends too early, so the position reported is the one just
  // after it, column 2.
  EXPECT_NE(f[0].message.find(" at line 1 column 2"), std::string::npos) << f[0].message;
  // An array, an object without the member and a kind that is not a string are treated alike, as a
  // missing kind.
  for (const char* t : {"[]", "{}", R"({"kind":3})"}) {
    f = wv::validate_json_document(root, path, t);
    ASSERT_EQ(f.size(), 1u) << t;
    EXPECT_EQ(f[0].code, "missing-kind");
    EXPECT_EQ(f[0].message, "Missing required field `kind`");
  }
  f = wv::validate_json_document(root, path, R"({"kind":"Step","stepId":"bad"})");
  // The kind is compared with its case. The bad stepId is not reported, because an unknown kind
  // stops the run before the id rules.
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].code, "unknown-document-kind");
  EXPECT_EQ(f[0].message, "Unknown kind `Step`");
}

TEST(WorkflowValidateDocument, FindingOrderOnSeveralDefects) {
  Tree t;
  // The file name below carries number 0001, so both this id and the added featureId disagree with
  // it.
  Json d = step("S-VORN-0002");
  d["featureId"] = "F-VORN-0009";        // both ids are checked, step first
  d["title"] = "";                        // schema violation (first, single)
  d["status"] = "nope";                   // a second schema violation, not reported
  d["sourceFeature"]["href"] = "draft/F-VORN-0001-x.json";  // not relative, and missing
  d["sections"]["goal"]["items"]["statement"] = "see [F](../draft/F-VORN-0001-x.md)";
  d["sections"]["scope"]["items"]["inScopeProse"] = "x";
  // This file is not created. The path is needed for the basename, for resolving the href and for
  // the reported name.
  auto path = t.root / "docs/.vorn/steps/S-VORN-0001-x.json";
  auto f = wv::validate_json_document(t.root, path, d.dump());
  std::vector<std::string> want = {"schema-violation", "step-id-filename-mismatch", "feature-id-filename-mismatch",
                                   "source-feature-href", "source-feature-target-missing",
                                   "workflow-json-href-in-prose"};
  auto got = codes(f);
  // The prose-blob finding comes from the parsing subsystem's rules when they are linked in.
  if (got.size() == want.size() + 1) want.push_back("prose-blob-residual");
  // The lists are compared whole, so a seventh finding is accepted only in last place and only
  // with that exact code.
  EXPECT_EQ(got, want);
  // `additionalProperties` stands before `properties` in the Step schema.
  EXPECT_EQ(f[0].message, "Additional properties are not allowed ('featureId' was unexpected)");
  EXPECT_EQ(f[1].message, "stepId `S-VORN-0002` does not match basename `S-VORN-0001-x.json`");
  EXPECT_EQ(f[2].message, "featureId `F-VORN-0009` does not match basename `S-VORN-0001-x.json`");
  EXPECT_EQ(f[3].message, "sourceFeature.href must be relative (../\u2026), got `draft/F-VORN-0001-x.json`");
  // The message repeats the href as it is written, not the path it was resolved to.
  EXPECT_EQ(f[4].message, "sourceFeature target missing: draft/F-VORN-0001-x.json");
  for (const auto& x : f) EXPECT_EQ(x.path, "docs/.vorn/steps/S-VORN-0001-x.json");
}

TEST(WorkflowValidateDocument, IdsAndSourceFeature) {
  Tree t;
  // The target only has to exist. Its content "{}" would be refused as a document, yet the steps
  // that link to it pass.
  t.write("docs/.vorn/draft/F-VORN-0001-x.json", "{}");
  // The step itself is not written to disk; just its name varies, so the id rule can be tried
  // against several basenames with one document.
  auto run = [&](const Json& d, const std::string& name) {
    return codes(wv::validate_json_document(t.root, t.root / "docs/.vorn/steps" / name, d.dump()));
  };
  EXPECT_TRUE(run(step(), "S-VORN-0001.json").empty());
  EXPECT_TRUE(run(step(), "S-VORN-0001-slug.json").empty());
  // The id has to be followed by a hyphen or the extension. This name does begin with S-VORN-0001,
  // but the next character is another digit, so it belongs to a different number.
  EXPECT_EQ(run(step(), "S-VORN-00012-slug.json"), std::vector<std::string>{"step-id-filename-mismatch"});
  EXPECT_TRUE(run(step(), "S-VORN-0001-2-sub.json").empty());
  // N/A: no sourceFeature check at all (the schema still wants a relative linkRef href).
  Json na = step();
  na["sourceFeature"]["href"] = "N/A";
  EXPECT_EQ(run(na, "S-VORN-0001-x.json"), std::vector<std::string>{"schema-violation"});
  // No id: no target test.
  Json noid = step();
  noid["sourceFeature"] = {{"href", "../draft/missing.json"}};
  // The file named in the href does not exist either, yet no missing target is reported. The
  // single violation comes from the schema.
  EXPECT_EQ(run(noid, "S-VORN-0001-x.json"), std::vector<std::string>{"schema-violation"});
  Json missing = step();
  missing["sourceFeature"]["href"] = "../draft/F-VORN-0001-gone.json";
  EXPECT_EQ(run(missing, "S-VORN-0001-x.json"), std::vector<std::string>{"source-feature-target-missing"});
  // A directory counts as existing; a dangling link does not.
  Json dir = step();
  dir["sourceFeature"]["href"] = "../draft";
  EXPECT_TRUE(run(dir, "S-VORN-0001-x.json").empty());
  // The link itself is present but points to nothing. Existence is judged by what the link leads
  // to, so it counts as missing.
  fs::create_symlink(t.root / "nowhere", t.root / "docs/.vorn/draft/dangling.json");
  Json dangling = step();
  dangling["sourceFeature"]["href"] = "../draft/dangling.json";
  EXPECT_EQ(run(dangling, "S-VORN-0001-x.json"), std::vector<std::string>{"source-feature-target-missing"});
  // A file name that is not UTF-8 gives an empty basename.
  auto f = wv::validate_json_document(t.root, t.root / "docs/.vorn/steps/S-VORN-0001-\xff.json", step().dump());
  // The byte 0xff cannot occur in UTF-8. The empty basename matches no id, while the other rules
  // still run and find nothing.
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].message, "stepId `S-VORN-0001` does not match basename ``");
}

TEST(WorkflowValidateDocument, ProseLinks) {
  std::vector<wv::Finding> f;
  wv::collect_prose_md_hrefs(Json::parse(R"j({"a":"[x](../S-VORN-0001-a.md) and [y](F-VORN-0002-b.md)",
      "b":["[x](../S-VORN-0001-a.md)"],"c":"[x](../S-VORN-0001-a.json)","d":"../F-VORN-0001-a.md",
      "[k](F-VORN-0001-a.md)":1})j"),
                             "p", f);
  // The candidates are two links in one string, one in an array, a .json link, a bare path and a
  // link in a member name; two findings are all that may come out of them.
  EXPECT_EQ(f.size(), 2u);
  // Deep nesting does not exhaust the stack: it is refused with a text.
  std::string deep(200000, '[');
  deep += std::string(200000, ']');
  Json j;
  // The returned optional holds the text of the refusal, so having a value means failure and being
  // empty means that the text was parsed.
  auto refused = wv::parse_json_described(deep, j);
  ASSERT_TRUE(refused.has_value());
  EXPECT_NE(refused->find("nesting"), std::string::npos) << *refused;
}

// A name repeated in a document keeps its first place and takes its last value, as the
// JSON reader builds it: the checks see only the last value, in every rule.
TEST(WorkflowValidateDocument, RepeatedNamesTakeTheLastValue) {
  Tree t;
  // The source feature must exist, otherwise every run below would also report a missing target
  // and the empty lists could not be expected.
  t.write("docs/.vorn/draft/F-VORN-0001-x.json", feature().dump());
  const fs::path path = t.root / "docs/.vorn/steps/S-VORN-0001-x.json";
  // The text is put together by hand, because a Json object cannot hold the same name twice. Only
  // the opening brace is cut off, so members can be placed in front of the others.
  const std::string body = step().dump().substr(1);  // the members and the closing brace
  // `before` goes right after the opening brace and must end with a comma; `after` goes in front
  // of the closing brace and must begin with one.
  auto run = [&](const std::string& before, const std::string& after) {
    std::string text = "{" + before + body;
    text.insert(text.size() - 1, after);
    return codes(wv::validate_json_document(t.root, path, text));
  };
  const std::vector<std::string> none;
  // The bogus value comes first and is replaced by the regular one further on, so no rule sees it.
  // The next line puts it last, and then it is the one that counts.
  EXPECT_EQ(run(R"("status":"bogus",)", ""), none);
  EXPECT_EQ(run("", R"(,"status":"bogus")"), std::vector<std::string>{"schema-violation"});
  EXPECT_EQ(run(R"("kind":"Step",)", ""), none);
  EXPECT_EQ(run("", R"(,"kind":"Step")"), std::vector<std::string>{"unknown-document-kind"});
  EXPECT_EQ(run(R"j("title":"[x](../S-VORN-0002-a.md)",)j", ""), none);
  EXPECT_EQ(run("", R"j(,"title":"[x](../S-VORN-0002-a.md)")j"), std::vector<std::string>{"workflow-json-href-in-prose"});
  EXPECT_EQ(run(R"("stepId":"S-VORN-0009",)", ""), none);
  // Repetition works on two levels here: the last sourceFeature replaces the earlier one as a
  // whole, and within it "/abs" replaces the good href. That value then fails the schema, the
  // relative form and the existence test.
  EXPECT_EQ(run("", R"(,"sourceFeature":{"id":"F-VORN-0001","href":"../draft/F-VORN-0001-x.json","href":"/abs"})"),
            (std::vector<std::string>{"schema-violation", "source-feature-href", "source-feature-target-missing"}));
}

TEST(WorkflowValidateRuns, TreeReport) {
  Tree t;
  vorn::workspace::LocalFs fs_;
  Json empty = wv::validate_tree(fs_, t.root).value();
  // A tree without documents passes. Comparing the serialised text also fixes the order of the
  // members, which a comparison of values might not.
  EXPECT_EQ(empty.dump(), R"({"report":"workflow-json","status":"pass","findings":[],"summary":{"errors":0,"warnings":0,"jsonDocuments":0}})");

  t.write("docs/.vorn/draft/F-VORN-0001-x.json", feature().dump());
  t.write("docs/.vorn/draft/F-VORN-0002-y.json", with(feature("F-VORN-0002"), "remove", "/title").dump());
  t.write("docs/.vorn/draft/notes.json", "{");               // not a document name: not listed
  t.write("docs/.vorn/draft/F-VORN-0003-z.md", "# x");       // Markdown: not listed
  t.write("docs/.vorn/draft/F-VORN-0004-bad.json", "\xff");   // not UTF-8: counted, skipped
  t.write("docs/.vorn/steps/S-VORN-0001-a.json", "[]");
  t.write("docs/.vorn/workflow-ledger.json", "nope");
  Json r = wv::validate_tree(fs_, t.root).value();
  EXPECT_EQ(r["status"], "fail");
  // The four are the three F-VORN JSON files and the step. The ledger is checked but not counted,
  // and the file that is not UTF-8 is counted although it brings no finding.
  EXPECT_EQ(r["summary"]["jsonDocuments"], 4);
  // The order is draft, then steps, then the ledger. The good feature and the unreadable file add
  // nothing, which leaves the missing title, the array without a kind and the broken ledger.
  ASSERT_EQ(r["findings"].size(), 3u);
  EXPECT_EQ(r["findings"][0]["path"], "docs/.vorn/draft/F-VORN-0002-y.json");
  EXPECT_EQ(r["findings"][1]["code"], "missing-kind");
  EXPECT_EQ(r["findings"][2]["code"], "json-parse-error");
  EXPECT_EQ(r["findings"][2]["path"], "docs/.vorn/workflow-ledger.json");
  EXPECT_EQ(r["findings"][2]["message"].get<std::string>().rfind("Invalid workflow-ledger JSON: ", 0), 0u);
  EXPECT_EQ(r["summary"]["errors"], 3);
  std::vector<std::string> keys;
  for (auto it = r["findings"][0].begin(); it != r["findings"][0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"level", "code", "path", "message", "fix"}));

  t.write("docs/.vorn/workflow-ledger.json", R"({"schemaVersion":3})");
  r = wv::validate_tree(fs_, t.root).value();
  // Now that the ledger parses, its schema is applied. One error is reported although other
  // members are absent too, and the advice is to rebuild the ledger rather than to edit a
  // document.
  EXPECT_EQ(r["findings"].back()["code"], "schema-violation");
  EXPECT_EQ(r["findings"].back()["message"], R"("generatedAt" is a required property)");
  EXPECT_EQ(r["findings"].back()["fix"], "Run `vorn workflow ledger --rebuild --apply` to repair ledger.");
}

TEST(WorkflowValidateRuns, OneFile) {
  Tree t;
  auto p = t.write("docs/.vorn/draft/F-VORN-0001-x.json", feature().dump());
  Json r = wv::validate_document_at(t.root, "docs/.vorn/draft/F-VORN-0001-x.json");
  // Unlike the tree report, this one names its path and has no count of documents.
  EXPECT_EQ(r.dump(), R"({"report":"workflow-json","status":"pass","path":"docs/.vorn/draft/F-VORN-0001-x.json","findings":[],"summary":{"errors":0,"warnings":0}})");
  r = wv::validate_document_at(t.root, p);
  // The path returned by the write call is accepted as well, and the report again gives it
  // relative to the root.
  EXPECT_EQ(r["path"], "docs/.vorn/draft/F-VORN-0001-x.json");
  t.write("docs/.vorn/draft/F-VORN-0002-x.json", "\xff\xfe");
  r = wv::validate_document_at(t.root, "docs/.vorn/draft/F-VORN-0002-x.json");
  EXPECT_EQ(r["status"], "fail");
  ASSERT_EQ(r["findings"].size(), 1u);
  // Bytes that are not UTF-8 are an error when the file is asked for by name, while the tree run
  // counts such a file and passes over it.
  EXPECT_EQ(r["findings"][0]["code"], "read-error");
  EXPECT_EQ(r["findings"][0]["fix"], "Ensure path exists.");
  r = wv::validate_document_at(t.root, "missing.json");
  // A file that does not exist ends in a finding too, so the caller gets a report in the usual
  // form instead of an exception.
  EXPECT_EQ(r["findings"][0]["code"], "read-error");
  EXPECT_EQ(r["summary"]["errors"], 1);
}

TEST(WorkflowValidateRuns, ChangedFiles) {
  // The run depends on the git program, so without it the test is skipped rather than failed.
  if (sh("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "git not installed";
  Tree t;
  vorn::workspace::LocalFs fs_;
  // Not a work tree: the run refuses rather than passing unchecked.
  auto r = wv::validate_tree_changed(fs_, t.root);
  // This holds only while the temporary directory does not itself lie inside a git work tree.
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("not inside a git work tree"), std::string::npos) << r.error();

  // The identity is passed on the command line because a commit fails where git has no user
  // configured. The quotes keep a path with spaces in one piece.
  const std::string g = "cd '" + t.root.string() + "' && git -c user.name=t -c user.email=t@t ";
  ASSERT_EQ(sh(g + "init -q ."), 0);
  // A repository without commits: git diff HEAD fails, and so does the run.
  r = wv::validate_tree_changed(fs_, t.root);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("git diff"), std::string::npos) << r.error();

  t.write("docs/.vorn/draft/F-VORN-0001-x.json", feature().dump());
  t.write("docs/.vorn/steps/S-VORN-0001-gone.json", step().dump());
  // Broken JSON on purpose: it lies outside docs/.vorn/, so neither this text nor its later change
  // may lead to a finding.
  t.write("other/x.json", "{");
  ASSERT_EQ(sh(g + "add -A && " + g + "commit -qm init"), 0);
  r = wv::validate_tree_changed(fs_, t.root);
  ASSERT_TRUE(r.ok()) << r.error();
  // Everything is committed, so nothing counts as changed and no document is read, which sets this
  // mode apart from the full tree run.
  EXPECT_EQ(r->dump(), R"({"report":"workflow-json","status":"pass","mode":"changed","findings":[],"summary":{"errors":0,"warnings":0,"jsonDocuments":0,"changedFiles":0}})");

  // A modified document, a deleted one, an untracked one with a non-ASCII name, a
  // changed ledger (checked as a document) and a JSON file outside docs/.vorn/.
  t.write("docs/.vorn/draft/F-VORN-0001-x.json", with(feature(), "remove", "/title").dump());
  fs::remove(t.root / "docs/.vorn/steps/S-VORN-0001-gone.json");
  // By default git prints such names quoted with octal escapes, and an untracked file does not
  // appear in git diff at all. The expected path below has the plain UTF-8 bytes.
  t.write("docs/.vorn/steps/S-VORN-0002-\xc3\xa9t\xc3\xa9.json", "[]");
  t.write("docs/.vorn/workflow-ledger.json", "{}");
  t.write("other/x.json", "[");
  r = wv::validate_tree_changed(fs_, t.root);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["status"], "fail");
  // Five paths differ from the commit but four are counted, and only three bring findings: neither
  // the deleted step nor other/x.json adds one.
  EXPECT_EQ((*r)["summary"]["changedFiles"], 4);
  EXPECT_EQ((*r)["summary"]["jsonDocuments"], 4);
  std::vector<std::string> paths;
  for (const auto& f : (*r)["findings"]) paths.push_back(f["path"].get<std::string>() + " " + f["code"].get<std::string>());
  // The ledger is reported as missing-kind here, whereas the tree run would apply the ledger
  // schema to the same file.
  EXPECT_EQ(paths, (std::vector<std::string>{"docs/.vorn/draft/F-VORN-0001-x.json schema-violation",
                                             "docs/.vorn/steps/S-VORN-0002-\xc3\xa9t\xc3\xa9.json missing-kind",
                                             "docs/.vorn/workflow-ledger.json missing-kind"}));

  // A project root below the repository's top: names are taken relative to the root.
  Tree outer;
  const std::string go = "cd '" + outer.root.string() + "' && git -c user.name=t -c user.email=t@t ";
  outer.write("proj/docs/.vorn/draft/F-VORN-0001-x.json", feature().dump());
  ASSERT_EQ(sh(go + "init -q . && " + go + "add -A && " + go + "commit -qm init"), 0);
  // Git names this file proj/docs/.vorn/draft/F-VORN-0001-x.json, counted from the top of the
  // repository. The proj/ part has to go before the name can be joined to the root.
  outer.write("proj/docs/.vorn/draft/F-VORN-0001-x.json", "[]");
  r = wv::validate_tree_changed(fs_, outer.root / "proj");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ((*r)["findings"].size(), 1u);
  EXPECT_EQ((*r)["findings"][0]["path"], "docs/.vorn/draft/F-VORN-0001-x.json");
}

TEST(WorkflowValidateFuzz, RandomDocumentsNeverCrash) {
  // The fixed seed makes a failure repeatable. Values are drawn with plain remainders, because the
  // standard distributions may give other results in another library.
  std::mt19937 rng(12345);
  const char* keys[] = {"kind", "stepId", "featureId", "sections", "sourceFeature", "href", "id", "items",
                        "title", "status", "goal", "background", "schemaVersion", "prose", "x"};
  std::function<Json(int)> gen = [&](int depth) -> Json {
    // Beyond depth 4 only the five scalar cases can be drawn, so the recursion ends: arrays and
    // objects occur at depths 0 to 4 and the deepest value sits at depth 5.
    switch (rng() % (depth > 4 ? 5 : 7)) {
      case 0: return nullptr;
      case 1: return static_cast<bool>(rng() % 2);
      case 2: return static_cast<int64_t>(rng() % 11) - 5;
      case 3: return (rng() % 100) / 7.0;
      case 4: {
        const char* s[] = {"feature", "step", "N/A", "", "../a.json", "[x](S-VORN-0001-a.md)", "S-VORN-0001", "\xc3\xa9"};
        return s[rng() % 8];
      }
      case 5: {
        Json a = Json::array();
        for (unsigned i = rng() % 4; i > 0; --i) a.push_back(gen(depth + 1));
        return a;
      }
      default: {
        Json o = Json::object();
        // Up to five members are drawn. A name drawn twice overwrites its earlier value, so the
        // object may end up smaller. The 15 has to match the number of keys above.
        for (unsigned i = rng() % 6; i > 0; --i) o[keys[rng() % 15]] = gen(depth + 1);
        return o;
      }
    }
  };
  // Beyond not crashing: every finding is complete and names the document's path, a
  // `kind` that is not a string stops at "missing-kind", and a text that does not parse
  // gives exactly one "json-parse-error".
  auto well_formed = [](const std::vector<wv::Finding>& fs, const std::string& path) {
    // An empty list passes, because a document without findings is a valid outcome here; what is
    // checked is the shape of the findings that do occur.
    for (const auto& f : fs) {
      if (f.code.empty() || f.message.empty() || f.fix.empty() || f.path != path) return false;
    }
    return true;
  };
  const fs::path root = "/nonexistent-root";
  int unparsable = 0;
  for (int i = 0; i < 3000; ++i) {
    // Starting from a valid document and replacing up to three members lets many rounds get past
    // the kind test, which purely random values would seldom do.
    Json d = i % 2 ? feature() : step();
    for (int m = 0; m < 3; ++m) d[keys[rng() % 15]] = gen(0);
    if (i % 7 == 0) d["sections"] = gen(0);
    auto f = wv::validate_json_document(root, root / "docs/.vorn/steps/S-VORN-0001-x.json", d.dump());
    ASSERT_TRUE(well_formed(f, "docs/.vorn/steps/S-VORN-0001-x.json")) << d.dump();
    // The member is present in every round, since the base document has it and the changes above
    // only assign, so this lookup does not add a new one.
    if (!d["kind"].is_string()) {
      ASSERT_EQ(codes(f), std::vector<std::string>{"missing-kind"}) << d.dump();
    }
    (void)vorn::workflow_schema::ledger_schema().first_error(gen(0));
    std::string junk = d.dump();
    // The new length lies between 0 and the full size. Any shorter piece of an object lacks its
    // closing brace and cannot be parsed; only the full length leaves the text intact.
    junk.resize(rng() % (junk.size() + 1));
    f = wv::validate_json_document(root, root / "a.json", junk);
    ASSERT_TRUE(well_formed(f, "a.json")) << junk;
    Json parsed;
    // Parsing again on its own tells whether the text was broken, so the expected finding does not
    // rest on the validator's own verdict.
    if (wv::parse_json_described(junk, parsed)) {
      ++unparsable;
      ASSERT_EQ(codes(f), std::vector<std::string>{"json-parse-error"}) << junk;
    }
  }
  // Guards the test itself: if the cutting stopped producing broken texts, the check inside the
  // branch would not run and the loop would pass without testing it.
  EXPECT_GT(unparsable, 1000);
}
