// Heading-to-section mapping, section splitting, document normalisation and prose
// deepening (including that deepening never drops text).
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/text.hpp"
#include "core/workflow/fmt.hpp"
#include "core/workflow/prose.hpp"
#include "core/workflow/sections.hpp"

using vorn::Json;
namespace ws = vorn::workflow_sections;
namespace wpr = vorn::workflow_prose;

namespace {
// The section whose items hold the text under `heading`, or "" when it was dropped. A
// first heading that always resolves keeps the single-section fallback out of the way.
std::string fed(const char* kind, const std::string& heading) {
  // A feature anchor needs a bullet, because background prose without bullets is pruned and would
  // leave no items to search, while a step's goal takes plain prose as its statement.
  const std::string anchor = std::string(kind) == "feature" ? "## Background\n- A\n" : "## Goal\nA\n";
  // If the tested heading resolves to the anchor's own section, the two bodies are merged there.
  // If it resolves to nothing, BODY does not reach the result at all.
  Json s = ws::parse_sections_from_md(anchor + "## " + heading + "\n- BODY\n", kind);
  const std::string first = std::string(kind) == "feature" ? "background" : "goal";
  // The input has one heading besides the anchor, so the first other section found done is the
  // answer. "Dependencies" under a feature fills none, the loop ends without a hit and the next
  // check decides.
  for (auto it = s.begin(); it != s.end(); ++it)
    if (it.key() != first && it->at("sectionStatus") == "done") return it.key();
  // The anchor section is done whatever happens, so its status proves nothing and its serialised
  // items are searched instead. For "1. Goal" the goal holds both A and BODY; for a dropped
  // heading it holds A alone.
  return vorn::text::contains(s[first]["items"].dump(), "BODY") ? first : "";
}
}  // namespace

// The same heading can resolve under one kind and be dropped under the other, as "Progress status"
// shows, so each row carries its kind. The slug alone does not decide: "目标" has an empty slug and
// "1. Goal" has "1-goal", yet both reach goal.
TEST(WorkflowSections, HeadingsMapToCanonicalIds) {
  struct Case {
    const char* kind;
    const char* heading;
    const char* want;
  } cases[] = {
      {"step", "Goal", "goal"},
      {"step", "goal", "goal"},
      {"step", "GOAL:", "goal"},
      {"step", "1. Goal", "goal"},
      {"step", "目标", "goal"},
      {"feature", "Dependencies", ""},
      {"step", "Handoff to review", "completion-audit"},
      {"feature", "Handoff", "handoff-gate"},
      {"feature", "Progress status", "handoff-gate"},
      {"step", "Progress status", ""},
      {"feature", "Background and problem", "background"},
      {"feature", "Open questions / research", "research-evidence"},
      {"feature", "Step 拆分", "step-breakdown"},
      {"step", "Step 拆分", ""},
      {"step", "Use  case", ""},
      {"step", "Use case", "use-case"},
      {"feature", "Acceptance Criteria / 验收", "acceptance-criteria"},
      {"step", "执行契约", "implementation-record"},
  };
  for (const auto& c : cases) EXPECT_EQ(fed(c.kind, c.heading), c.want) << c.kind << ": " << c.heading;
}

// Slugs are lower case, lose punctuation and non-ASCII text and end without a hyphen, but two
// spaces still give two hyphens. This fits the table above, where "Use  case" is dropped and "Use
// case" is found.
TEST(WorkflowSections, SlugAndMerge) {
  EXPECT_EQ(ws::heading_slug("Acceptance Criteria / 验收"), "acceptance-criteria");
  EXPECT_EQ(ws::heading_slug("Goal:"), "goal");
  EXPECT_EQ(ws::heading_slug("1. Goal"), "1-goal");
  EXPECT_EQ(ws::heading_slug("目标"), "");
  EXPECT_EQ(ws::heading_slug("Use  case"), "use--case");
  // Two bodies are joined by a blank line. A side that is empty or only white space is left out
  // together with the separator, so merging adds no stray blank lines.
  EXPECT_EQ(ws::merge_body("a", "b"), "a\n\nb");
  EXPECT_EQ(ws::merge_body(" \n", "b"), "b");
  EXPECT_EQ(ws::merge_body("a", ""), "a");
}

TEST(WorkflowSections, SplittingRules) {
  // Three rules in one input: text before the first heading does not land in goal, "Notes"
  // resolves to nothing and loses its body, and the two Scope bodies are merged in document order.
  Json s = ws::parse_sections_from_md("intro\n## Scope\na\n## Notes\nlost\n## Scope\nb\n", "step");
  EXPECT_EQ(s["scope"]["items"]["inScopeProse"], "a\n\nb");
  EXPECT_EQ(s["goal"]["sectionStatus"], "not-applicable");
  // Sections without a body are still present as not-applicable, so the size is ten however few
  // headings the text has.
  ASSERT_EQ(s.size(), 10u);
  Json fb = ws::parse_sections_from_md("# T\n### Goal\nx\n", "step");
  // A level-three heading does not split the text. With no "##" heading to resolve, the
  // single-section fallback puts the whole text, trimmed at the end, into goal.
  EXPECT_EQ(fb["goal"]["items"]["statement"], "# T\n### Goal\nx");
  Json ff = ws::parse_sections_from_md("## Notes\nn", "feature");
  // The fallback section for a feature is background. Its status is set to done even though
  // pruning leaves its items empty, so done does not imply that there are items.
  EXPECT_EQ(ff["background"]["sectionStatus"], "done");
  EXPECT_EQ(ff["background"]["items"], Json::object());  // prose without bullets is pruned
  // "##" alone: the white-space run crosses the line end.
  Json cross = ws::parse_sections_from_md("##\nGoal text\n", "step");
  EXPECT_EQ(cross["goal"]["items"]["statement"], "Goal text");
  Json fence = ws::parse_sections_from_md("## Scope\n```\n## Goal\n```\n", "step");
  // Code fences get no special treatment: the "## Goal" inside the fence starts a new section,
  // which leaves the opening fence in scope and only the closing one in goal.
  EXPECT_EQ(fence["goal"]["items"]["statement"], "```");
}

TEST(WorkflowSections, NormalizeSectionsForms) {
  Json obj = ws::normalize_sections("step", Json{{"Goal", Json{{"body", "x"}}}});
  // An object key spelled "Goal" does not fill the goal section, while the list form below
  // resolves its id "Goal" the way a heading is resolved.
  EXPECT_EQ(obj["goal"]["sectionStatus"], "not-applicable");
  Json list = ws::normalize_sections("step", Json::array({Json{{"id", "Goal"}, {"body", "x"}}}));
  EXPECT_EQ(list["goal"]["items"]["statement"], "x");
}

TEST(WorkflowSections, NormalizeDocumentKeepsStructuredItems) {
  // A version-2 document whose sections are already structured keeps its items.
  Json doc = Json::parse(R"({"schemaVersion":2,"kind":"step","sections":{"goal":{"sectionStatus":"done","items":{"statement":"keep"}}}})");
  // The document is changed in place. Its schema version rises from 2 to 4 here, while the version
  // 5 document further down keeps its 5, so a higher number is not lowered.
  ws::normalize_document_sections(doc);
  EXPECT_EQ(doc["sections"]["goal"]["items"]["statement"], "keep");
  EXPECT_EQ(doc["schemaVersion"], 4);
  // Legacy list form is rebuilt from bodies.
  Json legacy = Json::parse(R"({"kind":"step","sections":[{"id":"Goal","body":"g"},{"id":"x","body":"y"}]})");
  ws::normalize_document_sections(legacy);
  // The entry with id "x" resolves to no section and is dropped with its body, while the size
  // check shows that the ten standard sections are there regardless.
  EXPECT_EQ(legacy["sections"]["goal"]["items"]["statement"], "g");
  EXPECT_EQ(legacy["sections"].size(), 10u);
  // Legacy object of bodies.
  Json bodies = Json::parse(R"({"kind":"feature","schemaVersion":5,"sections":{"background":{"format":"markdown","body":"- a"}}})");
  ws::normalize_document_sections(bodies);
  // Version 5 alone does not make sections count as structured: an entry that holds a body is
  // still parsed into items.
  EXPECT_EQ(bodies["sections"]["background"]["items"]["bullets"][0], "a");
  EXPECT_EQ(bodies["schemaVersion"], 5);
  // Without sections, a legacy document gains ten not-applicable ones.
  Json bare = Json{{"kind", "feature"}};
  ws::normalize_document_sections(bare);
  EXPECT_EQ(bare["sections"].size(), 10u);
  // A kind with a capital letter and a missing kind both leave the document untouched, so no
  // sections are added. The copy is taken first because the call edits its argument.
  for (Json d : {Json{{"kind", "Feature"}}, Json{{"title", "x"}}}) {
    Json before = d;
    ws::normalize_document_sections(d);
    EXPECT_EQ(d, before);
  }
  // Formatting twice changes nothing more.
  Json once = vorn::workflow_fmt::prepare_document(legacy);
  // The argument has been normalised above and formatted once, so any difference here would mean
  // that repeated formatting keeps rewriting a document.
  EXPECT_EQ(vorn::workflow_fmt::prepare_document(once), once);
}

namespace {
// The running number makes every line distinct, so a single lost line can be noticed. With a
// one-letter prefix and a one-digit number a line has 43 characters plus the line break.
std::string lines_of(int n, const std::string& prefix) {
  std::string s;
  for (int i = 0; i < n; ++i) s += prefix + " line number " + std::to_string(i) + " with enough text to be long\n";
  return s;
}
// Each non-blank line must occur somewhere in the serialised items, in whichever field. Order and
// repetition are not checked, and added text does not make it fail.
bool all_lines_kept(const std::string& original, const Json& items) {
  const std::string all = items.dump();
  for (auto l : vorn::text::lines(original)) {
    std::string t(vorn::text::trim(l));
    // Serialising escapes quotes and backslashes, so the line is escaped the same way and its
    // outer quotes are cut off before the search: a"b is looked up as a\"b.
    if (!t.empty() && all.find(Json(t).dump().substr(1, Json(t).dump().size() - 2)) == std::string::npos) return false;
  }
  return true;
}
}  // namespace

TEST(WorkflowProse, MonolithicTest) {
  // A "###" mark alone is not enough: with it, 153 characters are still accepted and 253 are not.
  EXPECT_FALSE(wpr::is_monolithic_blob(std::string(150, 'a') + "###"));
  EXPECT_TRUE(wpr::is_monolithic_blob(std::string(250, 'a') + "###"));
  // Eight of these lines already make 352 characters without any "###", so length by itself does
  // not count; the ninth line tips the result.
  std::string eight = lines_of(8, "x"), nine = lines_of(9, "x");
  EXPECT_FALSE(wpr::is_monolithic_blob(eight));
  EXPECT_TRUE(wpr::is_monolithic_blob(nine));
  // The word may stand anywhere in the heading and in another case, but the level-four heading is
  // passed over. The second part ends before "### Next", which lands in neither half, so a caller
  // has to check that nothing is lost.
  auto split = wpr::split_at_heading("intro\n#### Rationale\nno\n### Why: Rationale\nyes\n### Next\n", "rationale");
  ASSERT_TRUE(split);
  EXPECT_EQ(split->first, "intro\n#### Rationale\nno");
  EXPECT_EQ(split->second, "### Why: Rationale\nyes");
}

TEST(WorkflowProse, DeepeningSplitsWithoutLoss) {
  // Scope bullets of both markers become lists.
  Json scope = Json{{"inScopeProse", "* a\n- b"}};
  // The items are edited in place: the prose field is removed once its bullets have become the
  // inScope list.
  wpr::deepen_section_items("step", "scope", scope);
  EXPECT_EQ(scope, (Json{{"inScope", Json::array({"a", "b"})}}));
  // Prose with a non-bullet line would be cut: it stays.
  Json mixed = Json{{"inScopeProse", "Intro sentence.\n- a"}};
  wpr::deepen_section_items("step", "scope", mixed);
  EXPECT_EQ(mixed, (Json{{"inScopeProse", "Intro sentence.\n- a"}}));

  // Context notes split entirely into named heading blocks.
  std::string notes = "Intro paragraph that is long enough.\n### 3.1 Tech\n" + lines_of(3, "t") + "### Multi-Draft docs\n" +
                      lines_of(3, "d") + "### Agent 消费\n" + lines_of(3, "r");
  Json ctx = Json{{"notes", notes}};
  // Each heading is matched by a word in it: "Tech" leads to technical, "Multi-Draft docs" to
  // documentation and "Agent" to runtime constraints. The text before the first heading goes to
  // projectConstraints.
  wpr::deepen_section_items("feature", "context-constraints", ctx);
  EXPECT_FALSE(ctx.contains("notes"));
  EXPECT_EQ(ctx["projectConstraints"], "Intro paragraph that is long enough.");
  EXPECT_TRUE(vorn::text::starts_with(ctx["technicalConstraints"].get<std::string>(), "### 3.1 Tech"));
  EXPECT_TRUE(ctx.contains("documentationConstraints"));
  EXPECT_TRUE(ctx.contains("runtimeConstraints"));
  EXPECT_TRUE(all_lines_kept(notes, ctx));
  // A heading none of the names matches would be lost: the notes stay whole.
  std::string other = "Intro.\n### Something else\n" + lines_of(9, "o");
  // Eleven lines and a "###" heading are well past the size test, so it is the unmatched heading
  // that keeps this text from being split.
  Json keep = Json{{"notes", other}};
  wpr::deepen_section_items("feature", "context-constraints", keep);
  EXPECT_EQ(keep, (Json{{"notes", other}}));

  // Research summaries: cutting to three lines would lose text, so the summary stays.
  std::string research = lines_of(12, "see docs/x");
  Json ev = Json{{"summary", research}};
  wpr::deepen_section_items("feature", "research-evidence", ev);
  // Just the survival of the text is asserted, so fields derived from the summary may be added
  // without breaking the test.
  EXPECT_TRUE(all_lines_kept(research, ev));

  // Decision: first line plus rationale block covers the text, so it is split.
  std::string decision = "Take option A.\n### Rationale\n" + lines_of(9, "because") + "userConfirm noted";
  Json ds = Json{{"decision", decision}};
  wpr::deepen_feature_decision_summary(ds);
  EXPECT_EQ(ds["decision"], "Take option A.");
  EXPECT_TRUE(ds.contains("rationale"));
  // The word userConfirm in the text brings in this fixed pointer sentence. The line that held the
  // word must still be kept elsewhere, which the next check covers.
  EXPECT_EQ(ds["userConfirmation"], "See handoff-gate and options-telos decision points.");
  EXPECT_TRUE(all_lines_kept(decision, ds));

  // Options rationale longer than eight lines stays whole; "Option A" still sets the pick.
  std::string rat = "Option A wins.\n" + lines_of(10, "r");
  Json ot = Json{{"recommendationRationale", rat}};
  wpr::deepen_section_items("feature", "options-telos", ot);
  EXPECT_EQ(ot["recommendationRationale"], rat);
  // The pick is derived separately from the cut: the eleven-line rationale stays unchanged and the
  // option letter is still read from it.
  EXPECT_EQ(ot["recommendedOption"], "A");

  // Inputs: a long single line stays, a long three-line field is not cut.
  Json in = Json{{"sourceFeature", std::string(200, 'a')}, {"optionsTelos", "a\nb\n" + std::string(300, 'c')}};
  Json before = in;
  wpr::deepen_section_items("step", "inputs", in);
  EXPECT_EQ(in, before);
  Json two = Json{{"sourceFeature", std::string(150, 'a') + "\n" + std::string(60, 'b')}};
  wpr::deepen_section_items("step", "inputs", two);
  // Two lines, 211 characters in all, are joined by a space. Nothing is lost that way, unlike
  // cutting the three-line field above.
  EXPECT_EQ(two["sourceFeature"], std::string(150, 'a') + " " + std::string(60, 'b'));
}

TEST(WorkflowProse, Findings) {
  // Prose for out-of-scope text triggers the same rule, and the message names inScopeProse even
  // then. The path is passed through as given.
  auto f = wpr::prose_blob_findings("step", "scope", Json{{"outOfScopeProse", "x"}}, "p.json");
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].message, "prose-blob-residual: step/scope must use inScope[] not inScopeProse");
  EXPECT_EQ(f[0].path, "p.json");
  std::string twelve, thirteen;
  const std::string row = std::string(60, 'a');
  // Twelve rows of 60 characters with their line breaks, 732 characters, are accepted as a
  // summary; one more row, 792 characters, is reported.
  for (int i = 0; i < 12; ++i) {
    twelve += row;
    twelve += '\n';
  }
  thirteen = twelve + std::string(60, 'a');
  EXPECT_TRUE(wpr::prose_blob_findings("feature", "research-evidence", Json{{"summary", twelve}}, "p").empty());
  auto r = wpr::prose_blob_findings("feature", "research-evidence", Json{{"summary", thirteen}}, "p");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].message, "prose-blob-residual in feature/research-evidence.summary");
  // For a decision, a "###" is reported even in nine characters, while is_monolithic_blob accepts
  // the mark in a text of 153.
  EXPECT_EQ(wpr::prose_blob_findings("feature", "decision-summary", Json{{"decision", "short ###"}}, "p").size(), 1u);
  EXPECT_TRUE(wpr::prose_blob_findings("step", "goal", Json{{"statement", "### x"}}, "p").empty());
  // Items that are not an object yield no finding instead of an exception.
  EXPECT_TRUE(wpr::prose_blob_findings("feature", "options-telos", Json("x"), "p").empty());
}
