// The two layout migrations of the legacy docs/workflow tree.
//
// Both make a plan of (source, target) moves from the tree as it stands, carry it out only
// when applying, rewrite the paths held by the documents, clean up the emptied legacy
// folders and rebuild the ledger. Three rules keep them safe on any tree:
//  - nothing is reached through a symbolic link: entries and folders are examined with
//    lstat, a link is never entered, and a move whose source or target path runs through
//    a link is left undone and listed under "skipped";
//  - a move never replaces what already stands at its target (nor what an earlier move of
//    the same plan puts there): it is skipped and listed, and the legacy file stays where
//    it is, so nothing is lost;
//  - rewritten documents go through the atomic writer (temporary file and rename), and
//    moves are renamed beneath the root's descriptor, all under the project lock.
// A move, rewrite or ledger write that is refused or fails is listed in "failedWrites"
// and makes the report's status "fail": nothing is reported as done that did not happen.
// The dry run makes the same plan and predicts the href pass over the moved files, so its
// report is the one an apply gives.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <set>

#include "core/atomic_write.hpp"
#include "core/beneath.hpp"
#include "core/journal.hpp"
#include "core/paths.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "core/workflow/failed_writes.hpp"
#include "core/workflow/fmt.hpp"
#include "core/workflow/ledger.hpp"
#include "core/workflow/lifecycle_audit.hpp"
#include "core/workflow/migrate.hpp"

namespace vorn::workflow_migrate {

namespace {

enum class Kind { None, File, Dir, Link, Other };

Kind lkind(const fs::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return Kind::None;
  if (S_ISLNK(st.st_mode)) return Kind::Link;
  if (S_ISREG(st.st_mode)) return Kind::File;
  if (S_ISDIR(st.st_mode)) return Kind::Dir;
  return Kind::Other;
}

// The first component of `path` below `root` (down to `path` itself) that is a symbolic
// link. A path outside the root answers itself: it is never to be touched either.
std::optional<fs::path> link_in_chain(const fs::path& root, const fs::path& path) {
  const auto rest = paths::under(root, path);
  if (!rest) return path;
  fs::path cur = root;
  for (const auto& c : fs::path(*rest)) {
    cur /= c;
    Kind k = lkind(cur);
    if (k == Kind::Link) return cur;
    if (k == Kind::None) break;
  }
  return std::nullopt;
}

// A directory below the root reached without passing through a link.
bool real_dir(const fs::path& root, const fs::path& dir) {
  return !link_in_chain(root, dir) && lkind(dir) == Kind::Dir;
}

// The entries of a folder being moved or emptied. The migration moves what it can list
// and passes over the rest, as it passes over every failure of the file system: a folder
// that cannot be listed moves nothing.
std::vector<fs::path> entries(const fs::path& dir) {
  auto names = workspace::list_names(dir);
  std::vector<fs::path> out;
  if (!names) return out;
  for (const auto& n : *names) out.push_back(dir / n);
  return out;
}

bool is_document_name(const fs::path& p) {
  std::string name = p.filename().string();
  return text::is_valid_utf8(name) && (text::starts_with(name, "F-VORN-") || text::starts_with(name, "S-VORN-")) &&
         text::ends_with(name, ".json");
}

struct Move {
  fs::path from;
  fs::path to;
};

struct Skip {
  fs::path from;
  fs::path to;  // empty when the skipped item has no single target (a linked folder)
  const char* reason;
};

constexpr const char* kTargetExists = "target-exists";
constexpr const char* kSymlink = "symlink";

// The path below the root as the writer takes it (the bytes of the name kept).
fs::path rel_below(const fs::path& root, const fs::path& path) {
  const auto rest = paths::under(root, path);
  return rest ? fs::path(*rest) : path;
}

// Failed writes of an apply: {path, error} records in the order they happened.
struct Failures {
  explicit Failures(fs::path r) : root(std::move(r)) {}
  fs::path root;
  bool locked = false;
  workflow_failed_writes::FailedWrites writes;
  void add(const fs::path& file, const std::string& error, ErrorKind kind = ErrorKind::other) {
    writes.add(move_rel(root, file), text::sanitize_utf8(error), kind);
  }
  void add(const fs::path& file, const Error& error) { add(file, error.message, error.kind); }
};

// The UTF-8 text of the file `p` (nothing when there is none); a read that failed is
// listed in `failures`, which makes the report fail, dry run or not.
std::optional<std::string> read_text(const fs::path& root, const fs::path& p, Failures& failures) {
  auto read = workspace::read_text_or_failure(workspace::LocalFs(root), p, move_rel(root, p));
  if (!read) {
    failures.add(p, read.failure());
    return std::nullopt;
  }
  return std::move(*read);
}

struct Plan {
  fs::path root;
  std::vector<Move> moves;
  std::vector<Skip> skipped;
  std::set<fs::path> targets;
  std::set<fs::path> linked_folders;
  Failures* failures = nullptr;

  // Plans moving the regular file `from` to `to`, or records why it stays.
  void add(const fs::path& from, const fs::path& to) {
    if (link_in_chain(root, from) || link_in_chain(root, to.parent_path())) {
      skipped.push_back({from, to, kSymlink});
    } else if (lkind(to) != Kind::None || targets.count(to)) {
      skipped.push_back({from, to, kTargetExists});
    } else {
      moves.push_back({from, to});
      targets.insert(to);
    }
  }

  // Whether the source folder `dir` may be listed. A folder reached through a link is
  // recorded once: with its target folder when the folder itself is the link.
  bool open_source(const fs::path& dir, const fs::path& target) {
    if (auto link = link_in_chain(root, dir)) {
      if (linked_folders.insert(*link).second) skipped.push_back({*link, *link == dir ? target : fs::path(), kSymlink});
      return false;
    }
    return lkind(dir) == Kind::Dir;
  }

  // The document files of `dir`, each to `target` joined with its name.
  void add_documents(const fs::path& dir, const fs::path& target) {
    if (!open_source(dir, target)) return;
    for (const auto& e : entries(dir)) {
      if (!is_document_name(e)) continue;
      Kind k = lkind(e);
      if (k == Kind::Link) skipped.push_back({e, target / e.filename(), kSymlink});
      else if (k == Kind::File) add(e, target / e.filename());
    }
  }

  // Every file of a tree, at the same relative place below `target`.
  void add_tree(const fs::path& dir, const fs::path& target) {
    for (const auto& e : entries(dir)) {
      fs::path to = target / e.filename();
      switch (lkind(e)) {
        case Kind::Link: skipped.push_back({e, to, kSymlink}); break;
        case Kind::Dir: add_tree(e, to); break;
        case Kind::File: add(e, to); break;
        default: break;
      }
    }
  }

  // Carries the moves out in order, each renamed beneath the root's descriptor without
  // replacing anything. A move that finds its target taken after all (the tree changed
  // since planning) is skipped instead; any other failure leaves the file where it is
  // and is listed among the failed writes.
  void execute(bool locked) {
    std::vector<Move> done;
    for (const auto& m : moves) {
      if (!locked) {
        failures->add(m.to, "not moved: the project lock could not be taken");
      } else if (link_in_chain(root, m.from) || link_in_chain(root, m.to.parent_path())) {
        failures->add(m.to, "not moved: the path runs through a symbolic link");
      } else if (lkind(m.from) != Kind::File) {
        failures->add(m.from, "not moved: the source is no longer a regular file");
      } else if (Status st = atomic_write::rename_beneath(root, rel_below(root, m.from), rel_below(root, m.to),
                                                          /*no_replace=*/true);
                 !st) {
        if (st.kind() == ErrorKind::already_exists) {
          skipped.push_back({m.from, m.to, kTargetExists});
          continue;
        }
        if (st.kind() == ErrorKind::path_outside_root)
          failures->add(m.to, beneath::outside_refusal(move_rel(root, m.to)));
        else
          failures->add(m.to, "rename " + move_rel(root, m.from) + " -> " + move_rel(root, m.to) + ": " + st.error(),
                        ErrorKind::write_failed);
      }
      done.push_back(m);
    }
    moves = std::move(done);
  }
};

Json record(const fs::path& root, const fs::path& from, const fs::path& to) {
  Json r = Json::object();
  r["from"] = move_rel(root, from);
  r["to"] = move_rel(root, to);
  return r;
}

Reported report(const char* name, const Plan& plan, bool apply, size_t href_fixes, const Failures& failures) {
  Json out = Json::object();
  out["report"] = name;
  out["status"] = "ok";
  out["dryRun"] = !apply;
  out["moveCount"] = plan.moves.size();
  Json moves = Json::array();
  for (const auto& m : plan.moves) moves.push_back(record(plan.root, m.from, m.to));
  out["moves"] = std::move(moves);
  out["hrefFixCount"] = href_fixes;
  out["skippedCount"] = plan.skipped.size();
  Json skipped = Json::array();
  for (const auto& s : plan.skipped) {
    Json r = record(plan.root, s.from, s.to);
    r["reason"] = s.reason;
    skipped.push_back(std::move(r));
  }
  out["skipped"] = std::move(skipped);
  if (!failures.writes.empty()) {
    out["status"] = "fail";
    out["failedWrites"] = failures.writes.list;
  }
  return {std::move(out), failures.writes.first};
}

// One JSON document of an href pass: read from `source`, counted under `path` (where it
// stands after the moves), written back to `source` when `write`.
template <typename Fix>
void fix_json_file(const fs::path& root, const fs::path& source, const fs::path& path, Failures& failures,
                   Failures* write, Fix fix,
                   std::vector<std::string>& fixed) {
  auto body = read_text(root, source, failures);
  if (!body) return;
  auto doc = parse_json(*body);
  if (!doc) return;
  bool changed = false;
  fix(*doc, changed);
  if (!changed) return;
  fixed.push_back(move_rel(root, path));
  if (!write) return;
  if (!write->locked) return write->add(source, "not written: the project lock could not be taken");
  if (Status st = atomic_write::write_file(root, rel_below(root, source), workflow_fmt::to_canonical_string(*doc)); !st)
    write->add(source, st.failure());
}

// The JSON href pass over flat document folders (one level, ".json" files). In a dry run
// the planned moves into those folders are read from their sources, as if already made.
template <typename Fix>
std::vector<std::string> fix_json_folders(const fs::path& root, const std::vector<fs::path>& folders,
                                          const std::vector<Move>& pending, Failures& failures, Failures* write,
                                          Fix fix) {
  std::vector<std::string> fixed;
  for (const auto& folder : folders) {
    if (real_dir(root, folder)) {
      for (const auto& e : entries(folder))
        if (e.extension() == ".json" && lkind(e) == Kind::File) fix_json_file(root, e, e, failures, write, fix, fixed);
    }
    for (const auto& m : pending)
      if (m.to.parent_path() == folder && m.to.extension() == ".json")
        fix_json_file(root, m.from, m.to, failures, nullptr, fix, fixed);
  }
  return fixed;
}

void fix_research_md_file(const fs::path& root, const fs::path& source, const fs::path& path, Failures& failures,
                          Failures* write,
                          std::vector<std::string>& fixed) {
  auto body = read_text(root, source, failures);
  if (!body) return;
  std::string next = normalize_research_md_content(*body);
  if (next == *body) return;
  fixed.push_back(move_rel(root, path));
  if (!write) return;
  if (!write->locked) return write->add(source, "not written: the project lock could not be taken");
  if (Status st = atomic_write::write_file(root, rel_below(root, source), next); !st) write->add(source, st.failure());
}

// The Markdown pass over a research tree, depth first in listing order; links are passed.
void fix_research_md_dir(const fs::path& root, const fs::path& dir, Failures& failures, Failures* write,
                         std::vector<std::string>& fixed) {
  for (const auto& e : entries(dir)) {
    Kind k = lkind(e);
    if (k == Kind::Dir) fix_research_md_dir(root, e, failures, write, fixed);
    else if (k == Kind::File && e.extension() == ".md") fix_research_md_file(root, e, e, failures, write, fixed);
  }
}

// Deletes a retired file unless it is reached through a link; a failure leaves it.
void remove_retired(const fs::path& root, const fs::path& file) {
  if (link_in_chain(root, file.parent_path())) return;
  Kind k = lkind(file);
  if (k == Kind::None || k == Kind::Dir) return;
  ::unlink(file.c_str());
}

// The project lock of an apply; a lock that cannot be taken is the first failed write.
std::optional<journal::Lock> lock_for_apply(const fs::path& root, Failures& failures) {
  auto l = journal::lock_project(root);
  const fs::path lock_path = root / std::string(journal::kLockRelPath);
  if (!l) {
    failures.add(lock_path, journal::lock_refusal(l.failure()));
    return std::nullopt;
  }
  failures.locked = true;
  return std::move(*l);
}

// The moves' destinations and the ledger, looked at under the lock before the first move:
// one that the write would not take (outside the root, not a regular file, a file on the
// way) is the one failed write of an apply that then moves and writes nothing.
bool targets_take_writes(const fs::path& root, const Plan& plan, Failures& failures) {
  std::vector<std::pair<fs::path, std::string>> targets;
  for (const auto& m : plan.moves) targets.emplace_back(m.to, move_rel(root, m.to));
  targets.emplace_back(root / std::string(workflow_ledger::kLedgerRelPath), std::string(workflow_ledger::kLedgerRelPath));
  for (const auto& [target, shown] : targets) {
    if (Status c = atomic_write::check_target(root, rel_below(root, target), atomic_write::WriteUse::replace, shown);
        !c) {
      failures.add(target, c.failure());
      return false;
    }
  }
  return true;
}

// Temporary files a killed run left in the folders an apply rewrites go first, also when
// this run finds nothing left to move or rewrite there.
void sweep_folders(const fs::path& root, const std::vector<fs::path>& folders) {
  for (const auto& f : folders) atomic_write::sweep_beneath(root, rel_below(root, f));
}

// The closing ledger rebuild; a ledger that could not be written is a failed write.
void rebuild_ledger_after(const workspace::WorkspaceReader& reader, const fs::path& root, Failures& failures) {
  auto rebuilt = workflow_ledger::rebuild_ledger(reader, root, true);
  if (!rebuilt) failures.add(root / std::string(workflow_ledger::kLedgerRelPath), rebuilt.failure());
  else if (rebuilt->failure) failures.add(root / std::string(workflow_ledger::kLedgerRelPath), *rebuilt->failure);
}

std::string replace_table(std::string_view s, std::initializer_list<std::pair<std::string_view, std::string_view>> rows) {
  std::string out(s);
  for (const auto& [from, to] : rows) out = text::replace_all(out, from, to);
  return out;
}

}  // namespace

std::string move_rel(const fs::path& root, const fs::path& path) {
  if (path.empty() || !paths::under(root, path)) return "";
  return paths::rel(root, path);
}

std::string normalize_flat_layout_path(std::string_view text) {
  return replace_table(text, {
                                 {"../../Draft/Archive/", "../Draft/"},
                                 {"../../Steps/Archive/", "../Steps/"},
                                 {"../../Draft/", "../Draft/"},
                                 {"../../Steps/", "../Steps/"},
                                 {"../../Research/", "../Research/"},
                                 {"Draft/Archive/", "Draft/"},
                                 {"Steps/Archive/", "Steps/"},
                                 {"../Archive/", "../"},
                             });
}

std::string normalize_prose_paths(std::string_view text) {
  static const auto archive = regex::Regex::must("(Draft|Steps)/Archive/");
  if (text.find("/Archive/") == std::string_view::npos) return normalize_flat_layout_path(text);
  return normalize_flat_layout_path(archive.replace_all(text, "$1/"));
}

namespace {

template <typename Rewrite>
void walk_strings(Json& value, bool& changed, Rewrite rewrite) {
  auto replace = [&](Json& s) {
    std::string next = rewrite(s.get_ref<const std::string&>(), false);
    if (next != s.get_ref<const std::string&>()) {
      s = std::move(next);
      changed = true;
    }
  };
  if (value.is_string()) {
    replace(value);
  } else if (value.is_array()) {
    for (auto& v : value) walk_strings(v, changed, rewrite);
  } else if (value.is_object()) {
    if (auto href = value.find("href"); href != value.end() && href->is_string()) {
      std::string next = rewrite(href->get_ref<const std::string&>(), true);
      if (next != href->get_ref<const std::string&>()) {
        *href = std::move(next);
        changed = true;
      }
    }
    for (auto& v : value) walk_strings(v, changed, rewrite);  // member values in key order
  }
}

}  // namespace

void fix_value_hrefs(Json& value, bool& changed) {
  walk_strings(value, changed, [](const std::string& s, bool href) {
    return href ? normalize_flat_layout_path(s) : normalize_prose_paths(s);
  });
}

std::string normalize_layout_v3_path(std::string_view text) {
  return replace_table(text, {
                                 {"docs/workflow/Draft/", "docs/.vorn/draft/"},
                                 {"docs/workflow/Steps/", "docs/.vorn/steps/"},
                                 {"docs/workflow/Research/", "docs/research/"},
                                 {"docs/workflow/.vorn/", "docs/.vorn/"},
                                 {"Draft/Archive/", "draft/"},
                                 {"Steps/Archive/", "steps/"},
                                 {"../../Draft/", "../draft/"},
                                 {"../../Steps/", "../steps/"},
                                 {"../Draft/", "../draft/"},
                                 {"../Steps/", "../steps/"},
                                 {"../../Research/", "../../research/"},
                                 {"../Research/", "../../research/"},
                                 {"Draft/", "draft/"},
                                 {"Steps/", "steps/"},
                                 {"Research/", "research/"},
                             });
}

void fix_v3_value_hrefs(Json& value, bool& changed) {
  walk_strings(value, changed, [](const std::string& s, bool) { return normalize_layout_v3_path(s); });
}

std::string normalize_research_md_content(std::string_view text) {
  return replace_table(text, {
                                 {"../Draft/Archive/", "../.vorn/draft/"},
                                 {"../Steps/Archive/", "../.vorn/steps/"},
                                 {"../Draft/README.md", "../../README.md"},
                                 {"../Steps/README.md", "../../README.md"},
                                 {"../Draft/", "../.vorn/draft/"},
                                 {"../Steps/", "../.vorn/steps/"},
                                 {"../promoted-registry.md", "../.vorn/workflow-ledger.json"},
                                 {"../.vorn/workflow-index.json", "../.vorn/workflow-ledger.json"},
                                 {"docs/workflow/Draft/", "docs/.vorn/draft/"},
                                 {"docs/workflow/Steps/", "docs/.vorn/steps/"},
                                 {"docs/workflow/Research/", "docs/research/"},
                             });
}

void remove_dir_if_empty_or_readme_only(const fs::path& dir) {
  if (lkind(dir) != Kind::Dir) return;
  for (const auto& e : entries(dir))
    if (e.filename() != "README.md") return;
  ::unlink((dir / "README.md").c_str());
  ::rmdir(dir.c_str());
}

void remove_empty_tree(const fs::path& dir) {
  if (lkind(dir) != Kind::Dir) return;
  for (const auto& e : entries(dir))
    if (lkind(e) == Kind::Dir) remove_empty_tree(e);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  bool empty = true;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") {
      empty = false;
      break;
    }
  }
  ::closedir(d);
  if (empty) ::rmdir(dir.c_str());
}

Result<Reported> migrate_layout(const workspace::WorkspaceReader& reader, const fs::path& root, bool apply) {
  const fs::path w = root / "docs/workflow";
  const std::vector<fs::path> flat = {w / "Draft", w / "Steps"};
  Failures failures{root};
  Plan plan;
  plan.root = root;
  plan.failures = &failures;

  // Plan: the document files of each Archive folder, up into its flat folder.
  for (const auto& f : flat) plan.add_documents(f / "Archive", f);

  std::optional<journal::Lock> lock;
  if (apply) {
    lock = lock_for_apply(root, failures);
    if (failures.locked && !targets_take_writes(root, plan, failures)) {
      plan.moves.clear();
      return report("workflow-migrate-layout", plan, apply, 0, failures);
    }
    if (failures.locked) sweep_folders(root, flat);
    plan.execute(failures.locked);
  }

  auto fix = [](Json& v, bool& c) { fix_value_hrefs(v, c); };
  auto fixed = fix_json_folders(root, flat, apply ? std::vector<Move>{} : plan.moves, failures,
                                apply ? &failures : nullptr, fix);

  // Clean-up and ledger only when the moves could run (under the lock).
  if (apply && failures.locked) {
    for (const auto& f : flat)
      if (real_dir(root, f / "Archive")) remove_dir_if_empty_or_readme_only(f / "Archive");
    remove_retired(root, w / "promoted-registry.md");
    remove_retired(root, root / "docs/workflow/.vorn/workflow-index.json");
    remove_retired(root, root / "docs/.vorn/workflow-index.json");
    rebuild_ledger_after(reader, root, failures);
  }
  return report("workflow-migrate-layout", plan, apply, fixed.size(), failures);
}

Result<Reported> migrate_layout_v3(const workspace::WorkspaceReader& reader, const fs::path& root, bool apply) {
  const fs::path legacy = root / "docs/workflow";
  const fs::path vorn = root / "docs/.vorn";
  const fs::path research = root / "docs/research";
  Failures failures{root};
  Plan plan;
  plan.root = root;
  plan.failures = &failures;

  plan.add_documents(legacy / "Draft", vorn / "draft");
  plan.add_documents(legacy / "Draft/Archive", vorn / "draft");
  plan.add_documents(legacy / "Steps", vorn / "steps");
  plan.add_documents(legacy / "Steps/Archive", vorn / "steps");
  if (plan.open_source(legacy / ".vorn", vorn)) {
    for (const auto& e : entries(legacy / ".vorn")) {
      Kind k = lkind(e);
      if (k == Kind::Link) plan.skipped.push_back({e, vorn / e.filename(), kSymlink});
      else if (k == Kind::File) plan.add(e, vorn / e.filename());
    }
  }
  if (plan.open_source(legacy / "Research", research)) plan.add_tree(legacy / "Research", research);

  std::optional<journal::Lock> lock;
  if (apply) {
    lock = lock_for_apply(root, failures);
    if (failures.locked && !targets_take_writes(root, plan, failures)) {
      plan.moves.clear();
      return report("workflow-migrate-layout-v3", plan, apply, 0, failures);
    }
    if (failures.locked) sweep_folders(root, {vorn / "draft", vorn / "steps"});
    plan.execute(failures.locked);
  }

  // Href pass: the JSON documents of the new folders, then the research Markdown.
  const std::vector<Move> pending = apply ? std::vector<Move>{} : plan.moves;
  auto fix = [](Json& v, bool& c) { fix_v3_value_hrefs(v, c); };
  Failures* writes = apply ? &failures : nullptr;
  auto fixed = fix_json_folders(root, {vorn / "draft", vorn / "steps"}, pending, failures, writes, fix);
  if (real_dir(root, research)) fix_research_md_dir(root, research, failures, writes, fixed);
  for (const auto& m : pending) {
    const auto rest = m.to.extension() == ".md" ? paths::under(research, m.to) : std::nullopt;
    if (rest && !rest->empty())
      fix_research_md_file(root, m.from, m.to, failures, nullptr, fixed);
  }

  if (apply && failures.locked) {
    remove_retired(root, legacy / "promoted-registry.md");
    if (real_dir(root, legacy)) remove_empty_tree(legacy);
    rebuild_ledger_after(reader, root, failures);
  }
  return report("workflow-migrate-layout-v3", plan, apply, fixed.size(), failures);
}

}  // namespace vorn::workflow_migrate
