// Docs tree report and its building blocks.
#include "core/research/docs.hpp"

#include <algorithm>
#include <cctype>
#include <set>

#include "core/beneath.hpp"
#include "core/json_scan.hpp"
#include "core/paths.hpp"
#include "core/regex.hpp"
#include "core/research/findings.hpp"
#include "core/text.hpp"
#include "core/workflow/doc.hpp"
#include "core/workflow/layout.hpp"

namespace vorn::research_docs {

namespace {

// True when `inner` is `outer` or lies below it, compared component by component.
bool within(const fs::path& outer, const fs::path& inner) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// A listing starts only in a directory whose real path lies inside the real root, so a
// link under docs/ never makes the report read a tree outside the project.
bool start_inside_root(const fs::path& root, const fs::path& dir) {
  std::error_code ec;
  fs::path real_root = fs::canonical(root, ec);
  if (ec) return false;
  fs::path real_dir = fs::canonical(dir, ec);
  if (ec) return false;
  return within(real_root, real_dir);
}

// The project-relative text of the entry `name` listed in a directory whose text is
// `dir_rel` (empty for the root), as rel() gives it: the parent's text is kept, so that
// a walk does work per entry that does not grow with the depth of the tree.
std::string leaf_text(std::string_view name) {
  std::string leaf = text::sanitize_utf8(name);
  std::replace(leaf.begin(), leaf.end(), '\\', '/');
  return leaf;
}

std::string child_rel(const std::string& dir_rel, const std::string& leaf) {
  return dir_rel.empty() ? leaf : dir_rel + "/" + leaf;
}

// Resolves a link target written in project file `p`.
fs::path resolve_against(const fs::path& root, const std::string& p, const std::string& target) {
  fs::path base = root / fs::path(p).parent_path();
  return paths::lexically_normal(base / fs::path(target), paths::LeadingParent::keep);
}

// A regular file met by a walk below a start directory. `exact` when `rel` joined to the
// root is the very path of the listed entry (no byte of a name on the way was replaced
// in its text): then `dir` checks and reads it by name, which costs the same at any depth.
struct Met {
  const Ctx& c;
  const std::string& rel;
  std::string_view name;
  const workspace::WalkDir& dir;
  bool exact;

  size_t dir_names;  // the number of names of the file's directory below the root

  // Whether the file is still there; a look that failed is its error, never "gone".
  Result<bool> present() const { return exact ? dir.present(name) : c.reader.present(c.root / rel); }
  // The file's text, empty when it cannot be read as text. A file over the read limit is
  // not checked: it adds the finding "input too large: {path}" to `out` and gives nothing;
  // so does one whose read failed, with the finding "read-failed: {path}: {system text}".
  std::optional<std::string> body(std::vector<Finding>& out) const {
    file_read::FileRead r = exact ? dir.read_file(name) : c.reader.read_file(c.root / rel);
    if (r.failure == file_read::Failure::too_large) {
      out.push_back(research_findings::too_large(rel));
      return std::nullopt;
    }
    if (r.failure == file_read::Failure::io) {
      out.push_back(research_findings::read_failed(rel, beneath::read_failure(rel, r.error)));
      return std::nullopt;
    }
    if (!r.ok() || !text::is_valid_utf8(r.bytes)) return std::string();
    return std::move(r.bytes);
  }
};

// Walks below project directory `dir` when it is a directory inside the real root: never
// into a symbolic link, and never into nor at an entry whose name `skip` refuses. Calls
// `file` for each regular file (links followed) in walk order. An entry the walk could not
// look at is its read-failed finding, never one that is no file.
void walk_below(Ctx& c, const std::string& dir, const std::function<bool(std::string_view)>& skip,
                const std::function<void(const Met&)>& file) {
  fs::path start = dir == "." ? c.root : c.root / dir;
  // A start that could not be looked at is that error, never a folder not there.
  auto there = c.reader.present(start);
  if (!there) {
    if (!c.unlisted) c.unlisted = there.failure();
    return;
  }
  if (!*there || !c.reader.is_dir(start) || !start_inside_root(c.root, start)) return;
  struct Level {
    std::string rel;
    bool exact;
    size_t names;
  };
  std::string start_rel = c.rel(c.root, start);
  const bool start_exact = dir == "." ? start_rel.empty() : start_rel == dir;
  const size_t start_names = start_rel.empty() ? 0 : 1 + std::count(start_rel.begin(), start_rel.end(), '/');
  std::vector<Level> levels{{std::move(start_rel), start_exact, start_names}};
  if (c.unlisted) return;
  Status walked = c.reader.walk(start, [&](const workspace::WalkEntry& e) {
    if (skip(e.name)) return false;
    levels.resize(e.depth + 1);
    const std::string leaf = leaf_text(e.name);
    const bool exact = levels[e.depth].exact && leaf == e.name;
    std::string r = child_rel(levels[e.depth].rel, leaf);
    if (e.kind == workspace::EntryKind::dir) {
      levels.push_back({std::move(r), exact, levels[e.depth].names + 1});
      return true;
    }
    if (e.kind == workspace::EntryKind::file) file(Met{c, r, e.name, e.dir, exact, levels[e.depth].names});
    if (e.kind == workspace::EntryKind::unreadable) c.add_read_failed(r, *e.failure);
    return false;
  });
  if (!walked) c.unlisted = walked.failure();
}

bool skip_none(std::string_view) { return false; }

// The ".md" and ".json" files below `dir` accepted by `filter`, a Markdown file with a
// JSON twin left out, in walk order. A twin that could not be looked at is its read-failed
// finding, and its Markdown file is left unchecked: which of the two is the document is
// not known.
void walk_markdown_files(Ctx& c, const std::string& dir, const std::function<bool(const std::string&)>& filter,
                         const std::function<void(const Met&)>& each) {
  auto stem_of = [](std::string stem) {
    while (text::ends_with(stem, ".md")) stem.resize(stem.size() - 3);
    return stem;
  };
  walk_below(c, dir, skip_none, [&](const Met& m) {
    const std::string& r = m.rel;
    bool md = text::ends_with(r, ".md");
    if (!md && !text::ends_with(r, ".json")) return;
    if (!filter(r)) return;
    if (md) {
      const std::string twin = stem_of(r) + ".json";
      auto there = m.exact ? m.dir.present(stem_of(std::string(m.name)) + ".json") : c.reader.present(c.root / twin);
      if (!there) c.add_read_failed(twin, there.failure());
      if (!there || *there) return;
    }
    each(m);
  });
}

// The ".md" and ".mdc" files below `dir`, never entering ".git" or "node_modules", in
// walk order.
void walk_markdown_like_files(Ctx& c, const std::string& dir, const std::function<void(const Met&)>& each) {
  auto name_of = [](std::string_view n) {
    std::string name = fs::path(n).filename().string();
    if (!text::is_valid_utf8(name)) name.clear();
    return name;
  };
  walk_below(
      c, dir,
      [&](std::string_view n) {
        std::string name = name_of(n);
        return name == ".git" || name == "node_modules";
      },
      [&](const Met& m) {
        std::string name = name_of(m.name);
        if (text::ends_with(name, ".md") || text::ends_with(name, ".mdc")) each(m);
      });
}

// Findings gathered per file during a walk, handed out in the order of the sorted file
// texts, as a report over the sorted list gives them.
struct PerFile {
  std::vector<std::pair<std::string, std::vector<Finding>>> files;
  std::vector<Finding>& add(const std::string& rel) { return files.emplace_back(rel, std::vector<Finding>{}).second; }
  void flush(std::vector<Finding>& out) {
    std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [rel, fs_] : files)
      for (auto& f : fs_) out.push_back(std::move(f));
  }
};

}  // namespace

bool step_filename_predicate(std::string_view path) {
  static const auto re = regex::Regex::must(R"((^|/)S-VORN-\d{4}(-\d+)?-.+\.(md|json)$)");
  return re.is_match(path);
}

std::vector<std::string> extract_link_targets(std::string_view t) {
  static const auto link = regex::Regex::must(R"(\[[^\]]*\]\(([^)]+)\))");
  static const auto scheme = regex::Regex::must(R"(^[a-z]+:)", regex::kCaseless | regex::kNoUcp);
  std::vector<std::string> out;
  for (const auto& m : link.find_all(t)) {
    std::string_view target = text::trim(m.str(1));
    if (target.empty() || target[0] == '#' || scheme.is_match(target)) continue;
    out.emplace_back(target.substr(0, target.find('#')));
  }
  return out;
}

std::string Ctx::rel(const fs::path& r, const fs::path& path) const { return paths::rel(r, path); }

std::vector<std::string> Ctx::list_markdown_files(const std::string& dir,
                                                  const std::function<bool(const std::string&)>& filter) {
  std::vector<std::string> out;
  walk_markdown_files(*this, dir, filter, [&](const Met& m) { out.push_back(m.rel); });
  std::sort(out.begin(), out.end());
  return out;
}

void Ctx::add_missing_path(const std::string& p, const std::string& fix) {
  findings.push_back({"warning", "missing-path", p, "Required docs tree path is missing: " + p, fix, {}, {}});
}

void Ctx::add_read_failed(const std::string& p, const Error& error) {
  for (const auto& f : findings)
    if (f.code == "read-failed" && f.path == p) return;
  findings.push_back(research_findings::read_failed(p, error));
}

void Ctx::check_link(const std::string& from, const std::string& to, const std::string& fix) {
  auto from_there = reader.present(root / from);
  if (!from_there) {
    add_read_failed(from, from_there.failure());
    return;
  }
  if (!*from_there) return;
  auto to_there = reader.present(root / to);
  if (!to_there) {
    add_read_failed(to, to_there.failure());
    return;
  }
  if (!*to_there) {
    add_missing_path(to, fix);
    return;
  }
  auto read = workspace::read_text_or_failure(reader, root / from, from);
  if (!read) {
    add_read_failed(from, read.failure());
    return;
  }
  std::string body = read->value_or("");
  const fs::path expected = paths::lexically_normal(root / to, paths::LeadingParent::keep);
  for (const auto& t : extract_link_targets(body))
    if (resolve_against(root, from, t) == expected) return;
  findings.push_back({"warning", "missing-link", from, from + " does not link to " + to, fix, to, {}});
}

namespace {

void check_steps(Ctx& c) {
  static const auto field = regex::Regex::must(R"(^- `sourceFeature`:\s*)");
  static const auto link = regex::Regex::must(R"(\[[^\]]+\]\(([^)]+)\))");
  PerFile per_file;
  // A source Feature is present only as a regular file: an empty target, a pure anchor
  // or a directory does not name a Feature document. A target that could not be looked at
  // is that read-failed finding in `out`, never a broken link.
  auto broken = [&](std::vector<Finding>& out, const std::string& p, const std::string& t) {
    const fs::path target = resolve_against(c.root, p, t);
    auto regular = c.reader.regular_file(target);
    if (!regular) {
      out.push_back(research_findings::read_failed(c.rel(c.root, target), regular.failure()));
      return false;
    }
    return !*regular;
  };
  auto step = [&](const Met& met) {
    const std::string& p = met.rel;
    auto there = met.present();
    if (there && !*there) return;
    std::vector<Finding>& out = per_file.add(p);
    if (!there) {
      out.push_back(research_findings::read_failed(p, there.failure()));
      return;
    }
    auto read = met.body(out);
    if (!read) return;
    const std::string& body = *read;
    if (text::ends_with(p, ".json")) {
      // Only sourceFeature.href is built; the rest of the document is checked and skipped.
      static const json_scan::Keep kSourceHref{"", false, {{"sourceFeature", false, {{"href", true, {}}}}}};
      auto doc = json_scan::read_kept(body, kSourceHref);
      if (!doc) return;
      const Json* href = nullptr;
      if (doc->is_object()) {
        auto sf = doc->find("sourceFeature");
        if (sf != doc->end() && sf->is_object()) {
          auto h = sf->find("href");
          if (h != sf->end() && h->is_string()) href = &*h;
        }
      }
      if (!href) {
        out.push_back({"warning", "step-sourcefeature-missing", p, p + " is missing sourceFeature.href.",
                              "Add sourceFeature { id, href } in JSON.", {}, {}});
        return;
      }
      std::string h = href->get<std::string>();
      if (broken(out, p, h))
        out.push_back({"warning", "step-sourcefeature-link-broken", p,
                              p + " sourceFeature target does not exist: " + h,
                              "Update sourceFeature.href to the archived Feature path.", h, {}});
      return;
    }
    std::optional<std::string_view> line;
    for (auto l : text::lines(body)) {
      if (field.is_match(l)) {
        line = l;
        break;
      }
    }
    if (!line) {
      out.push_back({"warning", "step-sourcefeature-missing", p, p + " is missing a sourceFeature field.",
                            "Add `- `sourceFeature`: [upstream Feature](../Draft/Archive/<feature>.md)` with the "
                            "correct relative path.",
                            {}, {}});
      return;
    }
    auto links = link.find_all(*line);
    if (links.empty()) {
      out.push_back({"warning", "step-sourcefeature-link-missing", p,
                            p + " has sourceFeature but no Markdown link.",
                            "Convert sourceFeature to a Markdown link that points to the source Feature document.",
                            {}, {}});
      return;
    }
    for (const auto& m : links) {
      std::string_view t = text::trim(m.str(1));
      std::string target(t.substr(0, t.find('#')));
      if (broken(out, p, target))
        out.push_back({"warning", "step-sourcefeature-link-broken", p,
                              p + " sourceFeature target does not exist: " + target,
                              "Update sourceFeature to the archived Feature path or restore the missing source "
                              "Feature.",
                              target, {}});
    }
  };
  walk_markdown_files(c, "docs/.vorn/steps", [](const std::string& r) { return step_filename_predicate(r); }, step);
  per_file.flush(c.findings);
}

void check_legacy(Ctx& c) {
  // A legacy path that could not be looked at is that read-failed finding, never one not there.
  auto there = [&c](const std::string& p) {
    auto looked = c.reader.present(c.root / p);
    if (!looked) c.add_read_failed(p, looked.failure());
    return looked && *looked;
  };
  bool ssot = there("docs/ssot");
  if (!ssot) {
    for (const auto& p : c.list_markdown_files("docs/ssot", [](const std::string&) { return true; }))
      if (there(p)) {
        ssot = true;
        break;
      }
  }
  if (ssot)
    c.findings.push_back({"error", "legacy-path-drift", "docs/ssot",
                          "docs/ssot/ is retired; migrate to project-declared human projection paths under docs/.",
                          "Remove docs/ssot/ and migrate content to docs/README.md optional domains or companion.",
                          {}, {}});
  struct Row {
    const char* path;
    const char* expected;
    const char* fix;
  };
  static const Row rows[] = {
      {"docs/authority", "project-declared human projection under docs/",
       "Move human projection facts to a path declared in docs/README.md or annotate with "
       "--defer-legacy=docs/authority:<reason>."},
      {"docs/snapshots", "docs/ref/ or docs/research/",
       "Move snapshots to docs/ref/ or docs/research/, or annotate with --defer-legacy=docs/snapshots:<reason>."},
      {"docs/draft", "docs/.vorn/draft",
       "Move workflow drafts to docs/.vorn/draft/ or annotate with --defer-legacy=docs/draft:<reason>."},
      {"docs/workflow", "docs/.vorn/ + docs/research/",
       "Run `vorn workflow migrate-layout-v3 --apply` or remove legacy docs/workflow/ tree."},
  };
  for (const auto& r : rows)
    if (there(r.path))
      c.findings.push_back({"warning", "legacy-path-drift", r.path,
                            std::string(r.path) + " exists as a legacy path; expected target is " + r.expected + ".",
                            r.fix, {}, "warning"});
}

void check_ref_placement(Ctx& c) {
  static const auto name_signal = regex::Regex::must(R"(\bresearch\b|调研)");
  static const auto c1 = regex::Regex::must(R"(`recordType`:\s*`research-evidence-appendix`)");
  static const auto c2 = regex::Regex::must(R"(`researchId`:\s*`R-[A-Z0-9-]*\d{3})");
  static const auto c3 = regex::Regex::must(R"((?m)^#\s*R-[A-Z0-9-]*\d{3})");
  static const auto c4 = regex::Regex::must(R"((?i)调研报告|research report)");
  static const auto e1 = regex::Regex::must(R"(`recordType`:\s*`reference`)");
  static const auto e2 = regex::Regex::must(R"((?i)non-authoritative reference|Purpose:\s*non-authoritative reference)");
  PerFile per_file;
  auto filter = [](const std::string& r) {
    std::string name = fs::path(r).filename().string();
    return text::is_valid_utf8(name) && name != "README.md";
  };
  walk_markdown_files(c, "docs/ref", filter, [&](const Met& met) {
    const std::string& p = met.rel;
    std::vector<Finding>& out = per_file.add(p);
    auto read = met.body(out);
    if (!read) return;
    const std::string& body = *read;
    std::string name = text::to_lower(fs::path(p).filename().string());
    bool by_name = name_signal.is_match(name);
    bool by_content = c1.is_match(body) || c2.is_match(body) || c3.is_match(body) ||
                      c4.is_match(text::take_chars(body, 4000));
    bool exception = e1.is_match(body) || e2.is_match(text::take_chars(body, 2000));
    if (by_name && by_content && !exception)
      out.push_back(
          {"warning", "docs-ref-research-report-placement", p,
           p + " looks like a research report under docs/ref; explicit research-report output should normally live "
               "in workflow Research or a project-equivalent evidence domain.",
           "Move the report to docs/research/ with Research metadata and index maintenance, or mark the file as an "
           "explicit non-authoritative reference exception.",
           {}, {}});
  });
  per_file.flush(c.findings);
}

// Whether the link target `t` written in the file `m` may resolve into docs/raw, told
// from the first two names of the resolved path alone, without building it: the names
// of the file's directory that the target's ".." leave standing, then the target's own.
// True whenever this shortcut cannot tell (an absolute target, a name the path text
// changes), so that the full resolution decides; the work per link then depends on the
// link, not on how deep the file lies.
bool may_lead_into_raw(const Met& m, std::string_view t) {
  if (!m.exact || t.empty() || t.front() == '/' || t.find('\\') != std::string_view::npos || !text::is_valid_utf8(t))
    return true;
  // The target's names after its own "." and ".." are taken out, and how many names of
  // the directory its leading ".." remove.
  size_t up = 0;
  std::vector<std::string_view> names;
  size_t pos = 0;
  while (pos <= t.size()) {
    size_t slash = t.find('/', pos);
    std::string_view n = t.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    pos = slash == std::string_view::npos ? t.size() + 1 : slash + 1;
    if (n.empty() || n == ".") continue;
    if (n == "..") {
      if (names.empty()) ++up;
      else names.pop_back();
      continue;
    }
    names.push_back(n);
  }
  if (up > m.dir_names) return true;  // above the root, and perhaps back in: let the full resolution say
  const size_t kept = m.dir_names - up;
  // The first two names of the resolved path.
  std::string_view first[2];
  size_t have = 0;
  size_t at = 0;
  for (; have < 2 && have < kept; ++have) {
    size_t slash = m.rel.find('/', at);
    first[have] = std::string_view(m.rel).substr(at, slash - at);
    at = slash + 1;
  }
  for (size_t i = 0; have < 2 && i < names.size(); ++i) first[have++] = names[i];
  return have == 2 && first[0] == "docs" && first[1] == "raw";
}

void check_raw_leaks(Ctx& c) {
  static const auto mention = regex::Regex::must(
      "(?m)(?:^|[\\s`\"'(])((?:\\.\\./)*docs/raw/[A-Za-z0-9._/-]+\\.[A-Za-z0-9]+|(?:\\.\\./)+raw/"
      "[A-Za-z0-9._/-]+\\.[A-Za-z0-9]+)");
  PerFile per_file;
  walk_markdown_like_files(c, ".", [&](const Met& met) {
    const std::string& p = met.rel;
    if (text::starts_with(p, "docs/raw/")) return;
    std::vector<Finding>& out = per_file.add(p);
    auto read = met.body(out);
    if (!read) return;
    const std::string& body = *read;
    for (const auto& t : extract_link_targets(body)) {
      if (!may_lead_into_raw(met, t)) continue;
      std::string r = c.rel(c.root, resolve_against(c.root, p, t));
      if (r != "docs/raw" && !text::starts_with(r, "docs/raw/")) continue;
      if (p == "docs/README.md" && r == "docs/raw/README.md") continue;
      out.push_back({"error", "raw-doc-reference-leak", p,
                            p + " links to raw document path " + t +
                                ". Raw files are user-explicit only and must not enter the governed document graph.",
                            "Remove the raw link. If the raw content must inform governed work, create a derivative "
                            "document in docs/ref, docs/research, docs/.vorn, or other human-projection paths "
                            "declared in docs/README.md and link that derivative instead.",
                            r, {}});
    }
    for (const auto& m : mention.find_all(body)) {
      std::string found(m.str(1));
      std::string tail = found.substr(found.rfind("raw/") + 4);
      bool exempt = tail == "README.md";
      if (!exempt && text::starts_with(tail, "README.md")) {
        unsigned char next = static_cast<unsigned char>(tail[9]);
        exempt = !(std::isalnum(next) || next == '_');
      }
      if (exempt) continue;
      out.push_back({"error", "raw-doc-reference-leak", p,
                            p + " contains concrete raw document path " + found +
                                ". Raw files are user-explicit only and must not be referenced from governed "
                                "documents.",
                            "Remove the concrete raw path or replace it with a governed derivative document "
                            "reference.",
                            found, {}});
    }
  });
  per_file.flush(c.findings);
}

}  // namespace

Result<Json> tree_report(const workspace::WorkspaceReader& reader, const fs::path& root) {
  Ctx c{reader, root, {}, {}};

  static const std::pair<const char*, const char*> required[] = {
      {"README.md", "Restore the project root README and link it to docs/README.md."},
      {"docs/README.md", "Create docs/README.md as the project docs domain index."},
      {"docs/ref/README.md", "Create docs/ref/README.md and link it from docs/README.md."},
      {"docs/research/README.md", "Create docs/research/README.md and link it from docs/README.md."},
      {"docs/raw/README.md", "Create docs/raw/README.md as the raw isolation policy entry."},
  };
  for (const auto& [p, fix] : required) {
    auto there = reader.present(root / p);
    if (!there) c.add_read_failed(p, there.failure());
    else if (!*there) c.add_missing_path(p, fix);
  }

  c.check_link("README.md", "docs/README.md", "Add a Markdown link from README.md to docs/README.md.");
  c.check_link("docs/README.md", "docs/ref/README.md", "Add docs/ref/README.md to docs/README.md Document Domains.");
  c.check_link("docs/README.md", "docs/research/README.md",
               "Add docs/research/README.md to docs/README.md Document Domains.");
  c.check_link("docs/README.md", "docs/raw/README.md",
               "Add docs/raw/README.md to docs/README.md as a policy-only raw isolation entry.");

  check_steps(c);
  check_legacy(c);
  check_ref_placement(c);
  check_raw_leaks(c);

  if (c.unlisted) return *c.unlisted;
  auto dual = workflow_layout::audit_tier1_dual_format(reader, root);
  if (!dual) return dual.failure();
  for (const auto& f : *dual) c.findings.push_back({"error", f.code, f.path, f.message, f.fix, {}, {}});

  // A file over the read limit is reported once, by the first check that met it.
  std::set<std::string> too_large;
  Json list = Json::array();
  for (const auto& f : c.findings) {
    if (f.code == "input-too-large" && !too_large.insert(f.path).second) continue;
    list.push_back(research_findings::finding_json(f));
  }
  return research_findings::report("docs-tree-report", root, "report-only", std::move(list));
}

}  // namespace vorn::research_docs
