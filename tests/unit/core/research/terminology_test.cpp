/*
 * Runs the terminology checks on small project trees and compares the messages they return. Each
 * test writes just the files it needs into a Tree, calls a check with a LocalFs and the tree's
 * root, and mostly compares whole lists, so the wording, number and order of the messages are all
 * fixed. Messages about records carry line numbers of the JSONL text, which ties the expectations
 * to the order in which records are written. The report test at the end covers the summary built
 * from the separate checks.
 */
#include "core/research/terminology.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "tree.hpp"

using namespace vorn;
using namespace vorn::research_terminology;
using vorn::research_test::Tree;

namespace {

// Relative to the tree root. References inside the ledger start from its own folder, so
// "../guide.md" means docs/guide.md and "../../skills/router/SKILL.md" means
// skills/router/SKILL.md.
const std::string kLedger = "docs/research/terminology-candidates.jsonl";
const std::string R10 = "docs/research/R-VORN-0010-vorn-terminology-glossary-draft-2026-05-11.md";
const std::string R11 = "docs/research/R-VORN-0011-canonical-and-layering-terminology-draft-2026-05-11.md";
const std::string R16 = "docs/research/R-VORN-0016-terminology-runtime-tooling-greenfield-research-2026-05-11.md";
const std::string kReport = "docs/research/Terminology/handoff-report.md";

// extra_authority is pasted in as raw JSON, so a test can pass an array or a bare 7, while scope
// and status are put between quotes. All fifteen required fields are filled, so a test gets
// messages only for what it changes. The closing brace must stay last, because the with helper
// further down inserts text in front of it.
std::string candidate(const std::string& extra_authority, const std::string& scope = "project",
                      const std::string& status = "candidate") {
  return R"({"candidateId":"TC-VORN-001","status":")" + status +
         R"(","createdAt":"d","updatedAt":"d","sourceType":"manual","sourceRefs":[],"observedPhrase":"p",)"
         R"("normalizedCandidate":"n","trigger":{},"frictionSummary":"f","noiseAssessment":"x",)"
         R"("potentialAuthority":)" + extra_authority + R"(,"scopeGuess":")" + scope +
         R"(","recommendedNextAction":"capture","notes":""})";
}

TEST(TerminologyHelpers, NormalizeRelAndScheme) {
  // Backslashes become slashes and leading slashes go, but dot segments and a trailing slash stay:
  // nothing is resolved here.
  EXPECT_EQ(normalize_rel("\\docs\\research\\a.md"), "docs/research/a.md");
  EXPECT_EQ(normalize_rel("//x"), "x");
  EXPECT_EQ(normalize_rel(""), "");
  EXPECT_EQ(normalize_rel("///"), "");
  EXPECT_EQ(normalize_rel("./a/../b/"), "./a/../b/");
  // A scheme has to begin with a letter, so "1ab:" and "./a:b" fail on their first character,
  // while a drive path such as c:\x counts as having one.
  struct Case {
    const char* in;
    bool scheme;
  } cases[] = {{"Abc:def", true}, {"c:\\x", true}, {"docs/a.md", false}, {"1ab:", false}, {"./a:b", false}};
  for (const auto& c : cases) EXPECT_EQ(scheme_prefixed(c.in), c.scheme) << c.in;
}

TEST(TerminologyHelpers, ParseJsonlNumbersEveryLine) {
  Tree t;
  workspace::LocalFs fs_;
  t.write("a.jsonl", "{\"a\":1}\r\n\r\nnot json\r\n[2]\r\n");
  std::vector<std::string> errors;
  auto recs = parse_jsonl(fs_, t.root, "a.jsonl", errors);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].line, 1u);
  EXPECT_EQ(recs[1].line, 4u);
  ASSERT_EQ(errors.size(), 1u);
  // Finding the text at position 0 is a prefix test, which leaves the parser's own wording after
  // it free.
  EXPECT_EQ(errors[0].rfind("a.jsonl:3: invalid JSON: ", 0), 0u) << errors[0];
  errors.clear();
  EXPECT_TRUE(parse_jsonl(fs_, t.root, "missing.jsonl", errors).empty());
  EXPECT_EQ(errors, (std::vector<std::string>{"missing terminology candidate ledger: missing.jsonl"}));
}

TEST(TerminologyHelpers, MarkdownLinksTo) {
  Tree t;
  workspace::LocalFs fs_;
  // Without a README the result still holds a value, false: a missing file means no link, not a
  // failure.
  EXPECT_FALSE(*markdown_links_to(fs_, t.root, kLedger));
  // Targets are resolved from the README's folder, so ../research/terminology-candidates.jsonl
  // leads back to the ledger. A fragment right after the path and blanks just inside the
  // parentheses are ignored. Empty link text, a leading slash, a URL or a blank before the
  // fragment makes the link not count.
  struct Case {
    const char* link;
    bool counts;
  } cases[] = {
      {"[ledger](terminology-candidates.jsonl)", true},
      {"[ledger](./terminology-candidates.jsonl#top)", true},
      {"[ledger]( ../research/terminology-candidates.jsonl )", true},
      {"[](terminology-candidates.jsonl)", false},
      {"[l](/docs/research/terminology-candidates.jsonl)", false},
      {"[l](https://x/terminology-candidates.jsonl)", false},
      {"[l](terminology-candidates.jsonl #top)", false},
  };
  for (const auto& c : cases) {
    t.write("docs/research/README.md", c.link);
    EXPECT_EQ(*markdown_links_to(fs_, t.root, kLedger), c.counts) << c.link;
  }
}

TEST(TerminologyAuthority, RecordRules) {
  Tree t;
  workspace::LocalFs fs_;
  t.write("docs/research/README.md", "[l](terminology-candidates.jsonl)");
  t.write("skills/router/SKILL.md", "x");
  t.write(R11, "x");
  t.write("docs/guide.md", "x");
  t.write("..cache/x.md", "x");
  // By line: 1 is an empty object, 2 an array, 3 a skill under project scope, 4 a research
  // document, 5 six odd references, 6 and 7 the same guide under plugin and both, 8 and 9 an empty
  // list as candidate and as rejected, 10 a record with two fields. A line added in the middle
  // shifts the numbers expected below.
  t.write(kLedger, "{}\n[1]\n" + candidate(R"(["../../skills/router/SKILL.md"])") + "\n" +
                       candidate(R"(["R-VORN-0011-canonical-and-layering-terminology-draft-2026-05-11.md#terms"])") +
                       "\n" + candidate(R"(["../../../elsewhere.md", "../../..cache/x.md", 7, "  ", "#g", "https://x"])") +
                       "\n" + candidate(R"(["../guide.md"])", "plugin") + "\n" +
                       candidate(R"(["../guide.md"])", "both") + "\n" + candidate("[]") + "\n" +
                       candidate("[]", "project", "rejected") + "\n" +
                       R"({"candidateId":"TC-VORN-12","status":"Candidate"})" + "\n");
  auto f = check_authority(fs_, t.root, kLedger);
  std::vector<std::string> want;
  for (const char* k : {"candidateId", "status", "createdAt", "updatedAt", "sourceType", "sourceRefs",
                        "observedPhrase", "normalizedCandidate", "trigger", "frictionSummary", "noiseAssessment",
                        "potentialAuthority", "scopeGuess", "recommendedNextAction", "notes"})
    want.push_back(std::string("line 1: missing required field ") + k);
  want.push_back("line 1: sourceRefs must be an array");
  want.push_back("line 1: potentialAuthority must be an array");
  // The README does not link the R-VORN-0011 document, which exists.
  want.insert(want.begin(), "docs/research/README.md must link to " + R11);
  want.push_back("line 2: record must be an object");
  want.push_back("line 3: project scope cannot use plugin-layer Authority: ../../skills/router/SKILL.md");
  want.push_back(
      "line 4: Research file cannot be final Authority: "
      "R-VORN-0011-canonical-and-layering-terminology-draft-2026-05-11.md#terms");
  // Six references give four messages, in the order of the list: the two paths, then 7 and the
  // blank string. "#g" and the https reference pass without one.
  want.push_back("line 5: potentialAuthority target does not exist: ../../../elsewhere.md");
  want.push_back("line 5: potentialAuthority target does not exist: ../../..cache/x.md");
  want.push_back("line 5: potentialAuthority entries must be non-empty strings");
  want.push_back("line 5: potentialAuthority entries must be non-empty strings");
  want.push_back("line 6: plugin scope cannot use project-layer Authority: ../guide.md");
  for (const char* k : {"createdAt", "updatedAt", "sourceType", "sourceRefs", "observedPhrase",
                        "normalizedCandidate", "trigger", "frictionSummary", "noiseAssessment", "potentialAuthority",
                        "scopeGuess", "recommendedNextAction", "notes"})
    want.push_back(std::string("line 10: missing required field ") + k);
  // TC-VORN-12 is one digit short of the pattern, and Candidate fails on its capital letter.
  want.push_back("line 10: candidateId must match TC-VORN-###");
  want.push_back("line 10: invalid status Candidate");
  want.push_back("line 10: sourceRefs must be an array");
  want.push_back("line 10: potentialAuthority must be an array");
  EXPECT_EQ(f.errors, want);
  EXPECT_EQ(f.warnings,
            (std::vector<std::string>{"line 8: no potentialAuthority yet; semantic completion remains report-only"}));
}

// The checks read each record's members as the parsed value holds them: a name given
// twice counts with its last value, names inside nested values are not members of the
// record, and a line that only the general reader accepts (a NUL byte after the value)
// is still checked.
TEST(TerminologyAuthority, MembersAsTheParsedRecordHoldsThem) {
  Tree t;
  workspace::LocalFs fs_;
  t.write("docs/research/README.md", "[l](terminology-candidates.jsonl)");
  t.write("docs/guide.md", "x");
  t.write("skills/router/SKILL.md", "x");
  t.write("skills/router/routes.yaml", "x");
  // Inserts just before the closing brace, so extra must start with a comma. Its members come
  // after the original ones, which is how a name gets a second, later value.
  auto with = [](std::string record, const std::string& extra) {
    record.insert(record.size() - 1, extra);
    return record;
  };
  // Kept in a variable because its length gives the error column: the NUL stands one place after
  // the record, at size plus one.
  const std::string last = candidate(R"(["../../skills/router/routes.yaml"])");
  t.write(kLedger,
          with(candidate(R"(["../../skills/router/SKILL.md"])"), R"(,"potentialAuthority":7)") + "\n" +
              with(candidate("7"), R"(,"potentialAuthority":[{"a":["../guide.md"]}, ["../guide.md"], "../guide.md", )"
                                   R"(null, "../../skills/router/routes.yaml"])") +
              "\n" + with(candidate("[]"), R"(,"candidateId":"bad","sourceRefs":{},"status":"rejected")") + "\n" +
              with(candidate(R"(["../guide.md"])"), R"(,"candidateId":5,"observedPhrase":{"p":"q"},)"
                                                    R"("potentialAuthority":["../../skills/router/SKILL.md"])") +
              "\n" +
              R"({"trigger": {"candidateId": "zzz", "status": "nope", "potentialAuthority": []}, )"
              R"("notes": [{"sourceRefs": []}]})"
              "\n" +
              last + std::string(1, '\0') + "\n");
  auto f = check_authority(fs_, t.root, kLedger);
  // A NUL after a record is no JSON: the line is refused where the NUL stands.
  std::vector<std::string> want = {
      std::string(kLedger) + ":6: invalid JSON: syntax error while parsing value - invalid literal; expected end of "
                             "input at line 1 column " + std::to_string(last.size() + 1),
      "line 1: potentialAuthority must be an array",
      "line 2: potentialAuthority entries must be non-empty strings",
      "line 2: potentialAuthority entries must be non-empty strings",
      "line 2: potentialAuthority entries must be non-empty strings",
      "line 2: project scope cannot use plugin-layer Authority: ../../skills/router/routes.yaml",
      "line 3: candidateId must match TC-VORN-###",
      "line 3: sourceRefs must be an array",
      "line 4: project scope cannot use plugin-layer Authority: ../../skills/router/SKILL.md",
  };
  for (const char* k : {"candidateId", "status", "createdAt", "updatedAt", "sourceType", "sourceRefs",
                        "observedPhrase", "normalizedCandidate", "frictionSummary", "noiseAssessment",
                        "potentialAuthority", "scopeGuess", "recommendedNextAction"})
    want.push_back(std::string("line 5: missing required field ") + k);
  want.push_back("line 5: sourceRefs must be an array");
  want.push_back("line 5: potentialAuthority must be an array");
  EXPECT_EQ(f.errors, want);
  EXPECT_TRUE(f.warnings.empty());

  auto r = check_route_lifecycle(fs_, t.root, kLedger);
  std::vector<std::string> got;
  for (const auto& h : r.handoffs)
    got.push_back(std::to_string(h["line"].get<uint64_t>()) + "|" + h["candidateId"].get<std::string>() + "|" +
                  h["observedPhrase"].get<std::string>() + "|" + h["owner"].get<std::string>());
  EXPECT_EQ(got, (std::vector<std::string>{"2|TC-VORN-001|p|router-sync", "4|line-4|n|skill-evolution"}));
}

TEST(TerminologySignals, Rules) {
  Tree t;
  workspace::LocalFs fs_;
  const std::string sig = "docs/research/Terminology/fixtures/terminology-signals.valid.jsonl";
  const std::string schema = "docs/research/terminology-signals.schema.json";
  // The delimiter j is needed because the title has a closing parenthesis followed by a quote,
  // which would end a plain raw string. The forbidden surface is listed twice but reported once.
  t.write(schema, R"j({"title": "Terminology signals (not glossary Authority)",
    "properties": {"surface": {"enum": ["fixture", "full-conversation-telemetry", "full-conversation-telemetry"]}}})j");
  t.write(sig,
          R"({"rawConversation": "x"})"
          "\n"
          R"({"signalId":"TS-VORN-001","status":"observed","observedAt":"d","surface":"Fixture","observedPhrase":"p",)"
          R"("contextSummary":"User pasted the full conversation and a raw transcript","recommendedAction":"ignore",)"
          R"("privacyLevel":"fixture","retention":"research-evidence","sourceRefs":[],"notes":1})"
          "\n");
  auto f = check_signal_schema(fs_, t.root, sig, schema);
  std::vector<std::string> want = {
      "docs/research/README.md must link to " + schema,
      "docs/research/README.md must link to " + sig,
      schema + ": full-conversation-telemetry must not be an allowed surface",
      "line 1: forbidden full-telemetry field rawConversation",
  };
  for (const char* k : {"signalId", "status", "observedAt", "surface", "observedPhrase", "contextSummary",
                        "recommendedAction", "privacyLevel", "retention", "sourceRefs"})
    want.push_back(std::string("line 1: missing required field ") + k);
  // The same field was already reported as forbidden, ahead of the missing fields; being unknown
  // is a separate message.
  want.push_back("line 1: unknown field rawConversation");
  want.push_back("line 1: sourceRefs must be a non-empty array");
  want.push_back("line 2: unknown field notes");
  want.push_back("line 2: invalid surface Fixture");
  want.push_back("line 2: sourceRefs must be a non-empty array");
  // One summary gives two equal messages, because its text is caught twice and repeats are not
  // merged.
  want.push_back("line 2: contextSummary must be summary-only, not full telemetry");
  want.push_back("line 2: contextSummary must be summary-only, not full telemetry");
  EXPECT_EQ(f.errors, want);

  // Without the title the schema no longer says what signals are not. The README is still absent,
  // so its two link messages take positions 0 and 1 and this one comes at 2.
  t.write(schema, "{}");
  f = check_signal_schema(fs_, t.root, sig, schema);
  EXPECT_EQ(f.errors[2], schema + ": must state signals are non-authoritative");
}

TEST(TerminologyHandoff, Markers) {
  Tree t;
  workspace::LocalFs fs_;
  // A missing file gives one message and its markers are not looked for. Once the files exist,
  // even an empty one, the markers are reported instead.
  EXPECT_EQ(check_research_handoff(fs_, t.root),
            (std::vector<std::string>{"missing required file: " + R10, "missing required file: " + R11,
                                      "missing required file: " + R16, "missing required file: " + kReport}));
  t.write(R10, "");
  // The first line is a near miss: it has both adopted-in-feature-draft and Canonical, and the
  // marker for adopted terms is still not found.
  t.write(R11, "adopted-in-feature-draft then Canonical\n术语捕捉器\nresearch-only\nLegacy vs Canonical 路径对照 explicitly-excluded");
  t.write(R16, "- `status`: `implemented-by-feature`\nF-VORN-087-terminology-governance-infrastructure-draft.md");
  t.write(kReport, "Canonical/规范 S-VORN-0006 Legacy vs Canonical 路径对照 NOT GLOSSARY AUTHORITY");
  EXPECT_EQ(check_research_handoff(fs_, t.root),
            (std::vector<std::string>{"R010 links R011: expected marker not found",
                                      "R010 links R016: expected marker not found",
                                      "R011 has adopted static terms: expected marker not found",
                                      "Report lists included static term: expected marker not found",
                                      "Report is not authority: expected marker not found"}));
}

TEST(TerminologyLifecycle, Handoffs) {
  Tree t;
  workspace::LocalFs fs_;
  // One JSON record per line: the first record is written over several source lines.
  auto one_line = [](std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '\n'), s.end());
    return s;
  };
  t.write(kLedger,
          one_line(R"({"potentialAuthority": ["../skills/router/routes.yaml#L10", "plugins/x/skills/router/routes.yaml",
              "skills/router/routes.yml", "skills/brief/SKILL.md", "skills/brief/sub/SKILL.md",
              "./skills/brief/SKILL.md", "Skills/brief/SKILL.md", "/rules/naming.md", "..\\reference\\glossary.md",
              "/../reference/glossary.md", "#intro", "   ", 5], "normalizedCandidate": "n", "observedPhrase": 3})") +
          "\n\n\n\n\n\n"
          R"({"candidateId": "", "observedPhrase": "", "normalizedCandidate": "n", "potentialAuthority": ["commands/x.md"]})"
          "\n");
  auto r = check_route_lifecycle(fs_, t.root, kLedger);
  std::vector<std::string> got;
  for (const auto& h : r.handoffs)
    got.push_back(h["candidateId"].get<std::string>() + "|" + h["observedPhrase"].get<std::string>() + "|" +
                  h["authority"].get<std::string>() + "|" + h["owner"].get<std::string>());
  // The authority is handed on as written, with #L10 and the backslashes kept. A missing
  // candidateId becomes "line-1", but an empty one is still a string and stays empty, as the last
  // row shows.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "line-1|n|../skills/router/routes.yaml#L10|router-sync",
                     "line-1|n|plugins/x/skills/router/routes.yaml|router-sync",
                     "line-1|n|skills/brief/SKILL.md|skill-evolution",
                     "line-1|n|./skills/brief/SKILL.md|skill-evolution",
                     "line-1|n|/rules/naming.md|capture",
                     "line-1|n|..\\reference\\glossary.md|capture",
                     "||commands/x.md|capture",
                 }));
  EXPECT_EQ(r.handoffs.back()["line"], 7);
  EXPECT_EQ(r.handoffs[0]["checklist"].size(), 3u);
  EXPECT_TRUE(r.findings.warnings.empty());

  // Required fields do not matter to this check: an empty record gives no error, just the warning
  // that nothing was found.
  t.write(kLedger, "{}\n");
  r = check_route_lifecycle(fs_, t.root, kLedger);
  EXPECT_EQ(r.findings.warnings, (std::vector<std::string>{"no route/skill/capture lifecycle handoff candidates found"}));
  EXPECT_TRUE(r.findings.errors.empty());
}

TEST(TerminologyReport, EmptyProjectFailsAndCounts) {
  Tree t;
  workspace::LocalFs fs_;
  auto r = report(fs_, t.root);
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  // The comparison follows the members as they are iterated, so it fixes the order of the report's
  // keys and not just their presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"reportId", "mode", "summary", "checks"}));
  EXPECT_EQ(r["summary"]["status"], "fail");
  EXPECT_EQ(r["summary"]["hardFail"], true);
  // Added up from the four lists rather than written as a number, so the summary has to agree with
  // whatever the checks report.
  size_t errors = r["checks"]["authority"]["errors"].size() + r["checks"]["signalSchema"]["errors"].size() +
                  r["checks"]["researchHandoff"]["errors"].size() + r["checks"]["routeLifecycle"]["errors"].size();
  EXPECT_EQ(r["summary"]["errorCount"], errors);
  EXPECT_EQ(r["summary"]["warningCount"], 1);
  EXPECT_EQ(r["checks"]["signalSchema"]["errors"][3],
            "missing terminology candidate ledger: docs/research/Terminology/fixtures/terminology-signals.valid.jsonl");
  // check_research_handoff returns a plain list of errors, so its section has no warnings member
  // at all, not an empty one.
  EXPECT_FALSE(r["checks"]["researchHandoff"].contains("warnings"));
}

}  // namespace
