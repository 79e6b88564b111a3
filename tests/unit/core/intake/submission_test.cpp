#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/intake/routing.hpp"
#include "core/intake/answers.hpp"
#include "core/intake/index_files.hpp"
#include "core/intake/proposals.hpp"
#include "core/intake/report.hpp"
#include "core/intake/submission.hpp"
#include "support/json_expect.hpp"

using vorn::test::keys_of;
using vorn::test::parse;
using namespace vorn;
namespace index_files = intake_index_files;
namespace proposals = intake_proposals;
namespace submission = intake_submission;

namespace {

// A payload checked and stamped as a store stamps it: the record, or the first refusal.
Result<Json> prepared(Json input, const std::string& id, const std::string& time) {
  auto payload = submission::check_payload(std::move(input));
  if (!payload) return payload.failure();
  auto stamped = submission::stamp(std::move(*payload), id, time);
  if (!stamped) return stamped.failure();
  return std::move(stamped->record);
}

TEST(IntakeRecordRules, PathsAndIds) {
  EXPECT_EQ(submission::record_rel_path("INT-VORN-007", "2026-01-05T08:09:10.011Z"), "records/2026/01/INT-VORN-007.json");
  EXPECT_EQ(submission::record_rel_path("INT-VORN-007", "2026-0"), "records/2026/06/INT-VORN-007.json");
  EXPECT_EQ(submission::record_rel_path("INT-VORN-007", "2026-xx-05"), "records/2026/01/INT-VORN-007.json");
  EXPECT_EQ(submission::intake_id(7), "INT-VORN-007");
  EXPECT_EQ(submission::intake_id(1000), "INT-VORN-1000");
}

// The numbers every store draws (a sequence of the database may hand out any value).
TEST(IntakeRecordRules, NumbersGetAtLeastThreeDigits) {
  EXPECT_EQ(submission::intake_id(1), "INT-VORN-001");
  EXPECT_EQ(submission::intake_id(42), "INT-VORN-042");
  EXPECT_EQ(submission::intake_id(999), "INT-VORN-999");
  EXPECT_EQ(submission::intake_id(1000), "INT-VORN-1000");
  EXPECT_EQ(submission::intake_id(0), "INT-VORN-000");
  EXPECT_EQ(submission::intake_id(-5), "INT-VORN--5");
}

TEST(IntakeRecordRules, PrepareKeepsMemberOrderAndRefusesSecrets) {
  Json input = parse(R"({"enrichRouting":{"promptExcerpt":"x"},"schemaVersion":1,"intakeKind":"suggestion",
      "summary":"s","context":"c","suggestion":{"generalizableMethod":"m"}})");
  auto rec = prepared(input, "INT-VORN-001", "2026-06-15T00:00:00.000Z");
  ASSERT_TRUE(rec) << rec.error();
  EXPECT_EQ(keys_of(*rec), (std::vector<std::string>{"suggestion", "schemaVersion", "intakeKind", "summary", "context",
                                                   "intakeId", "status", "reportedAt"}));
  EXPECT_FALSE(prepared(input, "INT-VORN-1000", "2026-06-15T00:00:00.000Z"));

  struct Case {
    const char* patch;  // merged into the input
    const char* want;
  };
  const Case cases[] = {
      {R"({"userPrompt":"x"})", "forbidden key: userPrompt"},
      {R"({"context":"-----BEGIN PRIVATE KEY-----"})", "blocked secret-ish substring in value"},
      // Secrets nested in the payload are refused too (the stored record holds them).
      {R"({"suggestion":{"generalizableMethod":"sk_live_abcdefgh12"}})", "blocked secret-ish substring in value"},
      {R"({"secondaryKinds":["suggestion"],"suggestion":{"generalizableMethod":"m","x":["-----BEGIN PRIVATE KEY-----"]}})",
       "blocked secret-ish substring in value"},
      // Nested keys are not key-checked, and projectLayerFacts is allowed for intake.
      {R"({"projectLayerFacts":"facts"})", ""},
  };
  for (const auto& c : cases) {
    Json in = input;
    in.erase("enrichRouting");
    in.merge_patch(parse(c.patch));
    auto r = prepared(in, "INT-VORN-002", "2026-06-15T00:00:00.000Z");
    EXPECT_EQ(r ? std::string() : r.error(), c.want) << c.patch;
  }
}

TEST(IntakeRecordRules, IndexLineAndStatusPatch) {
  Json rec = parse(R"({"intakeKind":"issue","summary":"","source":{"projectId":"p1"}})");
  rec["summary"] = std::string(150, 'x') + std::string(100, 'y');
  Json line = submission::build_index_line(rec, "INT-VORN-003", "T", "P");
  EXPECT_EQ(keys_of(line), (std::vector<std::string>{"id", "path", "submittedAt", "status", "intakeKind", "summary",
                                                   "projectId"}));
  EXPECT_EQ(line["summary"].get<std::string>().size(), 200u);
  Json bare = submission::build_index_line(parse(R"({"summary":5,"source":"x"})"), "I", "T", "P");
  EXPECT_EQ(bare["intakeKind"], nullptr);
  EXPECT_EQ(bare["summary"], "");
  EXPECT_FALSE(bare.contains("projectId"));

  Json record = parse(R"({"schemaVersion":1,"intakeId":"INT-VORN-001","intakeKind":"suggestion","status":"open",
      "reportedAt":"2026-06-15T00:00:00.000Z","summary":"s","context":"c","suggestion":{"generalizableMethod":"m"}})");
  ASSERT_TRUE(intake_answers::apply_status_patch(record, "triaged", "2026-06-15T00:00:01.000Z"));
  ASSERT_TRUE(intake_answers::apply_status_patch(record, "closed", "2026-06-15T00:00:02.000Z"));
  EXPECT_EQ(keys_of(record).back(), "statusUpdatedAt");
  EXPECT_EQ(record["statusUpdatedAt"], "2026-06-15T00:00:02.000Z");
  EXPECT_EQ(record["status"], "closed");
}

TEST(IntakeListFilter, MatchesAndSummary) {
  intake_store::ListFilter none;
  EXPECT_EQ(none.filters_applied().dump(), R"({"excludeClosed":true})");
  EXPECT_FALSE(none.matches(parse(R"({"status":"closed"})")));
  EXPECT_TRUE(none.matches(parse(R"({"status":"Closed"})")));
  EXPECT_TRUE(none.matches(parse(R"({})")));
  intake_store::ListFilter all;
  all.include_closed = true;
  EXPECT_EQ(all.filters_applied().dump(), "{}");
  EXPECT_TRUE(all.matches(parse(R"({"status":"closed"})")));
  intake_store::ListFilter closed;
  closed.status = "closed";
  EXPECT_EQ(closed.filters_applied().dump(), R"({"status":"closed"})");
  EXPECT_TRUE(closed.matches(parse(R"({"status":"closed"})")));
  EXPECT_FALSE(closed.matches(parse(R"({"status":"open"})")));
  intake_store::ListFilter full;
  full.intake_kind = "issue";
  full.status = "open";
  full.project_id = "p";
  EXPECT_EQ(keys_of(full.filters_applied()), (std::vector<std::string>{"intakeKind", "status", "projectId"}));
  EXPECT_FALSE(full.matches(parse(R"({"intakeKind":"issue","status":"open"})")));
  EXPECT_TRUE(full.matches(parse(R"({"intakeKind":"issue","status":"open","projectId":"p"})")));
  EXPECT_FALSE(full.matches(parse(R"({"intakeKind":5,"status":"open","projectId":"p"})")));
}

Json line(int n, const char* kind, const char* status = "open") {
  Json l = Json::object();
  char id[16];
  std::snprintf(id, sizeof id, "INT-VORN-%03d", n);
  l["id"] = id;
  l["path"] = std::string("records/2026/06/") + id + ".json";
  l["submittedAt"] = "2026-06-15T00:00:00.000Z";
  l["status"] = status;
  l["intakeKind"] = kind;
  l["summary"] = "s";
  return l;
}

Json routing_issue(const char* expected, const char* actual, const char* impact, const char* evidence = nullptr) {
  Json r = parse(R"({"intakeKind":"issue","issue":{"confusionType":"routing"}})");
  r["issue"]["expectedRoute"] = expected;
  r["issue"]["actualRoute"] = actual;
  r["issue"]["impact"] = impact;
  if (evidence) r["issue"]["routingEvidence"] = parse(evidence);
  return r;
}

TEST(IntakeReport, TotalsSummaryAndEscalation) {
  intake_store::ListFilter f;
  f.include_closed = true;
  auto empty = intake_report::build_report_response({}, std::nullopt, f);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ((*empty)["totals"].dump(), R"({"total":0,"byKind":{},"byStatus":{}})");
  EXPECT_FALSE(empty->contains("routingSummary"));
  EXPECT_FALSE(empty->contains("filtersApplied"));

  std::vector<Json> lines = {line(1, "suggestion"), line(2, "issue"), line(3, "suggestion", "closed")};
  auto r = intake_report::build_report_response(lines, std::vector<Json>{}, f);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["totals"]["byKind"].dump(), R"({"suggestion":2,"issue":1})");
  EXPECT_EQ((*r)["totals"]["byStatus"].dump(), R"({"open":2,"closed":1})");

  // Margin 3 is clear, 3.0 and 2 and an absent margin count as ambiguous; ambiguous true counts always.
  std::vector<Json> records = {
      routing_issue("a", "b", "rework", R"({"ambiguous":false,"margin":3,"runnerUp":"r"})"),
      routing_issue("a", "b", "blocked", R"({"ambiguous":false,"margin":3.0,"runnerUp":"r"})"),
      routing_issue("c", "d", "blocked", R"({"ambiguous":false,"margin":2})"),
      routing_issue("e", "f", "rework", R"({"ambiguous":true,"margin":9})"),
      routing_issue("g", "h", "blocked"),
  };
  auto rep = intake_report::build_report_response(lines, records, f);
  ASSERT_TRUE(rep) << rep.error();
  const Json& s = (*rep)["routingSummary"];
  EXPECT_EQ(s["ambiguousCount"], 3);
  EXPECT_EQ(s["byPair"][0].dump(), R"({"expectedRoute":"a","actualRoute":"b","count":2})");
  EXPECT_EQ(s["byPair"].size(), 4u);
  EXPECT_EQ(s["topRunnerUps"].dump(), R"([{"runnerUp":"r","count":2}])");
  EXPECT_EQ(s["escalationCandidates"].dump(),
            R"([{"expectedRoute":"a","actualRoute":"b","count":2,"reason":"pair-count>=2"},)"
            R"({"expectedRoute":"c","actualRoute":"d","count":1,"reason":"impact=blocked"},)"
            R"({"expectedRoute":"g","actualRoute":"h","count":1,"reason":"impact=blocked"}])");

  // A routing record without an issue drops the summary, not the report.
  auto no_issue = intake_report::build_report_response(lines, std::vector<Json>{parse(R"({"intakeKind":"issue"})")}, f);
  ASSERT_TRUE(no_issue);
  EXPECT_FALSE(no_issue->contains("routingSummary"));
  // An unknown kind fails the report's own check.
  Json odd = line(4, "issue");
  odd.erase("intakeKind");
  EXPECT_FALSE(intake_report::build_report_response({odd}, std::nullopt, f));
}

TEST(IntakeReport, RoutingRecordLoaderStopsAtFirstError) {
  std::vector<Json> lines = {line(1, "suggestion"), line(2, "issue"), line(3, "issue")};
  lines.push_back(parse(R"({"id":5,"intakeKind":"issue"})"));
  std::vector<std::string> asked;
  auto ok = intake_report::load_routing_records_for_index(lines, [&](const std::string& id) -> Result<Json> {
    asked.push_back(id);
    if (id == "INT-VORN-002") return routing_issue("a", "b", "rework");
    return parse(R"({"issue":{"confusionType":"boundary"}})");
  });
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 1u);
  EXPECT_EQ(asked, (std::vector<std::string>{"INT-VORN-002", "INT-VORN-003"}));
  auto bad = intake_report::load_routing_records_for_index(lines, [](const std::string& id) -> Result<Json> {
    return err("intake not found: " + id);
  });
  EXPECT_EQ(bad.error(), "intake not found: INT-VORN-002");
}

TEST(IntakeProposals, TriageRules) {
  struct Case {
    const char* name;
    const char* record;
    const char* handoff;
    const char* cluster;  // "" for none
    const char* notes;    // "" for none
    bool matrix_case;
  };
  const Case cases[] = {
      {"suggestion wins", R"({"intakeKind":"suggestion","issue":{"confusionType":"routing"}})", "capture", "", "", false},
      {"not routing", R"({"intakeKind":"issue","issue":{"confusionType":"boundary"}})", "routing-quality", "", "", false},
      {"no issue", R"({"intakeKind":"attachment"})", "routing-quality", "", "", false},
      {"companion", R"({"intakeKind":"issue","projectLayerFacts":"f","issue":{"confusionType":"routing"}})", "companion",
       "", "", false},
      {"facts but routes", R"({"intakeKind":"issue","projectLayerFacts":"f","summary":"s",
          "issue":{"confusionType":"routing","expectedRoute":"a"}})",
       "skill-evolution", "", "L1 machinePrimary differs from expectedRoute with routingOverride=none", true},
      {"abstain", R"({"intakeKind":"issue","summary":"s","issue":{"confusionType":"routing","expectedRoute":"a",
          "expectedAbstain":true}})",
       "routing-quality", "miss-router-precision", "expectedAbstain: matrix negative control; L1 should abstain", false},
      {"machine differs, no prompt", R"({"intakeKind":"issue","issue":{"confusionType":"routing","expectedRoute":"a"}})",
       "skill-evolution", "", "L1 machinePrimary differs from expectedRoute with routingOverride=none", false},
      {"ambiguous blocked", R"({"intakeKind":"issue","issue":{"confusionType":"routing","expectedRoute":"a",
          "impact":"blocked","routingEvidence":{"machinePrimary":"a","ambiguous":true}}})",
       "routing-quality", "workflow-next-handoff", "ambiguous=true with high impact; suggest SpotCheck cluster", false},
      {"ambiguous low impact", R"({"intakeKind":"issue","issue":{"confusionType":"routing","expectedRoute":"a",
          "impact":"ambiguity","routingEvidence":{"machinePrimary":"a","ambiguous":true}}})",
       "routing-quality", "", "", false},
      {"semantic override", R"({"intakeKind":"issue","issue":{"confusionType":"routing","expectedRoute":"a",
          "actualRoute":"b","routingEvidence":{"machinePrimary":"z","routingOverride":"semantic","receiptPrimary":"c"}}})",
       "routing-quality", "", "L2 semantic override: actualRoute != receiptPrimary", false},
      {"fall through", R"({"intakeKind":"issue","issue":{"confusionType":"routing","expectedRoute":"a",
          "routingEvidence":{"machinePrimary":"a","routingOverride":"none"}}})",
       "routing-quality", "", "", false},
  };
  for (const auto& c : cases) {
    auto r = proposals::triage_proposal_from_record("INT-VORN-042", parse(c.record));
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    const Json& p = (*r)["proposal"];
    EXPECT_EQ(p["suggestedHandoff"], c.handoff) << c.name;
    EXPECT_EQ(p.value("suggestedSpotCheckCluster", ""), c.cluster) << c.name;
    EXPECT_EQ(p.value("routingNotes", ""), c.notes) << c.name;
    EXPECT_EQ(p.contains("suggestedMatrixCase"), c.matrix_case) << c.name;
    EXPECT_EQ(p["generalizationGate"], "pending-manual-review");
  }
}

TEST(IntakeProposals, Export) {
  auto r = proposals::export_proposal_from_record("INT-VORN-042", parse(R"({"status":"closed"})"));
  ASSERT_TRUE(r) << r.error();
  const Json& p = (*r)["proposal"];
  EXPECT_EQ(p["feedbackId"], "FB-VORN-042");
  EXPECT_EQ(p["filename"], "FB-VORN-042.md");
  EXPECT_EQ(p["markdown"],
            "# FB-VORN-042\n\n- `feedbackId`: `FB-VORN-042`\n- `status`: `open`\n- `feedbackKind`: `issue`\n- `summary`: "
            "\n\n## Context\n\nN/A\n");
  EXPECT_FALSE(p.contains("matrixCaseProposal"));
  auto m = proposals::export_proposal_from_record(
      "INT-VORN-042", parse(R"({"summary":"the sum","issue":{"confusionType":"routing","expectedRoute":"a"}})"));
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)["proposal"]["matrixCaseProposal"].dump(),
            R"({"prompt":"the sum","expectedPrimary":"a","notes":"intake:INT-VORN-000"})");
  EXPECT_FALSE(proposals::export_proposal_from_record("INT-VORN-42", Json::object()));
}

TEST(IntakeIndexFiles, StatusRewrite) {
  struct Case {
    const char* name;
    std::string in;
    const char* id;
    std::string want;  // or the error text
    bool ok;
  };
  const Case cases[] = {
      {"compact and key order", "{\"id\": \"A\", \"z\": 1, \"status\": \"open\"}\n", "A",
       "{\"id\":\"A\",\"z\":1,\"status\":\"closed\"}\n", true},
      {"crlf, blanks, last line without newline", "{\"id\":\"B\"}\r\n\r\n   \n{\"id\":\"A\",\"status\":\"open\"}", "A",
       "{\"id\":\"B\"}\n{\"id\":\"A\",\"status\":\"closed\"}\n", true},
      {"missing status appended", "{\"id\":\"A\",\"x\":1}\n", "A", "{\"id\":\"A\",\"x\":1,\"status\":\"closed\"}\n", true},
      {"two lines", "{\"id\":\"A\"}\n{\"id\":\"A\"}\n", "A", "{\"id\":\"A\",\"status\":\"closed\"}\n{\"id\":\"A\",\"status\":\"closed\"}\n",
       true},
      {"numeric id never matches", "{\"id\":5}\n", "5", "intake not found: 5", false},
      {"bad line anywhere", "{\"id\":\"A\"}\nnot json\n", "A", "", false},
  };
  for (const auto& c : cases) {
    auto r = index_files::rewrite_index_status(c.in, c.id, "closed");
    EXPECT_EQ(r.ok(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(*r, c.want) << c.name;
    } else if (!c.want.empty()) {
      EXPECT_EQ(r.error(), c.want) << c.name;
    }
  }
}

TEST(IntakeIndexFiles, RecordPathCheck) {
  struct Case {
    const char* path;
    bool ok;
  };
  const Case cases[] = {
      {"records/2026/06/INT-VORN-001.json", true},
      {"../x.json", false},
      {"/etc/passwd", false},
      {"records/2026/06/../../../x.json", false},
      {"records/2026/6/INT-VORN-001.json", false},
      {"records/2026/06/INT-VORN-0001.json", false},
      {"records/2026/06/INT-VORN-001.jsonx", false},
      {"records/abcd/06/INT-VORN-001.json", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(index_files::is_valid_record_path(c.path), c.ok) << c.path;
    std::string index = std::string("{\"id\":\"INT-VORN-001\",\"path\":\"") + c.path + "\"}\n";
    auto r = index_files::index_record_path_in(index, "INT-VORN-001");
    EXPECT_EQ(r ? std::string("ok") : r.error(), c.ok ? "ok" : "index path invalid for INT-VORN-001") << c.path;
  }
  EXPECT_EQ(index_files::index_record_path_in("{\"id\":\"INT-VORN-001\"}\n", "INT-VORN-001").error(),
            "index missing path for INT-VORN-001");
  // Lines after the first match are not read.
  EXPECT_TRUE(index_files::index_record_path_in(
      "{\"id\":\"INT-VORN-001\",\"path\":\"records/2026/06/INT-VORN-001.json\"}\nnot json\n", "INT-VORN-001"));
}

// The lookup builds only the lines whose text may hold the id; each case is one where
// that shortcut could answer differently from parsing every line.
TEST(IntakeIndexFiles, LookupByIdAnswersAsAFullParse) {
  const std::string a = R"({"id":"INT-VORN-001","path":"records/2026/06/INT-VORN-001.json"})";
  const std::string b = R"({"id":"INT-VORN-002","path":"records/2026/06/INT-VORN-002.json"})";
  struct Case {
    const char* name;
    std::string index;
    std::string want;        // the path, or the error text
    std::string want_whole;  // the same with every line checked
  };
  const Case cases[] = {
      {"id inside another line's summary",
       std::string(R"({"id":"INT-VORN-001","path":"records/2026/06/INT-VORN-001.json","summary":"dup of INT-VORN-002"})") + "\n" +
           R"({"summary":"\"id\":\"INT-VORN-002\"","id":"INT-VORN-009","path":"records/2026/06/INT-VORN-009.json"})" + "\n" + b + "\n",
       "records/2026/06/INT-VORN-002.json", "records/2026/06/INT-VORN-002.json"},
      {"escaped id", a + "\n" + R"({"id":"INT\u002dVORN-\u0030\u00302","path":"records/2026/06/INT-VORN-002.json"})" + "\n",
       "records/2026/06/INT-VORN-002.json", "records/2026/06/INT-VORN-002.json"},
      {"id as a member name only", a + "\n" + R"({"INT-VORN-002":"records/2026/06/INT-VORN-002.json"})" + "\n", "intake not found: INT-VORN-002",
       "intake not found: INT-VORN-002"},
      {"blank and white lines before the match", "\n   \r\n\t\n" + b + "\n", "records/2026/06/INT-VORN-002.json",
       "records/2026/06/INT-VORN-002.json"},
      {"bad line before the match", a + "\n{\"id\": broken\n" + b + "\n",
       "syntax error while parsing value - invalid literal at line 1 column 8", ""},
      {"bad line after the match", b + "\nnot json\n", "records/2026/06/INT-VORN-002.json",
       "syntax error while parsing value - invalid literal at line 1 column 2"},
      {"a later member of the same name wins",
       std::string(R"({"id":"INT-VORN-002","id":"INT-VORN-003","path":"records/2026/06/INT-VORN-002.json"})") + "\n",
       "intake not found: INT-VORN-002", "intake not found: INT-VORN-002"},
  };
  for (const auto& c : cases) {
    auto r = index_files::index_record_path_in(c.index, "INT-VORN-002");
    EXPECT_EQ(r ? *r : r.error(), c.want) << c.name;
    auto whole = index_files::index_record_path_in(c.index, "INT-VORN-002", true);
    EXPECT_EQ(whole ? *whole : whole.error(), c.want_whole.empty() ? c.want : c.want_whole) << c.name;
  }
}

// A secret-looking key, at the top or nested, is refused before any schema message could
// quote it, as a value is (a payload is stored whole); the message quotes neither.
TEST(IntakeRecordRules, SecretKeysAnywhereAreRefusedUnquoted) {
  const std::string key = "sk-" + std::string(30, 'a');
  Json input = parse(R"({"schemaVersion":1,"intakeKind":"suggestion","summary":"s","context":"c",
      "suggestion":{"generalizableMethod":"m"}})");
  input[key] = 1;
  auto r = prepared(input, "INT-VORN-001", "2026-06-15T00:00:00.000Z");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "blocked secret-ish substring in value");

  Json cut = input;
  cut.erase(key);
  Json nested = Json::object();
  nested[std::string(150, 'x')] = 1;
  nested["list"] = Json::array({Json::object({{key, 2}})});
  cut["suggestion"] = nested;
  auto c = prepared(cut, "INT-VORN-001", "2026-06-15T00:00:00.000Z");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "blocked secret-ish substring in value");
  // A key that only looks like one of the words stays a schema matter.
  cut["suggestion"] = Json::object({{"generalizableMethod", "m"}, {"sk-short", 1}});
  auto s = prepared(cut, "INT-VORN-001", "2026-06-15T00:00:00.000Z");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Additional properties are not allowed ('sk-short' was unexpected)");
}

TEST(IntakeRouting, MergeAndStrip) {
  Json machine = parse(R"({"machinePrimary":"m","machineCompanions":[],"ambiguous":false,"margin":0,
      "matchedPhrases":[],"routingOverride":"none"})");
  Json existing = parse(R"({"routingOverride":"semantic","machinePrimary":null,"receiptPrimary":"r","runnerUp":"u"})");
  Json merged = intake_routing::merge_routing_evidence(&existing, machine);
  EXPECT_EQ(merged["machinePrimary"], "m");
  EXPECT_EQ(merged["routingOverride"], "semantic");
  EXPECT_EQ(keys_of(merged), (std::vector<std::string>{"machinePrimary", "machineCompanions", "ambiguous", "margin",
                                                     "matchedPhrases", "routingOverride", "receiptPrimary", "runnerUp"}));
  EXPECT_EQ(intake_routing::merge_routing_evidence(nullptr, machine), machine);
  Json v = parse(R"({"enrichRouting":1,"a":2,"b":3})");
  intake_routing::strip_submit_only_fields(v);
  EXPECT_EQ(v.dump(), R"({"b":3,"a":2})");
}

// A store that records the steps a submission takes through it: its start (refused when
// `refuse_start`), then the keep of the checked payload, stamped with the number drawn.
struct StepStore final : intake_store::IntakeStore {
  bool refuse_start = false;
  std::vector<std::string> steps;

  Result<intake_store::SubmitStart> start_submit() override {
    steps.push_back("start");
    if (refuse_start) return err("start refused");
    return intake_store::SubmitStart{7};
  }
  Result<intake_store::Stamped> keep(intake_store::SubmitStart start, const intake_store::Stamper& stamp) override {
    steps.push_back("keep");
    return stamp(*start.number);
  }
  Result<Json> load_record(const std::string&) override { return err("unused"); }
  Result<std::vector<Json>> load_index_lines(const intake_store::ListFilter&) override { return err("unused"); }
  Result<intake_store::ReportRead> load_report(const intake_store::ListFilter&) override { return err("unused"); }
  Status append_audit(const std::string&, Json) override { return err("unused"); }
  Result<std::string> put_blob(std::string_view, const std::string&) override { return err("unused"); }
  Status set_status(const std::string&, const std::string&, const intake_store::StatusPatch&) override {
    return err("unused");
  }
};

// The store's start comes before the payload's check, whose refusal ends the submission
// before the store keeps anything; a dry run never reaches the store.
TEST(IntakeSubmission, StoreStepsAroundTheOneCheck) {
  const std::string suggestion =
      R"({"schemaVersion":1,"intakeKind":"suggestion","summary":"s","context":"c","suggestion":{"generalizableMethod":"m"}})";
  const std::string routing =
      R"({"schemaVersion":1,"intakeKind":"issue","summary":"wrong route","context":"c","triggerExcerpt":"t",)"
      R"("issue":{"confusionType":"routing","impact":"rework","expectedRoute":"docs","actualRoute":"router"},)"
      R"("enrichRouting":{"promptExcerpt":"the docs")";
  struct Case {
    const char* name;
    std::string payload;
    bool refuse_start;
    std::vector<std::string> steps;
    std::string error;   // empty: answered
    const char* member;  // of the answer: "receipt" or "proposal"
  };
  const Case cases[] = {
      {"stored", suggestion, false, {"start", "keep"}, "", "receipt"},
      {"refused by the schema", R"({"schemaVersion":1,"intakeKind":"nonsense"})", false, {"start"},
       R"("summary" is a required property)", nullptr},
      {"refused for a secret", R"({"schemaVersion":1,"intakeKind":"suggestion","summary":"s","context":"sk_live_abcdefgh12"})",
       false, {"start"}, "blocked secret-ish substring in value", nullptr},
      {"the store's refusal first", R"({"schemaVersion":1,"intakeKind":"nonsense"})", true, {"start"}, "start refused",
       nullptr},
      {"dry run", routing + "}}", false, {}, "", "proposal"},
      {"dry run refused", R"({"schemaVersion":1,"intakeKind":"suggestion","enrichRouting":{"promptExcerpt":"x"}})",
       false, {}, "enrichRouting requires issue block", nullptr},
      {"enriched and stored", routing + R"(,"dryRun":false}})", false, {"start", "keep"}, "", "receipt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StepStore store;
    store.refuse_start = c.refuse_start;
    auto r = submission::submit(store, parse(c.payload), {});
    EXPECT_EQ(store.steps, c.steps);
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->contains(c.member)) << r->dump();
    if (std::string(c.member) == "receipt") EXPECT_EQ((*r)["receipt"]["intakeId"], "INT-VORN-007");
    else EXPECT_EQ((*r)["proposal"]["recordPreview"]["intakeId"], "INT-VORN-000");
  }
}

}  // namespace
