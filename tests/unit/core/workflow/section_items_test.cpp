// Block readers, section parsers, structured sections and their normalisation.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/workflow/section_items.hpp"

using vorn::Json;
namespace si = vorn::workflow_section_items;

namespace {
// Tests the path from Markdown section text to structured JSON items, from the bottom up: first
// the readers for bullets, subsections, tables and backtick fields, then the dispatcher and the
// section parsers, and last the conversion of older sections and the normalising of whole
// documents. Most tests are tables of a body and the JSON it should give. Objects keep their
// insertion order and are compared in that order, so an expected object must list its members in
// the order the parser writes them.
Json arr(std::initializer_list<const char*> v) {
  Json a = Json::array();
  for (auto s : v) a.push_back(s);
  return a;
}
// Turns the bullet list into a JSON array, so that it can be compared with arr and is printed
// readably on failure.
Json bullets(std::string_view body) {
  Json a = Json::array();
  for (auto& s : si::bullet_lines(body)) a.push_back(s);
  return a;
}
}  // namespace

TEST(WorkflowSectionItemsReaders, BulletLines) {
  // A bullet is a dash, a space and some text, with indentation allowed before it and a carriage
  // return removed after it. A dash without a space, a star, a rule line and an empty bullet give
  // nothing. Only one marker is taken off, so "- - d" gives "- d".
  struct Case {
    const char* body;
    Json want;
  } cases[] = {
      {"   - a", arr({"a"})},
      {"- x\r\n- y\n", arr({"x", "y"})},
      {"-x\n* s\n---\n- \n", arr({})},
      {"- - d", arr({"- d"})},
      {"- -- x", arr({"-- x"})},
      {"plain prose", arr({})},
  };
  for (const auto& c : cases) EXPECT_EQ(bullets(c.body), c.want) << c.body;
}

TEST(WorkflowSectionItemsReaders, ExtractSubsection) {
  // A heading matches regardless of its case, of a number before the name and of words after it,
  // but the name passed in must be lowercase: "Goal" finds nothing. A match with an empty body is
  // passed over for a later one. Headings of three or four hashes end the text, while one or five
  // hashes stay part of it. Names also match as prefixes, so 5.1 finds the heading numbered 5.10.
  struct Case {
    const char* body;
    std::vector<std::string_view> names;
    std::optional<std::string> want;
  } cases[] = {
      {"### 3. Review Decision (final)\nok\n", {"review decision"}, "ok"},
      {"### Review decision\n\n### Review decision again\nlater\n", {"review decision"}, "later"},
      {"### Review decision\n\n", {"review decision"}, std::nullopt},
      {"### Goal\na\n#### Sub\nb\n", {"goal"}, "a"},
      {"### Goal\na\n# top\n##### five\nb\n", {"goal"}, "a\n# top\n##### five\nb"},
      {"### Goal\na\n", {"Goal"}, std::nullopt},
      {"### 5.10 Forward impact\nx\n", {"5.1", "problem definition"}, "x"},
      {"### 非目标\n- 不做\n", {"非目标"}, "- 不做"},
  };
  // An absent value means that no matching heading had text under it.
  for (const auto& c : cases) EXPECT_EQ(si::extract_subsection(c.body, c.names), c.want) << c.body;
}

TEST(WorkflowSectionItemsReaders, MarkdownTable) {
  // Header names become keys in lowercase without spaces, so "Residual risk" turns into
  // residualrisk, while the hyphen in follow-up stays. With a minimum of 2, the row with G1 and
  // passed is kept without an evidence key, and the row with G2 alone is dropped. Of two equal
  // headers the later cell wins. An empty cell holds its place, and cells beyond the headers are
  // ignored.
  struct Case {
    const char* body;
    size_t min;
    Json want;
  } cases[] = {
      {"|---|:-:|\n| - | - |\n", 2, Json::array()},
      {"| Gate | Result | Evidence |\n|---|---|---|\n| G1 | passed |\n| G2 |\n", 2,
       Json::array({Json{{"gate", "G1"}, {"result", "passed"}}})},
      {"| Notes | notes |\n| a | b |\n", 2, Json::array({Json{{"notes", "b"}}})},
      {"a | b | c\n| H1 | H2\n| x | y\n", 2, Json::array({Json{{"h1", "x"}, {"h2", "y"}}})},
      {"| Residual risk | Follow-up |\n| a || c |\n", 2,
       Json::array({Json{{"residualrisk", "a"}, {"follow-up", ""}}})},
  };
  for (const auto& c : cases) EXPECT_EQ(Json(si::parse_markdown_table(c.body, c.min)), c.want) << c.body;
}

TEST(WorkflowSectionItemsReaders, BacktickFields) {
  // Covers four cases in one text: a repeated name, where the last value wins; an empty value,
  // which still counts; a space before the colon, which makes it no field; and a value on the next
  // line.
  auto f = si::extract_backtick_fields("`a`: `1` `a`: `2`\n`b`:`` `c` : `x`\n`d`:\n  `multi`");
  EXPECT_EQ(f["a"], "2");
  // The count is checked before the value is read, because indexing a map adds a missing key and
  // would hide that the field was not found.
  EXPECT_EQ(f.count("b"), 1u);
  EXPECT_EQ(f["b"], "");
  EXPECT_EQ(f.count("c"), 0u);
  EXPECT_EQ(f["d"], "multi");
}

TEST(WorkflowSectionItemsDispatch, FeatureAndStepSections) {
  // A blank body gives an empty object whatever the section. An id that does not belong to the
  // kind, or a kind in the wrong case, falls back to prose. Known sections put unstructured text
  // into a main member instead, such as coreProblem, inScopeProse or acceptanceCriteriaMapping, so
  // the text is not lost.
  struct Case {
    const char* kind;
    const char* id;
    const char* body;
    Json want;
  } cases[] = {
      {"step", "goal", " \n\t\n", Json::object()},
      {"feature", "goal", "text", Json{{"prose", "text"}}},
      {"Feature", "background", "text", Json{{"prose", "text"}}},
      {"feature", "acceptance-criteria", "- a\n1. b\n  2. c\n* d\n---\n",
       Json{{"criteria", arr({"a", "1. b", ""})}}},
      {"feature", "problem-statement", "just prose", Json{{"coreProblem", "just prose"}, {"nonGoals", Json::array()}}},
      {"step", "scope", "### In scope\nprose only\n", Json{{"inScopeProse", "prose only"}}},
      {"step", "scope", "no headings", Json{{"inScopeProse", "no headings"}}},
      {"step", "inputs", "- Source feature: F\n- Source of research: R\n",
       Json{{"sourceFeature", "Source feature: F"}, {"researchEvidence", "Source of research: R"}}},
      {"step", "inputs", "prose", Json{{"sourceFeature", "prose"}}},
      {"step", "use-case", "mapping prose", Json{{"acceptanceCriteriaMapping", "mapping prose"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(si::parse_items_for_section(c.kind, c.id, c.body), c.want) << c.kind << "/" << c.id;
}

TEST(WorkflowSectionItemsParsers, Options) {
  // Only options A and C count here: B has a heading with two hashes and D is not an accepted
  // letter. An option's text runs on past other headings, so the risk written under Recommendation
  // still belongs to C. In the same way the lowercase `cutting point` under D falls within A, but
  // it does not replace hook because the field name is matched by case.
  Json o = si::parse_brief_options(
      "### Option A: Thin adapter\n`Cutting point`: `hook`\n`Risk`: `low`\n## Option B: no\n"
      "### Option D: x\n`cutting point`: `lower`\n#### Option C: Last\n### Recommendation\n`Risk`: `late`\n");
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o[0]["id"], "A");
  EXPECT_EQ(o[0]["name"], "Thin adapter");
  EXPECT_EQ(o[0]["cuttingPoint"], "hook");
  // A field the text does not give becomes an empty string.
  EXPECT_EQ(o[0]["impact"], "");
  EXPECT_EQ(o[1]["id"], "C");
  EXPECT_EQ(o[1]["risk"], "late");
  EXPECT_TRUE(si::parse_brief_options("`Risk`: `x`").empty());
}

TEST(WorkflowSectionItemsParsers, ReviewAndCompletion) {
  // Two gate tables follow each other; the second header row must not be read as a gate, which
  // leaves G1 and G2.
  Json r = si::parse_review_report(
      "`workflowStatusWhenActive`: `review-blocked`\n| Gate | Result |\n|---|---|\n| G1 | passed |\n"
      "| Gate | Result |\n| G2 | blocked |\n### Review decision\nbecause\n`reviewDecision`: `approve`\n");
  EXPECT_EQ(r.begin().key(), "workflowStatusWhenActive");
  ASSERT_EQ(r["gateOutcomes"].size(), 2u);
  EXPECT_EQ(r["gateOutcomes"][1]["gate"], "G2");
  EXPECT_EQ(r["reviewDecision"]["reviewDecision"], "approve");
  // The reason is the whole text under the heading, so the line with the decision field stays in
  // it.
  EXPECT_EQ(r["reviewDecision"]["reason"], "because\n`reviewDecision`: `approve`");
  Json empty = si::parse_review_report("");
  // Even an empty report keeps two members.
  EXPECT_EQ(empty.size(), 2u);

  // Four rows go in and two come out: a row with an empty requirement is dropped, and so is one
  // that repeats the header word in any case. Backticks around a status are removed, even when the
  // closing one is missing as in the row for R2.
  Json c = si::parse_completion_audit(
      "| Requirement | Status | Evidence | Risk | Followup |\n|--|--|--|--|--|\n| R1 | `implemented` | t | low | none |\n"
      "| | x | | | |\n| REQUIREMENT | x | | | |\n| R2 | `partial | e | r | f |\n");
  ASSERT_EQ(c["requirementAudit"].size(), 2u);
  EXPECT_EQ(c["requirementAudit"][0]["status"], "implemented");
  EXPECT_EQ(c["requirementAudit"][0]["followUp"], "none");
  EXPECT_EQ(c["requirementAudit"][1]["status"], "partial");
  EXPECT_TRUE(si::parse_completion_audit("prose").empty());
}

TEST(WorkflowSectionItemsParsers, Dependencies) {
  // Bullets are sorted by their label and keep it in the text. Bare step ids count as previous
  // steps only while no bullet is labelled that way, so in the mixed row just the labelled one
  // remains. "None." gives an empty list and not prose. Under the axis heading an id belongs to
  // that text and is not read as a dependency.
  struct Case {
    const char* body;
    Json want;
  } cases[] = {
      {"- Previous step: S-1\n- External: api\n- User decision: x\n- Project resource: y\n",
       Json{{"previousSteps", arr({"Previous step: S-1"})},
            {"externalDependencies", arr({"External: api"})},
            {"userDecisions", arr({"User decision: x"})},
            {"projectResources", arr({"Project resource: y"})}}},
      {"- S-VORN-0001\n- S-VORN-0002\n", Json{{"previousSteps", arr({"S-VORN-0001", "S-VORN-0002"})}}},
      {"None.", Json{{"previousSteps", Json::array()}}},
      {"- Previous step: a\n- S-VORN-0002\n", Json{{"previousSteps", arr({"Previous step: a"})}}},
      {"### Axis positioning\nleft\n- S-VORN-1\n", Json{{"axisPositioning", "left\n- S-VORN-1"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(si::parse_step_dependencies(c.body), c.want) << c.body;
}

TEST(WorkflowSectionItemsParsers, PromotedEntryBriefAndRecord) {
  Json p = si::parse_promoted_registry_entry(
      "`promotedAt`: `2024-01-01`\n`workflowStatusWhenActive`: `promoted`\n`Promoted at`: `x`\n"
      "### Document tree mount\n\n### Document tree mount (archive)\nmounted\n");
  // The body gives promotedAt first, so this order comes from the parser and not from the text.
  EXPECT_EQ(p.begin().key(), "workflowStatusWhenActive");
  // The first mount heading has nothing under it, so the text comes from the second.
  EXPECT_EQ(p["documentTreeMount"], "mounted");
  // Status and mount leave room for one more member, so the two spellings of the promotion date do
  // not add one each.
  EXPECT_EQ(p.size(), 3u);

  Json b = si::parse_implementation_ready_brief("plain paragraph\n\nsecond");
  // The extra parentheses here and below are needed: the preprocessor does not treat braces as
  // grouping and would split the macro arguments at the commas.
  EXPECT_EQ(b, (Json{{"problemDefinition", "plain paragraph\n\nsecond"}}));
  // One heading feeds two members when it names both the problem and the requirements. In the
  // decisions table the repeated header "Id" and the row without an id are dropped, which leaves
  // D1.
  Json b2 = si::parse_implementation_ready_brief(
      "### 5.1 Problem definition and requirements\nP\n### 5.6 Open decisions\n| ID | Decision |\n|---|---|\n| D1 | d |\n| Id | x |\n| | y |\n"
      "### 5.7 Recommended\n`recommendedOption`: `A`\n- Rationale: cheap\n### 5.9 Readiness\n`readiness`: `yes`\n`reason`: `no`\n");
  EXPECT_EQ(b2["problemDefinition"], "P");
  EXPECT_EQ(b2["requirementsDefinition"], "P");
  ASSERT_EQ(b2["openDecisions"].size(), 1u);
  EXPECT_EQ(b2["openDecisions"][0]["requiredBeforeImplement"], "");
  EXPECT_EQ(b2["recommendedOption"], (Json{{"option", "A"}, {"rationale", "Rationale: cheap"}}));
  EXPECT_EQ(b2["readiness"]["readiness"], "yes");
  // Stays empty although the text has a `reason` field: the parser does not take the value from
  // that lowercase name.
  EXPECT_EQ(b2["readiness"]["reason"], "");

  // A blank record still gets its contract, with the four texts present but empty.
  EXPECT_EQ(si::parse_implementation_record(" \n"), (Json{{"executionContract",
                                                              Json{{"expectedChangeSurface", ""},
                                                                   {"acceptanceCriteria", ""},
                                                                   {"validationEvidenceRequired", ""},
                                                                   {"rollbackNotes", ""}}}}));
  // The top-level bullet loses its dash, while the indented one keeps it in the result. "Command
  // output" is dropped like a header row, and the missing third cell of "make test" becomes an
  // empty note.
  Json r = si::parse_implementation_record(
      "### Implementation summary\n- What changed: a\n  - Why this satisfies the Step: b\n"
      "| Command/Evidence | Result | Notes |\n|---|---|---|\n| make test | pass |\n| Command output | x | y |\n");
  EXPECT_EQ(r["implementationSummary"]["whatChanged"], "What changed: a");
  EXPECT_EQ(r["implementationSummary"]["whySatisfiesStep"], "- Why this satisfies the Step: b");
  ASSERT_EQ(r["validationReferences"].size(), 1u);
  EXPECT_EQ(r["validationReferences"][0]["notes"], "");
  Json fb = si::parse_implementation_record("just text");
  EXPECT_EQ(fb["implementationSummary"], (Json{{"whatChanged", "just text"}}));
}

TEST(WorkflowSectionItemsStructured, FromLegacyAndPrune) {
  // Has items and no body, so it is already structured and comes back unchanged, the extra note
  // included.
  Json structured = Json{{"sectionStatus", "in-progress"}, {"items", Json::object()}, {"note", "n"}};
  EXPECT_EQ(si::structured_section_from_legacy(structured, "step", "goal"), structured);
  // When both are present the body wins: it is parsed again and the old items are discarded. A
  // missing status becomes done, because there is text.
  Json both = Json{{"items", Json{{"statement", "old"}}}, {"body", "new"}};
  EXPECT_EQ(si::structured_section_from_legacy(both, "step", "goal"),
            (Json{{"sectionStatus", "done"}, {"items", Json{{"statement", "new"}}}}));
  // Values without a body or items carry nothing to convert, whether they are objects, text,
  // numbers or null.
  for (Json v : {Json{{"format", "markdown"}}, Json("text"), Json(3), Json(nullptr)})
    EXPECT_EQ(si::structured_section_from_legacy(v, "step", "goal"),
              (Json{{"sectionStatus", "not-applicable"}, {"items", Json::object()}}));
  // An empty status is kept because the member exists; the default is only for a missing one.
  Json keep = Json{{"sectionStatus", ""}, {"body", "text"}};
  EXPECT_EQ(si::structured_section_from_legacy(keep, "step", "goal")["sectionStatus"], "");
  // With an empty body the given status survives, while body and format are dropped.
  Json blocked = Json{{"sectionStatus", "blocked"}, {"body", ""}, {"format", "markdown"}};
  EXPECT_EQ(si::structured_section_from_legacy(blocked, "step", "goal"),
            (Json{{"sectionStatus", "blocked"}, {"items", Json::object()}}));

  Json a = Json::parse(R"({"a":"","b":"x","c":"y"})", nullptr, true, false);
  si::prune_empty_strings(a);
  // Removing a member moves the last one into its place, so c ends up before b. Do not rely on
  // member order after pruning.
  EXPECT_EQ(a.dump(), R"({"c":"y","b":"x"})");
  Json b = Json::parse(R"({"a":{"b":""},"c":["",[]],"d":null})");
  si::prune_empty_strings(b);
  // The object under a goes too, because pruning left it empty, and d takes its place. Arrays keep
  // their empty strings, and null is not treated as empty.
  EXPECT_EQ(b.dump(), R"({"d":null,"c":["",[]]})");
}

TEST(WorkflowSectionItemsStructured, NormalizeDocument) {
  Json doc = Json::parse(R"({"kind":"step","schemaVersion":5,"title":"t","sections":{"notes":{"x":1},"scope":{"sectionStatus":"done","items":{"inScope":["a"]}}}})");
  si::normalize_document_section_items(doc);
  EXPECT_EQ(doc["schemaVersion"], 5);  // never downgraded
  auto& s = doc["sections"];
  EXPECT_EQ(s.begin().key(), "notes");
  // The unknown notes section is kept, and scope with the nine missing step sections makes 11. The
  // added ones follow the existing ones, so completion-audit comes last.
  EXPECT_EQ(s.size(), 11u);
  EXPECT_EQ((--s.end()).key(), "completion-audit");
  EXPECT_EQ(s["scope"]["items"]["inScope"], arr({"a"}));

  // Integers from 4 upwards stay as they are, so 7 remains 7. A lower number, or a version given
  // as text such as "5", becomes 4.
  struct V {
    Json in;
    Json want;
  } versions[] = {{Json(2), Json(4)}, {Json(4.0), Json(4)}, {Json("5"), Json(4)}, {Json(4), Json(4)}, {Json(7), Json(7)}};
  for (const auto& v : versions) {
    Json d = Json{{"kind", "feature"}, {"schemaVersion", v.in}, {"sections", Json::object()}};
    si::normalize_document_section_items(d);
    EXPECT_EQ(d["schemaVersion"], v.want) << v.in.dump();
    // The version is replaced where it stands; if it is missing, as in the next document, it is
    // appended at the end.
    EXPECT_EQ(d.begin().key(), "kind");
  }
  Json none = Json{{"kind", "feature"}, {"sections", Json::object()}};
  si::normalize_document_section_items(none);
  EXPECT_EQ((--none.end()).key(), "schemaVersion");
  // Documents whose kind is missing or in the wrong case, or whose sections are not an object,
  // must be left alone, without even a version being added.
  for (Json d : {Json{{"kind", "Feature"}, {"sections", Json::object()}}, Json{{"sections", Json::object()}},
                 Json{{"kind", "step"}, {"sections", Json::array()}}}) {
    // The function edits its argument in place, so a copy is needed to compare against.
    Json before = d;
    si::normalize_document_section_items(d);
    EXPECT_EQ(d, before);
  }
}
