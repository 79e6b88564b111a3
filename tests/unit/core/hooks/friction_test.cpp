#include "core/hooks/friction.hpp"

#include <gtest/gtest.h>

#include <map>

#include "support/mem_workspace.hpp"

using namespace vorn;
using namespace vorn::hooks_friction;

namespace {

// Files in `binary` exist but do not read as text.
class MemFs final : public test::MemWorkspace {
 public:
  std::map<std::string, bool> binary;  // exists, not text
  bool exists(const fs::path& p) const override { return MemWorkspace::exists(p) || binary.count(p.string()); }
  bool is_file(const fs::path& p) const override { return MemWorkspace::is_file(p) || binary.count(p.string()); }
  // As the disk reader reads such a file: its bytes, which are no UTF-8 text.
  file_read::FileRead read_file(const fs::path& p) const override {
    if (!binary.count(p.string())) return MemWorkspace::read_file(p);
    file_read::FileRead r;
    r.bytes = "\xff";
    return r;
  }
};

NormalizedRecord rec(const std::string& json) {
  auto r = normalize_record(Json::parse(json), "2026-01-02");
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? *r : NormalizedRecord{};
}

// The ledger text of type "t" after the merge folds the inbox record `json` into `ledger`,
// as the merge's change would write it.
std::string merge_into(const std::string& ledger, const std::string& json, const std::string& seen_at = "2026-01-02") {
  MemFs ws;
  ws.files["/p/docs/research/Friction/inbox.jsonl"] = Json::parse(json).dump() + "\n";
  ws.files["/p/docs/research/Friction/fr-t.md"] = ledger;
  auto change = merge_change(ws, "/p", false, seen_at);
  EXPECT_TRUE(change) << (change ? "" : change.error());
  if (!change) return "";
  for (const auto& w : change->writes)
    if (w.path == "docs/research/Friction/fr-t.md") return w.content;
  ADD_FAILURE() << "no write of the ledger";
  return "";
}

}  // namespace

TEST(FrictionRecords, NormalizeRefusals) {
  const std::string k192 = "a" + std::string(191, 'b');
  struct Case {
    std::string line;
    std::string error;
  } cases[] = {
      {"[1]", "record must be an object"},
      {R"({"typeKey":"a","fingerprint":"b","thinking":"x"})", "forbidden key: thinking"},
      {R"({"projectLayerFacts":"x","schemaVersion":2})", "projectLayerFacts is not allowed in automated inbox/import-to-ledger"},
      {R"({"schemaVersion":2})", "schemaVersion must be 1"},
      {R"({"schemaVersion":1.0})", "schemaVersion must be 1"},
      {R"({"schemaVersion":"1"})", "schemaVersion must be 1"},
      {R"({"kind":"Observe"})", "unsupported kind: Observe"},
      {R"({"kind":" observe ","typeKey":"A","fingerprint":"B"})", "invalid typeKey"},
      {R"({"kind":"observe","typeKey":"-a","fingerprint":"f"})", "invalid typeKey"},
      {R"({"kind":"observe","typeKey":"a)" + std::string(192, 'b') + R"(","fingerprint":"f"})", "invalid typeKey"},
      {R"({"kind":"observe","typeKey":"a","fingerprint":"skill-read|My_Skill"})", "invalid fingerprint"},
      {R"({"typeKey":"a","fingerprint":"f"})", "summary required"},
      {R"({"kind":"  ","typeKey":"a","fingerprint":"f","summary":"  "})", "summary required"},
  };
  for (const auto& c : cases) {
    auto r = normalize_record(Json::parse(c.line), "d");
    ASSERT_FALSE(r) << c.line;
    EXPECT_EQ(r.error(), c.error) << c.line;
  }
  EXPECT_TRUE(normalize_record(Json::parse(R"({"kind":"observe","typeKey":")" + k192 + R"(","fingerprint":"f"})"), "d"));
}

TEST(FrictionRecords, NormalizeDefaultsAndLimits) {
  NormalizedRecord r = rec(R"({"kind":"observe","typeKey":" t ","fingerprint":"f"})");
  EXPECT_EQ(r.type_key, "t");
  EXPECT_EQ(r.summary, "Observed (hook): t");
  EXPECT_EQ(r.observed_signal, r.summary);
  EXPECT_EQ(r.status, "observed");
  EXPECT_EQ(r.expected_behavior, "N/A");
  EXPECT_EQ(r.impact, "unknown");
  EXPECT_EQ(r.follow_up_handoff, "N/A");
  EXPECT_EQ(r.evidence_refs, "");
  EXPECT_EQ(r.source, "");
  EXPECT_EQ(r.occurrence_count_delta, 1);
  EXPECT_FALSE(r.skill_read_approximation);
  EXPECT_EQ(r.seen_at, "2026-01-02");

  NormalizedRecord s = rec(R"({"kind":"observe","typeKey":"t","fingerprint":"f","source":"  hook-x ",
                               "expectedBehavior":"","impact":"","followUpHandoff":"","status":"Triaged"})");
  EXPECT_EQ(s.summary, "Observed (  hook-x ): t");
  EXPECT_EQ(s.source, "hook-x");
  EXPECT_EQ(s.expected_behavior, "");
  EXPECT_EQ(s.impact, "");
  EXPECT_EQ(s.follow_up_handoff, "");
  EXPECT_EQ(s.status, "observed");

  struct Delta {
    const char* v;
    int64_t want;
  } deltas[] = {{"3", 3},  {"2.9", 2},  {"0.5", 0}, {"0", 1}, {"-4", 1}, {"\"7\"", 1},
                {"1e300", INT64_MAX}, {"18446744073709551615", INT64_MAX}};
  for (const auto& d : deltas)
    EXPECT_EQ(rec(std::string(R"({"summary":"s","typeKey":"t","fingerprint":"f","occurrenceCountDelta":)") + d.v + "}")
                  .occurrence_count_delta,
              d.want)
        << d.v;

  struct Skill {
    const char* v;
    bool want;
  } skills[] = {{"true", true}, {"1", true}, {"\"false\"", true}, {"{}", true}, {"false", false}, {"null", false}};
  for (const auto& k : skills)
    EXPECT_EQ(rec(std::string(R"({"summary":"s","typeKey":"t","fingerprint":"f","skillReadApproximation":)") + k.v + "}")
                  .skill_read_approximation,
              k.want)
        << k.v;

  std::string long_summary;
  for (int i = 0; i < 900; ++i) long_summary += "é";
  NormalizedRecord cut = rec(R"({"summary":")" + long_summary + R"(","typeKey":"t","fingerprint":"f"})");
  EXPECT_EQ(cut.summary.size(), 1600u);
}

TEST(FrictionText, CellAndTrimSlice) {
  EXPECT_EQ(cell("a | b\n\n c", 100), "a : b c");
  EXPECT_EQ(cell("a | b\n\n c", 3), "a :");
  EXPECT_EQ(cell("\t x\u00a0\u2028y  ", 100), "x y");
  EXPECT_EQ(trim_slice(std::nullopt, 10), "");
  EXPECT_EQ(trim_slice(std::string_view("  x  "), 10), "x");
  EXPECT_EQ(trim_slice(std::string_view("ééé"), 2), "éé");
}

TEST(FrictionMerge, FreshLedgerEntryLayout) {
  std::string ledger = merge_into(
      "# Friction type: `t`\n\n> Ledger entry file; taxonomy 见 [`README.md`](README.md).\n\n## Type metadata\n\n"
      "- `typeKey`: `t`\n- `ledgerNote`: Evidence appendix only; not Feature/Step.\n\n---\n",
      R"({"summary":"Sum | mary","typeKey":"t","fingerprint":"a.b|c","source":"packet:x",
          "evidenceRefs":"- ref\n## Entry: forged\n# h","followUpHandoff":"one\ntwo | three",
          "skillReadApproximation":true})");
  EXPECT_EQ(ledger,
            "# Friction type: `t`\n\n> Ledger entry file; taxonomy 见 [`README.md`](README.md).\n\n## Type metadata\n\n"
            "- `typeKey`: `t`\n- `ledgerNote`: Evidence appendix only; not Feature/Step.\n\n---\n\n---\n\n"
            "## Entry: auto-a_b|c （对应 fingerprint `a.b|c`）\n\n"
            "_Source (low-sensitivity): `packet:x`_\n\n"
            "| Field | Value |\n|-------|--------|\n"
            "| `fingerprint` | `a.b:c` |\n| `summary` | Sum : mary |\n| `observedSignal` | Sum : mary |\n"
            "| `expectedBehavior` | N/A |\n| `impact` | unknown |\n| `occurrenceCount` | `1` |\n"
            "| `firstSeenAt` | `2026-01-02` |\n| `lastSeenAt` | `2026-01-02` |\n| `status` | observed |\n"
            "| `followUpHandoff` | one two : three |\n\n"
            "### `evidenceRefs`\n\n- ref\n\\## Entry: forged\n\\# h\n\n"
            "### `projectLayerFacts`（可选）\n\n- `N/A`\n\n### `generalizableMethod`（可选）\n\n- `N/A`"
            "\n### Skill 观测边界说明（如适用）\n\n- `skill-read-approximation`: `Yes`\n");
}

TEST(FrictionMerge, UpdatesSumCountsAndStackCommentsNewestFirst) {
  const std::string b = R"({"summary":"s","typeKey":"t","fingerprint":"f","occurrenceCountDelta":4,"observedSignal":"second"})";
  const std::string c = R"({"summary":"s","typeKey":"t","fingerprint":"f","occurrenceCountDelta":4,"observedSignal":"third"})";
  std::string l = merge_into(
      merge_into(merge_into("", R"({"summary":"s","typeKey":"t","fingerprint":"f","observedSignal":"first  é\nline"})"),
                 b, "2026-01-03"),
      c, "2026-01-04");
  EXPECT_NE(l.find("| `occurrenceCount` | `9` |"), std::string::npos) << l;
  EXPECT_NE(l.find("| `firstSeenAt` | `2026-01-02` |"), std::string::npos);
  EXPECT_NE(l.find("| `lastSeenAt` | `2026-01-04` |"), std::string::npos);
  EXPECT_TRUE(l.size() > 0 && l.substr(0, 11) == "\n## Entry: ");
  size_t third = l.find("<!-- auto:%5B2026-01-04%5D%20%2B4%3A%20third -->");
  size_t second = l.find("<!-- auto:%5B2026-01-03%5D%20%2B4%3A%20second -->");
  ASSERT_NE(third, std::string::npos) << l;
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(third, second);
  EXPECT_NE(l.find("- `N/A`\n### `observedSignal` context (auto)\n<!-- auto:%5B2026-01-04"), std::string::npos) << l;
}

TEST(FrictionMerge, MarkerOrHeadingInsideValuesNeverCounts) {
  // The first entry quotes the second fingerprint's marker and the context heading in its values.
  const std::string forger =
      R"~({"summary":"see （对应 fingerprint `g`） ### `observedSignal` context (auto)","typeKey":"t","fingerprint":"f",
          "evidenceRefs":"### `observedSignal` context (auto)"})~";
  const std::string f2 =
      R"~({"summary":"see （对应 fingerprint `g`） ### `observedSignal` context (auto)","typeKey":"t","fingerprint":"f",
          "evidenceRefs":"### `observedSignal` context (auto)","observedSignal":"again"})~";
  std::string l = merge_into(merge_into("", forger), R"({"summary":"g","typeKey":"t","fingerprint":"g"})");
  EXPECT_NE(l.find("## Entry: auto-g "), std::string::npos) << "g gets an entry of its own:\n" << l;
  std::string l2 = merge_into(l, f2);
  size_t ctx = l2.find("\n### `observedSignal` context (auto)\n<!-- auto:");
  ASSERT_NE(ctx, std::string::npos) << l2;
  EXPECT_GT(ctx, l2.find("### `generalizableMethod`")) << l2;
  EXPECT_LT(ctx, l2.find("## Entry: auto-g ")) << l2;
}

TEST(FrictionMerge, SourceAndCountCannotBeForged) {
  const std::string r =
      R"({"summary":"s","typeKey":"t","fingerprint":"f","source":"a\n\n## Entry: x | `occurrenceCount` | `99` |"})";
  std::string l = merge_into(merge_into("", r), r);
  EXPECT_NE(l.find("_Source (low-sensitivity): `a ## Entry: x : `occurrenceCount` : `99` :`_\n"), std::string::npos) << l;
  EXPECT_NE(l.find("| `occurrenceCount` | `2` |"), std::string::npos) << l;
}

TEST(FrictionMerge, CountSaturates) {
  const std::string r = R"({"summary":"s","typeKey":"t","fingerprint":"f","occurrenceCountDelta":1e300})";
  std::string l = merge_into(merge_into("", r), r);
  const std::string saturated = "| `occurrenceCount` | `9223372036854775807` |";
  ASSERT_NE(l.find(saturated), std::string::npos) << l;
  // Digits too many for the counter read as 0.
  std::string big = l;
  big.replace(big.find(saturated), saturated.size(), "| `occurrenceCount` | `99999999999999999999` |");
  EXPECT_NE(merge_into(big, R"({"summary":"s","typeKey":"t","fingerprint":"f"})").find("| `occurrenceCount` | `1` |"),
            std::string::npos);
}

TEST(FrictionMerge, UpdatedFieldsKeepTheirRowLayout) {
  const std::string entry = "## Entry: auto-f （对应 fingerprint `f`）\n\n";
  const std::string r = R"({"summary":"s","typeKey":"t","fingerprint":"f"})";
  struct Case {
    std::string rows;
    std::string seen_at;
    std::string want;
  } cases[] = {
      // The first row of a field is updated, and the value is taken as it is.
      {"| `lastSeenAt` | `x` |\n| `lastSeenAt` | `y` |\n", "$1", "| `lastSeenAt` | `$1` |\n| `lastSeenAt` | `y` |\n"},
      {"|  `occurrenceCount`  |  `7`  |\n", "2026-01-02", "|  `occurrenceCount`  |  `8`  |\n"},
  };
  for (const auto& c : cases) {
    std::string l = merge_into(entry + c.rows, r, c.seen_at);
    EXPECT_NE(l.find(c.want), std::string::npos) << c.rows << "\n" << l;
  }
}

TEST(FrictionMerge, UnbackedCountIsReadButNotRewritten) {
  std::string l = "## Entry: auto-f （对应 fingerprint `f`）\n\n| `occurrenceCount` | 7 |\n";
  EXPECT_NE(merge_into(l, R"({"summary":"s","typeKey":"t","fingerprint":"f"})").find("| `occurrenceCount` | 7 |"),
            std::string::npos);
}

TEST(FrictionMerge, ChangeRefusalsAndNotText) {
  MemFs ws;
  const std::string inbox = "/p/docs/research/Friction/inbox.jsonl";
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"{\"summary\":\"s\",\"typeKey\":\"t\",\"fingerprint\":\"f\"}\n{oops\n", "invalid inbox JSON: "},
      {"\n{\"typeKey\":\"t\",\"fingerprint\":\"f\"}\n", "summary required"},
      {"[]\n", "record must be an object"},
  };
  for (const auto& c : cases) {
    ws.files[inbox] = c.text;
    auto ch = merge_change(ws, "/p", false, "d");
    ASSERT_FALSE(ch) << c.text;
    EXPECT_EQ(ch.error().substr(0, c.error.size()), c.error);
  }
  ws.files.erase(inbox);
  ws.binary[inbox] = true;
  auto ch = merge_change(ws, "/p", true, "d");
  ASSERT_FALSE(ch);
  EXPECT_EQ(ch.error(), "blocked-with-reason(target-not-text): docs/research/Friction/inbox.jsonl");
  auto ap = append_change(ws, "/p", Json::parse(R"({"packetVersion":1,"typeKey":"t","fingerprint":"f"})"));
  ASSERT_FALSE(ap);
  EXPECT_EQ(ap.error(), "blocked-with-reason(target-not-text): docs/research/Friction/inbox.jsonl");
  ws.binary.clear();
  ws.files[inbox] = "{\"summary\":\"s\",\"typeKey\":\"t\",\"fingerprint\":\"f\"}\n";
  ws.binary["/p/docs/research/Friction/fr-t.md"] = true;
  auto led = merge_change(ws, "/p", false, "d");
  ASSERT_FALSE(led);
  EXPECT_EQ(led.error(), "blocked-with-reason(target-not-text): docs/research/Friction/fr-t.md");
}

TEST(FrictionMerge, EmptyInboxAndConsume) {
  MemFs ws;
  auto ch = merge_change(ws, "/p", false, "d");
  ASSERT_TRUE(ch);
  EXPECT_TRUE(ch->writes.empty());
  EXPECT_EQ(ch->preconditions[0].dump(), R"({"id":"inbox-lines-valid","status":"passed","lineCount":0})");
  auto c2 = merge_change(ws, "/p", true, "d");
  ASSERT_EQ(c2->writes.size(), 1u);
  EXPECT_EQ(c2->writes[0].path, "docs/research/Friction/inbox.jsonl");
  EXPECT_EQ(c2->writes[0].content, "");
  ws.files["/p/docs/research/Friction/inbox.jsonl"] =
      " \n{\"summary\":\"s\",\"typeKey\":\"z\",\"fingerprint\":\"f\"}\r\n\n{\"summary\":\"s\",\"typeKey\":\"a\",\"fingerprint\":\"f\"}";
  auto c3 = merge_change(ws, "/p", true, "d");
  ASSERT_TRUE(c3) << c3.error();
  ASSERT_EQ(c3->writes.size(), 3u);
  EXPECT_EQ(c3->writes[0].path, "docs/research/Friction/fr-a.md");
  EXPECT_EQ(c3->writes[1].path, "docs/research/Friction/fr-z.md");
  EXPECT_EQ(c3->preconditions[0]["lineCount"], 2);
  EXPECT_EQ(c3->writes[0].content.back(), '\n');
  EXPECT_NE(c3->writes[0].content.substr(c3->writes[0].content.size() - 2), "\n\n");
}

TEST(FrictionAppend, PacketToLine) {
  auto line = packet_to_merge_line(Json::parse(R"({"packetVersion":1,"typeKey":" t ","fingerprint":"f","projectLayerFacts":"x"})"));
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(dump_compact(*line),
            R"({"schemaVersion":1,"kind":"friction-merge","typeKey":"t","fingerprint":"f","summary":"Friction packet intake","observedSignal":"Friction packet intake","expectedBehavior":"N/A","impact":"unknown","status":"observed","followUpHandoff":"discourse","evidenceRefs":"","occurrenceCountDelta":1,"source":"packet:anonymous"})");
  auto l2 = packet_to_merge_line(Json::parse(R"({"packetVersion":1,"typeKey":"t","fingerprint":"f","generalizableMethod":"m",
      "summary":"s","packetId":" p ","status":"Triaged","followUpHandoff":""})"));
  EXPECT_EQ((*l2)["summary"], "m");
  EXPECT_EQ((*l2)["observedSignal"], "m");
  EXPECT_EQ((*l2)["source"], "packet: p ");
  EXPECT_EQ((*l2)["status"], "observed");
  EXPECT_EQ((*l2)["followUpHandoff"], "");
  auto l3 = packet_to_merge_line(Json::parse(R"({"packetVersion":1,"typeKey":"t","fingerprint":"f","summary":")" +
                                             std::string(700, 's') + "\"}"));
  EXPECT_EQ((*l3)["summary"].get<std::string>().size(), 600u);
  EXPECT_EQ((*l3)["observedSignal"], (*l3)["summary"]);
  auto l4 = packet_to_merge_line(Json::parse(R"({"packetVersion":1,"typeKey":"t","fingerprint":"f","observedSignal":")" +
                                             std::string(1000, 'o') + "\"}"));
  EXPECT_EQ((*l4)["summary"].get<std::string>().size(), 1000u);
  EXPECT_EQ((*l4)["observedSignal"], (*l4)["summary"]);

  struct Case {
    const char* packet;
    const char* error;
  } cases[] = {
      {"[1]", "packet must be an object"},
      {R"({"packetVersion":1,"apiKey":"x"})", "forbidden key pattern: apiKey"},
      {R"({"typeKey":"T"})", "packet.packetVersion must be 1"},
      {R"({"packetVersion":1.0})", "packet.packetVersion must be 1"},
      {R"({"packetVersion":"1"})", "packet.packetVersion must be 1"},
      {R"({"packetVersion":2})", "packet.packetVersion must be 1"},
      {R"({"packetVersion":1,"typeKey":"T","fingerprint":"f"})", "packet.typeKey invalid"},
      {R"({"packetVersion":1,"typeKey":"t","fingerprint":""})", "packet.fingerprint invalid"},
      {R"({"packetVersion":1,"typeKey":"t","fingerprint":"f","summary":"-----BEGIN PRIVATE KEY-----"})", "blocked secret-ish substring in value"},
  };
  for (const auto& c : cases) {
    auto r = packet_to_merge_line(Json::parse(c.packet));
    ASSERT_FALSE(r) << c.packet;
    EXPECT_EQ(r.error(), c.error) << c.packet;
  }
}

TEST(FrictionAppend, NewLineAlwaysStartsALine) {
  MemFs ws;
  const Json packet = Json::parse(R"({"packetVersion":1,"typeKey":"t","fingerprint":"f"})");
  const std::string line = dump_compact(*packet_to_merge_line(packet)) + "\n";
  struct Case {
    std::optional<std::string> before;
    std::string after;
  } cases[] = {{std::nullopt, line}, {"", line}, {"{}\n", "{}\n" + line}, {"{}", "{}\n" + line}};
  for (const auto& c : cases) {
    ws.files.clear();
    if (c.before) ws.files["/p/docs/research/Friction/inbox.jsonl"] = *c.before;
    auto ch = append_change(ws, "/p", packet);
    ASSERT_TRUE(ch);
    EXPECT_EQ(ch->writes[0].content, c.after);
  }
}

TEST(FrictionReport, RowsAndLedgers) {
  MemFs ws;
  const std::string dir = "/p/docs/research/Friction/";
  ws.files[dir + "inbox.jsonl"] =
      "{\"typeKey\":\" T \",\"fingerprint\":\"f\",\"status\":3}\r\n\r\nnot json\n[1]\n{\"x\":{\"messages\":1}}\n"
      "{\"projectLayerFacts\":1}\n";
  ws.files[dir + "fr-b.md"] = "## Entry: a\n  ## Entry: b\n## Entry: c\n";
  ws.files[dir + "fr-a.md"] = "";
  ws.files[dir + "fr-fr-a.md"] = "## Entry:";
  ws.files[dir + "FR-c.md"] = "";
  ws.files[dir + "fr-c.txt"] = "";
  Json r = report(ws, "/p").value();
  EXPECT_EQ(r["inbox"].dump(),
            R"({"path":"docs/research/Friction/inbox.jsonl","present":true,"pendingLines":5,"pending":[{"line":1,"typeKey":" T ","fingerprint":"f","status":null,"forbiddenKeyViolation":false},{"line":3,"parseError":true},{"line":4,"typeKey":null,"fingerprint":null,"status":null,"forbiddenKeyViolation":true},{"line":5,"typeKey":null,"fingerprint":null,"status":null,"forbiddenKeyViolation":false},{"line":6,"typeKey":null,"fingerprint":null,"status":null,"forbiddenKeyViolation":true}]})");
  EXPECT_EQ(r["ledgers"].dump(),
            R"([{"typeKey":"a","path":"docs/research/Friction/fr-a.md","entryCount":0},{"typeKey":"b","path":"docs/research/Friction/fr-b.md","entryCount":2},{"typeKey":"a","path":"docs/research/Friction/fr-fr-a.md","entryCount":1}])");
  MemFs empty;
  EXPECT_EQ(report(empty, "/p").value().dump(),
            R"({"schema":"vorn-friction-report/v1","mode":"read-only","inbox":{"path":"docs/research/Friction/inbox.jsonl","present":false,"pendingLines":0,"pending":[]},"ledgers":[],"forbiddenKeyPolicy":"friction-inbox-fields/v1"})");
}
