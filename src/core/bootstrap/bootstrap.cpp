/*
 * Audits a project tree against a fixed catalogue of bootstrap requirements and returns the
 * findings as one JSON report, without writing to the project. audit_project first settles which
 * path each semantic key stands for, applying an optional override manifest, then gathers the
 * shared facts once and runs the checks in catalogue order. Each check appends requirement objects
 * to one array, carrying a status, evidence, an action and sometimes a target path. A look or read
 * that fails becomes a blocked requirement and does not end the audit. The worst status in the
 * array decides the summary, and the finished array is also the input from which the repair
 * proposal is built.
 */
#include "core/bootstrap/bootstrap.hpp"

#include <algorithm>
#include <utility>

#include "core/bootstrap/agent_first_hop.hpp"
#include "core/bootstrap/context.hpp"
#include "core/bootstrap/proposal.hpp"
#include "core/paths.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "core/utc_time.hpp"

namespace vorn::bootstrap {

using bootstrap_context::Ctx;
using bootstrap_context::default_paths;
using bootstrap_context::JsonRead;
using bootstrap_proposal::repair_proposal;
using bootstrap_proposal::requirement;
using paths::dirname_slash;
using paths::relative_slash;

namespace {

// Replaces the first "{}" alone, so a pattern holds at most one slot: "{} exists" with
// "docs/README.md" gives "docs/README.md exists". A pattern without a slot comes back unchanged,
// and the inserted value is not scanned again.
std::string fill(std::string_view pattern, std::string_view value) {
  std::string out(pattern);
  auto at = out.find("{}");
  if (at != std::string::npos) out.replace(at, 2, value);
  return out;
}

// Takes its argument by value and edits that copy, so the caller's string is untouched. Paths
// shown in the report then read the same whichever separator the platform uses.
std::string slashes(std::string s) {
  for (auto& c : s)
    if (c == '\\') c = '/';
  return s;
}

// This path and the next are joined straight to the project root and are not looked up as context
// keys, so an override manifest cannot move them.
constexpr const char* kCodexBridgeRel = ".agents/skills/vorn/SKILL.md";
constexpr const char* kCursorRuleRel = ".cursor/rules/vorn-agent-first-hop.mdc";
constexpr const char* kManifestAction = "Fix or remove the Bootstrap manifest override before relying on equivalent paths.";
constexpr const char* kRepoMarketplaceAction =
    "Create .agents/plugins/marketplace.json only if this repository should own a repo-scoped Codex plugin "
    "marketplace entry.";
constexpr const char* kPersonalMarketplaceAction =
    "Run the host-specific install command, for vorn: npm run codex:link, then inspect "
    "~/.agents/plugins/marketplace.json manually.";
constexpr const char* kCodexMcpAction =
    "If Codex MCP runtime config is needed, configure .codex/config.toml or ~/.codex/config.toml manually.";
constexpr const char* kRetiredAction = "Remove retired paths per vorn://reference/mcp-runbook.md negative checklist";
constexpr const char* kUnreadableAction = "Make the file named in the evidence readable, then run the audit again.";

// The requirement judged from a file that is there and could not be read: blocked, the
// failed read as its evidence; no repair writes over it.
Json unreadable(std::string_view id, std::string_view label, const Error& failure, std::optional<std::string> target) {
  // The failure message becomes the evidence, which is what the action text refers to when it
  // speaks of the file named there. A caller without one single path to blame passes nullopt as
  // the target.
  return requirement(id, label, "blocked", failure.message, "manual-action", std::move(target), kUnreadableAction);
}

// What several checks read, taken once per audit.
struct Facts {
  // Either "default", "loaded:" plus a path, or "blocked:" plus a reason. check_manifest_override
  // branches on these forms, so a change to the wording in audit_project must be matched there.
  std::string manifest_status;
  bool ledger = false;  // the workflow ledger exists (layout v3)
  std::string entry;    // the project skill entry: path, text, presence
  std::string entry_text;
  bool entry_exists = false;
  // Lets the companion and anchor checks tell an entry that exists but lacks something ("partial")
  // from one that is not there at all ("missing").
  const char* entry_failed = "missing";  // the status of an entry check that fails
  std::string agents;  // the agent entry: path, text, presence
  std::string agents_text;
  bool agents_exists = false;
  // Decides whether an absent plugin manifest or MCP file counts against the project or is simply
  // not needed.
  bool plugin_source = false;  // the project distributes a plugin of its own
  // Why a fact above could not be taken: a look or read that failed. The checks that
  // judge from that fact report it in place of their answer.
  std::optional<Error> ledger_error, entry_error, agents_error, plugin_source_error;
};

// The value of `r`, else `fallback` with its error kept in `failed` (the first one).
template <typename T>
T taken(Result<T> r, std::optional<Error>& failed, T fallback) {
  // The result is a by-value parameter, so its value can be moved out. Several calls may share one
  // `failed`; a later failure does not overwrite the earlier one, and a later success does not
  // clear it.
  if (r) return std::move(*r);
  if (!failed) failed = r.failure();
  return fallback;
}

// Must run after the override manifest has been applied, because the paths below are looked up
// through the context by key. An error here is stored rather than returned, so checks that do not
// depend on the failed fact still give their normal answer.
Facts gather_facts(const Ctx& c, std::string manifest_status) {
  Facts f;
  f.manifest_status = std::move(manifest_status);
  f.ledger = taken(c.path_exists("workflowLedger"), f.ledger_error, false);
  f.entry = c.rel("projectSkillEntry");
  // The read and the presence look share entry_error. If both fail, the read's error is the one
  // reported, since it is stored first.
  f.entry_text = taken(c.read_text("projectSkillEntry"), f.entry_error, std::string());
  f.entry_exists = taken(c.path_exists("projectSkillEntry"), f.entry_error, false);
  // After a failed look entry_exists is false and this says "missing", so a check has to test
  // entry_error before it relies on this status.
  f.entry_failed = f.entry_exists ? "partial" : "missing";
  f.agents = c.rel("agentsEntry");
  f.agents_text = taken(c.read_text("agentsEntry"), f.agents_error, std::string());
  f.agents_exists = taken(c.path_exists("agentsEntry"), f.agents_error, false);
  // A plugin source when any of the three is there; a look that failed decides only
  // when none of the others is.
  for (const fs::path& p : {c.join(c.rel("codexManifest")), c.join(c.rel("cursorManifest")),
                            c.root / "skills/router/routes.yaml"}) {
    // The first two candidates follow the configured manifest paths, while the routes file is
    // fixed below the root. One hit is enough and ends the loop.
    if (taken(c.reader.present(p), f.plugin_source_error, false)) {
      f.plugin_source = true;
      // Drops a failure from an earlier candidate. If the Codex manifest look failed but the
      // Cursor manifest is found, the fact is settled and no check should report an error for it.
      f.plugin_source_error.reset();
      break;
    }
  }
  return f;
}

// One check appends its requirement objects: one, or one per row of its table.
using Check = void (*)(const Ctx&, const Facts&, Json& reqs);

// 1 and 2: navigation files that must link the roots below them; present without the
// links is partial.
struct NavigationFile {
  const char* id;
  const char* label;
  // A semantic key resolved through the context, not a path, so an override manifest can redirect
  // the row.
  const char* key;
  // A plain function pointer, which the lambdas in the table convert to because they capture
  // nothing. That also lets the table be constexpr; whatever a test needs must come in through its
  // parameters.
  bool (*links)(const Ctx& c, std::string_view text);
  const char* found;   // evidence, "{}" the file
  const char* absent;  // evidence, "{}" the file
};
// The tests search for the configured target path as a substring and do not parse Markdown links.
// When an override moves a target, the text looked for moves with it.
constexpr NavigationFile kNavigationFiles[] = {
    {"root-readme", "Root README links docs and workflow roots", "rootReadme",
     [](const Ctx& c, std::string_view t) { return text::contains(t, c.rel("docsRoot")); },
     "{} contains required navigation links", "{} missing required navigation links"},
    {"docs-root", "Docs root links ref and research", "docsRoot",
     [](const Ctx& c, std::string_view t) {
       // Links inside the docs root file are relative to the folder that holds it, so both targets
       // are rewritten against that folder before the search.
       std::string dir = dirname_slash(c.rel("docsRoot"));
       return text::contains(t, relative_slash(dir, c.rel("refRoot"))) &&
              text::contains(t, relative_slash(dir, c.rel("researchIndex")));
     },
     "{} contains core domain links", "{} missing core domain links"},
};

void check_navigation_files(const Ctx& c, const Facts& f, Json& reqs) {
  for (const auto& n : kNavigationFiles) {
    std::string p = c.rel(n.key);
    // The text is read before presence is asked, so a file that satisfies the link test needs no
    // second look.
    auto t = c.read_text(n.key);
    if (!t) {
      reqs.push_back(unreadable(n.id, n.label, t.failure(), p));
      continue;
    }
    if (n.links(c, *t)) {
      reqs.push_back(requirement(n.id, n.label, "implemented", fill(n.found, p), std::nullopt, p, std::nullopt));
      continue;
    }
    // Failing the link test does not tell an absent file from an incomplete one. This look
    // separates them: there gives "partial", not there gives "missing", and a failed look gives
    // "blocked".
    auto there = c.path_exists(n.key);
    if (!there)
      reqs.push_back(unreadable(n.id, n.label, there.failure(), p));
    else
      reqs.push_back(requirement(n.id, n.label, *there ? "partial" : "missing", fill(n.absent, p), std::nullopt, p,
                                 std::nullopt));
  }
}

// 3 workflow-root
void check_workflow_root(const Ctx& c, const Facts& f, Json& reqs) {
  const char* wf_label = "Layout v3: machine-readable workflow under docs/.vorn (no docs/workflow/README.md)";
  std::string p = c.rel("workflowLedger");
  // The error comes first because the ledger flag falls back to false when the look fails; tested
  // the other way round, an unknown ledger would be reported as missing.
  if (f.ledger_error)
    reqs.push_back(unreadable("workflow-root", wf_label, *f.ledger_error, p));
  else if (f.ledger)
    reqs.push_back(requirement("workflow-root", wf_label, "implemented", fill("{} present (layout v3)", p),
                               std::nullopt, p, std::nullopt));
  else
    reqs.push_back(requirement("workflow-root", wf_label, "missing", "workflow-ledger.json missing under docs/.vorn/",
                               std::nullopt, p, std::nullopt));
}

// 4 to 8: draft-index, steps-index, research-index, workflow-ledger, ref-root
void check_index_files(const Ctx& c, const Facts& f, Json& reqs) {
  // The id picks the special cases below and the key picks the path. The path also serves as the
  // label, so an override changes the label in the report as well. Under a present ledger an
  // absent steps index is "skipped"; without a ledger the same absence is "missing".
  const std::pair<const char*, const char*> index_reqs[] = {{"draft-index", "draftIndex"},
                                                            {"steps-index", "stepsIndex"},
                                                            {"research-index", "researchIndex"},
                                                            {"workflow-ledger", "workflowLedger"},
                                                            {"ref-root", "refRoot"}};
  for (auto [id, key] : index_reqs) {
    std::string p = c.rel(key);
    std::string_view sid(id);
    // The ledger's presence decides three of the five.
    if (f.ledger_error && (sid == "workflow-ledger" || sid == "draft-index" || sid == "steps-index")) {
      // With the ledger unknown, it cannot be decided whether these three are required or
      // optional, so all of them report the ledger's failure. The research and ref rows do not
      // depend on it and go on.
      reqs.push_back(unreadable(id, p, *f.ledger_error, p));
      continue;
    }
    // An absent ledger is "skipped" in this row, while check_workflow_root reports the same
    // absence as "missing". The summary is therefore still lowered, but by one requirement and not
    // two.
    if (sid == "workflow-ledger" && !f.ledger) {
      reqs.push_back(requirement(id, p, "skipped", fill("{} optional until layout v3 migration", p), "not-needed", p,
                                 std::nullopt));
      continue;
    }
    // Presence is enough for this group; the contents are not read.
    auto there = c.reader.present(c.join(p));
    if (!there) {
      reqs.push_back(unreadable(id, p, there.failure(), p));
      continue;
    }
    bool present = *there;
    // Concerns absent files only. A draft or steps index that still exists beside a ledger falls
    // through and is reported as "implemented".
    if ((sid == "draft-index" || sid == "steps-index") && f.ledger && !present) {
      reqs.push_back(requirement(id, p, "skipped",
                                 fill("{} optional under layout v3; use docs/README.md + `vorn workflow render-ledger`",
                                      p),
                                 "not-needed", p, std::nullopt));
      continue;
    }
    if (present)
      reqs.push_back(requirement(id, p, "implemented", fill("{} exists", p), std::nullopt, p, std::nullopt));
    else
      reqs.push_back(requirement(id, p, "missing", fill("{} missing", p), std::nullopt, p, std::nullopt));
  }
}

// 9 deliver-root
void check_deliver_root(const Ctx& c, const Facts& f, Json& reqs) {
  const char* label = "Optional deliver/ root for non-code delivery projects";
  std::string p = c.rel("deliverRoot");
  // Absence ends as "skipped", which ranks the same as "implemented" in status_rank, so a project
  // without this folder keeps a clean summary. A failed look still blocks.
  auto there = c.path_exists("deliverRoot");
  if (!there)
    reqs.push_back(unreadable("deliver-root", label, there.failure(), p));
  else if (*there)
    reqs.push_back(requirement("deliver-root", label, "implemented", fill("{} exists", p), "not-needed", p,
                               std::nullopt));
  else
    reqs.push_back(requirement("deliver-root", label, "skipped",
                               fill("{} not present (optional; code projects use crates/assets)", p), "not-needed",
                               p, std::nullopt));
}

// 10 manifest-override
void check_manifest_override(const Ctx& c, const Facts& f, Json& reqs) {
  const char* label = "Manifest/equivalent path override is classified";
  // Tested by prefix because the reason follows the word, as in "blocked:manifest-missing". After
  // the exact "default" test, what remains is a "loaded:" text, which is passed on unchanged as
  // the evidence.
  if (text::starts_with(f.manifest_status, "blocked"))
    reqs.push_back(requirement("manifest-override", label, "blocked", f.manifest_status, "manual-action", std::nullopt,
                               kManifestAction));
  else if (f.manifest_status == "default")
    reqs.push_back(requirement("manifest-override", label, "skipped", "default semantic paths used", "not-needed",
                               std::nullopt, std::nullopt));
  else
    reqs.push_back(requirement("manifest-override", label, "implemented", f.manifest_status, "not-needed",
                               std::nullopt, std::nullopt));
}

// 11 project-skill-entry
void check_project_skill_entry(const Ctx& c, const Facts& f, Json& reqs) {
  // Judges presence alone. What the entry has to contain is left to the companion and anchor
  // checks, which work on the text taken in gather_facts.
  if (f.entry_error)
    reqs.push_back(unreadable("project-skill-entry", "Project skill entry exists", *f.entry_error, f.entry));
  else if (f.entry_exists)
    reqs.push_back(requirement("project-skill-entry", "Project skill entry exists", "implemented",
                               fill("{} exists", f.entry), std::nullopt, f.entry, std::nullopt));
  else
    reqs.push_back(requirement("project-skill-entry", "Project skill entry exists", "missing",
                               fill("{} missing", f.entry), std::nullopt, f.entry, std::nullopt));
}

// 12 companion-skill
void check_companion_skill(const Ctx& c, const Facts& f, Json& reqs) {
  std::string dir = dirname_slash(f.entry);
  bool found = false;
  // Starts from the entry's own error, since an entry that could not be read offers no links to
  // follow. Errors from the looks below are added only if this is empty.
  std::optional<Error> failed = f.entry_error;  // a look that failed, when no link is found
  // Captures the target of a Markdown link that ends in "/SKILL.md". "[x](../foo/SKILL.md)" yields
  // "../foo/SKILL.md", while "[x](SKILL.md)" does not match because the pattern wants a folder
  // before the file name.
  auto link = regex::Regex::must(R"(\]\(([^)]+/SKILL\.md)\))");
  for (const auto& m : link.find_all(f.entry_text)) {
    std::string target(m.str(1));
    // Resolves the link against the entry's folder by splitting the combined path into components
    // and joining them again with forward slashes.
    auto comps = paths::names(dir + "/" + target, paths::LeadingParent::drop);
    std::string joined = text::join(comps, "/");
    // Each target is tried twice, first as relative to the entry's folder and then as a path the
    // context joins itself. The second look is made only when the first finds nothing.
    if (taken(c.reader.present(c.root / joined), failed, false) ||
        taken(c.reader.present(c.join(target)), failed, false)) {
      found = true;
      break;
    }
  }
  // A placeholder for the reader of the report, since the companion's real folder name is not
  // known when no link leads to it.
  std::string tgt = dir + "/<project-companion>/SKILL.md";
  const char* label = "Companion skill is reachable from project skill entry";
  // A reachable companion outweighs a failed look at some other link. With nothing found, a
  // failure means the answer is unknown, so it is reported as blocked instead of as an absent
  // link.
  if (!found && failed)
    reqs.push_back(unreadable("companion-skill", label, *failed, tgt));
  else if (found)
    reqs.push_back(requirement("companion-skill", label, "implemented", "project skill entry links a companion SKILL.md",
                               std::nullopt, tgt, std::nullopt));
  else
    reqs.push_back(requirement("companion-skill", label, f.entry_failed, "no reachable companion SKILL.md link found",
                               std::nullopt, tgt, std::nullopt));
}

// 13 to 15: what the project skill entry must declare, each found by a pattern in its text.
struct EntryAnchor {
  const char* id;
  const char* label;
  // A regular expression whose alternatives are equal: one match anywhere in the entry satisfies
  // the row. Case matters unless the pattern itself starts with (?i), as the first row's does.
  const char* pattern;
  const char* found;   // evidence
  const char* absent;  // evidence
};
// The English and Chinese wordings sit in one pattern, so an entry in either language can pass. A
// new row needs no code, since check_entry_anchors treats the rows alike.
constexpr EntryAnchor kEntryAnchors[] = {
    {"project-companion-anchor", "Project Companion Anchor is declared", "(?i)projectCompanionAnchor",
     "projectCompanionAnchor appears in project skill entry", "projectCompanionAnchor missing"},
    {"validation-handoff", "Project validation handoff is declared", "validation handoff|validation gate|验证门禁|验证",
     "project skill entry declares validation handoff", "project skill entry missing validation handoff"},
    {"layer-boundary", "Project/plugin layer boundary is declared",
     "Primary|plugin-layer|project-layer|Companion facts|companion facts|项目层|插件层",
     "project skill entry declares companion/layer boundary", "project skill entry missing layer boundary"},
};

void check_entry_anchors(const Ctx& c, const Facts& f, Json& reqs) {
  for (const auto& a : kEntryAnchors) {
    if (f.entry_error) {
      reqs.push_back(unreadable(a.id, a.label, *f.entry_error, f.entry));
      continue;
    }
    // An unmatched pattern takes entry_failed as its status, so one missing anchor in an existing
    // entry gives "partial" for that row and leaves the other rows alone.
    bool found = regex::Regex::must(a.pattern).is_match(f.entry_text);
    reqs.push_back(requirement(a.id, a.label, found ? "implemented" : f.entry_failed, found ? a.found : a.absent,
                               std::nullopt, f.entry, std::nullopt));
  }
}

// 16 reentrancy-metadata
void check_reentrancy_metadata(const Ctx& c, const Facts& f, Json& reqs) {
  // Looks at nothing in the project. It describes the report's own format, so the evidence must
  // stay true to the schema, mode, noWrite and apply fields that audit_project sets.
  reqs.push_back(requirement("reentrancy-metadata", "Reentrancy metadata is exposed in audit schema", "implemented",
                             "report includes schema, mode, noWrite and deferred apply fields for rerunAudit/rerunRepair "
                             "classification",
                             "not-needed", std::nullopt, std::nullopt));
}

// 17 codex-agents-entry
void check_codex_agents_entry(const Ctx& c, const Facts& f, Json& reqs) {
  if (f.agents_error) {
    reqs.push_back(unreadable("codex-agents-entry", "Codex AGENTS.md instruction entry points at VORN routing",
                              *f.agents_error, f.agents));
    return;
  }
  // Eight independent anchors are computed from this text, and the status depends on all of them
  // together. The evidence for "partial" does not say which one was absent.
  const std::string& t = f.agents_text;
  // Accepts either the phrase for an installed plugin or a mention of the routes file. The \s+
  // parts let the phrase run over a line break, so wrapped prose still matches.
  bool routing = regex::Regex::must(R"((?i)installed\s+VORN\s+plugin)").is_match(t) ||
                 text::contains(t, "skills/router/routes.yaml");
  // The entry is lower-cased once for all the case-insensitive anchor searches.
  const std::string lowered = text::to_lower(t);
  // Lower-cases each needle too, so the lists may be written in natural case: "Primary skill"
  // finds "primary SKILL". One needle found is enough.
  auto has_any = [&lowered](const std::vector<std::string_view>& needles) {
    for (auto n : needles)
      if (text::contains(lowered, text::to_lower(n))) return true;
    return false;
  };
  bool resolve = has_any({"vorn.route.resolve", "vorn route resolve", "route resolve"});
  // Searched in the original text, so case counts here, as it does for the receipt phrase below.
  bool skill = text::contains(t, "SKILL.md");
  bool companion = has_any({"project companion", "projectcompanionanchor", "companion facts",
                                       "项目 companion", "项目事实", "项目层 companion"});
  bool receipt = text::contains(t, "VORN routing receipt");
  // has_any accepts one hit from its list, so three separate calls are needed to demand all three
  // field names.
  bool fields = has_any({"Primary skill"}) && has_any({"Companion skills"}) &&
                has_any({"Axis coordinate"});
  // Either the boundary is named outright, or both sides of it are mentioned. "plugin-layer"
  // without a project-side term is not enough.
  bool layer = has_any({"layer boundary"}) ||
               (has_any({"plugin-layer", "插件层"}) && has_any({"project-layer", "项目层", "项目事实"}));
  bool validation = has_any({"validation handoff", "validation gate", "validation", "验证门禁", "验证"});
  const char* label = "Codex AGENTS.md instruction entry points at VORN routing";
  // One missing anchor turns the result to "partial". The evidence says "project-local" whenever
  // the routes file is mentioned, even if the installed-plugin phrase appears as well.
  if (routing && resolve && skill && companion && receipt && fields && layer && validation) {
    std::string ev = f.agents + " contains complete VORN Root Agent Entry anchors (" +
                     (text::contains(t, "skills/router/routes.yaml") ? "project-local" : "installed") +
                     " routing, routed SKILL.md, project companion, receipt fields, layer boundary and validation "
                     "handoff)";
    reqs.push_back(requirement("codex-agents-entry", label, "implemented", ev, std::nullopt, f.agents, std::nullopt));
  } else if (f.agents_exists) {
    reqs.push_back(requirement("codex-agents-entry", label, "partial",
                               fill("{} present but missing complete VORN Root Agent Entry anchors", f.agents),
                               std::nullopt, f.agents, std::nullopt));
  } else {
    reqs.push_back(requirement("codex-agents-entry", label, "missing", fill("{} missing VORN routing references", f.agents),
                               std::nullopt, f.agents, std::nullopt));
  }
}

// 18 agent-first-hop-index
void check_first_hop_index(const Ctx& c, const Facts& f, Json& reqs) {
  const char* label = "AGENTS.md embeds VORN Agent First Hop Index (routing + MCP catalog)";
  if (f.agents_error) {
    reqs.push_back(unreadable("agent-first-hop-index", label, *f.agents_error, f.agents));
  } else if (bootstrap_agent_first_hop::has_complete_first_hop_index(f.agents_text)) {
    reqs.push_back(requirement("agent-first-hop-index", label, "implemented",
                               fill("{} contains complete Agent First Hop Index markers and catalog sections", f.agents),
                               "not-needed", f.agents, std::nullopt));
  } else {
    // Separates an index that was started but is incomplete from one that was never embedded, so
    // the evidence can say which it is. Both get "auto-apply", the action given to items the
    // repair command can handle.
    bool markers = bootstrap_agent_first_hop::has_agent_first_hop_markers(f.agents_text);
    // Three cases in order: markers without the full catalog, a file without markers, and no file.
    // Only the last becomes "missing"; the other two are "partial".
    std::string ev = markers         ? fill("{} has index markers but missing complete catalog sections", f.agents)
                     : f.agents_exists ? fill("{} missing Agent First Hop Index; run vorn bootstrap repair --project .",
                                            f.agents)
                                     : fill("{} missing; create AGENTS.md then bootstrap repair", f.agents);
    reqs.push_back(requirement("agent-first-hop-index", label, markers || f.agents_exists ? "partial" : "missing", ev,
                               "auto-apply", f.agents, std::nullopt));
  }
}

// 19 and 20: the host files that point at the first-hop index; repair writes them.
struct FirstHopFile {
  const char* id;
  const char* label;
  // A fixed path from the project root, used for the look, the evidence and the target alike.
  const char* rel;
  bool (*complete)(std::string_view text);
  const char* found;       // evidence, "{}" the file
  const char* incomplete;  // evidence, "{}" the file
  const char* absent;      // evidence, "{}" the file
};
constexpr FirstHopFile kFirstHopFiles[] = {
    {"agent-first-hop-codex-bridge", "Codex skill embeds Agent First Hop bridge to AGENTS.md", kCodexBridgeRel,
     bootstrap_agent_first_hop::has_complete_codex_bridge, "{} contains complete agent-first-hop bridge markers",
     "{} present but missing complete bridge block", "{} missing; bootstrap repair will create from npm skill template"},
    {"agent-first-hop-cursor-rule", "Cursor alwaysApply rule points at AGENTS.md first-hop index", kCursorRuleRel,
     bootstrap_agent_first_hop::has_complete_cursor_rule, "{} contains complete first-hop pointer",
     "{} present but incomplete", "{} missing; bootstrap repair will create"},
};

void check_first_hop_files(const Ctx& c, const Facts& f, Json& reqs) {
  for (const auto& h : kFirstHopFiles) {
    fs::path p = c.root / h.rel;
    // Yields three outcomes: a failure, an empty optional when the file is absent, or its text.
    auto t = bootstrap_agent_first_hop::read_if_present(c.reader, p, h.rel);
    // Carries a failed read over as a failed look, so the single test below covers both and the
    // read result can be used freely after it.
    auto there = t ? c.reader.present(p) : Result<bool>(t.failure());
    if (!there)
      reqs.push_back(unreadable(h.id, h.label, there.failure(), h.rel));
    else if (h.complete(t->value_or("")))
      reqs.push_back(requirement(h.id, h.label, "implemented", fill(h.found, h.rel), "not-needed", h.rel,
                                 std::nullopt));
    else if (*there)
      reqs.push_back(requirement(h.id, h.label, "partial", fill(h.incomplete, h.rel), "auto-apply", h.rel,
                                 std::nullopt));
    else
      reqs.push_back(requirement(h.id, h.label, "missing", fill(h.absent, h.rel), "auto-apply", h.rel, std::nullopt));
  }
}

// 21 and 22: the plugin manifests, required only of a project that distributes a plugin
// of its own.
struct PluginManifest {
  const char* id;
  const char* label;
  const char* key;
  // Receives JSON that has already been parsed; files that are absent or do not parse are sorted
  // out before this is called.
  bool (*complete)(const Json& manifest);
  const char* found;    // evidence, "{}" the file
  const char* broken;   // evidence of a manifest that is not complete, "{}" the file
  const char* skipped;  // evidence when the project has none and distributes no plugin
};
// The Codex row demands three exact member values. The Cursor row accepts whatever parses, so its
// "broken" evidence is for a file that is there but is not valid JSON.
constexpr PluginManifest kPluginManifests[] = {
    {"codex-plugin-manifest",
     "Codex plugin manifest exposes skills, MCP declaration and Codex-safe lifecycle config when this project owns "
     "plugin distribution",
     "codexManifest",
     [](const Json& m) {
       // Compares the exact string, so "./skills" without the final slash fails. A document that
       // is not an object, an absent member and a value that is not a string all give false
       // instead of raising an error.
       auto member_is = [&](const char* k, const char* v) {
         if (!m.is_object()) return false;
         auto it = m.find(k);
         return it != m.end() && it->is_string() && it->get<std::string>() == v;
       };
       return member_is("skills", "./skills/") && member_is("mcpServers", "./.mcp.json") &&
              member_is("hooks", "./hooks/codex-hooks.json");
     },
     "{} has skills, .mcp.json and Codex-specific hooks", "{} missing, invalid or incomplete",
     "business project uses externally installed VORN plugin; no project-local Codex plugin manifest required"},
    {"cursor-plugin-manifest", "Cursor plugin manifest exists when this project owns plugin distribution",
     "cursorManifest", [](const Json&) { return true; }, "{} parses", "{} invalid",
     "business project uses externally installed VORN plugin; no project-local Cursor plugin manifest required"},
};

void check_plugin_manifests(const Ctx& c, const Facts& f, Json& reqs) {
  for (const auto& m : kPluginManifests) {
    std::string p = c.rel(m.key);
    // A file that cannot be read is an error here, while one that is absent or does not parse is a
    // successful read with its own kind. Only the former is blocked outright.
    auto read = c.read_json(m.key);
    if (!read) {
      reqs.push_back(unreadable(m.id, m.label, read.failure(), p));
      continue;
    }
    const JsonRead& r = *read;
    // A complete manifest passes before plugin ownership is considered. Otherwise ownership
    // decides: with a Cursor manifest and no Codex one, the project counts as a plugin source, so
    // the Codex row is "missing"; with no plugin markers at all, both rows are "skipped".
    if (r.kind == JsonRead::Kind::Parsed && m.complete(r.value))
      reqs.push_back(requirement(m.id, m.label, "implemented", fill(m.found, p), "not-needed", std::nullopt,
                                 std::nullopt));
    else if (f.plugin_source_error)
      reqs.push_back(unreadable(m.id, m.label, *f.plugin_source_error, p));
    else if (r.kind == JsonRead::Kind::Missing && f.plugin_source)
      reqs.push_back(requirement(m.id, m.label, "missing", fill("{} missing for plugin-source project", p),
                                 std::nullopt, p, std::nullopt));
    else if (r.kind == JsonRead::Kind::Missing)
      reqs.push_back(requirement(m.id, m.label, "skipped", m.skipped, "not-needed", std::nullopt, std::nullopt));
    else if (f.plugin_source)
      reqs.push_back(requirement(m.id, m.label, "partial", fill(m.broken, p), std::nullopt, p, std::nullopt));
    else
      reqs.push_back(requirement(m.id, m.label, "partial", fill(m.broken, p), "not-needed", std::nullopt,
                                 std::nullopt));
  }
}

// 23 codex-repo-marketplace
void check_repo_marketplace(const Ctx& c, const Facts& f, Json& reqs) {
  const char* label = "Repo-scoped Codex marketplace entry is present when project owns one";
  std::string p = c.rel("repoMarketplace");
  auto read = c.read_json("repoMarketplace");
  if (!read) {
    reqs.push_back(unreadable("codex-repo-marketplace", label, read.failure(), p));
    return;
  }
  const JsonRead& r = *read;
  // Turning the document back into text allows a search for the quoted names at any depth without
  // walking the tree. Without a parsed document the text is empty and the search finds nothing.
  std::string compact = r.kind == JsonRead::Kind::Parsed ? dump_compact(r.value) : std::string();
  // Absent, invalid and incomplete files share the "skipped" answer below, because a marketplace
  // entry in the repository is optional.
  if (r.kind == JsonRead::Kind::Parsed && text::contains(compact, "\"source\"") && text::contains(compact, "\"path\""))
    reqs.push_back(requirement("codex-repo-marketplace", label, "implemented",
                               fill("{} contains a source.path entry", p), "not-needed", std::nullopt, std::nullopt));
  else
    reqs.push_back(requirement("codex-repo-marketplace", label, "skipped",
                               "repo-scoped marketplace not present; use personal marketplace or add repo-scoped "
                               "entry if project owns plugin distribution",
                               "manual-action", std::nullopt, kRepoMarketplaceAction));
}

// 24 codex-personal-marketplace
void check_personal_marketplace(const Ctx& c, const Facts& f, Json& reqs) {
  // A constant row that touches no file. It keeps the topic visible in the report and hands the
  // inspection to the user through the action text.
  reqs.push_back(requirement("codex-personal-marketplace", "Personal Codex marketplace classification", "skipped",
                             "user-home marketplace is intentionally not inspected or written by this audit",
                             "manual-action", std::nullopt, kPersonalMarketplaceAction));
}

// 25 codex-mcp-handoff
void check_codex_mcp_handoff(const Ctx& c, const Facts& f, Json& reqs) {
  const char* label = "Codex MCP handoff is classified";
  auto read = c.read_json("pluginMcp");
  auto there = c.path_exists("codexProjectMcp");
  // Both inputs are needed for a verdict, so either failure blocks. When both fail, the error from
  // the plugin file is the one shown.
  if (!read || !there) {
    reqs.push_back(unreadable("codex-mcp-handoff", label, !read ? read.failure() : there.failure(), std::nullopt));
    return;
  }
  bool mcp = read->kind == JsonRead::Kind::Parsed;
  bool config = *there;
  // Plugin ownership matters only when the plugin file is absent or invalid, so an unknown
  // ownership is ignored if that file parsed.
  if (!mcp && f.plugin_source_error) {
    reqs.push_back(unreadable("codex-mcp-handoff", label, *f.plugin_source_error, std::nullopt));
    return;
  }
  const char* status;
  std::string ev;
  // A valid plugin file without project config is "skipped", since that config may live with the
  // user. Without a valid plugin file, a plugin source is "partial" and any other project is
  // "skipped", whether or not config exists.
  if (mcp && config) {
    status = "implemented";
    ev = "plugin .mcp.json and project .codex/config.toml are present";
  } else if (mcp) {
    status = "skipped";
    ev = "plugin .mcp.json exists; Codex user/project MCP config is environment-specific";
  } else if (f.plugin_source) {
    status = "partial";
    ev = ".mcp.json missing or invalid";
  } else {
    status = "skipped";
    ev = "business project uses externally installed VORN plugin; plugin bundled MCP slot is empty; user/project MCP "
         "is host-specific";
  }
  // The action follows the project config alone: once config.toml exists no manual step is
  // suggested, even if the status is "partial".
  if (config)
    reqs.push_back(requirement("codex-mcp-handoff", label, status, ev, "not-needed", std::nullopt, std::nullopt));
  else
    reqs.push_back(requirement("codex-mcp-handoff", label, status, ev, "manual-action", std::nullopt, kCodexMcpAction));
}

// 26 retired-path-drift
void check_retired_paths(const Ctx& c, const Facts& f, Json& reqs) {
  const char* label = "No retired Layout paths (docs/ssot, .vorn README, Archive)";
  // Literal paths below the project root, outside the reach of an override manifest. Their order
  // here is their order in the evidence.
  static const char* const kRetired[] = {"docs/ssot",
                                         "docs/.vorn/README.md",
                                         "docs/.vorn/draft/README.md",
                                         "docs/.vorn/steps/README.md",
                                         "docs/.vorn/draft/Archive",
                                         "docs/.vorn/steps/Archive"};
  std::vector<std::string> present;
  for (const char* p : kRetired) {
    auto there = c.reader.present(c.root / p);
    // One failed look ends the check and drops the paths found so far, because a partial list
    // would read as a complete one.
    if (!there) {
      reqs.push_back(unreadable("retired-path-drift", label, there.failure(), std::nullopt));
      return;
    }
    if (*there) present.emplace_back(p);
  }
  // Finding docs/ssot and docs/.vorn/README.md gives the evidence "docs/ssot,
  // docs/.vorn/README.md" after the advisory text. Although it is called advisory, "partial" still
  // lowers the summary from "implemented".
  if (present.empty())
    reqs.push_back(requirement("retired-path-drift", label, "implemented", "no retired paths detected (F-0021 / Layout v3)",
                               "not-needed", std::nullopt, std::nullopt));
  else
    reqs.push_back(requirement("retired-path-drift", label, "partial",
                               "advisory report-only: retired paths present: " + text::join(present, ", "), "propose",
                               std::nullopt, kRetiredAction));
}

// The catalogue in report order.
constexpr Check kChecks[] = {
    check_navigation_files,   check_workflow_root,      check_index_files,
    check_deliver_root,       check_manifest_override,  check_project_skill_entry,
    check_companion_skill,    check_entry_anchors,      check_reentrancy_metadata,
    check_codex_agents_entry, check_first_hop_index,    check_first_hop_files,
    check_plugin_manifests,   check_repo_marketplace,   check_personal_marketplace,
    check_codex_mcp_handoff,  check_retired_paths,
};

// Higher is worse: 0 for met or not required, 1 for partial, 2 for missing, 3 for blocked. An
// absent or unknown status also lands on 2, so a new status word lowers the summary until it is
// given a rank here.
int status_rank(const Json& req) {
  std::string s = string_member_or(req, "status", "missing");
  if (s == "implemented" || s == "skipped") return 0;
  if (s == "partial") return 1;
  if (s == "blocked") return 3;
  return 2;
}

// Under `root` by whole components, both read in lexical normal form: the rest, else nullopt.
std::optional<std::string> relative_under(const fs::path& root, const fs::path& p) {
  // Works on the path text alone and does not resolve symbolic links. With root /p, the path
  // /p/./a/../m.json normalises to /p/m.json and yields "m.json".
  auto rest = paths::under(root.lexically_normal(), p.lexically_normal());
  if (!rest) return std::nullopt;
  return slashes(text::sanitize_utf8(*rest));
}

}  // namespace

// A manifest that cannot be used does not stop the audit. The default paths stay in force, the
// reason goes into manifest_status, and check_manifest_override turns it into a blocked
// requirement, which in turn makes the whole summary "blocked".
Json audit_project(const workspace::WorkspaceReader& reader, const fs::path& root,
                   const std::optional<std::string>& manifest) {
  Ctx ctx{reader, root, default_paths()};
  std::string manifest_status = "default";
  if (manifest) {
    fs::path mp(*manifest);
    fs::path joined = mp.is_absolute() ? mp : root / mp;
    // Empty when the manifest lies outside the project root, which is permitted; the full path
    // then names the file in the read call.
    auto under = relative_under(root, joined);
    auto read = bootstrap_agent_first_hop::read_if_present(
        reader, joined, under ? *under : slashes(text::sanitize_utf8(joined.string())));
    // The outer test is for a read that failed, the next for a file that is not there. Only after
    // both is the double dereference below valid.
    if (!read) {
      manifest_status = "blocked:" + read.error();
    } else if (!*read) {
      manifest_status = "blocked:manifest-missing";
    } else {
      const std::string& t = **read;
      Json doc;
      std::string error;
      if (!parse_json(t, doc, error)) {
        manifest_status = "blocked:" + error;
      } else if (!doc.is_object()) {
        // A document such as [] is valid JSON but has no members to look up, so it gets the same
        // status as an absent manifest.
        manifest_status = "blocked:manifest-missing";
      } else {
        // Overrides are applied key by key, so keys the manifest does not name keep their defaults
        // and entries that are not strings are passed over. A manifest without a "paths" object
        // still counts as loaded and changes nothing.
        auto paths = doc.find("paths");
        if (paths != doc.end() && paths->is_object())
          for (auto it = paths->begin(); it != paths->end(); ++it)
            if (it->is_string()) ctx.paths[it.key()] = it->get<std::string>();
        // For a manifest outside the root, only the file name goes into the "loaded:" status.
        std::string shown = under ? *under : slashes(text::sanitize_utf8(joined.filename().string()));
        manifest_status = "loaded:" + shown;
      }
    }
  }

  Json reqs = Json::array();
  // Taken once the override is complete, and passed as const so that the checks all judge from the
  // same facts.
  const Facts facts = gather_facts(ctx, manifest_status);
  // Every check adds the same number of rows whichever branch it takes, so the report keeps a
  // stable length and order from one project to the next.
  for (Check check : kChecks) check(ctx, facts, reqs);

  int rank = 0;
  for (const auto& r : reqs) rank = std::max(rank, status_rank(r));
  // Ranks 1 and 2 both become "partial", so the summary itself never says "missing". Rows of
  // "implemented", "skipped" and "missing" have a maximum of 2 and give "partial"; a single
  // blocked row raises it to 3.
  const char* summary_status = rank == 0 ? "implemented" : rank == 3 ? "blocked" : "partial";

  Json report = Json::object();
  report["schema"] = "bootstrap-audit/v1";
  // Differs between runs, so two reports on an unchanged project are not identical as text.
  report["generatedAt"] = utc_time::now_millis_text();
  report["projectRoot"] = text::sanitize_utf8(root.string());
  report["manifestStatus"] = manifest_status;
  report["mode"] = "audit+repair-proposal";
  report["noWrite"] = true;
  report["apply"] =
      "use `vorn bootstrap repair --project .` for reentrant auto-fix of host-adaptation items; manual items still "
      "require confirmation";
  Json summary = Json::object();
  summary["status"] = summary_status;
  // Counts all rows, skipped ones included, and has to be read before the array is moved into the
  // report.
  summary["total"] = reqs.size();
  report["summary"] = std::move(summary);
  // Built before the array is moved on the next line; in the other order the proposal would be
  // made from a moved-from value.
  Json proposal = repair_proposal(reqs);
  report["requirements"] = std::move(reqs);
  report["repairProposal"] = std::move(proposal);
  return report;
}

}  // namespace vorn::bootstrap
