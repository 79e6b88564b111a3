// The intake commands list, report and triage, and the routing evidence that a submit
// with enrichRouting writes, run through the built binary on temporary data directories.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "e2e/harness.hpp"
#include "support/intake_local_store.hpp"
#include "support/json_expect.hpp"

using vorn::test::jsonl;
using vorn::test::parse;
using vorn::Json;
using vorn::e2e::RunOptions;
using vorn::e2e::RunResult;
using vorn::e2e::run_vorn;
using vorn::e2e::TempDir;
namespace fs = std::filesystem;

namespace {

// Three routes whose keywords score 13, 11 and 10: "release notes" beside "version tag"
// leaves a margin of 2 (a runner-up), beside "version id" a margin of 3 (none).
const char* kRoutes =
    "version: 1\nroutes:\n"
    "  - id: notes\n    summary: n\n    keywords: [release notes]\n    skill_path: ../notes/SKILL.md\n"
    "  - id: tags\n    summary: t\n    keywords: [version tag]\n    skill_path: ../tags/SKILL.md\n"
    "  - id: ids\n    summary: i\n    keywords: [version id]\n    skill_path: ../ids/SKILL.md\n";

// The store with the three routes.
struct Store : vorn::test_intake_store::LocalStore {
  // Handing kRoutes to the base gives each store of these tests the same three routes, which the
  // scores and margins expected below rest on.
  Store() : LocalStore(kRoutes) {}
};

// The commands print indented JSON and one line feed. Comparing against this text checks member
// order and layout along with the values.
std::string pretty(const Json& v) { return vorn::dump_pretty(v) + "\n"; }

// Submits through the binary and answers the new id.
std::string submit(const Store& s, const std::string& payload) {
  // Ids are handed out in the order of submission, starting at INT-VORN-001 in a new store. The
  // tests below rely on this and mostly ignore the returned id.
  auto r = s.run({"intake", "submit", "--stdin"}, payload);
  EXPECT_EQ(r.status, 0) << r.err << payload;
  // A function that returns a value cannot use ASSERT, so a failure is recorded above and an empty
  // id returned. The answer is parsed just on success, since a refused submit prints no receipt to
  // read.
  return r.status == 0 ? parse(r.out)["receipt"]["intakeId"].get<std::string>() : std::string();
}

// Goes through the binary rather than editing the index, so the index line changes the way it does
// in use.
void mark(const Store& s, const std::string& id, const std::string& status) {
  auto r = s.run({"intake", "mark-status", "--id", id, "--status", status});
  EXPECT_EQ(r.status, 0) << r.err;
}

// Places a record file and its index line by hand, as an earlier version or an editor
// may have left them; the store reads records without checking them.
void put_record(const Store& s, int number, const std::string& record_text, const std::string& kind,
                const std::string& status) {
  // Pads to three digits, so 7 gives INT-VORN-007. Those are 12 characters and the closing zero,
  // within the 16 of the buffer.
  char id[16];
  std::snprintf(id, sizeof id, "INT-VORN-%03d", number);
  std::string path = std::string("records/2026/06/") + id + ".json";
  s.write(path, record_text);
  // A new store has no index yet, so the first call starts from an empty text and later ones add
  // to what is there.
  std::string index = s.exists("index.jsonl") ? s.read("index.jsonl") : std::string();
  // Kind and status of the index line come from the arguments, not from record_text, so the two
  // may disagree. TriageRules makes use of this: it lists every record as an issue, whatever its
  // text says. The path and the submission time name the same month.
  index += std::string("{\"id\":\"") + id + "\",\"path\":\"" + path +
           "\",\"submittedAt\":\"2026-06-15T00:00:00.000Z\",\"status\":\"" + status + "\",\"intakeKind\":\"" + kind +
           "\",\"summary\":\"s\"}\n";
  s.write("index.jsonl", index);
}

// The members each answer begins with. Callers add the rest in the order the command prints it,
// because most comparisons are made on text.
Json envelope(const char* report) {
  Json o = Json::object();
  o["schemaVersion"] = 1;
  o["report"] = report;
  o["status"] = "ok";
  return o;
}

// Joins the operation and its detail of the newest audit line, for example list {"count":3}. An
// audit file without lines gives an empty text, which matches no expected line.
std::string last_audit(const Store& s) {
  auto lines = jsonl(s.read("audit.jsonl"));
  if (lines.empty()) return "";
  return lines.back()["op"].get<std::string>() + " " + vorn::dump_compact(lines.back()["detail"]);
}

// ---- list and report filters ---------------------------------------------------------

const char* kDocsIssue =
    R"({"schemaVersion":1,"intakeKind":"issue","summary":"docs unclear","context":"c","source":{"projectId":"alpha"},)"
    R"("issue":{"confusionType":"documentation","impact":"ambiguity"}})";
const char* kBetaSuggestion =
    R"({"schemaVersion":1,"intakeKind":"suggestion","summary":"faster","context":"c",)"
    R"("source":{"projectId":"beta","root":"/r"},"suggestion":{"generalizableMethod":"m"}})";
// There is no source block here, nor in kPlainSuggestion, so their index lines carry no projectId
// and a project filter leaves them out.
const char* kAttachment =
    R"({"schemaVersion":1,"intakeKind":"attachment","summary":"log","context":"c",)"
    R"("attachment":{"type":"excerpt","mimeType":"text/plain","content":"x","redaction":"done"}})";
// Shares kind and project with kDocsIssue. Once it is closed, the two differ by status, so filters
// for issues or for alpha find one line or both depending on --include-closed.
const char* kAlphaRouting =
    R"({"schemaVersion":1,"intakeKind":"issue","summary":"wrong route","context":"c","triggerExcerpt":"release notes",)"
    R"("source":{"projectId":"alpha"},"issue":{"confusionType":"routing","impact":"rework","expectedRoute":"notes",)"
    R"("actualRoute":"tags"},"enrichRouting":{"promptExcerpt":"release notes","dryRun":false}})";
const char* kPlainSuggestion =
    R"({"schemaVersion":1,"intakeKind":"suggestion","summary":"plain","context":"c","suggestion":{"generalizableMethod":"m"}})";

// list and report are run with the same filters on one store. The expected items are the index
// lines themselves, read back once, so the test checks that the commands pick the right lines and
// repeat them unchanged.
TEST(IntakeCmdsE2E, ListAndReportFilters) {
  Store s;
  // 001 issue alpha open, 002 suggestion beta open, 003 attachment closed,
  // 004 routing issue alpha closed, 005 suggestion triaged.
  for (const char* p : {kDocsIssue, kBetaSuggestion, kAttachment, kAlphaRouting, kPlainSuggestion}) submit(s, p);
  mark(s, "INT-VORN-003", "closed");
  mark(s, "INT-VORN-004", "closed");
  mark(s, "INT-VORN-005", "triaged");
  // Read after the status changes, since the lines carry the status and are compared whole with
  // the items of the answers.
  auto index = jsonl(s.read("index.jsonl"));
  // The positions in the cases index straight into this list, so a wrong size must end the test.
  ASSERT_EQ(index.size(), 5u);
  // The project id of a record's source is carried into its index line, last.
  EXPECT_EQ(vorn::dump_compact(index[0]).substr(vorn::dump_compact(index[0]).find("\"summary\"")),
            R"("summary":"docs unclear","projectId":"alpha"})");
  EXPECT_EQ(index[1]["projectId"], "beta");
  EXPECT_FALSE(index[2].contains("projectId"));

  struct Case {
    std::vector<std::string> args;
    std::vector<int> want;  // index positions, in index order
    const char* filters;    // filtersApplied, or "" when absent
  };
  const Case cases[] = {
      {{}, {0, 1, 4}, R"({"excludeClosed":true})"},
      {{"--include-closed"}, {0, 1, 2, 3, 4}, ""},
      {{"--intake-kind", "issue"}, {0}, R"({"intakeKind":"issue","excludeClosed":true})"},
      {{"--intake-kind", "issue", "--include-closed"}, {0, 3}, R"({"intakeKind":"issue"})"},
      {{"--intake-kind", "attachment"}, {}, R"({"intakeKind":"attachment","excludeClosed":true})"},
      {{"--status", "closed"}, {2, 3}, R"({"status":"closed"})"},
      {{"--status", "closed", "--include-closed"}, {2, 3}, R"({"status":"closed"})"},
      {{"--status", "triaged"}, {4}, R"({"status":"triaged"})"},
      {{"--project-id", "alpha"}, {0}, R"({"projectId":"alpha","excludeClosed":true})"},
      {{"--project-id", "alpha", "--include-closed"}, {0, 3}, R"({"projectId":"alpha"})"},
      {{"--project-id", "Alpha", "--include-closed"}, {}, R"({"projectId":"Alpha"})"},
      {{"--intake-kind", "suggestion", "--project-id", "beta"}, {1},
       R"({"intakeKind":"suggestion","projectId":"beta","excludeClosed":true})"},
      {{"--project-id", "alpha", "--status", "closed", "--intake-kind", "issue"}, {3},
       R"({"intakeKind":"issue","status":"closed","projectId":"alpha"})"},
      {{"--status", "open", "--project-id", "beta", "--intake-kind", "issue"}, {},
       R"({"intakeKind":"issue","status":"open","projectId":"beta"})"},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    Json items = Json::array();
    for (int i : c.want) items.push_back(index[size_t(i)]);
    // An empty text becomes a null value, which stands below for "filtersApplied must be absent".
    Json filters = c.filters[0] ? parse(c.filters) : Json();

    Json list = envelope("intake-list");
    list["items"] = items;
    if (!filters.is_null()) list["filtersApplied"] = filters;
    std::vector<std::string> args = {"intake", "list"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = s.run(args);
    EXPECT_EQ(r.status, 0) << label;
    EXPECT_EQ(r.err, "") << label;
    // With no matching line the answer still has "items" as an empty array, and status 0.
    EXPECT_EQ(r.out, pretty(list)) << label;
    // The count is the number of items answered, not the number of lines in the index.
    EXPECT_EQ(last_audit(s), "list {\"count\":" + std::to_string(c.want.size()) + "}") << label;
    // The global --json flag, before or after the words, changes nothing.
    std::vector<std::string> before = {"--json"};
    before.insert(before.end(), args.begin(), args.end());
    EXPECT_EQ(s.run(before).out, r.out) << label;
    std::vector<std::string> after = args;
    after.push_back("--json");
    EXPECT_EQ(s.run(after).out, r.out) << label;

    // report takes the same filter: the same items, the same summary of it.
    args[1] = "report";
    auto rep = s.run(args);
    EXPECT_EQ(rep.status, 0) << label << rep.err;
    Json ra = parse(rep.out);
    // report adds totals and perhaps a routing summary, so here members are compared one by one
    // instead of the whole text.
    EXPECT_EQ(ra["items"], items) << label;
    EXPECT_EQ(ra["totals"]["total"], c.want.size()) << label;
    if (filters.is_null()) {
      EXPECT_FALSE(ra.contains("filtersApplied")) << label;
    } else {
      EXPECT_EQ(ra["filtersApplied"], filters) << label;
    }
    EXPECT_EQ(last_audit(s), "report {\"count\":" + std::to_string(c.want.size()) + "}") << label;
  }

  // Filter texts pass unchecked and match exactly; one outside the kinds or statuses is
  // echoed in filtersApplied, which then fails the answer's check: no answer, no audit line.
  const std::string kStatuses = R"(["open","observed","triaged","closed"])";
  // Each of these values differs from a known one, the first two merely by a capital letter.
  // Adding --include-closed does not change the outcome.
  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"--status", "Closed"}, "\"Closed\" is not one of " + kStatuses},
      {{"--intake-kind", "Issue"}, R"("Issue" is not one of ["issue","suggestion","attachment"])"},
      {{"--status", "done", "--include-closed"}, "\"done\" is not one of " + kStatuses},
  };
  for (const auto& [extra, text] : refused) {
    for (const char* cmd : {"list", "report"}) {
      std::vector<std::string> args = {"intake", cmd};
      args.insert(args.end(), extra.begin(), extra.end());
      // Taken anew before each run, because the accepted commands above have already filled the
      // audit file.
      std::string audit_before = s.read("audit.jsonl");
      auto r = s.run(args);
      EXPECT_EQ(r.status, 1) << cmd << " " << extra[1];
      EXPECT_EQ(r.out, "") << cmd << " " << extra[1];
      EXPECT_EQ(r.err, "[vorn-intake] " + text + "\n") << cmd;
      EXPECT_EQ(s.read("audit.jsonl"), audit_before) << cmd << " " << extra[1];
    }
  }
}

// ---- report --------------------------------------------------------------------------

std::string routing_issue(const std::string& expected, const std::string& actual, const std::string& impact,
                          const std::string& evidence) {
  // The texts are joined without escaping, so the arguments must hold nothing that JSON would need
  // to escape. The evidence argument is JSON text already, and an empty one leaves the member out
  // altogether.
  return R"({"schemaVersion":1,"intakeKind":"issue","summary":"route )" + expected + "/" + actual +
         R"(","context":"c","triggerExcerpt":"t","issue":{"confusionType":"routing","impact":")" + impact +
         R"(","expectedRoute":")" + expected + R"(","actualRoute":")" + actual + "\"" +
         (evidence.empty() ? "" : ",\"routingEvidence\":" + evidence) + "}}";
}

// The flag and the margin are passed as text so that a case can choose how the number is written,
// such as 3.0. An empty runner_up omits the member rather than storing an empty name.
std::string evidence(const std::string& ambiguous, const std::string& margin, const std::string& runner_up) {
  return R"({"machinePrimary":"tags","machineCompanions":[],"ambiguous":)" + ambiguous + R"(,"margin":)" + margin +
         R"(,"matchedPhrases":["version tag"],"routingOverride":"none")" +
         (runner_up.empty() ? "" : ",\"runnerUp\":\"" + runner_up + "\"") + "}";
}

// The first run is made before anything is stored and has to succeed with empty totals and no
// routing summary. The eight records that follow are then reported under several filters.
TEST(IntakeCmdsE2E, ReportOfIssuesSuggestionsAndClosedRecords) {
  Store s;
  Json empty = envelope("intake-report");
  empty["items"] = Json::array();
  empty["totals"] = parse(R"({"total":0,"byKind":{},"byStatus":{}})");
  empty["filtersApplied"] = parse(R"({"excludeClosed":true})");
  auto fresh = s.run({"intake", "report"});
  EXPECT_EQ(fresh.status, 0);
  EXPECT_EQ(fresh.err, "");
  EXPECT_EQ(fresh.out, pretty(empty));

  submit(s, kPlainSuggestion);                                                        // 001
  submit(s, kDocsIssue);                                                              // 002, not routing
  // Records 003, 004 and 007 share the pair docs/router, while 005 has it the other way round, so
  // expected and actual route must not be mixed up when pairs are counted.
  submit(s, routing_issue("docs", "router", "rework", evidence("false", "2", "router")));  // 003
  submit(s, routing_issue("docs", "router", "blocked", evidence("true", "9", "router")));  // 004
  submit(s, routing_issue("router", "docs", "blocked", evidence("false", "3", "")));       // 005
  submit(s, kAttachment);                                                             // 006
  mark(s, "INT-VORN-006", "triaged");
  // A margin written 3.0 is not the integer 3; a routing issue without evidence counts
  // only in its pair.
  put_record(s, 7, routing_issue("docs", "router", "rework", evidence("false", "3.0", "tags")), "issue", "open");
  // Closed, so the default report passes it over and it shows up just with --include-closed or
  // --status closed.
  put_record(s, 8, routing_issue("notes", "tags", "blocked", ""), "issue", "closed");
  auto index = jsonl(s.read("index.jsonl"));
  ASSERT_EQ(index.size(), 8u);

  Json open = envelope("intake-report");
  open["items"] = Json::array();
  // The first seven lines; the eighth is the closed record.
  for (size_t i = 0; i < 7; ++i) open["items"].push_back(index[i]);
  // By kind, 001 is the suggestion, 002 to 005 and 007 are the five issues, and 006 is the
  // attachment. The kinds stand in the order they first occur in the index. The triaged attachment
  // counts, since triaged is not closed.
  open["totals"] = parse(R"({"total":7,"byKind":{"suggestion":1,"issue":5,"attachment":1},)"
                         R"("byStatus":{"open":6,"triaged":1}})");
  // With 007 not counted, the ambiguous records are 003 (margin 2), 004 (flagged, despite a margin
  // of 9) and 005 (margin 3). 007 still gives its runner-up "tags". The pair docs/router has count
  // 3 and escalates for that; its blocked record 004 adds no second entry. router/docs occurs once
  // and escalates through the blocked impact of 005.
  open["routingSummary"] = parse(
      R"({"ambiguousCount":3,)"
      R"("byPair":[{"expectedRoute":"docs","actualRoute":"router","count":3},)"
      R"({"expectedRoute":"router","actualRoute":"docs","count":1}],)"
      R"("topRunnerUps":[{"runnerUp":"router","count":2},{"runnerUp":"tags","count":1}],)"
      R"("escalationCandidates":[{"expectedRoute":"docs","actualRoute":"router","count":3,"reason":"pair-count>=2"},)"
      R"({"expectedRoute":"router","actualRoute":"docs","count":1,"reason":"impact=blocked"}]})");
  open["filtersApplied"] = parse(R"({"excludeClosed":true})");
  auto r = s.run({"intake", "report"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, pretty(open));
  EXPECT_EQ(last_audit(s), "report {\"count\":7}");

  // With the closed routing issue its pair ties with router/docs at 1: those two come in
  // either order, so byPair is compared as its first entry and the set of the rest.
  Json all = open;
  // The longer report is built from the shorter one. This works because the closed record is last
  // in the index, so its item and its escalation come at the end.
  all["items"].push_back(index[7]);
  all["totals"] = parse(R"({"total":8,"byKind":{"suggestion":1,"issue":6,"attachment":1},)"
                        R"("byStatus":{"open":6,"triaged":1,"closed":1}})");
  all["routingSummary"]["escalationCandidates"].push_back(
      parse(R"({"expectedRoute":"notes","actualRoute":"tags","count":1,"reason":"impact=blocked"})"));
  // With --include-closed no filter is left, and the member disappears instead of being empty.
  all.erase("filtersApplied");
  auto ra = s.run({"intake", "report", "--include-closed"});
  ASSERT_EQ(ra.status, 0) << ra.err;
  Json got = parse(ra.out);
  // The pairs are taken out for their own check and blanked on both sides, so the rest can still
  // be compared as exact text.
  Json pairs = got["routingSummary"]["byPair"];
  got["routingSummary"]["byPair"] = Json::array();
  all["routingSummary"]["byPair"] = Json::array();
  EXPECT_EQ(vorn::dump_pretty(got), vorn::dump_pretty(all));
  ASSERT_EQ(pairs.size(), 3u);
  // The first place is certain, since a count of 3 stands above the two pairs with a count of 1.
  EXPECT_EQ(vorn::dump_compact(pairs[0]), R"({"expectedRoute":"docs","actualRoute":"router","count":3})");
  std::vector<std::string> rest = {vorn::dump_compact(pairs[1]), vorn::dump_compact(pairs[2])};
  // Sorting removes the open order of the tie before the comparison.
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (std::vector<std::string>{R"({"expectedRoute":"notes","actualRoute":"tags","count":1})",
                                            R"({"expectedRoute":"router","actualRoute":"docs","count":1})"}));
  // The report's own key order, beside the pretty text compared above with byPair blanked.
  std::vector<std::string> keys;
  for (auto it = got.begin(); it != got.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "report", "status", "items", "totals", "routingSummary"}));

  // Only the closed one: a single blocked routing issue without evidence.
  Json closed = envelope("intake-report");
  closed["items"] = Json::array({index[7]});
  closed["totals"] = parse(R"({"total":1,"byKind":{"issue":1},"byStatus":{"closed":1}})");
  // A routing issue without evidence still gives a summary: no ambiguous record and no runner-up,
  // but its pair and, because the impact is blocked, its escalation.
  closed["routingSummary"] = parse(
      R"({"ambiguousCount":0,"byPair":[{"expectedRoute":"notes","actualRoute":"tags","count":1}],"topRunnerUps":[],)"
      R"("escalationCandidates":[{"expectedRoute":"notes","actualRoute":"tags","count":1,"reason":"impact=blocked"}]})");
  closed["filtersApplied"] = parse(R"({"status":"closed"})");
  EXPECT_EQ(s.run({"intake", "report", "--status", "closed"}).out, pretty(closed));

  // No routing issue among the lines: no routingSummary at all.
  Json sugg = envelope("intake-report");
  // Record 001 is the one suggestion, and nothing in it concerns routing.
  sugg["items"] = Json::array({index[0]});
  sugg["totals"] = parse(R"({"total":1,"byKind":{"suggestion":1},"byStatus":{"open":1}})");
  sugg["filtersApplied"] = parse(R"({"intakeKind":"suggestion","excludeClosed":true})");
  EXPECT_EQ(s.run({"intake", "report", "--intake-kind", "suggestion"}).out, pretty(sugg));
  // Of the open issues just 002 has the project alpha; the records made by routing_issue have no
  // source. Its confusion type is documentation, so even a report on an issue can lack the routing
  // summary.
  Json docs = parse(s.run({"intake", "report", "--status", "open", "--intake-kind", "issue", "--project-id", "alpha"}).out);
  EXPECT_EQ(docs["items"].size(), 1u);
  EXPECT_FALSE(docs.contains("routingSummary"));
}

// ---- triage --------------------------------------------------------------------------

TEST(IntakeCmdsE2E, TriageRules) {
  // Shared by the cases where the machine's route differs from the expected one, including those
  // with no usable evidence at all. It is a ready JSON member, to be placed into a tail as it
  // stands.
  const std::string kRule5Note = R"("routingNotes":"L1 machinePrimary differs from expectedRoute with routingOverride=none")";
  // Adds a leading comma because it is placed after another member of the issue block. Callers
  // pass the members without the braces.
  auto ev = [](const std::string& members) { return ",\"routingEvidence\":{" + members + "}"; };
  struct Case {
    const char* name;
    std::string record;  // the record file's text; %ID% stands for its own intake id
    std::string handoff;
    // An empty tail means that the proposal ends after dryRun, with neither notes nor a suggested
    // case.
    std::string tail;  // the proposal's members after dryRun
  };
  // The opening brace is left to the cases, which may put their own members after this part. With
  // both texts present the suggested prompt is "release notes", the trigger excerpt, and not the
  // summary "sum".
  const std::string routing = R"("intakeKind":"issue","summary":"sum","triggerExcerpt":"release notes",)";
  // Several records fit more than one rule and so fix which one wins. A suggestion gives "capture"
  // despite its routing issue, an expected abstain wins over a differing machine route, and a
  // differing machine route wins over ambiguous with blocked impact. Ambiguity counts just as the
  // JSON value true, not as text, and an empty receiptPrimary is not taken as a difference.
  const Case cases[] = {
      {"suggestion with a routing issue", R"({"intakeKind":"suggestion","summary":"s","issue":{"confusionType":"routing",)"
                                          R"("expectedRoute":"notes","actualRoute":"tags"}})",
       "capture", ""},
      {"issue of another type", R"({"intakeKind":"issue","issue":{"confusionType":"documentation"}})", "routing-quality",
       ""},
      {"no issue block", R"({"intakeKind":"attachment","projectLayerFacts":"f"})", "routing-quality", ""},
      {"project facts, no routes", R"({"intakeKind":"issue","projectLayerFacts":"f","issue":{"confusionType":"routing"}})",
       "companion", ""},
      {"project facts beside an actual route",
       R"({"intakeKind":"issue","projectLayerFacts":"f","issue":{"confusionType":"routing","actualRoute":"tags"}})",
       "routing-quality", ""},
      {"expected abstain", "{" + routing + R"("issue":{"confusionType":"routing","expectedRoute":"notes","expectedAbstain":true)" +
                               ev(R"("machinePrimary":"tags","routingOverride":"none")") + "}}",
       "routing-quality",
       R"("suggestedSpotCheckCluster":"miss-router-precision",)"
       R"("routingNotes":"expectedAbstain: matrix negative control; L1 should abstain")"},
      {"machine differs", "{" + routing + R"("intakeId":"%ID%","issue":{"confusionType":"routing","impact":"blocked",)"
                          R"("expectedRoute":"notes","actualRoute":"tags")" +
                              ev(R"("machinePrimary":"tags","ambiguous":true,"routingOverride":"none")") + "}}",
       "skill-evolution",
       R"("suggestedMatrixCase":{"prompt":"release notes","expectedPrimary":"notes","notes":"intake:%ID%"},)" + kRule5Note},
      {"no evidence, summary as prompt, no own id",
       R"({"intakeKind":"issue","summary":"sum","issue":{"confusionType":"routing","expectedRoute":"notes"}})",
       "skill-evolution",
       R"("suggestedMatrixCase":{"prompt":"sum","expectedPrimary":"notes","notes":"intake:INT-VORN-000"},)" + kRule5Note},
      {"evidence not an object, no prompt",
       R"({"intakeKind":"issue","summary":5,"issue":{"confusionType":"routing","expectedRoute":"notes","routingEvidence":"x"}})",
       "skill-evolution", kRule5Note},
      {"ambiguous with blocked impact", "{" + routing + R"("issue":{"confusionType":"routing","impact":"blocked",)"
                                        R"("expectedRoute":"notes")" +
                                            ev(R"("machinePrimary":"notes","ambiguous":true)") + "}}",
       "routing-quality",
       R"("suggestedSpotCheckCluster":"workflow-next-handoff",)"
       R"("routingNotes":"ambiguous=true with high impact; suggest SpotCheck cluster")"},
      {"ambiguous with low impact", "{" + routing + R"("issue":{"confusionType":"routing","impact":"ambiguity",)"
                                    R"("expectedRoute":"notes")" +
                                        ev(R"("machinePrimary":"notes","ambiguous":true)") + "}}",
       "routing-quality", ""},
      {"ambiguous as text", "{" + routing + R"("issue":{"confusionType":"routing","impact":"blocked","expectedRoute":"notes")" +
                                ev(R"("machinePrimary":"notes","ambiguous":"true")") + "}}",
       "routing-quality", ""},
      {"semantic override, receipt differs",
       "{" + routing + R"("issue":{"confusionType":"routing","impact":"blocked","expectedRoute":"notes","actualRoute":"tags")" +
           ev(R"("machinePrimary":"tags","routingOverride":"semantic","receiptPrimary":"ids")") + "}}",
       "routing-quality", R"("routingNotes":"L2 semantic override: actualRoute != receiptPrimary")"},
      {"semantic override, empty receipt",
       "{" + routing + R"("issue":{"confusionType":"routing","expectedRoute":"notes","actualRoute":"tags")" +
           ev(R"("machinePrimary":"tags","routingOverride":"semantic","receiptPrimary":"")") + "}}",
       "routing-quality", ""},
      {"semantic override, receipt is the actual route",
       "{" + routing + R"("issue":{"confusionType":"routing","expectedRoute":"notes","actualRoute":"tags")" +
           ev(R"("machinePrimary":"tags","routingOverride":"semantic","receiptPrimary":"tags")") + "}}",
       "routing-quality", ""},
      {"machine agrees", "{" + routing + R"("issue":{"confusionType":"routing","impact":"rework","expectedRoute":"notes")" +
                             ev(R"("machinePrimary":"notes","ambiguous":false,"routingOverride":"none")") + "}}",
       "routing-quality", ""},
  };
  Store s;
  // Raised before use, so the first case is INT-VORN-001. The case without an own id is the
  // eighth: it is asked for as INT-VORN-008, yet its note says INT-VORN-000, since the note takes
  // the id from the record's text and not from the command line.
  int n = 0;
  for (const auto& c : cases) {
    ++n;
    char id[16];
    std::snprintf(id, sizeof id, "INT-VORN-%03d", n);
    auto fill = [&](std::string text) {
      // Replaces each occurrence of the four-character mark. The loop ends because the id put in
      // does not contain the mark.
      for (size_t at; (at = text.find("%ID%")) != std::string::npos;) text.replace(at, 4, id);
      return text;
    };
    // Every other record is closed: triage finds closed records all the same.
    put_record(s, n, fill(c.record), "issue", n % 2 ? "closed" : "open");
    auto r = s.run({"intake", "triage", "--id", id});
    Json want = envelope("intake-triage");
    // The proposal's id is the one asked for, also where the record has none of its own. The tail
    // goes through the same replacement as the record, so an expected note can name the id.
    want["proposal"] = parse(std::string("{\"intakeId\":\"") + id + "\",\"suggestedHandoff\":\"" + c.handoff +
                             "\",\"generalizationGate\":\"pending-manual-review\",\"dryRun\":true" +
                             (c.tail.empty() ? "" : "," + fill(c.tail)) + "}");
    EXPECT_EQ(r.status, 0) << c.name << r.err;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(r.out, pretty(want)) << c.name;
  }
  // Holds after all the cases, so none of them left an audit line; the records were placed by hand
  // and added none either.
  EXPECT_FALSE(s.exists("audit.jsonl"));  // triage writes nothing
}

// Two stores are used: fresh stays without a data directory from start to end, and s has an index
// with a good line, a line without a path and later a broken one.
TEST(IntakeCmdsE2E, TriageRefusals) {
  Store fresh;
  auto none = fresh.run({"intake", "triage", "--id", "INT-VORN-001"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "[vorn-intake] intake not found: INT-VORN-001\n");
  // Asking a store that does not exist must not bring it into being.
  EXPECT_FALSE(fs::exists(fresh.dir()));

  Store s;
  put_record(s, 1, R"({"intakeKind":"suggestion"})", "suggestion", "open");
  // The id is in the index but its line has no path, which is a different refusal from an id that
  // is not found.
  s.write("index.jsonl", s.read("index.jsonl") + "{\"id\":\"INT-VORN-002\",\"status\":\"open\"}\n");
  struct Case {
    const char* id;
    const char* err;  // "" succeeds
  };
  // Ids are matched exactly: neither lower case nor a trailing space is forgiven, and the message
  // repeats the id as typed, space included.
  const Case cases[] = {
      {"INT-VORN-001", ""},
      {"int-vorn-001", "[vorn-intake] intake not found: int-vorn-001\n"},
      {"INT-VORN-001 ", "[vorn-intake] intake not found: INT-VORN-001 \n"},
      {"INT-VORN-002", "[vorn-intake] index missing path for INT-VORN-002\n"},
  };
  for (const auto& c : cases) {
    auto r = s.run({"intake", "triage", "--id", c.id});
    EXPECT_EQ(r.err, c.err) << c.id;
    // The expected status follows from the message: a text means 1, an empty one means 0.
    EXPECT_EQ(r.status, c.err[0] ? 1 : 0) << c.id;
    if (c.err[0]) {
      EXPECT_EQ(r.out, "") << c.id;
    }
  }
  // A line that does not parse: ids before it are still found, one past it gets the
  // reader's message behind the tag.
  s.write("index.jsonl", s.read("index.jsonl") + "not json\n");
  EXPECT_EQ(s.run({"intake", "triage", "--id", "INT-VORN-001"}).status, 0);
  auto past = s.run({"intake", "triage", "--id", "INT-VORN-009"});
  EXPECT_EQ(past.status, 1);
  EXPECT_EQ(past.out, "");
  EXPECT_EQ(past.err.rfind("[vorn-intake] ", 0), 0u);
  // A broken line must not pass for the end of the index, which would wrongly say that the id does
  // not exist.
  EXPECT_EQ(past.err.find("intake not found"), std::string::npos) << past.err;
  // Without --id the parser refuses the command before any store exists.
  auto bare = fresh.run({"intake", "triage"});
  // A usage error has status 2 and no tag of the intake commands, unlike the refusals above with
  // status 1.
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(bare.out, "");
  EXPECT_EQ(bare.err.rfind("error: the following required arguments were not provided:\n  --id <ID>\n", 0), 0u)
      << bare.err;
  EXPECT_FALSE(fs::exists(fresh.dir()));
  // Covers the successful and the refused calls on s alike.
  EXPECT_FALSE(s.exists("audit.jsonl"));
}

// ---- routing enrichment on submit ----------------------------------------------------

TEST(IntakeCmdsE2E, EnrichmentEvidenceInTheStoredRecord) {
  struct Case {
    const char* name;
    // Placed into the JSON text without escaping, so it may hold no quotation marks or
    // backslashes; backquotes are fine.
    std::string prompt;
    // Members without braces; empty means that the issue is submitted with no evidence of its own.
    std::string submitted;  // the submitter's own routingEvidence members, or ""
    std::string want;       // routingEvidence of the stored record
  };
  // The scores give the margins: 13 less 11 is 2, which is ambiguous and names a runner-up, and 13
  // less 10 is 3, which is neither. Matches are listed by score, not by their place in the prompt.
  // A route named in backquotes comes first with margin 0 and is not ambiguous. Of the submitter's
  // members, a null margin leaves the machine's 2 in place, while runnerUp, receiptPrimary and
  // routingOverride are taken over.
  const Case cases[] = {
      {"runner-up within a margin of 2", "release notes and version tag", "",
       R"({"machinePrimary":"notes","machineCompanions":["tags"],"ambiguous":true,"margin":2,)"
       R"("matchedPhrases":["release notes","version tag"],"routingOverride":"none","runnerUp":"tags"})"},
      {"a margin of 3 names none", "release notes and version id", "",
       R"({"machinePrimary":"notes","machineCompanions":["ids"],"ambiguous":false,"margin":3,)"
       R"("matchedPhrases":["release notes","version id"],"routingOverride":"none"})"},
      {"three routes, the second is the runner-up", "version id, version tag, release notes", "",
       R"({"machinePrimary":"notes","machineCompanions":["tags","ids"],"ambiguous":true,"margin":2,)"
       R"("matchedPhrases":["release notes","version tag","version id"],"routingOverride":"none","runnerUp":"tags"})"},
      {"named route over a higher score", "`tags` for the release notes", "",
       R"({"machinePrimary":"tags","machineCompanions":["notes"],"ambiguous":false,"margin":0,)"
       R"("matchedPhrases":["tags","release notes"],"routingOverride":"none"})"},
      {"no route matches", "nothing to see here", "",
       R"({"machinePrimary":"none","machineCompanions":[],"ambiguous":false,"margin":0,)"
       R"("matchedPhrases":[],"routingOverride":"none"})"},
      {"submitter's runner-up replaces the machine's in place", "release notes and version tag",
       R"("receiptPrimary":"tags","runnerUp":"ids","margin":null)",
       R"({"machinePrimary":"notes","machineCompanions":["tags"],"ambiguous":true,"margin":2,)"
       R"("matchedPhrases":["release notes","version tag"],"routingOverride":"none","runnerUp":"ids","receiptPrimary":"tags"})"},
      {"submitter's runner-up appended when the machine has none", "nothing to see here",
       R"("receiptPrimary":"tags","runnerUp":"ids","routingOverride":"semantic")",
       R"({"machinePrimary":"none","machineCompanions":[],"ambiguous":false,"margin":0,)"
       R"("matchedPhrases":[],"routingOverride":"semantic","receiptPrimary":"tags","runnerUp":"ids"})"},
  };
  // One store collects the records of all cases, so each record is found through the path in its
  // own receipt and not by a fixed name.
  Store s;
  for (const auto& c : cases) {
    // enrichRouting in the middle: the input's last member takes its place.
    std::string issue = R"({"confusionType":"routing","impact":"rework","expectedRoute":"notes","actualRoute":"tags")" +
                        (c.submitted.empty() ? "" : ",\"routingEvidence\":{" + c.submitted + "}") + "}";
    // Submitted with enrichRouting fourth and issue last. In the stored record issue stands
    // fourth, ahead of context, as the key list below shows.
    Json in = parse(R"({"schemaVersion":1,"intakeKind":"issue","summary":"s",)"
                    R"("enrichRouting":{"promptExcerpt":")" +
                    c.prompt + R"(","dryRun":false},"context":"c","triggerExcerpt":"t","issue":)" + issue + "}");
    auto r = s.run({"intake", "submit", "--stdin"}, in.dump());
    ASSERT_EQ(r.status, 0) << c.name << r.err;
    EXPECT_EQ(r.err, "");
    Json a = parse(r.out);
    EXPECT_EQ(vorn::dump_compact(a["enrich"]), R"({"applied":true,"dryRun":false})") << c.name;
    std::string text = s.read(a["receipt"]["recordPath"].get<std::string>());
    Json record = parse(text);
    std::vector<std::string> keys;
    for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
    // enrichRouting itself is gone from the record, and the last three members are added by the
    // submit.
    EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "intakeKind", "summary", "issue", "context",
                                              "triggerExcerpt", "intakeId", "status", "reportedAt"}))
        << c.name;
    // The submitter's other members keep their order, and routingEvidence stays the last one,
    // whether it was submitted or newly added.
    EXPECT_EQ(vorn::dump_compact(record["issue"]),
              R"({"confusionType":"routing","impact":"rework","expectedRoute":"notes","actualRoute":"tags",)"
              R"("routingEvidence":)" +
                  c.want + "}")
        << c.name;
    // Matched phrases such as "release notes" may appear in the record, so the search is for the
    // prompt as a whole.
    EXPECT_EQ(text.find(c.prompt), std::string::npos)
        << "the excerpt is not stored: " << c.name;

    // The dry run previews the same evidence and stores nothing.
    Json dry = in;
    // Leaving dryRun out is enough to get a dry run: storing needs an explicit false.
    dry["enrichRouting"].erase("dryRun");
    std::string index_before = s.read("index.jsonl");
    auto d = s.run({"intake", "submit", "--stdin"}, dry.dump());
    ASSERT_EQ(d.status, 0) << c.name << d.err;
    // Compared with the same text as the stored record, so preview and submit cannot drift apart
    // in their evidence.
    EXPECT_EQ(vorn::dump_compact(parse(d.out)["proposal"]["recordPreview"]["issue"]["routingEvidence"]), c.want)
        << c.name;
    // The real submit has already added its line before index_before was read, so any change here
    // would come from the dry run.
    EXPECT_EQ(s.read("index.jsonl"), index_before);
  }
}

}  // namespace
