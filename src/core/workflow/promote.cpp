// Promotion of a Step from "review-passed" to "promoted": a JSON Step in place, a legacy
// Markdown Step by moving it into the Archive folder with its index and registry entries.
#include "core/workflow/promote.hpp"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/doc_lookup.hpp"
#include "core/paths.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "core/workflow/fmt.hpp"
#include "core/workflow/lifecycle.hpp"

namespace vorn::workflow_promote {

namespace {

// Resolves a target to one Step file, checks its status and validation summary, and returns the
// edits as a ControlledChange without writing anything itself. promote_change is the entry: it
// settles the file name, then edits a JSON Step directly or hands other files to promote_markdown.
// The Markdown route combines the text helpers below, which rewrite bullets, links, index lines
// and the registry table. The preconditions are listed once the checks have succeeded, so a
// refusal returns an error and not a partly filled change.
Json passed(std::string_view id) {
  Json p = Json::object();
  p["id"] = std::string(id);
  p["status"] = "passed";
  return p;
}

// A target may only name something directly inside the steps directory.
bool confined_target(std::string_view target) {
  // Separators are refused before the name is joined to the steps folder, so "../x" cannot climb
  // out; has_root_path covers names that carry a root without a separator, such as a Windows
  // drive.
  if (target.empty() || target == "." || target == "..") return false;
  if (target.find('/') != std::string_view::npos || target.find('\\') != std::string_view::npos) return false;
  if (target.find('\0') != std::string_view::npos) return false;
  return !fs::path(std::string(target)).has_root_path();
}

// "{target}-" followed by at least one character and ".md" or ".json", matched literally.
bool matches_target(std::string_view name, std::string_view target) {
  std::string prefix = std::string(target) + "-";
  if (!text::starts_with(name, prefix)) return false;
  std::string_view rest = name.substr(prefix.size());
  if (rest.find('\n') != std::string_view::npos) return false;
  for (std::string_view ext : {std::string_view(".json"), std::string_view(".md")})
    if (rest.size() > ext.size() && text::ends_with(rest, ext)) return true;
  return false;
}

void set_member(Json& doc, const char* key, Json value) {
  // An existing member is overwritten through its iterator, and a missing one is created, as can
  // happen with validationSummary.
  auto it = doc.find(key);
  if (it != doc.end()) *it = std::move(value);
  else doc[key] = std::move(value);
}

// The file found for a target must lie in the steps directory itself: a symbolic link
// that leads elsewhere is refused like a path would be. When the file system cannot
// answer (a reader not backed by the local disk) the name alone decides.
bool resolves_inside(const fs::path& steps, const std::string& file_name) {
  std::error_code ec_file, ec_dir;
  fs::path file = fs::canonical(steps / file_name, ec_file);
  fs::path dir = fs::canonical(steps, ec_dir);
  if (ec_file || ec_dir) return true;
  // Both sides are canonical, so a steps folder that is itself reached through a link still
  // compares equal.
  return file.parent_path() == dir;
}

constexpr std::string_view kArchiveDir = "Archive";
constexpr std::string_view kRegistry = "docs/workflow/promoted-registry.md";

// A file the promotion rewrites: its text, empty when it is not there; one that cannot be
// read is that error, never rewritten from nothing.
Result<std::string> read_or_empty(const workspace::WorkspaceReader& reader, const fs::path& root,
                                  const fs::path& path) {
  // A successful read without a value means the file is absent, which is different from a failed
  // read and becomes the empty string.
  auto t = workspace::read_text_or_failure(reader, path, paths::rel(root, path));
  if (!t) return t.failure();
  return t->value_or(std::string());
}

// Builds the archive move in three stages: refuse on collision, missing fields or wrong status;
// edit the Step text in memory; then prepare both README files and the registry. The returned
// change carries one rename and four writes, so a refusal at any stage leaves the disk untouched.
Result<apply::ControlledChange> promote_markdown(const workspace::WorkspaceReader& reader, const fs::path& root,
                                                 const std::string& file_name,
                                                 const std::optional<std::string>& validation_summary,
                                                 const std::string& promoted_at) {
  const std::string steps_rel(kStepsDir);
  const std::string archive_rel = steps_rel + "/" + std::string(kArchiveDir);
  const fs::path steps = root / steps_rel;
  const fs::path archive = steps / kArchiveDir;
  const fs::path source = steps / file_name;
  const fs::path archived = archive / file_name;

  // A look at the archive that failed stops the promotion: it never moves over a file there.
  auto taken = reader.present(archived);
  if (!taken) return taken.failure();
  if (*taken) return err("Archive already contains " + file_name);
  auto read = workspace::read_text_or_failure(reader, source, steps_rel + "/" + file_name);
  if (!read) return read.failure();
  const std::optional<std::string>& raw = *read;
  if (!raw) return err("cannot read Step: " + file_name);
  const std::string& text = *raw;

  auto step_id = first_backtick_field(text, "stepId");
  if (!step_id) return err("Step missing stepId field");

  // Uses the same pattern as first_backtick_field, but keeps the match itself, since its offsets
  // are needed below to replace exactly this bullet.
  static const auto status_re = regex::Regex::must("- `status`:\\s*`([^`]+)`");
  auto status_match = status_re.find(text);
  std::string status = status_match ? std::string(text::trim(status_match->str(1))) : std::string("missing");
  if (status != "review-passed")
    return err("Step " + *step_id + " must be review-passed before promotion; current status=" + status);

  const std::string title = step_title(text, *step_id);

  // The caller's summary wins, then a backquoted bullet, and last a bullet whose value is written
  // without backquotes.
  std::optional<std::string> summary = validation_summary;
  if (!summary) summary = first_backtick_field(text, "validationSummary");
  if (!summary) {
    static const auto loose_re = regex::Regex::must("- `validationSummary`:\\s*(.+)");
    if (auto m = loose_re.find(text)) summary = std::string(text::trim(m->str(1)));
  }
  if (!summary) return err("missing validation summary; pass --validation-summary or add validationSummary to Step");

  const std::string root_mount = first_backtick_field(text, "rootMount").value_or("No");

  // The status bullet that was checked is the one that becomes "promoted", also when its
  // value carries blanks inside the backquotes.
  std::string edited = text.substr(0, status_match->start()) + "- `status`: `promoted`" +
                       text.substr(status_match->end());
  static const auto handoff_re = regex::Regex::must("- `nextHandoff`:\\s*`[^`]+`");
  // A Step without a nextHandoff bullet passes through unchanged; no bullet is added.
  edited = handoff_re.replace_first(edited, "- `nextHandoff`: `promoted`");
  // The file goes one folder deeper, so its links need new targets: "../draft/F.md" becomes
  // "../../draft/F.md".
  edited = rewrite_relative_markdown_links(edited, steps, archive, source, archived);

  auto steps_index = read_or_empty(reader, root, steps / "README.md");
  if (!steps_index) return steps_index.failure();
  auto archive_index = read_or_empty(reader, root, archive / "README.md");
  if (!archive_index) return archive_index.failure();
  // An absent README counts as empty text, but an absent registry is refused later, when
  // insert_registry_row finds no table separator in it.
  auto registry_text = read_or_empty(reader, root, root / kRegistry);
  if (!registry_text) return registry_text.failure();
  const std::string steps_readme = remove_index_line(*steps_index, file_name, *step_id);
  const std::string archive_readme = add_archive_index_line(*archive_index, file_name, title);
  const std::string row = registry_row(*step_id, promoted_at, file_name, *summary, root_mount);
  auto registry = insert_registry_row(*registry_text, row, *step_id);
  if (!registry) return registry.failure();

  apply::ControlledChange c;
  c.action = "workflow.promote-step";
  c.project_root = root;
  // The first write targets the path the rename leads to, so both must be built from the same
  // archive folder and file name.
  c.rename = apply::Rename{steps_rel + "/" + file_name, archive_rel + "/" + file_name};
  c.writes.push_back({archive_rel + "/" + file_name, std::move(edited)});
  c.writes.push_back({steps_rel + "/README.md", steps_readme});
  c.writes.push_back({archive_rel + "/README.md", archive_readme});
  c.writes.push_back({std::string(kRegistry), std::move(*registry)});
  // Each id stands for a check already made, the first by promote_change and the others in this
  // function or in insert_registry_row. A new id belongs here only together with its check.
  for (const char* id : {"step-in-steps-root", "status-review-passed", "archive-no-collision",
                         "validation-summary-present", "registry-no-duplicate"})
    c.preconditions.push_back(passed(id));
  c.validation_handoff = {"cargo test --workspace", "vorn validation run --scope skill-router"};
  c.rollback_note = "reverse rename Archive/" + file_name + " -> Steps/" + file_name +
                    "; restore status/nextHandoff; remove registry row for " + *step_id +
                    "; restore both README index lines; or `git checkout -- docs/.vorn/`";
  c.schema = "vorn-workflow-preview/v1";
  return c;
}

// True when `line` consists of "|", "-" and blanks only, starts with "|" and has exactly
// six "|": the separator of a five-column table without alignment colons.
bool is_five_column_separator(std::string_view line) {
  // insert_registry_row passes lines with their line break still attached; trimming removes it
  // before the character test.
  std::string_view t = text::trim(line);
  if (t.empty() || t.front() != '|') return false;
  size_t bars = 0;
  for (char ch : t) {
    if (ch == '|') ++bars;
    else if (ch != '-' && ch != ' ') return false;
  }
  // Five columns need six bars when the outer ones are written, as in "|---|---|---|---|---|".
  return bars == 6;
}

}  // namespace

// The field name is escaped, so it is matched literally. Empty backquotes do not match, because
// the pattern needs at least one character between them.
std::optional<std::string> first_backtick_field(std::string_view text, std::string_view field) {
  auto re = regex::Regex::compile("- `" + regex::escape(field) + "`:\\s*`([^`]+)`");
  if (!re) return std::nullopt;
  auto m = re->find(text);
  if (!m) return std::nullopt;
  return std::string(text::trim(m->str(1)));
}

std::string step_title(std::string_view text, std::string_view step_id) {
  // With kMultiline the anchors work on each line, so the heading need not open the file. "# Step
  // S-VORN-0001: Fix cache" gives "Fix cache".
  auto re = regex::Regex::compile("^#\\s+Step\\s+" + regex::escape(step_id) + ":\\s*(.+)$", regex::kMultiline);
  if (re) {
    if (auto m = re->find(text)) return std::string(text::trim(m->str(1)));
  }
  return std::string(step_id);
}

// Fills the cells in table order: linked Step id, date with the promoted mark, archive link,
// summary, root mount. The leading "[id](" is also what insert_registry_row searches for to detect
// a Step that is already listed, so the two must change together.
std::string registry_row(std::string_view step_id, std::string_view promoted_at, std::string_view file_name,
                         std::string_view summary, std::string_view root_mount) {
  const std::string link = "Steps/Archive/" + std::string(file_name);
  std::string row;
  row.append("| [").append(step_id).append("](").append(link).append(") | ");
  row.append(promoted_at).append(" `promoted` | [Steps/Archive/").append(step_id).append("](").append(link);
  row.append(") | ").append(summary).append(" | ").append(root_mount).append(" |");
  return row;
}

Result<std::string> insert_registry_row(std::string_view registry, std::string_view row, std::string_view step_id) {
  // The closing bracket keeps ids apart that share a beginning: "[S-VORN-0001](" is not found in
  // "[S-VORN-0001-2](".
  if (text::contains(registry, "[" + std::string(step_id) + "]("))
    return err("promoted-registry.md already contains " + std::string(step_id));
  size_t offset = 0;
  for (std::string_view line : text::split_inclusive(registry)) {
    // Added before the test, so that at the separator the offset already points behind that line,
    // where the row belongs. Later promotions therefore land above earlier ones.
    offset += line.size();
    if (!is_five_column_separator(line)) continue;
    std::string out(registry.substr(0, offset));
    // A separator that ends the file without a line break would otherwise have the row glued to
    // it. The string is not empty here, since a separator starts with a bar.
    if (out.back() != '\n') out.push_back('\n');
    out.append(row).push_back('\n');
    out.append(registry.substr(offset));
    return out;
  }
  return err("promoted-registry.md table separator not found");
}

bool is_step_index_line(std::string_view line, std::string_view file_name, std::string_view step_id) {
  std::string_view t = text::trim(line);
  if (t.size() < 2 || !text::starts_with(t, "- ")) return false;
  static const auto link_re = regex::Regex::must("^- \\[[^\\]]+\\]\\(([^)]+)\\)");
  // When the bullet starts with a link, its target alone decides, and the Step id in the link text
  // is not considered. The anchor is cut off first, so "file.md#goal" still counts as file.md.
  if (auto m = link_re.find(t)) return split_anchor(m->str(1)).first == file_name;
  for (std::string_view name : {file_name, step_id}) {
    // The name must be the whole backquoted text and be followed by a blank, a colon or the end,
    // so a longer id does not match.
    auto re = regex::Regex::compile("^-\\s+`" + regex::escape(name) + "`(?:\\s|:|$)");
    if (re && re->is_match(t)) return true;
  }
  return false;
}

std::string remove_index_line(std::string_view readme, std::string_view file_name, std::string_view step_id) {
  std::string out;
  bool first = true;
  for (std::string_view piece : text::split(readme, "\n")) {
    if (is_step_index_line(piece, file_name, step_id)) continue;
    // The flag, not an empty output, tells whether a break is due: a blank first line leaves the
    // output empty and still needs its line break. Breaks go between kept lines, so a dropped line
    // takes its own break with it.
    if (!first) out.push_back('\n');
    out.append(piece);
    first = false;
  }
  return out;
}

std::string add_archive_index_line(std::string_view readme, std::string_view file_name, std::string_view title) {
  const std::string name(file_name);
  // A README that already links or quotes the file is returned as it is, which keeps a second call
  // from adding a duplicate.
  if (text::contains(readme, "](" + name + ")") || text::contains(readme, "`" + name + "`")) return std::string(readme);
  const std::string line = "- [`" + name + "`](" + name + "): " + std::string(title) + ".";
  // The search includes the line break before the heading, so the rest of the text starts with
  // that break. Together with the one added after the new line, it leaves a blank line above the
  // heading.
  size_t heading = readme.find("\n## Archive Rule");
  if (heading != std::string_view::npos) {
    std::string out(text::trim_end(readme.substr(0, heading)));
    out.append("\n").append(line).append("\n").append(readme.substr(heading));
    return out;
  }
  std::string out(text::trim_end(readme));
  out.append("\n").append(line).append("\n");
  return out;
}

bool is_external_link(std::string_view target) {
  if (target.empty()) return false;
  // An anchor within the same page counts as external because it needs no re-basing when the file
  // moves.
  if (target.front() == '#' || text::starts_with(target, "mailto:") || text::starts_with(target, "tel:")) return true;
  static const auto scheme_re = regex::Regex::must("^[a-z][a-z0-9+.-]*:");
  // The scheme pattern knows lower case only, so the target is lowered for the test; "HTTPS:" is
  // recognised too.
  return scheme_re.is_match(text::to_lower(target));
}

// The anchor keeps its "#", so path and anchor can simply be joined again: "a.md#goal" gives
// "a.md" and "#goal". Without a "#" the second part is empty.
std::pair<std::string, std::string> split_anchor(std::string_view target) {
  size_t hash = target.find('#');
  if (hash == std::string_view::npos) return {std::string(target), std::string()};
  return {std::string(target.substr(0, hash)), std::string(target.substr(hash))};
}

std::vector<std::string> lexical_components(const fs::path& path) {
  std::vector<std::string> out;
  // The root is kept as a component of its own, so an absolute path never compares equal to a
  // relative one with the same names.
  if (path.has_root_directory()) out.push_back("/");
  for (auto& name : paths::names(path.native(), paths::LeadingParent::drop)) out.push_back(text::sanitize_utf8(name));
  return out;
}

namespace {
fs::path from_components(const std::vector<std::string>& comps) {
  fs::path p;
  // A leading "/" component makes the rebuilt path absolute again, and the names after it are
  // appended.
  for (const auto& c : comps) p /= c;
  return p;
}
}  // namespace

// Works on the path text alone, so it can be used for files and folders that do not exist yet,
// such as the archived copy.
fs::path lexical_join(const fs::path& base, const fs::path& relative) {
  return from_components(lexical_components(base / relative));
}

// Skips the shared beginning, climbs once for each folder left in the source and then descends to
// the target. From "docs/.vorn/steps/Archive" to "docs/.vorn/draft/F.md" two components are
// shared, which gives "../../draft/F.md". Both paths must start from the same root for the result
// to mean anything.
std::string relative_markdown_path(const fs::path& folder, const fs::path& target) {
  const auto from = lexical_components(folder);
  const auto to = lexical_components(target);
  size_t common = 0;
  while (common < from.size() && common < to.size() && from[common] == to[common]) ++common;
  std::vector<std::string> parts;
  for (size_t i = common; i < from.size(); ++i) parts.emplace_back("..");
  for (size_t i = common; i < to.size(); ++i) parts.push_back(to[i]);
  if (parts.empty()) return ".";
  return text::join(parts, "/");
}

std::string rewrite_relative_markdown_links(std::string_view text, const fs::path& old_folder,
                                            const fs::path& new_folder, const fs::path& old_file,
                                            const fs::path& new_file) {
  // The target may contain neither blanks nor a closing parenthesis, so a link with a title after
  // its target is not matched and stays as written.
  static const auto link_re = regex::Regex::must("\\]\\(([^)\\s]+)\\)");
  const auto old_file_components = lexical_components(old_file);
  std::string out;
  size_t last = 0;
  for (const auto& m : link_re.find_all(text)) {
    const std::string target(m.str(1));
    std::string rebased = target;
    if (!is_external_link(target)) {
      auto [path, anchor] = split_anchor(target);
      if (!path.empty() && path.front() != '<' && path.back() != '>') {
        fs::path resolved = lexical_join(old_folder, path);
        // A link from the Step to itself must follow the move: "X.md#goal" then stays "X.md#goal"
        // instead of pointing back at the old folder.
        if (lexical_components(resolved) == old_file_components) resolved = new_file;
        rebased = relative_markdown_path(new_folder, resolved) + anchor;
      }
    }
    // Copies the untouched text since the previous match before the link, so everything outside
    // the matched links is preserved.
    out.append(text.substr(last, m.start() - last)).append("](").append(rebased).append(")");
    last = m.end();
  }
  out.append(text.substr(last));
  return out;
}

// Tries the target as an exact file name first and searches for "{target}-..." names only when no
// such regular file exists. The file's extension then selects the route, and the JSON route
// changes the document where it lies.
Result<apply::ControlledChange> promote_change(const workspace::WorkspaceReader& reader, const fs::path& root,
                                               const std::string& target,
                                               const std::optional<std::string>& validation_summary,
                                               const std::string& promoted_at) {
  const std::string steps_rel(kStepsDir);
  if (!confined_target(target))
    return err("target must be a Step id or a file name inside " + steps_rel + "/: " + target);
  const fs::path steps = root / steps_rel;

  std::string file_name;
  auto named = reader.regular_file(steps / target);
  if (!named) {
    // A Steps folder closed to us is that folder's error, as its listing gives it.
    if (auto listed = reader.list_dir(steps); !listed) return listed.failure();
    return named.failure();
  }
  if (*named) {
    file_name = target;
  } else {
    std::vector<std::string> kept;
    auto listed = reader.list_dir(steps);
    if (!listed) return listed.failure();
    for (const auto& entry : *listed) {
      std::string name = entry.filename().string();
      // Tested before the target is compared, so one undecodable name in the folder stops the
      // search even if it belongs to another document.
      if (!text::is_valid_utf8(name)) return doc_lookup::name_not_utf8(steps_rel, name);
      if (!matches_target(name, target)) continue;
      // A candidate that cannot be looked at is that error, never "no Step file".
      auto regular = reader.regular_file(entry);
      if (!regular) return regular.failure();
      if (!*regular) continue;
      kept.push_back(std::move(name));
    }
    // Sorting makes the list in the error below independent of the order in which the folder was
    // listed.
    std::sort(kept.begin(), kept.end());
    if (kept.empty()) return err("no Step file found in " + steps_rel + "/ for target: " + target);
    if (kept.size() > 1) return err("multiple Step files found for target " + target + ": " + text::join(kept, ", "));
    file_name = kept.front();
  }

  // Runs after both ways of finding the name, so an exact file name and a search result pass the
  // same link check.
  if (!resolves_inside(steps, file_name))
    return err("target must be a Step id or a file name inside " + steps_rel + "/: " + target);
  if (!text::ends_with(file_name, ".json")) return promote_markdown(reader, root, file_name, validation_summary, promoted_at);

  auto read = workspace::read_text_or_failure(reader, steps / file_name, steps_rel + "/" + file_name);
  if (!read) return read.failure();
  const std::optional<std::string>& raw = *read;
  if (!raw) return err("cannot read Step: " + file_name);
  Json doc;
  std::string parse_error;
  if (!parse_json(*raw, doc, parse_error)) return err("invalid Step JSON: " + parse_error);
  if (!doc.is_object()) return err("Step missing stepId field");
  auto sid = doc.find("stepId");
  if (sid == doc.end() || !sid->is_string()) return err("Step missing stepId field");
  const std::string step_id = sid->get<std::string>();
  // Stays empty when the status is missing or not a string, which then fails the comparison below.
  std::string status;
  if (auto st = doc.find("status"); st != doc.end() && st->is_string()) status = st->get<std::string>();
  if (status != "review-passed")
    return err("Step " + step_id + " must be review-passed before promotion; current status=" + status);
  std::optional<std::string> summary = validation_summary;
  if (!summary) {
    if (auto vs = doc.find("validationSummary"); vs != doc.end() && vs->is_string()) summary = vs->get<std::string>();
  }
  if (!summary) return err("missing validation summary; pass --validation-summary or add validationSummary to Step");

  set_member(doc, "status", "promoted");
  set_member(doc, "nextHandoff", "promoted");
  // A summary given by the caller replaces the one in the document, so the promoted Step records
  // the text that was used.
  set_member(doc, "validationSummary", *summary);

  apply::ControlledChange c;
  c.action = "workflow.promote-step";
  c.project_root = root;
  c.writes.push_back({steps_rel + "/" + file_name, workflow_fmt::to_canonical_string(doc)});
  // The archive and registry checks of the Markdown route have no counterpart here, since nothing
  // is moved or listed.
  for (const char* id : {"step-in-steps-root", "status-review-passed", "validation-summary-present"})
    c.preconditions.push_back(passed(id));
  c.validation_handoff = {"vorn workflow ledger --incremental --apply", "cargo test --workspace",
                          "vorn validation run --scope workflow-layout",
                          "vorn validation run --scope workflow-closure",
                          "vorn validation run --scope workflow-feature-lifecycle"};
  c.rollback_note = "restore Step status/nextHandoff for " + step_id +
                    "; run `vorn workflow ledger --rebuild --apply`; or `git checkout -- " + steps_rel + "/`";
  if (auto sf = doc.find("sourceFeature"); sf != doc.end() && sf->is_object()) {
    if (auto fid = sf->find("id"); fid != sf->end() && fid->is_string()) c.feature_id = fid->get<std::string>();
  }
  // The promotion is proposed only with a Feature that can be read: its sync is part of it.
  if (c.feature_id) {
    auto plan = workflow_lifecycle::plan_feature_sync(root, *c.feature_id, {});
    // The plan serves as a probe and is discarded. Only a read failure stops the promotion; a
    // refusal of another kind lets it continue.
    if (!plan && plan.kind() == ErrorKind::read_failed) return plan.failure();
  }
  c.schema = "vorn-workflow-preview/v1";
  return c;
}

}  // namespace vorn::workflow_promote
