/*
 * Turns Feature and Step documents written in Markdown into JSON documents, one at a time or for a
 * whole project. A path is confined to the root, read as UTF-8, and its fields, title, source link
 * and sections are gathered into one object, which can then be written in canonical form. Links
 * are rewritten on the way so that they stay relative to the document's folder and name JSON
 * files. The project-wide run collects failures per document and goes on, and when writing it
 * leaves existing JSON files alone.
 */
#include "core/workflow/parse.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "core/atomic_write.hpp"
#include "core/beneath.hpp"
#include "core/doc_lookup.hpp"
#include "core/file_read.hpp"
#include "core/utc_time.hpp"
#include "core/workflow/doc.hpp"
#include "core/workflow/fmt.hpp"
#include "core/workflow/time.hpp"
#include "core/paths.hpp"
#include "core/regex.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"
#include "core/workflow/sections.hpp"
#include "core/workspace.hpp"

namespace vorn::workflow_parse {

namespace {

using doc_lookup::parse_field;
using workflow_time::normalize_to_utc_millis;

// ---- paths ------------------------------------------------------------------------

std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& c : p) {
    std::string s = c.string();
    // A trailing slash yields an empty last component; dropping it makes "a/b/" and "a/b" compare
    // equal.
    if (s.empty()) continue;
    out.push_back(s);
  }
  return out;
}

// The components of `p` after those of `base`, when `base` is a leading run of them.
std::optional<std::vector<std::string>> relative_components(const fs::path& p, const fs::path& base) {
  // Whole components are compared, so "/p/root2" does not count as lying under "/p/root". The size
  // test comes first because std::equal would otherwise read past the end of the shorter path.
  auto pc = components(p), bc = components(base);
  if (bc.size() > pc.size() || !std::equal(bc.begin(), bc.end(), pc.begin())) return std::nullopt;
  return std::vector<std::string>(pc.begin() + static_cast<long>(bc.size()), pc.end());
}

// Resolves the target against the document's folder and spells it again relative to that folder,
// without detours. From docs/.vorn/steps, "../steps/../draft/a.md" shares docs and .vorn with the
// folder, so it becomes "../draft/a.md".
std::string rebase_href(const fs::path& md_dir, const fs::path& root, std::string_view target) {
  const fs::path joined = paths::lexically_normal(md_dir / fs::path(std::string(target)), paths::LeadingParent::drop);
  const fs::path nroot = paths::lexically_normal(root, paths::LeadingParent::drop);
  auto b = relative_components(joined, nroot);
  // A target that leads out of the root is kept as it was written.
  if (!b) return std::string(target);
  auto a = relative_components(md_dir, nroot);
  std::vector<std::string> av = a ? *a : components(md_dir);
  size_t common = 0;
  while (common < av.size() && common < b->size() && av[common] == (*b)[common]) ++common;
  std::string href;
  // One step up for each folder of the document that the target does not share; the rest of the
  // target's path follows.
  for (size_t i = common; i < av.size(); ++i) href += "../";
  for (size_t i = common; i < b->size(); ++i) {
    if (i > common) href += "/";
    href += (*b)[i];
  }
  return href;
}

// "[`F-VORN-0003`](../draft/F-VORN-0003-a.md#goal)" gives the id "F-VORN-0003" and the href
// "../draft/F-VORN-0003-a.json". Text without a link becomes the id with the href "N/A", and an
// absent field gives "N/A" for both.
Json source_feature_link(const std::optional<std::string>& field, const fs::path& md_dir, const fs::path& root) {
  const std::string raw = field.value_or("N/A");
  static const auto link = regex::Regex::must("\\[([^\\]]*)\\]\\(([^)]+)\\)");
  static const auto id_re = regex::Regex::must("((?:F|S)-VORN-[0-9]{4}(?:-[0-9]+)?)");
  Json out = Json::object();
  auto m = link.find(raw);
  if (!m) {
    out["id"] = std::string(text::trim(raw));
    out["href"] = "N/A";
    return out;
  }
  std::string label(text::trim(m->str(1)));
  size_t b = label.find_first_not_of('`');
  label = b == std::string::npos ? std::string() : label.substr(b, label.find_last_not_of('`') - b + 1);
  std::string id;
  // An id in the label wins, then one anywhere in the raw text, which includes the link target,
  // and last the label itself. "[Login](F-VORN-0003-a.md)" therefore still gives "F-VORN-0003".
  if (auto im = id_re.find(label)) id = std::string(im->str(1));
  else if (auto rm = id_re.find(raw)) id = std::string(rm->str(1));
  else id = label;
  std::string_view target = m->str(2);
  target = target.substr(0, target.find('#'));
  std::string href = rebase_href(md_dir, root, target);
  // Links between Features and Steps must name the JSON document after conversion; other Markdown
  // links keep their extension.
  if ((text::contains(href, "F-VORN-") || text::contains(href, "S-VORN-")) && text::ends_with(href, ".md")) {
    while (text::ends_with(href, ".md")) href.resize(href.size() - 3);
    href += ".json";
  }
  out["id"] = id;
  out["href"] = href;
  return out;
}

// Reads a whole file of the project as UTF-8 text; the error is the operating system's
// description.
Result<std::string> read_utf8(const fs::path& root, const fs::path& file) {
  file_read::FileRead r = workspace::LocalFs(root).read_file(file);
  // This kind is passed on unchanged because parse_from_md recognises it and words its own
  // message.
  if (r.failure == file_read::Failure::outside_root)
    return err(ErrorKind::path_outside_root, file_read::failure_text(r, file));
  if (!r.ok()) return err(r.error ? file_read::os_error(r.error) : file_read::failure_text(r, file));
  if (!text::is_valid_utf8(r.bytes)) return err("stream did not contain valid UTF-8");
  return std::move(r.bytes);
}

fs::path resolve(const fs::path& root, const fs::path& path) { return path.is_absolute() ? path : root / path; }

}  // namespace

// Looks at the first line alone and wants exactly one "#" and a space: "# Login" gives "Login",
// while "#Login", "## Login" or an empty heading gives the fallback.
std::string title_from_content(std::string_view content, std::string_view fallback) {
  if (content.empty()) return std::string(fallback);
  std::string_view first = content.substr(0, content.find('\n'));
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  if (first.size() >= 2 && first[0] == '#' && first[1] == ' ') {
    size_t i = first.find_first_not_of('#');
    std::string_view rest = text::trim(i == std::string_view::npos ? std::string_view{} : first.substr(i));
    if (!rest.empty()) return std::string(rest);
  }
  return std::string(fallback);
}

// Builds the document without touching the disk; the path serves to infer the kind and id and to
// re-base the source link.
Result<Json> parse_md_content(std::string_view content, const fs::path& path, const fs::path& root) {
  // "." and ".." components would skew the link re-basing below.
  const fs::path npath = paths::lexically_normal(path, paths::LeadingParent::drop);
  const fs::path name_path = npath.filename();
  const std::string name = name_path.string();
  if (name.empty() || name == "." || name == ".." || !text::is_valid_utf8(name)) return err("invalid path");
  auto field = [&](std::string_view f) { return parse_field(content, f); };
  std::string kind;
  // The file name outranks the fields: a name with the prefix "F-VORN-" makes a Feature even if
  // the text has a stepId.
  if (text::starts_with(name, "F-VORN-")) kind = "feature";
  else if (text::starts_with(name, "S-VORN-")) kind = "step";
  else if (field("featureId")) kind = "feature";
  else if (field("stepId")) kind = "step";
  else return err("cannot infer feature|step kind");
  const bool feature = kind == "feature";

  // Taken once, so a document lacking both timestamps gets the same value for createdAt and
  // updatedAt.
  const std::string now = utc_time::now_millis_text();
  fs::path md_dir = npath.parent_path();
  if (md_dir.empty()) md_dir = ".";

  Json doc = Json::object();
  doc["schemaVersion"] = 4;
  doc["kind"] = kind;
  std::string id;
  if (feature) {
    if (auto v = field("featureId")) {
      id = *v;
    } else {
      // Without a featureId the kind can only have come from the name, so the seven-character
      // prefix is there to be cut. "F-VORN-0007-login.md" leaves "0007-login.md" and gives
      // "F-VORN-0007".
      std::string rest = name.substr(7);
      id = "F-VORN-" + rest.substr(0, rest.find('-'));
    }
    doc["featureId"] = id;
  } else {
    if (auto v = field("stepId")) {
      id = *v;
    } else {
      static const auto re = regex::Regex::must("^(S-VORN-[0-9]{4}(?:-[0-9]+)?)");
      auto m = re.find(name);
      // The name starts with "S-VORN-" but may lack the four digits, in which case this
      // placeholder id is used.
      id = m ? std::string(m->str(1)) : std::string("S-VORN-0000");
    }
    doc["stepId"] = id;
  }
  doc["status"] = field("status").value_or("draft");
  // The id is the fallback title, so it has to be settled before this line.
  doc["title"] = title_from_content(content, id);
  if (!feature) doc["sourceFeature"] = source_feature_link(field("sourceFeature"), md_dir, root);
  doc["owner"] = field("owner").value_or("N/A");
  auto created = field("createdAt");
  doc["createdAt"] = created ? normalize_to_utc_millis(*created) : now;
  auto updated = field("updatedAt");
  doc["updatedAt"] = updated ? normalize_to_utc_millis(*updated) : now;
  doc["supersedes"] = field("supersedes").value_or("N/A");
  doc["nextHandoff"] = field("nextHandoff").value_or(feature ? "design" : "implement");
  if (!feature) {
    if (auto v = field("validationSummary")) doc["validationSummary"] = *v;
  }
  doc["sections"] = workflow_sections::parse_sections_from_md(content, kind);
  return doc;
}

Result<Json> parse_from_md(const fs::path& root, const fs::path& path) {
  // Tests the path before anything is opened; the read below can still find that it leads outside
  // and gets the same message.
  auto confined = beneath::confine(root, path);
  if (!confined) return err(confined.failure().kind, "--from-md path is outside the project root: " + path.string());
  const fs::path file = resolve(root, path);
  auto content = read_utf8(root, file);
  // The file, or a link on its way, leads out of the project: it is never read.
  if (content.kind() == ErrorKind::path_outside_root)
    return err(ErrorKind::path_outside_root, "--from-md path is outside the project root: " + path.string());
  if (!content) return content.failure();
  // The resolved path is passed on so that its folder begins with the components of the root,
  // which the link re-basing compares.
  return parse_md_content(*content, file, root);
}

Result<fs::path> write_parsed_json(const fs::path& root, const fs::path& path, const std::optional<fs::path>& out) {
  // The output path is checked before the source is read, so a bad one fails without any work
  // done.
  if (out) {
    if (out->extension() != ".json") return err("--out must name a .json file: " + out->string());
    if (auto c = beneath::confine(root, *out); !c)
      return err(c.failure().kind, "--out path is outside the project root: " + out->string());
  }
  auto doc = parse_from_md(root, path);
  if (!doc) return doc.failure();
  fs::path target;
  if (out) {
    target = resolve(root, *out);
  } else {
    // Without an output path the JSON goes next to its source: a.md becomes a.json. Whether that
    // file exists is not asked here; parse_all_from_md asks before it calls.
    target = resolve(root, path);
    target.replace_extension("json");
  }
  // The output's directory must exist: none is created, and the error is the system's own.
  atomic_write::WriteOptions opts;
  opts.create_parents = false;
  opts.system_error_only = true;
  opts.refuse_link_to_non_regular = out.has_value();
  auto st = atomic_write::write_file(root, target, workflow_fmt::to_canonical_string(*doc), opts);
  if (!st) {
    if (out && st.kind() == ErrorKind::target_not_regular)
      return err(ErrorKind::target_not_regular, "not a regular file: " + out->string());
    return st.failure();
  }
  return target;
}

// The name test is case-sensitive. Sorting by path keeps the report in the same order whatever
// order the folders list their files in.
Result<std::vector<fs::path>> markdown_documents(const fs::path& root) {
  auto listed = workflow_doc::list_document_files(root, [](const fs::path& p) {
    const std::string name = p.filename().string();
    return text::is_valid_utf8(name) && (text::starts_with(name, "F-VORN-") || text::starts_with(name, "S-VORN-")) &&
           text::ends_with(name, ".md");
  });
  if (!listed) return listed.failure();
  std::stable_sort(listed->begin(), listed->end(), [](const fs::path& a, const fs::path& b) { return a.compare(b) < 0; });
  return listed;
}

Result<Json> parse_all_from_md(const fs::path& root, bool write) {
  auto candidates = markdown_documents(root);
  if (!candidates) return candidates.failure();
  return parse_all_from_md(root, *candidates, write);
}

// Without write the documents are parsed and the results dropped, which shows what would fail. One
// bad document does not stop the others.
Json parse_all_from_md(const fs::path& root, const std::vector<fs::path>& candidates, bool write) {
  int64_t parsed = 0;
  Json failed = Json::array();
  Json skipped = Json::array();
  for (const auto& c : candidates) {
    const std::string rel = paths::rel(root, c, paths::RelForm::names);
    std::optional<std::string> error;
    if (write) {
      fs::path json = c;
      json.replace_extension("json");
      std::error_code ec;
      // symlink_status does not follow links, so a link named like the JSON file counts as
      // existing even if its target is gone.
      if (fs::symlink_status(json, ec).type() != fs::file_type::not_found && !ec) {
        // An existing JSON document may hold edits made after the conversion.
        skipped.push_back(Json{{"path", paths::rel(root, json, paths::RelForm::names)}, {"reason", "json-exists"}});
        // A skipped document counts neither as parsed nor as failed, so a run that skips
        // everything still reports "ok".
        continue;
      }
      auto r = write_parsed_json(root, c);
      if (!r) error = r.error();
    } else {
      auto r = parse_from_md(root, c);
      if (!r) error = r.error();
    }
    if (error) {
      Json f = Json::object();
      f["path"] = rel;
      f["error"] = secrets::mask_text(*error);
      failed.push_back(std::move(f));
    } else {
      ++parsed;
    }
  }
  Json report = Json::object();
  report["report"] = "workflow-parse-all";
  report["status"] = failed.empty() ? "ok" : "fail";
  report["parsed"] = parsed;
  report["failed"] = std::move(failed);
  // Skipping happens in write mode alone, so the member is left out of a parse-only report.
  if (write) report["skipped"] = std::move(skipped);
  return report;
}

}  // namespace vorn::workflow_parse
