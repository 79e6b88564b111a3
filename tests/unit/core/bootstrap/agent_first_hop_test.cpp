/*
 * Pins the exact strings and values that the first-hop functions return, from single text merges
 * up to whole emitted documents. The merge, path and selector tests work on strings alone. The
 * hint, body, error and emit tests write files into a Tree and let the functions read them through
 * LocalFs, with write_plugin laying down the two plugin inputs. Several of these change the same
 * tree step by step, so their assertions depend on the order of the writes.
 */
#include "core/bootstrap/agent_first_hop.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/text.hpp"
#include "core/workspace.hpp"
#include "tree.hpp"

namespace afh = vorn::bootstrap_agent_first_hop;
using vorn::bootstrap_test::Tree;

namespace fs = std::filesystem;

namespace {

// Held as std::string so that the tests can join the markers to literals with +.
const std::string kBegin(afh::kIndexBegin);
const std::string kEnd(afh::kIndexEnd);

TEST(AgentFirstHopMerge, AgentsCases) {
  struct Case {
    const char* name;
    std::string current;
    std::string expected;
  };
  const std::string block = kBegin + "\nBODY\n" + kEnd + "\n";
  // The block follows the kept text after "\n\n", so "# AGENTS\n" gains two blank lines but
  // "plain", with no final newline, gains one. A blank document gets a "# AGENTS" heading first,
  // and a level-2 heading keeps the block above it. An old block is cut out rather than refilled
  // in place: "rest" moves up under "# T" and the new block lands at the end. Reversed markers do
  // not count as a block, so nothing is removed.
  const Case cases[] = {
      {"fresh base", "# AGENTS\n", "# AGENTS\n\n\n" + block},
      {"blank only", "\n \n\n", "# AGENTS\n\n" + block},
      {"before level-2 heading", "# T\n\nIntro\n\n## Section\nx\n", "# T\n\nIntro\n\n\n" + block + "\n## Section\nx\n"},
      {"no heading", "# T\nplain", "# T\nplain\n\n" + block},
      {"old block replaced, tail on end line lost",
       "# T\n\n" + kBegin + "\nold\n" + kEnd + " tail\n\n\n\nrest\n", "# T\n\nrest\n\n\n" + block},
      {"end before begin keeps both", "# T\n" + kEnd + "\n" + kBegin + "\n",
       "# T\n" + kEnd + "\n" + kBegin + "\n\n\n" + block},
  };
  for (const auto& c : cases) EXPECT_EQ(afh::merge_into_agents(c.current, "BODY"), c.expected) << c.name;
}

// The first merge may still reshape the blank lines around the block, so the fixed point is asked
// for only between the second and third results. The inputs include an empty text, a run of blank
// lines and CRLF line ends.
TEST(AgentFirstHopMerge, AgentsMergeIsStableFromSecondRun) {
  const std::string texts[] = {"", "# AGENTS\n", "# T\n\nIntro\n\n## A\n\n## B\n", "x\n\n\n\ny", "# T\r\n## A\r\n"};
  for (const auto& t : texts) {
    std::string once = afh::merge_into_agents(t, "## VORN\nbody\n");
    std::string twice = afh::merge_into_agents(once, "## VORN\nbody\n");
    EXPECT_EQ(afh::merge_into_agents(twice, "## VORN\nbody\n"), twice) << t;
    EXPECT_TRUE(afh::has_agent_first_hop_markers(twice));
  }
}

TEST(AgentFirstHopMerge, BridgeFrontMatterAndPlain) {
  std::string bridge = "BRIDGE\n";
  // The bridge text brings its own newline and the merge adds another, which leaves an empty line
  // before the end marker.
  std::string block = std::string(afh::kBridgeBegin) + "\nBRIDGE\n\n" + std::string(afh::kBridgeEnd) + "\n";
  // Front matter has to stay at the top of the skill, so the block goes after its closing "---"
  // line and before the title. Without front matter, the block goes to the end.
  EXPECT_EQ(afh::merge_bridge_into_skill("---\nname: x\n---\n\n\n# Title\n", bridge),
            "---\nname: x\n---\n\n\n" + block + "\n# Title\n");
  EXPECT_EQ(afh::merge_bridge_into_skill("# Plain\n", bridge), "# Plain\n\n\n" + block);
  // "---\n---\n" has no closing line after the first four characters.
  EXPECT_EQ(afh::merge_bridge_into_skill("---\n---\n", bridge), "---\n---\n\n\n" + block);
  // Stricter than the AGENTS check: the very first result must already survive a second merge
  // unchanged.
  std::string once = afh::merge_bridge_into_skill("---\nname: x\n---\n# T\n", bridge);
  EXPECT_EQ(afh::merge_bridge_into_skill(once, bridge), once);
}

TEST(AgentFirstHopPaths, RelativizeSlashCutsAtComponentBoundary) {
  struct Case {
    const char* base;
    const char* path;
    const char* expected;
  };
  // A shared run of characters is not enough: "/w/proj-pkg/x" starts with "/w/proj" but comes back
  // whole, because the match ends inside a component. A trailing slash on the base makes no
  // difference, and a path equal to the base gives an empty result.
  const Case cases[] = {
      {"/w/proj", "/w/proj/node_modules/@vorn/mcp", "node_modules/@vorn/mcp"},
      {"/w/proj", "/w/proj", ""},
      {"/w/proj", "/w/proj-pkg/x", "/w/proj-pkg/x"},
      {"/a/b", "/a/bc/x", "/a/bc/x"},
      {"/w/proj/", "/w/proj/x", "x"},
      {"/w/proj", "/elsewhere/pkg", "/elsewhere/pkg"},
  };
  for (const auto& c : cases) EXPECT_EQ(afh::relativize_slash(c.base, c.path), c.expected) << c.path;
}

TEST(AgentFirstHopHosts, Selector) {
  struct Case {
    const char* text;
    std::vector<afh::EmitHost> hosts;
  };
  using H = afh::EmitHost;
  // Case and surrounding spaces are ignored, and empty text means the same as "all". Comparing
  // vectors also fixes the order of the hosts.
  const Case ok[] = {{"", {H::AgentsMd, H::CodexSkill, H::CursorRule}},
                     {" ALL ", {H::AgentsMd, H::CodexSkill, H::CursorRule}},
                     {"  Codex-Skill ", {H::CodexSkill}},
                     {"cursor-rule", {H::CursorRule}}};
  for (const auto& c : ok) {
    auto r = afh::parse_emit_hosts(c.text);
    ASSERT_TRUE(r.ok()) << c.text;
    EXPECT_EQ(*r, c.hosts) << c.text;
  }
  // A comma does not separate hosts; the whole text is looked up as one name. The error quotes it
  // after trimming and lowercasing.
  auto bad = afh::parse_emit_hosts(" Agents-MD,cursor-rule");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "unsupported host \"agents-md,cursor-rule\"; use agents-md|codex-skill|cursor-rule|all");
}

TEST(AgentFirstHopHints, CursorSkillPathsAndDetection) {
  EXPECT_EQ(afh::normalize_cursor_skill_path("my-skill/SKILL.md"), ".cursor/skills/my-skill/SKILL.md");
  // A leading slash is only dropped; the ".cursor/skills/" prefix is added to plain relative
  // paths, not here.
  EXPECT_EQ(afh::normalize_cursor_skill_path("/abs/SKILL.md"), "abs/SKILL.md");
  EXPECT_EQ(afh::normalize_cursor_skill_path(".cursor/x/SKILL.md"), ".cursor/x/SKILL.md");
  // An empty target is still a found link, whereas a missing closing parenthesis yields no value
  // at all.
  EXPECT_EQ(afh::extract_markdown_link_target("see [x]() here"), std::string());
  EXPECT_FALSE(afh::extract_markdown_link_target("see [x](open").has_value());

  Tree t;
  vorn::workspace::LocalFs fs;
  EXPECT_FALSE(afh::detect_project_hints(fs, t.root)->project_skill_entry.has_value());
  t.write(".agents/skills/vorn/SKILL.md", "x");
  EXPECT_EQ(afh::detect_project_hints(fs, t.root)->project_skill_entry, ".agents/skills/vorn/SKILL.md");
  // The .agents entry from the previous step is still there, so this also shows that the .cursor
  // README wins over it. The companion comes from the projectCompanionAnchor line, not from the
  // first link, and is resolved under .cursor/skills with the carriage return left out.
  t.write(".cursor/skills/README.md",
          "# Entry\n- other [a](other/SKILL.md)\n- projectCompanionAnchor: [c](companion/SKILL.md)\r\n");
  auto h = *afh::detect_project_hints(fs, t.root);
  EXPECT_EQ(h.project_skill_entry, ".cursor/skills/README.md");
  EXPECT_EQ(h.default_companion, ".cursor/skills/companion/SKILL.md");
  EXPECT_EQ(h.validation_handoff, ".cursor/skills/README.md \u2014 Validation handoff table");

  // A field set by the caller replaces the detected one, and fields left unset keep what was
  // detected.
  afh::ProjectHints given;
  given.default_companion = "mine";
  auto merged = afh::merge_project_hints(h, given);
  EXPECT_EQ(merged.default_companion, "mine");
  EXPECT_EQ(merged.project_skill_entry, ".cursor/skills/README.md");
}

// A plugin root with a routes table and a capability manifest.
void write_plugin(const Tree& t, const std::string& manifest) {
  // The pipe in the first summary would split a markdown table cell, so it must come out escaped.
  t.write("plugin/skills/router/routes.yaml",
          "version: 1\nroutes:\n  - id: router\n    summary: pick | route\n    keywords: [x]\n"
          "  - id: docs\n    summary: d\n    keywords: [y]\n");
  t.write("plugin/reference/fixtures/mcp-capability-manifest.v1.json", manifest);
}

TEST(AgentFirstHopBody, ManifestShapesAndEscaping) {
  Tree t;
  vorn::workspace::LocalFs fs;
  // The local variable fs does not hide the namespace alias here, since name lookup before ::
  // ignores variables.
  fs::create_directories(t.root / "proj");
  // Each wrongly typed value shows a different tolerance: the tool 7 keeps a row with blank cells,
  // the 3 in readFirst is dropped, and a tools value that is not a list gives an empty cell.
  write_plugin(t, R"({"tools": ["route.resolve", "ping", 7], "prompts": [1, 2],
                      "taskToResourceMap": {"t|1": {"summary": "a\nb", "readFirst": ["x", 3, "y"], "tools": "no"}}})");
  auto body = afh::generate_markdown(fs, t.root / "proj", t.root / "plugin", {}, "2026-06-14T09:05:03.007Z");
  ASSERT_TRUE(body.ok()) << body.error();
  const std::string& b = *body;
  EXPECT_NE(b.find("| `router` | pick \\| route | `vorn://skills/router` |\n"), std::string::npos);
  // The domain is the part of the tool name before the dot, or the whole name when it has none.
  EXPECT_NE(b.find("| `route.resolve` | route |\n| `ping` | ping |\n| `` |  |\n"), std::string::npos);
  EXPECT_NE(b.find("| `t\\|1` | a b | x, y |  |\n"), std::string::npos);
  // Numeric prompts are counted, as the total of 2 below shows, yet nothing is listed for them
  // under the heading.
  EXPECT_NE(b.find("### MCP Prompts\n\n\n### MCP Resource Namespaces"), std::string::npos);
  EXPECT_NE(b.find("Counts: **2** routes \u00b7 **3** MCP tools \u00b7 **2** prompts."), std::string::npos);
  EXPECT_NE(b.find("**Package status**: `blocked-with-reason(missing-npm-package)`"), std::string::npos);
  EXPECT_EQ(b.find("**Anti-pattern**"), std::string::npos);
  EXPECT_TRUE(vorn::text::ends_with(b, "into `assets/skills/`.\n"));

  // A manifest that is an array: no tables, counts 0, default first read resource.
  write_plugin(t, "[1, 2]");
  body = afh::generate_markdown(fs, t.root / "proj", t.root / "plugin", {}, "x");
  ASSERT_TRUE(body.ok());
  EXPECT_NE(body->find("**0** MCP tools \u00b7 **0** prompts"), std::string::npos);
  EXPECT_EQ(body->find("| Tool | Domain |"), std::string::npos);
  EXPECT_NE(body->find("**MCP first read resource**: `vorn://reference/mcp-runbook.md`"), std::string::npos);
}

TEST(AgentFirstHopBody, Errors) {
  Tree t;
  vorn::workspace::LocalFs fs;
  // Neither plugin input exists under "none", and the error names the routes file, so that failure
  // is reported ahead of the manifest's.
  auto r = afh::generate_markdown(fs, t.root, t.root / "none", {}, "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "blocked-with-reason(routes-yaml-unreadable): \"" + (t.root / "none").string() +
                           "/skills/router/routes.yaml\"");
  // The routes are now readable, which lets the call get as far as the malformed manifest;
  // removing that file next turns the parse error into a missing one.
  write_plugin(t, "{bad");
  r = afh::generate_markdown(fs, t.root, t.root / "plugin", {}, "x");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(vorn::text::starts_with(r.error(), "blocked-with-reason(manifest-parse): ")) << r.error();
  fs::remove(t.root / "plugin/reference/fixtures/mcp-capability-manifest.v1.json");
  r = afh::generate_markdown(fs, t.root, t.root / "plugin", {}, "x");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(vorn::text::starts_with(r.error(), "blocked-with-reason(manifest-missing): \"")) << r.error();
}

TEST(AgentFirstHopEmit, OutputsSatisfyTheirPredicates) {
  Tree t;
  vorn::workspace::LocalFs fs;
  fs::create_directories(t.root / "proj");
  write_plugin(t, R"({"tools": ["a.b"], "prompts": ["p"]})");
  using H = afh::EmitHost;
  // All three hosts are requested, so each output can be passed to the predicate that recognises a
  // complete one. The texts come back in the result, while applied_paths stays empty for this
  // call.
  auto r = afh::emit_first_hop(fs, t.root / "proj", t.root / "plugin", {}, {H::AgentsMd, H::CodexSkill, H::CursorRule},
                               std::nullopt, std::nullopt, false, "x");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(afh::has_complete_first_hop_index(*r->agents_md));
  EXPECT_TRUE(afh::has_complete_codex_bridge(*r->codex_skill));
  EXPECT_TRUE(afh::has_complete_cursor_rule(*r->cursor_rule));
  EXPECT_TRUE(vorn::text::starts_with(*r->codex_skill, "---\nname: vorn\n"));
  EXPECT_TRUE(r->applied_paths.empty());
  EXPECT_EQ(r->tool_count, 1u);
  EXPECT_EQ(r->route_count, 2u);
}

}  // namespace
