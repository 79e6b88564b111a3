// The embedded vorn:// catalogue: key set, lookup errors, skill lookup, skills index,
// embedded bytes against the files under assets/, and the plugin root choice.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/json.hpp"
#include "embed/catalogue.hpp"
#include "support/slurp.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace vorn;
using namespace vorn::assets;

namespace {

// Splits on runs of whitespace, so an empty string gives an empty list. The tables below rely on
// C++ joining adjacent literals: each piece that continues must end in a space, or the last name
// of one piece and the first of the next fuse into a single name.
std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The reference table: skill name, then its pages in order.
const std::vector<std::pair<std::string, std::vector<std::string>>>& reference_table() {
  // Built on the first call and then shared, so the returned reference stays valid for the whole
  // run. The page order is part of the expectation, because the index test compares pages by
  // position. A skill without pages has no row here.
  static const std::vector<std::pair<std::string, std::vector<std::string>>> t = {
      {"axis-system",
       words("axis-evolution-protocol.md axis-registry.md axis-teaching-map.md primary-tiebreak-routing-boundary.md "
             "subcoordinate-vs-new-axis-checklist.md")},
      {"capture", words("project-skill-feedback-protocol.md")},
      {"coverage-analysis", words("coverage-assessment.md coverage-delivery-loop.md coverage-reporting.md "
                                  "project-coverage-companion-contract.md")},
      {"design", words("step-document-template.md")},
      {"discourse", words("feature-document-template.md structured-user-choice.md")},
      {"docs", words("doc-placement-matrix.md")},
      {"frontend", words("design-md-ssot.md design-md-template.md")},
      {"philosophy", words("ddd-principles.md document-governance-principles.md fact-discipline.md "
                           "fact-source-priority.md philosophy-index.md")},
      {"project-skills", words("project-companion-manifest.md")},
      {"promote", words("evidence-invalidation-governance-loop.md final-report-receipt.md")},
      {"routing-quality",
       words("fact-discipline-behavior-samples.md feedback-side-check-behavior-samples.md "
             "hir-qap-choice-label-behavior-samples.md hir-qap-sequential-gate-behavior-samples.md "
             "hybrid-recover-routing-behavior-samples.md plugin-resource-change-workflow-gate-behavior-samples.md "
             "promote-final-reporting-behavior-samples.md research-report-placement-behavior-samples.md "
             "routing-quality-playbook.md test-capability-boundary-behavior-samples.md")},
      {"rust-gates", words("project-organization-and-quality-gates.md")},
      {"skill-evolution", words("generalization-playbook.md iteration-minimum-action-checklist.md "
                                "routing-stack-alignment.md scaffold-checklist.md")},
      {"skill-validation", words("script-specification.md validate-skills-entry-spec.md validation-layers.md")},
      {"tech-stack", words("rust-quality-api-errors.md rust-release-operations.md rust-runtime-observability.md "
                           "rust-safety-supply-chain.md rust-testing-performance.md rust-toolchain-workspace.md "
                           "rust.md technology-index.md typescript-react-tailwind-pnpm.md")},
      {"test-design", words("project-test-companion-contract.md regression-test-policy.md test-case-design.md "
                            "test-sufficiency-review.md")},
  };
  return t;
}

// Keep this list in sorted order: the index test compares entry i of the served index with name i
// of this list. A new skill goes in at its sorted place, and the total of 148 keys changes with
// it.
const std::vector<std::string>& skill_names() {
  static const auto v = words(
      "agent-ordering app-direction axis-system backend bootstrap capture coverage-analysis design discourse docs "
      "draft explanation-projection frontend implement orchestration philosophy project-skills promote review router "
      "routing-quality rust-gates sdk skill-evolution skill-validation tech-stack test-design");
  return v;
}

// The 148 keys, by kind.
std::set<std::string> expected_keys() {
  // Built from the tables in this file and never from the generated list, so a key lost or added
  // by the generator shows up as a difference. A set is used because only membership matters here,
  // not order.
  std::set<std::string> keys;
  // Each name is appended to the prefix as it stands, so the prefix must carry its own trailing
  // slash.
  auto add = [&](const std::string& prefix, const std::string& names) {
    for (const auto& n : words(names)) keys.insert(prefix + n);
  };
  // Commands, hooks and rules are keyed without a file extension, while reference pages and
  // schemas keep theirs.
  add("vorn://commands/", "check-plugin-feedback docs-projection-build routing-quality-spotcheck workflow-next-priority");
  add("vorn://hooks/", "README codex-hooks hooks");
  add("vorn://reference/",
      "README.md agent-first-hop-index.md bootstrap-template.md codex-agents-entry-template.md "
      "design-research-workflow.md experimental-maturity.md five-stage-workflow.md guardrail-profiles.md "
      "hir-qap-field-spec.md hir-qap-writeback-exemptions.json hir-qap.md intake-field-spec.md local-env-preflight.md "
      "mcp-runbook.md mcp-unavailable-fallback.md plugin-vs-project-boundary.md reference-registry.md "
      "reporting-template-common-fields.md research-appendix-field-spec.md research-completion-summary.md "
      "research-evidence-appendix-handoff.md routing-receipt.md skill-document-template.md skill-lifecycle-spec.md "
      "template-field-spec.md tracer-first-delivery.md workflow-file-naming.md workflow-lifecycle-state-machines.md "
      "workflow-validation-friction-preflight.md");
  add("vorn://", "routes");
  add("vorn://rules/", "fact-discipline skills-routing");
  add("vorn://schemas/hir-qap/",
      "README.md _defs.schema.v1.json question.schema.v1.json receipt.schema.v1.json session.schema.v1.json");
  add("vorn://schemas/intake/",
      "README.md _defs.schema.v1.json export-response.schema.v1.json get-response.schema.v1.json "
      "index-line.schema.v1.json list-report-response.schema.v1.json list-response.schema.v1.json "
      "mark-status-response.schema.v1.json record.schema.v1.json submit-input.schema.v1.json "
      "submit-response.schema.v1.json triage-response.schema.v1.json upload-blob-response.schema.v1.json "
      "validate-report.schema.v1.json");
  add("vorn://schemas/workflow/",
      "README.md _defs.schema.v1.json feature-document.schema.v1.json section-items.schema.v1.json "
      "step-document.schema.v1.json workflow-intent.schema.v1.json workflow-ledger.schema.v3.json");
  for (const auto& s : skill_names()) keys.insert("vorn://skills/" + s);
  // The index shares the skills prefix but is no skill. Keeping it out of skill_names() keeps it
  // out of the front matter test and out of the entry count in the index test.
  keys.insert("vorn://skills/index");
  // The 16 rows hold 55 pages. With 65 keys outside skills, 27 skills and the index, that gives 65
  // + 27 + 1 + 55 = 148.
  for (const auto& [skill, pages] : reference_table())
    for (const auto& p : pages) keys.insert("vorn://skills/" + skill + "/references/" + p);
  return keys;
}

// Copies the C strings into std::string so that the set compares text and not pointer values.
std::set<std::string> missing_keys() {
  std::set<std::string> m;
  for (const char* k : generated::missing()) m.insert(k);
  return m;
}

bool is_reference_page(const std::string& key) { return key.find("/references/") != std::string::npos; }

}  // namespace

// Compares the union of embedded and missing keys with the tables, so an absent asset file does
// not fail this test; EveryListedDocumentIsEmbedded reports that separately.
TEST(Catalogue, KeySetIsTheAllowList) {
  const auto expected = expected_keys();
  // Checks the tables themselves first. A name typed twice collapses in the set and would leave
  // 147 keys.
  ASSERT_EQ(expected.size(), 148u);
  std::set<std::string> listed = missing_keys();
  for (const auto& e : generated::entries()) listed.insert(std::string(e.uri));
  EXPECT_EQ(listed, expected);
  // The sets above hide repeats. Adding the raw list sizes catches a key listed twice, or one
  // listed both as embedded and as missing.
  EXPECT_EQ(generated::entries().size() + generated::missing().size(), 148u);
  // The lookup map would merge two entries with the same key, so its size has to match the list.
  EXPECT_EQ(generated::embedded_content().size(), generated::entries().size());
}

// Ties the lookup to the generated list: each entry must be readable through its own key and give
// back its own, non-empty text.
TEST(Catalogue, EveryEmbeddedKeyResolves) {
  for (const auto& e : generated::entries()) {
    auto r = read_uri(e.uri);
    ASSERT_TRUE(r.ok()) << e.uri << ": " << r.error();
    EXPECT_EQ(*r, e.text) << e.uri;
    EXPECT_FALSE(r->empty()) << e.uri;
  }
}

// Lookup is by exact key, with no trimming, case folding or path clean-up. Each variant is one
// small edit away from a real key and must fail as not found, with the requested text repeated
// unchanged in the error.
TEST(Catalogue, NearMissesDoNotResolve) {
  for (const auto& e : generated::entries()) {
    const std::string key(e.uri);
    std::vector<std::string> misses = {key + "/", key + " "};
    std::string upper = key;
    std::transform(upper.begin() + 7, upper.end(), upper.begin() + 7, [](unsigned char c) { return std::toupper(c); });
    // A key that upper-casing leaves unchanged would be the valid key itself, not a miss.
    if (upper != key) misses.push_back(upper);
    if (is_reference_page(key)) {
      std::string flat = key;
      flat.erase(flat.find("references/"), std::string("references/").size());
      misses.push_back(flat);
    }
    for (const auto& m : misses) {
      auto r = read_uri(m);
      ASSERT_FALSE(r.ok()) << m;
      EXPECT_EQ(r.kind(), vorn::ErrorKind::not_found) << m;
      EXPECT_EQ(r.error(), "blocked-with-reason(not-in-allowlist): " + m);
    }
  }
}

// Pins both the message and the order of the checks: "..", then the scheme, then the allow list.
// An input with two faults reports the earlier one. Query strings and percent escapes are not
// interpreted, so they end as plain unknown keys.
TEST(Catalogue, LookupErrorsInTheirOrder) {
  struct Case {
    std::string uri;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"vorn://skills/../design", "blocked-with-reason(invalid-uri): path traversal not allowed"},
      {"vorn://skills/de..sign", "blocked-with-reason(invalid-uri): path traversal not allowed"},
      // Traversal is tested before the scheme.
      {"https://x/../y", "blocked-with-reason(invalid-uri): path traversal not allowed"},
      {"VORN://skills/design", "blocked-with-reason(invalid-uri): uri must use vorn:// scheme"},
      {"vorn:/skills/design", "blocked-with-reason(invalid-uri): uri must use vorn:// scheme"},
      {"file://skills/design", "blocked-with-reason(invalid-uri): uri must use vorn:// scheme"},
      {"", "blocked-with-reason(invalid-uri): uri must use vorn:// scheme"},
      {"vorn://skills/design?x=1", "blocked-with-reason(not-in-allowlist): vorn://skills/design?x=1"},
      {"vorn://skills/design%2F", "blocked-with-reason(not-in-allowlist): vorn://skills/design%2F"},
      {"vorn://", "blocked-with-reason(not-in-allowlist): vorn://"},
  };
  for (const auto& c : cases) {
    auto r = read_uri(c.uri);
    ASSERT_FALSE(r.ok()) << c.uri;
    EXPECT_EQ(r.error(), c.text) << c.uri;
  }
}

// The discourse skill has two pages, enough to check their order as well as how each file name is
// turned into a full key.
TEST(Catalogue, SkillGetReferences) {
  auto d = skill_get("discourse", true);
  ASSERT_TRUE(d.ok()) << d.error();
  ASSERT_TRUE(d->references.has_value());
  ASSERT_EQ(d->references->size(), 2u);
  EXPECT_EQ((*d->references)[0].path, "feature-document-template.md");
  EXPECT_EQ((*d->references)[0].uri, "vorn://skills/discourse/references/feature-document-template.md");
  EXPECT_EQ((*d->references)[1].path, "structured-user-choice.md");
  EXPECT_EQ((*d->references)[1].uri, "vorn://skills/discourse/references/structured-user-choice.md");
  EXPECT_EQ(d->skill_name, "discourse");
  EXPECT_EQ(d->markdown, *read_uri("vorn://skills/discourse"));
}

// The router skill has no row in the reference table, which separates two cases: references asked
// for but none exist gives an empty array, while references not asked for leaves the member out
// altogether.
TEST(Catalogue, SkillGetJsonForm) {
  auto with = skill_get("router", true);
  auto without = skill_get("router", false);
  ASSERT_TRUE(with.ok() && without.ok());
  Json a = to_json(*with);
  ASSERT_TRUE(a.contains("references"));
  EXPECT_EQ(a["references"], Json::array());
  std::vector<std::string> keys;
  // Collects the keys in iteration order, so the comparison below also fixes the order of the
  // members in the output.
  for (auto it = a.begin(); it != a.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"skill_name", "markdown", "references"}));
  Json b = to_json(*without);
  EXPECT_FALSE(b.contains("references"));
  EXPECT_EQ(b.size(), 2u);
}

TEST(Catalogue, SkillGetErrors) {
  struct Case {
    std::string name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"design/references", "blocked-with-reason(invalid-uri): invalid skill name: design/references"},
      {"a/b", "blocked-with-reason(invalid-uri): invalid skill name: a/b"},
      {"../design", "blocked-with-reason(invalid-uri): invalid skill name: ../design"},
      {"de..sign", "blocked-with-reason(invalid-uri): invalid skill name: de..sign"},
      {"Design", "blocked-with-reason(not-in-allowlist): vorn://skills/Design"},
      {"", "blocked-with-reason(not-in-allowlist): vorn://skills/"},
      {" design", "blocked-with-reason(not-in-allowlist): vorn://skills/ design"},
      {"no-such-skill", "blocked-with-reason(not-in-allowlist): vorn://skills/no-such-skill"},
  };
  for (const auto& c : cases) {
    // Asking for references must not change the error, so each name runs both ways.
    for (bool refs : {false, true}) {
      auto r = skill_get(c.name, refs);
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error(), c.text) << c.name;
    }
  }
}

// Holds three sources against each other: the served index text, the generated reference lists and
// the tables in this file.
TEST(Catalogue, SkillsIndexEqualsReferenceTable) {
  auto text = read_uri("vorn://skills/index");
  ASSERT_TRUE(text.ok()) << text.error();
  auto idx = parse_json(*text);
  ASSERT_TRUE(idx.has_value());
  ASSERT_TRUE(idx->is_object());
  ASSERT_EQ(idx->size(), 1u);
  const Json& skills = idx->at("skills");
  // Has to stop the test on a mismatch, since the loop below uses the same index into
  // skill_names().
  ASSERT_EQ(skills.size(), skill_names().size());

  // A map copy for lookup by name. Indexing it with a skill that has no row creates an empty page
  // list, so such a skill must show an empty references array in the index.
  std::map<std::string, std::vector<std::string>> table(reference_table().begin(), reference_table().end());
  for (size_t i = 0; i < skills.size(); ++i) {
    const Json& s = skills[i];
    const std::string name = s.at("name").get<std::string>();
    EXPECT_EQ(name, skill_names()[i]) << "index must be sorted by name";
    std::vector<std::string> keys;
    for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "uri", "references"}));
    EXPECT_EQ(s.at("uri"), "vorn://skills/" + name);

    const auto& pages = table[name];
    const auto generated_refs = generated::skill_references(name);
    // Both sizes are asserted before the inner loop, which indexes the two lists by the position
    // in pages.
    ASSERT_EQ(s.at("references").size(), pages.size()) << name;
    ASSERT_EQ(generated_refs.size(), pages.size()) << name;
    for (size_t k = 0; k < pages.size(); ++k) {
      const Json& r = s.at("references")[k];
      const std::string uri = "vorn://skills/" + name + "/references/" + pages[k];
      EXPECT_EQ(r.size(), 2u);
      // Checks the first member by position, so "path" has to come before "uri" in the text.
      EXPECT_EQ(r.begin().key(), "path");
      EXPECT_EQ(r.at("path"), pages[k]);
      EXPECT_EQ(r.at("uri"), uri);
      EXPECT_EQ(generated_refs[k].first, pages[k]);
      EXPECT_EQ(generated_refs[k].second, uri);
    }
  }
  // skill_get for index serves the same JSON text.
  auto got = skill_get("index", true);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->markdown, *text);
  EXPECT_TRUE(got->references->empty());
  EXPECT_TRUE(generated::skill_references("no-such-skill").empty());
}

// Catches a binary built from older assets, or a generator step that alters bytes such as line
// endings.
TEST(Catalogue, EmbeddedBytesEqualTheAssetFiles) {
  const fs::path assets = VORN_ASSETS_DIR;
  for (const auto& e : generated::entries()) {
    const fs::path file = assets / std::string(e.path);
    ASSERT_TRUE(fs::exists(file)) << file;
    // Compared inside EXPECT_TRUE so that a mismatch prints the two names and not two whole
    // documents.
    EXPECT_TRUE(vorn::test::slurp(file) == e.text) << e.uri << " differs from " << file;
  }
}

TEST(Catalogue, SchemaDocumentsAreDraft2020WithTheirIds) {
  std::string base;
  int schemas = 0;
  for (const auto& e : generated::entries()) {
    const std::string uri(e.uri);
    // Keeps the JSON files under schemas/ and passes over each README.md. The length test comes
    // before size() - 5, which is unsigned and would wrap for a shorter string.
    if (uri.rfind("vorn://schemas/", 0) != 0 || uri.size() < 5 || uri.substr(uri.size() - 5) != ".json") continue;
    ++schemas;
    Json j;
    std::string error;
    ASSERT_TRUE(parse_json(e.text, j, error)) << uri << ": " << error;
    // Walks the members by position: the parsed object keeps the order of the text, and $schema,
    // $id and title must come first, in that order.
    auto it = j.begin();
    ASSERT_EQ(it.key(), "$schema") << uri;
    EXPECT_EQ(*it, "https://json-schema.org/draft/2020-12/schema");
    ++it;
    ASSERT_EQ(it.key(), "$id") << uri;
    ++it;
    EXPECT_EQ(it.key(), "title") << uri;
    const std::string id = j["$id"];
    const std::string tail = "/" + uri.substr(std::string("vorn://").size());
    // Strictly longer, so the subtraction below cannot wrap and this_base is never empty. An empty
    // base therefore means that no schema has been seen yet.
    ASSERT_GT(id.size(), tail.size());
    EXPECT_EQ(id.substr(id.size() - tail.size()), tail) << uri;
    const std::string this_base = id.substr(0, id.size() - tail.size());
    if (base.empty()) base = this_base;
    EXPECT_EQ(this_base, base) << "one schema base URL for every family";
    // Two-space indented text with one final newline.
    EXPECT_EQ(std::string(e.text), dump_pretty(j) + "\n") << uri;
  }
  // The files per family: hir-qap, intake, workflow. Without this count the test would pass even
  // if the filter above matched nothing.
  EXPECT_EQ(schemas, 4 + 13 + 6);
}

TEST(Catalogue, EmbeddedTextServesTheCatalogueBytes) {
  const auto t = embedded_text("vorn://schemas/workflow/_defs.schema.v1.json");
  ASSERT_TRUE(t && !t->empty());
  // Compares addresses, not text: embedded_text must hand out a view of the bytes held by the map,
  // without a copy.
  EXPECT_EQ(t->data(), generated::embedded_content().at("vorn://schemas/workflow/_defs.schema.v1.json").data());
  // An unknown key gives an empty optional here, where read_uri gives an error with a message.
  EXPECT_FALSE(embedded_text("vorn://schemas/workflow/nope.json"));
  // Definition counts that the validators depend on.
  auto count_defs = [](std::string_view family, std::string_view file) {
    return parse_json(*embedded_text("vorn://schemas/" + std::string(family) + "/" + std::string(file)))->at("$defs").size();
  };
  EXPECT_EQ(count_defs("workflow", "_defs.schema.v1.json"), 42u);
  EXPECT_EQ(count_defs("workflow", "section-items.schema.v1.json"), 37u);
  EXPECT_EQ(count_defs("workflow", "workflow-ledger.schema.v3.json"), 3u);
  EXPECT_EQ(count_defs("intake", "_defs.schema.v1.json"), 31u);
}

// Fixes the order of the events as well as their content. Each event has a single entry that runs
// "vorn hook" followed by the event's own name.
TEST(Catalogue, HookRegistrations) {
  auto hooks = parse_json(*read_uri("vorn://hooks/hooks"));
  ASSERT_TRUE(hooks.has_value());
  EXPECT_EQ(hooks->at("version"), 1);
  const std::vector<std::string> events = {"beforeMCPExecution", "afterMCPExecution", "beforeReadFile",
                                           "postToolUse",        "sessionStart",      "beforeShellExecution"};
  // Asserted first because events[i] below is indexed while walking the document.
  ASSERT_EQ(hooks->at("hooks").size(), events.size());
  size_t i = 0;
  for (auto it = hooks->at("hooks").begin(); it != hooks->at("hooks").end(); ++it, ++i) {
    EXPECT_EQ(it.key(), events[i]);
    ASSERT_EQ(it->size(), 1u);
    const Json& entry = (*it)[0];
    EXPECT_EQ(entry.at("command"), "vorn");
    EXPECT_EQ(entry.at("args"), Json::array({"hook", events[i]}));
    // Requires a matcher on postToolUse and forbids one on the other events.
    EXPECT_EQ(entry.contains("matcher"), events[i] == "postToolUse");
    if (events[i] == "postToolUse") {
      EXPECT_EQ(entry.at("matcher"), "Read");
    }
  }
  auto codex = parse_json(*read_uri("vorn://hooks/codex-hooks"));
  ASSERT_TRUE(codex.has_value());
  // The codex variant keeps the same outer shape but registers no hooks.
  EXPECT_EQ(*codex, Json::parse(R"({"version":1,"hooks":{}})"));
}

TEST(Catalogue, SkillDocumentsOpenWithTheirFrontMatter) {
  for (const auto& name : skill_names()) {
    auto doc = embedded_text("vorn://skills/" + name);
    if (!doc) continue;  // reported by the key tests
    const std::string text(*doc);
    ASSERT_EQ(text.rfind("---\n", 0), 0u) << name;
    // Starts at 3, the line feed that ends the opening marker, so a block with no lines between
    // its markers is still found.
    const auto end = text.find("\n---\n", 3);
    ASSERT_NE(end, std::string::npos) << name;
    // The length end - 3 takes in the line feed before the closing marker. For "---\nname:
    // a\n---\n", end is 11 and the 8 characters from 4 on are "name: a\n". The last line needs
    // that line feed for the full-line search below.
    const std::string fm = "\n" + text.substr(4, end - 3);  // every key line starts after a line feed
    for (const char* key : {"name", "description", "owner", "last_reviewed", "status", "version"})
      EXPECT_NE(fm.find(std::string("\n") + key + ":"), std::string::npos)
          << name << " lacks " << key;
    // Line feeds on both sides make this a whole-line match, so a longer name that merely starts
    // with the skill's name does not pass.
    EXPECT_NE(fm.find("\nname: " + name + "\n"), std::string::npos) << name;
  }
}

// Compares addresses: repeated calls, and a read between them, must give the same map object,
// since views handed out earlier point at its bytes.
TEST(Catalogue, MapIsBuiltOnce) {
  const auto* first = &generated::embedded_content();
  EXPECT_EQ(first, &generated::embedded_content());
  const auto a = read_uri("vorn://skills/index");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(first, &generated::embedded_content());
}

// The steps build on each other: the same call gives the build directory first and the installed
// one once share/vorn exists. The executable itself is never created, so the choice works from its
// path alone.
TEST(PluginRoot, Choice) {
  const vorn::test::TempDir dir{"vorn-plugin-root"};
  const fs::path tmp = dir.path();
  fs::create_directories(tmp / "prefix/bin");
  const fs::path build_assets = tmp / "src/assets";
  const fs::path exe = tmp / "prefix/bin/vorn";
  // Not installed: the build's assets directory.
  EXPECT_EQ(choose_plugin_root(nullptr, exe, build_assets), build_assets);
  // An override that is set but empty counts as not set.
  EXPECT_EQ(choose_plugin_root("", exe, build_assets), build_assets);
  // Installed: share/vorn beside bin/.
  fs::create_directories(tmp / "prefix/share/vorn");
  // Asks whether both paths name the same directory, so the result may be spelled differently.
  // Both must exist for this, hence the directory is created first.
  EXPECT_TRUE(fs::equivalent(choose_plugin_root(nullptr, exe, build_assets), tmp / "prefix/share/vorn"));
  // The override wins over both.
  EXPECT_EQ(choose_plugin_root("/elsewhere/plugin", exe, build_assets), fs::path("/elsewhere/plugin"));
}

TEST(PluginRoot, CanonicalAndStable) {
  const fs::path root = assets_plugin_root();
  EXPECT_TRUE(root.is_absolute());
  EXPECT_EQ(root, assets_plugin_root());
  // With the variable set in the environment the root may lie elsewhere, so the comparison with
  // the build's assets holds only without it.
  if (!std::getenv("VORN_PLUGIN_ROOT")) {
    EXPECT_EQ(root, fs::canonical(VORN_ASSETS_DIR));
  }
}

// Gathers the absent keys into one message, then reads each key of the tables, so the check does
// not depend on the generated list alone.
TEST(Catalogue, EveryListedDocumentIsEmbedded) {
  std::string missing;
  for (const char* k : generated::missing()) missing += std::string(" ") + k;
  EXPECT_TRUE(missing.empty()) << "files missing under assets/ for:" << missing;
  for (const auto& key : expected_keys()) EXPECT_TRUE(read_uri(key).ok()) << key;
  EXPECT_TRUE(read_uri("vorn://routes")->find("version: 1") != std::string::npos);
}
