// Research ledger derivation, rebuild, incremental update, README table and audit.
#include "core/research/ledger.hpp"
#include "core/journal.hpp"

#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/atomic_write.hpp"
#include "core/beneath.hpp"
#include "core/doc_lookup.hpp"
#include "core/paths.hpp"
#include "core/regex.hpp"
#include "core/research/findings.hpp"
#include "core/research/ledger_text.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"
#include "core/utc_time.hpp"
#include "core/workflow/doc.hpp"

namespace vorn::research_ledger {

namespace {

constexpr const char* kLedgerRel = "docs/.vorn/research-ledger.json";

Json list_json(const std::vector<std::string>& v) {
  Json a = Json::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

Json opt_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

Json edge(const std::string& from, const std::string& to, const char* rel) {
  Json e = Json::object();
  e["from"] = from;
  e["to"] = to;
  e["rel"] = rel;
  return e;
}

// A listed research document: its path and its file-name id.
struct Doc {
  fs::path path;
  std::string id;
};

// The research documents of docs/research in listing order: regular files with a UTF-8
// name other than README.md, ending in ".md", whose name carries a research id.
Result<std::vector<Doc>> research_docs(const workspace::WorkspaceReader& reader, const fs::path& root) {
  std::vector<Doc> out;
  fs::path dir = root / "docs/research";
  auto listed = reader.list_dir(dir);
  if (!listed) return listed.failure();
  for (const auto& p : *listed) {
    std::string name = p.filename().string();
    if (name.empty() || !text::is_valid_utf8(name)) continue;
    if (name == "README.md" || !text::ends_with(name, ".md")) continue;
    auto id = parse_research_filename(name);
    if (!id) continue;
    // A document that could not be looked at is that error, never one left out.
    auto regular = reader.regular_file(p);
    if (!regular) return regular.failure();
    if (!*regular) continue;
    out.push_back({p, *id});
  }
  return out;
}

// The first research document, in listing order, whose file-name id is exactly `id`; the
// names are tested before the file, so one lookup costs one listing and one stat.
Result<std::optional<Doc>> find_research_doc(const workspace::WorkspaceReader& reader, const fs::path& root,
                                             std::string_view want) {
  fs::path dir = root / "docs/research";
  auto listed = reader.list_dir(dir);
  if (!listed) return listed.failure();
  for (const auto& p : *listed) {
    std::string name = p.filename().string();
    if (name.empty() || !text::is_valid_utf8(name)) continue;
    if (name == "README.md" || !text::ends_with(name, ".md")) continue;
    auto id = parse_research_filename(name);
    if (!id || *id != want) continue;
    auto regular = reader.regular_file(p);
    if (!regular) return regular.failure();
    if (!*regular) continue;
    return std::optional<Doc>(Doc{p, *id});
  }
  return std::optional<Doc>();
}

Json fresh_ledger() {
  Json l = Json::object();
  l["schemaVersion"] = 1;
  l["generatedAt"] = utc_time::now_millis_text();
  l["entries"] = Json::object();
  l["edges"] = Json::array();
  return l;
}

// The project write lock, taken by a ledger write from its first read of the ledger
// or the documents to the write, so that two updates never lose each other's entries
// and no rewrite of the ledger falls between the renames of an apply. Nothing when it
// cannot be taken: the write then reports why.
std::optional<journal::Lock> hold_lock(const fs::path& root) {
  auto l = journal::lock_project(root);
  if (!l) return std::nullopt;
  return std::move(*l);
}

// Writes the ledger through the shared writer, under the project lock (the holder's own,
// when it already has it): confined to the root, a temporary file and a rename, so a
// link at the ledger's path is replaced and a docs/.vorn leading outside the root is
// refused (the lock file lies beside the ledger, so its refusal names the ledger).
Status write_ledger(const fs::path& root, const std::string& ledger_text) {
  auto lock = journal::lock_project(root);
  if (!lock) {
    if (lock.kind() == ErrorKind::path_outside_root) return beneath::outside_refusal(kLedgerRel);
    return journal::lock_refusal(lock.failure());
  }
  return atomic_write::write_file(root, kLedgerRel, ledger_text);
}

// Marks a report whose ledger write failed.
void mark_write_failed(Json& report, const std::string& error) {
  report["status"] = "fail";
  report["error"] = secrets::mask_text(error);
}

// The edges that a ledger entry stands for, by the rebuild's rules applied to the
// values the entry carries.
std::vector<Json> edges_of_entry(const Json& entry) {
  std::vector<Json> out;
  if (!entry.is_object()) return out;
  auto rid_it = entry.find("researchId");
  if (rid_it == entry.end() || !rid_it->is_string()) return out;
  const std::string rid = rid_it->get<std::string>();
  auto each = [&](const char* key, auto fn) {
    auto it = entry.find(key);
    if (it == entry.end()) return;
    if (it->is_array()) {
      for (const auto& v : *it)
        if (v.is_string()) fn(v.get<std::string>());
    } else if (it->is_string()) {
      fn(it->get<std::string>());
    }
  };
  each("supersedes", [&](const std::string& v) { out.push_back(edge(rid, v, "supersedes")); });
  each("supersededBy", [&](const std::string& v) { out.push_back(edge(v, rid, "supersedes")); });
  each("amends", [&](const std::string& v) { out.push_back(edge(rid, v, "amends")); });
  each("amendedBy", [&](const std::string& v) { out.push_back(edge(v, rid, "amends")); });
  each("promotedTo", [&](const std::string& v) { out.push_back(edge(rid, v, "promotedTo")); });
  return out;
}

}  // namespace

Json metadata_to_entry(const ResearchMetadata& m, const std::string& rel_path) {
  Json e = Json::object();
  e["kind"] = "research";
  e["researchId"] = m.research_id;
  e["title"] = m.title;
  e["path"] = rel_path;
  e["retrievedAt"] = m.retrieved_at;
  e["researchStatus"] = m.research_status;
  e["implementationPosture"] = m.implementation_posture;
  e["relatedFeatures"] = list_json(m.related_features);
  e["relatedResearch"] = list_json(m.related_research);
  e["promotedTo"] = opt_json(m.promoted_to);
  e["supersedes"] = list_json(m.supersedes);
  e["supersededBy"] = opt_json(m.superseded_by);
  e["amends"] = list_json(m.amends);
  e["amendedBy"] = opt_json(m.amended_by);
  e["tags"] = list_json(m.tags);
  return e;
}

std::vector<Json> build_edges(const ResearchMetadata& m) {
  std::vector<Json> out;
  for (const auto& s : m.supersedes) out.push_back(edge(m.research_id, s, "supersedes"));
  if (m.superseded_by) out.push_back(edge(*m.superseded_by, m.research_id, "supersedes"));
  for (const auto& s : m.amends) out.push_back(edge(m.research_id, s, "amends"));
  if (m.amended_by) out.push_back(edge(*m.amended_by, m.research_id, "amends"));
  if (m.promoted_to) out.push_back(edge(m.research_id, *m.promoted_to, "promotedTo"));
  return out;
}

Result<ResearchLedgerData> build_ledger_data(const workspace::WorkspaceReader& reader, const fs::path& root) {
  ResearchLedgerData data;
  auto docs = research_docs(reader, root);
  if (!docs) return docs.failure();
  for (const auto& d : *docs) {
    file_read::FileRead read = reader.read_file(d.path);
    if (read.failure == file_read::Failure::too_large) {
      data.findings.push_back(research_findings::too_large(paths::rel(root, d.path)));
      continue;
    }
    std::string body = read.ok() && text::is_valid_utf8(read.bytes) ? std::move(read.bytes) : std::string();
    auto meta = parse_metadata_from_body(body);
    if (!meta) continue;
    data.entries[d.id] = metadata_to_entry(*meta, paths::rel(root, d.path));
    for (auto& e : build_edges(*meta)) data.edges.push_back(std::move(e));
  }
  return data;
}

Result<Reported> rebuild_ledger(const workspace::WorkspaceReader& reader, const fs::path& root, bool apply) {
  // A dry run takes no lock. A folder that cannot be listed refuses the write before the
  // lock is taken, so the refusal leaves nothing behind.
  if (apply) {
    if (auto probe = research_docs(reader, root); !probe) return probe.failure();
  }
  auto held = apply ? hold_lock(root) : std::nullopt;
  auto built = build_ledger_data(reader, root);
  if (!built) return built.failure();
  auto& data = *built;
  Json ledger = fresh_ledger();
  // The ids of a map are distinct, so each entry is appended without a search.
  Json& entries = ledger["entries"];
  reserve_members(entries, data.entries.size());
  for (auto& [id, entry] : data.entries) append_new_member(entries, id, std::move(entry));
  for (auto& e : data.edges) ledger["edges"].push_back(std::move(e));

  Json report = Json::object();
  report["report"] = "research-ledger";
  report["action"] = apply ? "rebuild-apply" : "rebuild-dry-run";
  report["status"] = "ok";
  report["written"] = false;
  report["path"] = kLedgerRel;
  report["entryCount"] = ledger["entries"].size();
  report["edgeCount"] = ledger["edges"].size();
  if (!data.findings.empty()) {
    Json list = Json::array();
    for (const auto& f : data.findings) list.push_back(research_findings::finding_json(f));
    report["findings"] = std::move(list);
  }
  std::optional<Error> failure;
  if (apply) {
    auto st = write_ledger(root, dump_pretty(ledger));
    if (st) report["written"] = true;
    else failure = st.failure();
  }
  report["ledger"] = std::move(ledger);
  if (failure) mark_write_failed(report, failure->message);
  return Reported{std::move(report), std::move(failure)};
}

Result<IncrementalReport> update_ledger_incremental_text(const workspace::WorkspaceReader& reader,
                                                         const fs::path& root, const std::string& id, bool apply) {
  auto short_report = [&](const char* status) {
    Json r = Json::object();
    r["report"] = "research-ledger";
    r["action"] = "incremental";
    r["status"] = status;
    r["researchId"] = id;
    return r;
  };
  auto found = find_research_doc(reader, root, id);
  if (!found) return found.failure();
  const auto& doc = *found;
  if (!doc) return IncrementalReport{dump_pretty(short_report("not-found")), std::nullopt};

  file_read::FileRead read = reader.read_file(doc->path);
  if (read.failure == file_read::Failure::too_large) {
    Json r = short_report("fail");
    r["error"] = "input too large: " + paths::rel(root, doc->path);
    return IncrementalReport{dump_pretty(r), std::nullopt};
  }
  // A document that could not be read is that error, never one without metadata.
  if (read.failure == file_read::Failure::io) return beneath::read_failure(paths::rel(root, doc->path), read.error);
  std::string body = read.ok() && text::is_valid_utf8(read.bytes) ? std::move(read.bytes) : std::string();
  auto meta = parse_metadata_from_body(body);
  if (!meta) {
    Json r = short_report("fail");
    r["error"] = secrets::mask_text(meta.error());
    return IncrementalReport{dump_pretty(r), std::nullopt};
  }
  Json entry = metadata_to_entry(*meta, paths::rel(root, doc->path));
  std::vector<Json> new_edges = build_edges(*meta);

  // The ledger is read, updated and written under the lock (taken only now, so that a
  // not-found or failed update creates nothing); a dry run takes none.
  auto held = apply ? hold_lock(root) : std::nullopt;

  // The ledger is read through the reader too: one linked out of the project is absent.
  // One that is there and could not be read stops the update before anything is written:
  // a fresh ledger in its place would drop every other entry.
  auto ledger_read = workspace::read_text_or_failure(reader, root / kLedgerRel, kLedgerRel);
  if (!ledger_read) return ledger_read.failure();
  std::optional<std::string> bytes = std::move(*ledger_read);
  const std::string generated_at = utc_time::now_millis_text();

  // The ledger as it is usually stored is edited on its text in one scan; anything that
  // scan leaves alone goes through the tree, which gives the same text.
  std::optional<std::string> ledger_text;
  if (bytes)
    ledger_text = research_ledger_text::edit(*bytes, {id, entry, edges_of_entry, new_edges, generated_at});
  if (!ledger_text) {
    Json ledger;
    bool loaded = false;
    if (bytes) {
      if (auto parsed = parse_json(*bytes)) {
        ledger = std::move(*parsed);
        loaded = true;
      }
    }
    if (!loaded) ledger = fresh_ledger();
    if (ledger.is_object()) {
      // The edges this document gave last time, derived from its previous entry.
      std::vector<Json> old_edges;
      auto entries = ledger.find("entries");
      if (entries != ledger.end() && entries->is_object()) {
        auto prev = entries->find(id);
        if (prev != entries->end()) old_edges = edges_of_entry(*prev);
        (*entries)[id] = entry;
      }
      auto edges = ledger.find("edges");
      if (edges != ledger.end() && edges->is_array()) {
        for (const auto& old : old_edges) {
          for (auto it = edges->begin(); it != edges->end(); ++it) {
            if (*it == old) {
              edges->erase(it);
              break;
            }
          }
        }
        for (auto& e : new_edges) edges->push_back(std::move(e));
      }
      ledger["generatedAt"] = generated_at;
    }
    ledger_text = dump_pretty(ledger);
  }

  std::optional<Error> failure;
  bool written = false;
  if (apply) {
    auto st = write_ledger(root, *ledger_text);
    if (st) written = true;
    else failure = st.failure();
  }
  // The report holds the ledger; it is put together as text so that the ledger's text
  // is not parsed again to print it.
  Json head = Json::object();
  head["report"] = "research-ledger";
  head["action"] = apply ? "incremental-apply" : "incremental-dry-run";
  head["status"] = failure ? "fail" : "ok";
  head["written"] = written;
  head["researchId"] = id;
  std::string out = dump_pretty(head);
  out.resize(out.size() - 2);  // the closing "\n}"
  out += ",\n  \"ledger\": ";
  out += research_ledger_text::nest(*ledger_text, 1);
  if (failure) {
    out += ",\n  \"error\": ";
    out += dump_pretty(Json(failure->message));
  }
  out += "\n}";
  return IncrementalReport{std::move(out), failure};
}

// ---- README ----------------------------------------------------------------

Result<std::string> render_ledger_table(const workspace::WorkspaceReader& reader, const fs::path& root,
                                        std::vector<Finding>* left_out) {
  auto built = build_ledger_data(reader, root);
  if (!built) return built.failure();
  const auto& data = *built;
  if (left_out) left_out->insert(left_out->end(), data.findings.begin(), data.findings.end());
  std::string out =
      "| 编号 | 标题 | 日期 | 治理状态 | 实现对照 |\n"
      "|------|------|------|----------|----------|\n";
  auto cell = [](const Json& e, const char* key) { return string_member_or(e, key, "?"); };
  for (const auto& [id, e] : data.entries) {
    std::string target;
    auto p = e.find("path");
    if (p != e.end() && p->is_string()) {
      target = p->get<std::string>();
      if (text::starts_with(target, "docs/research/")) target = target.substr(14);
    }
    out += "| [" + id + "](" + target + ") | " + cell(e, "title") + " | " + cell(e, "retrievedAt") + " | `" +
           cell(e, "researchStatus") + "` | `" + cell(e, "implementationPosture") + "` |\n";
  }
  return out;
}

Result<std::string> render_ledger(const workspace::WorkspaceReader& reader, const fs::path& root,
                                  std::vector<Finding>* left_out) {
  static const char* const kPreamble =
      "# Research Evidence\n"
      "\n"
      "深度调研证据记录入口。命中 Deep Research Gate 时，每条证据至少记录：\n"
      "\n"
      "- 来源名称与链接或 MCP 文档标识\n"
      "- 获取日期\n"
      "- 版本前提\n"
      "- 关键结论\n"
      "- 适用边界\n"
      "- 与项目约束的冲突点\n"
      "\n"
      "## Research appendix numbering\n"
      "\n"
      "本项目采用 `R-VORN-####` 编号（四位流水），仅在 `docs/research/` 内递增；不建立 Research archive。\n"
      "\n"
      "- 文件头规范：[`research-appendix-field-spec.md`](../../assets/reference/research-appendix-field-spec.md)\n"
      "- 机读台账：`docs/.vorn/research-ledger.json`（`vorn research ledger --rebuild --apply`）\n"
      "- 编号机检：`vorn validation run --scope workflow-numbering`\n"
      "- 元数据机检：`vorn validation run --scope research-metadata`\n"
      "\n"
      "## Current evidence\n"
      "\n"
      "> 以下表格由 `vorn research render-ledger` 派生，请勿手改。\n"
      "\n";
  auto table = render_ledger_table(reader, root, left_out);
  if (!table) return table.failure();
  return std::string(kPreamble) + *table;
}

// ---- audit -----------------------------------------------------------------

namespace {

const std::vector<std::string>& statuses() {
  static const std::vector<std::string> v = {"report-only", "reference-only", "ratified-pending-implementation",
                                             "superseded",  "promoted",       "deferred",
                                             "archived"};
  return v;
}

const std::vector<std::string>& postures() {
  static const std::vector<std::string> v = {"not-applicable", "not-started", "partial",
                                             "mostly-done",    "deferred",    "external-track"};
  return v;
}

bool one_of(const std::vector<std::string>& v, const std::string& s) {
  for (const auto& x : v)
    if (x == s) return true;
  return false;
}

// The ids of the JSON Feature documents in docs/.vorn/draft, read from their names.
Result<std::unordered_set<std::string>> draft_json_ids(const workspace::WorkspaceReader& reader,
                                                       const fs::path& root) {
  std::unordered_set<std::string> ids;
  fs::path dir = root / "docs/.vorn/draft";
  auto listed = reader.list_dir(dir);
  if (!listed) return listed.failure();
  for (const auto& p : *listed) {
    std::string name = p.filename().string();
    if (!text::is_valid_utf8(name) || !text::ends_with(name, ".json")) continue;
    auto regular = reader.regular_file(p);
    if (!regular) return regular.failure();
    if (!*regular) continue;
    if (auto id = doc_lookup::id_from_file_name(name)) ids.insert(*id);
  }
  return ids;
}

// The heading id: the first line that opens with "#", white space and a research id.
std::optional<std::string> heading_id(std::string_view body) {
  static const auto re = regex::Regex::must(R"(^#\s+(R-VORN-\d{4})\b)");
  for (auto line : text::lines(body))
    if (auto m = re.find(line)) return std::string(m->str(1));
  return std::nullopt;
}

std::optional<std::string> table_status(std::string_view body) {
  static const auto primary = regex::Regex::must("(?m)^\\| 治理状态 \\| `([^`]+)`");
  static const auto fallback = regex::Regex::must("(?m)^\\| 状态 \\| `([^`]+)`");
  if (auto m = primary.find(body)) return std::string(m->str(1));
  if (auto m = fallback.find(body)) return std::string(m->str(1));
  return std::nullopt;
}

}  // namespace

Result<Json> audit(const workspace::WorkspaceReader& reader, const fs::path& root, bool check_ledger) {
  std::optional<Json> ledger_entries;
  std::optional<Error> ledger_failed;  // the ledger is there and could not be read
  if (check_ledger) {
    auto read = workspace::read_text_or_failure(reader, root / kLedgerRel, kLedgerRel);
    if (!read) ledger_failed = read.failure();
    if (auto bytes = read ? std::move(*read) : std::nullopt) {
      if (auto j = parse_json(*bytes)) {
        if (j->is_object()) {
          auto it = j->find("entries");
          if (it != j->end() && it->is_object()) ledger_entries = std::move(*it);
        }
      }
    }
  }
  // The ledger's entries by id (a parsed object holds each name once), so that each
  // document's entry is one lookup instead of a search of the object's members.
  std::unordered_map<std::string_view, const Json*> ledger_entry;
  if (ledger_entries) {
    ledger_entry.reserve(ledger_entries->size());
    for (auto it = ledger_entries->begin(); it != ledger_entries->end(); ++it) ledger_entry.emplace(it.key(), &*it);
  }

  const auto listed = research_docs(reader, root);
  if (!listed) return listed.failure();
  const auto& docs = *listed;
  // One listing per run serves every existence test.
  std::unordered_set<std::string> doc_ids;
  for (const auto& d : docs) doc_ids.insert(d.id);
  std::optional<std::unordered_set<std::string>> draft_ids;

  std::vector<Finding> findings;
  if (ledger_failed) findings.push_back(research_findings::read_failed(kLedgerRel, *ledger_failed));
  for (const auto& d : docs) {
    std::string path = paths::rel(root, d.path);
    file_read::FileRead read = reader.read_file(d.path);
    if (read.failure == file_read::Failure::too_large) {
      findings.push_back(research_findings::too_large(path));
      continue;
    }
    if (read.failure == file_read::Failure::io) {
      findings.push_back(research_findings::read_failed(path, beneath::read_failure(path, read.error)));
      continue;
    }
    std::string body = read.ok() && text::is_valid_utf8(read.bytes) ? std::move(read.bytes) : std::string();
    auto add = [&](const char* level, const char* code, std::string message, std::string fix) {
      findings.push_back({level, code, path, std::move(message), std::move(fix), {}, {}});
    };
    auto meta_r = parse_metadata_from_body(body);
    if (!meta_r) {
      add("error", "research-metadata-missing", meta_r.error(),
          "Add a ```yaml research-metadata``` fenced block per research-appendix-field-spec.md.");
      continue;
    }
    const ResearchMetadata& m = *meta_r;
    if (m.schema_version != 1)
      add("error", "research-schema-version", "schemaVersion must be 1, got " + std::to_string(m.schema_version),
          "Set schemaVersion: 1 in research-metadata YAML.");
    if (m.research_id != d.id)
      add("error", "research-id-filename-mismatch",
          "researchId `" + m.research_id + "` does not match filename id `" + d.id + "`",
          "Align researchId with the filename prefix.");
    if (auto h = heading_id(body); h && *h != d.id)
      add("error", "research-title-filename-mismatch", "H1 id `" + *h + "` does not match filename id `" + d.id + "`",
          "Align the H1 title with the filename prefix.");
    if (!one_of(statuses(), m.research_status))
      add("error", "research-status-invalid", "invalid researchStatus `" + m.research_status + "`",
          "Use one of: " + text::join(statuses(), ", "));
    if (!one_of(postures(), m.implementation_posture))
      add("error", "research-posture-invalid", "invalid implementationPosture `" + m.implementation_posture + "`",
          "Use one of: " + text::join(postures(), ", "));
    if (m.research_status == "promoted") {
      if (!m.promoted_to || m.promoted_to->empty()) {
        add("error", "research-promoted-missing-target", "researchStatus promoted requires promotedTo",
            "Set promotedTo to the target F-VORN-#### Feature id.");
      } else {
        if (!draft_ids) {
          auto ids = draft_json_ids(reader, root);
          if (!ids) return ids.failure();
          draft_ids = std::move(*ids);
        }
        if (!draft_ids->count(*m.promoted_to))
          add("error", "research-promoted-target-missing",
              "promotedTo Feature `" + *m.promoted_to + "` not found under docs/.vorn/draft/",
              "Point promotedTo at an existing Feature JSON or change researchStatus.");
      }
    }
    for (const auto& f : m.related_features)
      if (!text::starts_with(f, "F-VORN-"))
        add("error", "research-related-feature-invalid", "relatedFeatures entry `" + f + "` is not F-VORN-####",
            "Use valid Feature IDs or remove the entry.");
    for (const auto& r : m.related_research)
      if (r != m.research_id && !doc_ids.count(r))
        add("error", "research-related-missing", "relatedResearch `" + r + "` has no matching file",
            "Fix the ID or add the research appendix file.");
    if (m.superseded_by && !doc_ids.count(*m.superseded_by))
      add("error", "research-superseded-by-missing", "supersededBy `" + *m.superseded_by + "` has no matching file",
          "Fix supersededBy or add the superseding research file.");
    if (m.amended_by && !doc_ids.count(*m.amended_by))
      add("error", "research-amended-by-missing", "amendedBy `" + *m.amended_by + "` has no matching file",
          "Fix amendedBy or add the amending research file.");
    if (auto ts = table_status(body)) {
      if (*ts != m.research_status)
        add("warning", "research-table-status-drift",
            "table governance status `" + *ts + "` differs from YAML researchStatus `" + m.research_status + "`",
            "Align the 治理状态 table row with YAML researchStatus.");
    } else {
      add("warning", "research-table-status-missing", "missing | 治理状态 | row in metadata table",
          "Add | 治理状态 | `{researchStatus}` — … | to the header table.");
    }
    if (ledger_entries) {
      auto found = ledger_entry.find(m.research_id);
      if (found == ledger_entry.end()) {
        add("error", "research-ledger-entry-missing", "research-ledger.json has no entry for " + m.research_id,
            "Run vorn research ledger --rebuild --apply.");
      } else {
        std::string ls;
        if (const std::string* s = string_member(*found->second, "researchStatus")) ls = *s;
        if (ls != m.research_status)
          add("error", "research-ledger-status-drift",
              "ledger researchStatus `" + ls + "` differs from YAML `" + m.research_status + "`",
              "Run vorn research ledger --rebuild --apply.");
      }
    }
  }

  Json list = Json::array();
  for (const auto& f : findings) list.push_back(research_findings::finding_json(f));
  return research_findings::report("research-metadata", root, "pass", std::move(list));
}

}  // namespace vorn::research_ledger
