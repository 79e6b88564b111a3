#include "core/workflow/validate.hpp"

#include <unordered_map>

#include "core/json_scan.hpp"
#include "core/json_walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <cerrno>
#include <cstring>

#include "core/beneath.hpp"
#include "core/child_process.hpp"
#include "core/doc_lookup.hpp"
#include "core/file_read.hpp"
#include "core/paths.hpp"
#include "core/regex.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"
#include "core/workflow/schema.hpp"

#include "core/workflow/prose.hpp"
#include "core/workflow/doc.hpp"

namespace vorn::workflow_validate {

namespace {

const char* const kLedgerRel = "docs/.vorn/workflow-ledger.json";

bool is_workflow_doc_name(std::string_view name) {
  return workflow_doc::classify_basename(name).has_value();
}

const regex::Regex& prose_md_href() {
  static const auto re = regex::Regex::must(R"(\]\([^)]*(?:F|S)-VORN-\d{4}[^)]*\.md\))");
  return re;
}

Finding make(std::string code, const std::string& path, std::string message, std::string fix) {
  return Finding{std::move(code), path, std::move(message), std::move(fix)};
}

// The last name of `path` (trailing separators left out); empty when it is none, "." or
// "..", or no UTF-8.
std::string file_name_text(std::string_view s) {
  while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
  const size_t slash = s.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? s : s.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || !text::is_valid_utf8(name)) return {};
  return std::string(name);
}

Json report_summary(size_t errors) { return Json{{"errors", errors}, {"warnings", 0}}; }

Json findings_array(std::vector<Finding>& findings) {
  Json a = Json::array();
  for (auto& f : findings) a.push_back(finding_json(std::move(f)));
  return a;
}

// ---- git as a child process --------------------------------------------------------

struct ChildResult {
  int status = -1;  // exit status, or -1 when ended by a signal
  std::string out;
  std::string err;
};

Result<ChildResult> run_git(const fs::path& cwd, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  child_process::Options opts;
  opts.cwd = cwd;
  opts.capture = true;
  auto run = child_process::run(argv, opts);
  if (!run) return err("cannot run git: " + run.error());
  ChildResult r;
  r.status = run->signal == 0 ? run->exit_status : -1;
  r.out = std::move(run->out);
  r.err = std::move(run->err);
  return r;
}

std::string git_failure(const std::string& what, const ChildResult& r) {
  std::string detail(text::trim(text::sanitize_utf8(r.err)));
  std::string s = what + " failed";
  s += r.status < 0 ? " (ended by a signal)" : " (exit status " + std::to_string(r.status) + ")";
  if (!detail.empty()) s += ": " + detail;
  return s;
}

std::vector<std::string> split_nul(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find('\0', start);
    if (end == std::string::npos) end = s.size();
    if (end > start) out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

Finding read_failed_finding(const std::string& shown, const Error& error) {
  return Finding{"read-failed", shown, error.message,
                 "Make the file readable to the user who runs vorn, then run the check again."};
}

Json finding_json(Finding f) {
  Json j = Json::object();
  j["level"] = "error";
  j["code"] = std::move(f.code);
  j["path"] = std::move(f.path);
  j["message"] = secrets::mask_text(f.message);
  j["fix"] = std::move(f.fix);
  return j;
}

namespace {

std::string too_deep_text() { return "nesting deeper than " + std::to_string(json_scan::kMaxDepth) + " levels"; }

// Builds the value of a JSON text with each object's members collected first and moved
// into the object once it is complete: the ordered object map copies its members whenever
// it grows, which costs more than the parse itself on large documents.
class Builder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(binary_t& v) { return put(Json::binary(std::move(v))); }
  bool start_object(std::size_t) {
    if (too_deep()) return false;
    frames_.push_back(Frame{true, {}, {}, {}});
    return true;
  }
  bool key(string_t& k) {
    frames_.back().key = std::move(k);
    return true;
  }
  bool end_object() {
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    Json obj = Json::object();
    reserve_members(obj, f.members.size());
    // A repeated name keeps its first place and takes the last value, as the reader does;
    // the names seen are indexed so a wide object is not searched once per member (the
    // members' room is reserved, so the values they point to do not move).
    std::unordered_map<std::string, Json*> seen;
    seen.reserve(f.members.size());
    for (auto& [k, v] : f.members) {
      auto [at, fresh] = seen.emplace(k, nullptr);
      if (!fresh) *at->second = std::move(v);
      else at->second = &append_new_member(obj, std::move(k), std::move(v)).second;
    }
    return put(std::move(obj));
  }
  bool start_array(std::size_t) {
    if (too_deep()) return false;
    frames_.push_back(Frame{false, {}, {}, {}});
    return true;
  }
  bool end_array() {
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    Json arr = Json::array();
    arr.get_ref<Json::array_t&>() = std::move(f.elements);
    return put(std::move(arr));
  }
  bool parse_error(std::size_t position, const std::string& last_token, const Json::exception& ex) {
    error = describe_parse_error(text_, position, last_token, ex);
    return false;
  }

  explicit Builder(std::string_view text) : text_(text) {}

  Json result;
  std::string error;

 private:
  std::string_view text_;
  struct Frame {
    bool object;
    std::string key;
    std::vector<std::pair<std::string, Json>> members;
    std::vector<Json> elements;
  };
  bool put(Json v) {
    if (frames_.empty()) result = std::move(v);
    else if (frames_.back().object) frames_.back().members.emplace_back(std::move(frames_.back().key), std::move(v));
    else frames_.back().elements.push_back(std::move(v));
    return true;
  }
  // A document nested deeper than the readers accept is refused here, before the checks
  // that walk it recursively could run out of stack.
  bool too_deep() {
    if (frames_.size() < json_scan::kMaxDepth) return false;
    error = too_deep_text();
    return true;
  }
  std::vector<Frame> frames_;
};

}  // namespace

std::optional<std::string> parse_json_described(std::string_view text, Json& out) {
  // The event scanner accepts what the reader accepts and builds the same value, faster;
  // only a text that it refuses is read again, for the reader's message.
  if (auto fast = json_scan::parse(text)) {
    out = std::move(*fast);
    return std::nullopt;
  }
  Builder b(text);
  bool ok = false;
  try {
    ok = json_scan::library_sax_parse(text, &b);
  } catch (const Json::exception& e) {
    b.error = describe_parse_error(text, text.size(), std::string(), e);
  }
  if (ok) {
    out = std::move(b.result);
    return std::nullopt;
  }
  return b.error;
}

namespace {

// Whether a text value holds a Markdown link to a Feature or Step ".md" file. The shortest
// such link, "](F-VORN-0000.md)", has 17 bytes: a shorter text is not searched.
bool prose_md_href_in(std::string_view s) {
  return s.size() >= 17 && s.find("](") != std::string_view::npos &&
         (text::is_valid_utf8(s) ? prose_md_href().is_match(s) : prose_md_href().is_match(text::sanitize_utf8(s)));
}

Finding prose_md_href_finding(const std::string& path) {
  return make("workflow-json-href-in-prose", path, "Markdown link in JSON prose points to Tier-1 .md path; use .json",
              "Replace `.md)` with `.json)` in workflow document cross-links.");
}

}  // namespace

void collect_prose_md_hrefs(const Json& value, const std::string& path, std::vector<Finding>& findings) {
  // Linear in the size of the value and without recursion (see json_walk).
  json_walk::for_each_string(value, [&](const Json& v) {
    if (prose_md_href_in(v.get_ref<const std::string&>())) findings.push_back(prose_md_href_finding(path));
  });
}

namespace {

using Ref = json_scan::Tree::Ref;

// Reads `text` into `tree`; the reader's description of the error when it is no JSON
// value. A text that only the JSON library's reader takes is held as that reader's value,
// so every text is checked as the library reads it.
std::optional<std::string> read_tree(std::string_view text, json_scan::Tree& tree) {
  if (tree.read(text)) return std::nullopt;
  Json value;
  if (auto e = parse_json_described(text, value)) return e;
  if (!tree.assign(value)) return too_deep_text();
  return std::nullopt;
}

// What the checks of a run keep from one document to the next: the tree every text is
// read into (once it has grown to the largest text, reading allocates nothing), and
// whether each `sourceFeature` target looked up exists (the Steps of one Feature name the
// same target).
struct Checks {
  json_scan::Tree tree;
  std::unordered_map<std::string, bool> targets;
};

// The findings of one document text; nothing when `skip_non_utf8` and the text is not
// UTF-8 (the tree and changed-files runs pass over such a file without a finding).
std::optional<std::vector<Finding>> check_document(Checks& checks, const fs::path& root, std::string_view path,
                                                   std::string_view text, bool skip_non_utf8) {
  json_scan::Tree& tree = checks.tree;
  std::vector<Finding> out;
  // A text the scanner reads is UTF-8, so only one it refuses is looked at again.
  const bool read = tree.read(text);
  if (!read && skip_non_utf8 && !text::is_valid_utf8(text)) return std::nullopt;
  // The path as findings show it, made for the first finding.
  std::string shown;
  auto path_text = [&]() -> const std::string& {
    if (shown.empty()) shown = paths::rel(root, fs::path(path), paths::RelForm::names);
    return shown;
  };
  auto make = [&](std::string code, std::string message, std::string fix) {
    return Finding{std::move(code), path_text(), std::move(message), std::move(fix)};
  };
  if (!read) {
    // Read again: a text only the JSON library's reader takes is checked as it reads it.
    if (auto e = read_tree(text, tree)) {
      out.push_back(make("json-parse-error", "Invalid JSON: " + *e, "Fix JSON syntax or run `vorn workflow fmt`."));
      return out;
    }
  }
  const Ref doc = tree.root();
  auto string_at = [&](const Ref& v, std::string_view key) -> std::optional<std::string_view> {
    auto m = v.find(key);
    if (!m || !m->is_string()) return std::nullopt;
    return m->string();
  };
  const auto kind_text = string_at(doc, "kind");
  if (!kind_text) {
    out.push_back(make("missing-kind", "Missing required field `kind`", "Add kind: feature | step."));
    return out;
  }
  const std::string kind(*kind_text);
  const json_schema::Validator* validator = nullptr;
  if (kind == "step") validator = &workflow_schema::step_schema();
  else if (kind == "feature") validator = &workflow_schema::feature_schema();
  else {
    out.push_back(make("unknown-document-kind", "Unknown kind `" + kind + "`", "Set kind to `feature` or `step`."));
    return out;
  }
  if (auto violation = validator->first_error(doc))
    out.push_back(make("schema-violation", *violation, "Align document with assets/reference/schemas/workflow/."));

  const std::string name = file_name_text(path);
  auto id_matches = [&](std::string_view id) {
    return name.size() > id.size() && name.compare(0, id.size(), id) == 0 &&
           (name[id.size()] == '-' || name[id.size()] == '.');
  };
  if (auto s = string_at(doc, "stepId"); s && !id_matches(*s))
    out.push_back(make("step-id-filename-mismatch",
                       "stepId `" + std::string(*s) + "` does not match basename `" + name + "`",
                       "Rename file or fix stepId."));
  if (auto f = string_at(doc, "featureId"); f && !id_matches(*f))
    out.push_back(make("feature-id-filename-mismatch",
                       "featureId `" + std::string(*f) + "` does not match basename `" + name + "`",
                       "Rename file or fix featureId."));

  if (auto sf = doc.find("sourceFeature"); sf && sf->is_object()) {
    if (auto h = string_at(*sf, "href")) {
      const std::string href(*h);
      if (!text::starts_with(href, "../") && href != "N/A")
        out.push_back(make("source-feature-href", "sourceFeature.href must be relative (../\u2026), got `" + href + "`",
                           "Run link set or parse --from-md to compute href."));
      if (string_at(*sf, "id") && href != "N/A") {
        // Keyed by the folder's text and the href; the folder's path is made on a miss.
        const size_t slash = path.rfind('/');
        std::string key(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash));
        key.push_back('\0');
        key += href;
        auto [known, fresh] = checks.targets.try_emplace(std::move(key), false);
        if (fresh) {
          const fs::path base = fs::path(path).parent_path();
          fs::path target = base.is_absolute() ? base / href : root / base / href;
          struct stat st;
          known->second =
              ::stat(text::sanitize_utf8(paths::lexically_normal(target, paths::LeadingParent::drop).native()).c_str(), &st) == 0;
        }
        if (!known->second)
          out.push_back(make("source-feature-target-missing", "sourceFeature target missing: " + href,
                             "Fix href or create upstream Feature."));
      }
    }
  }

  tree.for_each_string([&](std::string_view s) {
    if (prose_md_href_in(s)) out.push_back(prose_md_href_finding(path_text()));
  });

  if (auto secs = doc.find("sections"); secs && secs->is_object()) {
    for (size_t k = 0; k < secs->size(); ++k) {
      const Ref section = secs->value(k);
      if (!section.is_object()) continue;
      auto items = section.find("items");
      if (!items) continue;
      // A blob's path is the one given: the document's, made only for a finding.
      for (auto& blob : workflow_prose::prose_blob_findings(kind, secs->key(k), *items, std::string_view()))
        out.push_back(Finding{"prose-blob-residual", path_text(), std::move(blob.message),
                              "Run `vorn workflow fmt --root .` or hand-structure section items."});
    }
  }
  return out;
}

}  // namespace

std::vector<Finding> validate_json_document(const fs::path& root, const fs::path& path, std::string_view text) {
  Checks checks;
  return *check_document(checks, root, path.native(), text, false);
}

namespace {

// The documents' paths as texts, in the order of collect_json_docs.
Result<std::vector<std::string>> collect_doc_paths(const fs::path& root, std::vector<fs::path>* undecodable) {
  auto listed = workflow_doc::list_document_paths(
      root,
      [](std::string_view full) {
        // A listed entry's path is its folder joined with its name.
        const std::string_view name = full.substr(full.rfind('/') + 1);
        return text::ends_with(name, ".json") && is_workflow_doc_name(name);
      },
      true, undecodable);
  if (!listed) return listed.failure();
  std::vector<std::string> out = std::move(*listed);
  // Path order: the draft directory sorts before the steps directory (same parent), and
  // within one directory the names compare as bytes. Every path is one of the two folders
  // joined with a name without "/", and the folders' texts first differ in a letter
  // ("draft", "steps"), so comparing the whole texts as bytes gives that order without
  // splitting the paths into components.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

Result<std::vector<fs::path>> collect_json_docs(const fs::path& root, std::vector<fs::path>* undecodable) {
  auto listed = collect_doc_paths(root, undecodable);
  if (!listed) return listed.failure();
  std::vector<fs::path> out;
  out.reserve(listed->size());
  for (auto& p : *listed) out.emplace_back(std::move(p));
  return out;
}

namespace {

// The bytes of a document to check (whether they are UTF-8 is the check's to ask); a file
// over the read limit, or one that could not be read, is a finding, never passed over in
// silence.
std::optional<std::string> document_bytes(file_read::FileRead read, const fs::path& root, std::string_view path,
                                          std::vector<Finding>& findings) {
  if (read.failure == file_read::Failure::too_large) {
    const std::string p = paths::rel(root, fs::path(path), paths::RelForm::names);
    findings.push_back(make("input-too-large", p, "input too large: " + p, "Keep the document under the 64 MiB read limit."));
    return std::nullopt;
  }
  if (read.failure == file_read::Failure::io) {
    const std::string p = paths::rel(root, fs::path(path), paths::RelForm::names);
    findings.push_back(read_failed_finding(p, beneath::read_failure(p, read.error)));
    return std::nullopt;
  }
  if (!read.ok()) return std::nullopt;
  return std::move(read.bytes);
}

// Appends the findings of each document a run reads, in order. The documents of one
// folder are read through the folder held open, as the reader reads them by path.
void check_documents(Checks& checks, const workspace::WorkspaceReader& reader, const fs::path& root,
                     const std::vector<std::string>& paths, std::vector<Finding>& findings) {
  std::string held_text;
  std::unique_ptr<workspace::WalkDir> held;
  bool tried = false;
  for (const auto& path : paths) {
    const std::string_view full = path;
    const size_t slash = full.rfind('/');
    file_read::FileRead read;
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == full.size() || full.size() >= PATH_MAX) {
      read = reader.read_file(fs::path(path));
    } else {
      const std::string_view folder = full.substr(0, slash);
      if (!tried || folder != held_text) {
        held_text.assign(folder);
        held = reader.hold_dir(fs::path(held_text));
        tried = true;
      }
      read = held ? held->read_file(full.substr(slash + 1)) : reader.read_file(fs::path(path));
    }
    auto bytes = document_bytes(std::move(read), root, path, findings);
    if (!bytes) continue;
    auto f = check_document(checks, root, path, *bytes, true);
    if (f) std::move(f->begin(), f->end(), std::back_inserter(findings));
  }
}

}  // namespace

Result<Json> validate_tree(const workspace::WorkspaceReader& reader, const fs::path& root) {
  std::vector<Finding> findings;
  std::vector<fs::path> undecodable;
  const auto listed = collect_doc_paths(root, &undecodable);
  if (!listed) return listed.failure();
  for (const auto& path : undecodable) {
    const std::string p = paths::rel(root, path.parent_path(), paths::RelForm::names) + "/" +
                          doc_lookup::escaped_name(path.filename().string());
    findings.push_back(make("file-name-not-utf8", p, "file name is not UTF-8: " + p,
                            "Rename the file: a document's name is UTF-8 text."));
  }
  const auto& docs = *listed;
  Checks checks;
  check_documents(checks, reader, root, docs, findings);
  const fs::path ledger = root / kLedgerRel;
  file_read::FileRead ledger_read = reader.read_file(ledger);
  if (ledger_read.failure == file_read::Failure::io)
    findings.push_back(read_failed_finding(paths::rel(root, ledger, paths::RelForm::names),
                                           beneath::read_failure(kLedgerRel, ledger_read.error)));
  if (auto text = ledger_read.ok() && text::is_valid_utf8(ledger_read.bytes) ? std::optional<std::string>(std::move(ledger_read.bytes))
                                                                              : std::nullopt) {
    const std::string p = paths::rel(root, ledger, paths::RelForm::names);
    json_scan::Tree& tree = checks.tree;
    if (auto e = read_tree(*text, tree)) {
      findings.push_back(make("json-parse-error", p, "Invalid workflow-ledger JSON: " + *e,
                              "Run `vorn workflow ledger --rebuild --apply`."));
    } else if (auto violation = workflow_schema::ledger_schema().first_error(tree.root())) {
      findings.push_back(make("schema-violation", p, *violation,
                              "Run `vorn workflow ledger --rebuild --apply` to repair ledger."));
    }
  }
  Json r = Json::object();
  r["report"] = "workflow-json";
  r["status"] = findings.empty() ? "pass" : "fail";
  size_t n = findings.size();
  r["findings"] = findings_array(findings);
  Json s = report_summary(n);
  s["jsonDocuments"] = docs.size();
  r["summary"] = std::move(s);
  return r;
}

Result<Json> validate_tree_changed(const workspace::WorkspaceReader& reader, const fs::path& root) {
  auto inside = run_git(root, {"rev-parse", "--is-inside-work-tree"});
  if (!inside) return err("validate --changed needs git: " + inside.error());
  if (inside->status != 0 || text::trim(inside->out) != "true")
    return err("validate --changed: " + text::sanitize_utf8(root.string()) + " is not inside a git work tree");
  // Names relative to the project root and limited to it, NUL-separated so that names
  // are never quoted; untracked files count as changed.
  auto diff = run_git(root, {"diff", "--name-only", "-z", "--relative", "HEAD"});
  if (!diff) return err("validate --changed needs git: " + diff.error());
  if (diff->status != 0) return err(git_failure("git diff --name-only HEAD", *diff));
  auto untracked = run_git(root, {"ls-files", "--others", "--exclude-standard", "-z"});
  if (!untracked) return err("validate --changed needs git: " + untracked.error());
  if (untracked->status != 0) return err(git_failure("git ls-files --others", *untracked));

  std::vector<std::string> kept;
  for (const std::string* out : {&diff->out, &untracked->out})
    for (auto& name : split_nul(*out))
      if (text::ends_with(name, ".json") && text::contains(name, "docs/.vorn/")) kept.push_back((root / name).native());

  std::vector<Finding> findings;
  Checks checks;
  check_documents(checks, reader, root, kept, findings);
  Json r = Json::object();
  r["report"] = "workflow-json";
  r["status"] = findings.empty() ? "pass" : "fail";
  r["mode"] = "changed";
  size_t n = findings.size();
  r["findings"] = findings_array(findings);
  Json s = report_summary(n);
  s["jsonDocuments"] = kept.size();
  s["changedFiles"] = kept.size();
  r["summary"] = std::move(s);
  return r;
}

Json validate_document_at(const fs::path& root, const fs::path& path) {
  const fs::path file = path.is_absolute() ? path : root / path;
  const std::string p = paths::rel(root, file, paths::RelForm::names);
  std::vector<Finding> findings;
  std::string error;
  std::string content;
  // The system's text alone ("Is a directory" for a directory), without its number; a
  // file linked out of the project is not read.
  file_read::FileRead read = workspace::LocalFs(root).read_file(file);
  if (read.failure == file_read::Failure::outside_root)
    error = file_read::failure_text(read, p);
  else if (!read.ok())
    error = read.error ? std::strerror(read.error) : file_read::failure_text(read, file);
  else if (!text::is_valid_utf8(read.bytes))
    error = "stream did not contain valid UTF-8";
  else
    content = std::move(read.bytes);
  if (!error.empty()) findings.push_back(make("read-error", p, error, "Ensure path exists."));
  else findings = validate_json_document(root, file, content);
  Json r = Json::object();
  r["report"] = "workflow-json";
  r["status"] = findings.empty() ? "pass" : "fail";
  r["path"] = p;
  size_t n = findings.size();
  r["findings"] = findings_array(findings);
  r["summary"] = report_summary(n);
  return r;
}

}  // namespace vorn::workflow_validate
