#include "core/intake/stores/local_journal.hpp"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "core/beneath.hpp"
#include "core/intake/index_files.hpp"
#include "core/intake/stores/local_files.hpp"

namespace vorn::intake_stores_local_journal {

namespace index_files = intake_index_files;
using namespace intake_stores_local_files;

namespace {

// The line that answers for an audit line whose change did not (wholly) land; a change
// that landed in part names the paths it did not reach in `notAppliedPaths`.
Json answer_line(const Json& line, const std::vector<std::string>& not_applied, bool partly) {
  Json detail = Json::object();
  detail["op"] = line.value("op", "");
  detail["at"] = line.value("at", "");
  if (auto d = line.find("detail"); d != line.end() && d->is_object())
    for (const auto& [k, v] : d->items()) detail[k] = v;
  if (partly) detail["notAppliedPaths"] = not_applied;
  return index_files::audit_line("notApplied", std::move(detail));
}

// Whether the change an audit line records is in the store: a submission has its index
// line, a status change its stamp in the record, an upload its blob of that size.
// Nothing when the line records no change of the store.
std::optional<bool> landed(const fs::path& root, const Json& line, const std::string& stamp) {
  const std::string op = line.value("op", "");
  auto d = line.find("detail");
  if (d == line.end() || !d->is_object()) return std::nullopt;
  const Json& detail = *d;
  if (op == "submit") return bool(index_record_path(root, detail.value("intakeId", "")));
  if (op == "markStatus") {
    auto rel = index_record_path(root, detail.value("intakeId", ""));
    if (!rel) return false;
    auto text = read_utf8(root, *rel);
    if (!text) return false;
    auto record = index_files::parse_json_text(*text);
    if (!record || !record->is_object()) return false;
    return record->value("status", "") == detail.value("status", "") &&
           (stamp.empty() || record->value("statusUpdatedAt", "") == stamp);
  }
  if (op == "uploadBlob") {
    struct stat st {};
    const fs::path blob = root / "blobs" / detail.value("blobId", "");
    auto size = detail.find("size");
    return ::lstat(blob.c_str(), &st) == 0 && S_ISREG(st.st_mode) && size != detail.end() &&
           size->is_number_unsigned() && static_cast<uint64_t>(st.st_size) == size->get<uint64_t>();
  }
  return std::nullopt;
}

// The files the operation of an audit line writes: only those are completed from a note.
std::vector<std::string> written_by(const fs::path& root, const Json& line) {
  const std::string op = line.value("op", "");
  auto d = line.find("detail");
  if (d == line.end() || !d->is_object()) return {};
  if (op == "submit") return {d->value("path", "")};
  if (op == "uploadBlob") return {"blobs/" + d->value("blobId", "")};
  if (op == "markStatus") {
    auto rel = index_record_path(root, d->value("intakeId", ""));
    if (rel) return {*rel, "index.jsonl"};
  }
  return {};
}

// The store's journal: .lock and audit.jsonl under its root, its lines answered by
// "notApplied" lines. Its lines record no SHA-256 of their files: the note's staged files
// do, and a line without a usable note is judged by whether its change is in the store.
const journal::Place& store_journal() {
  static const journal::LineRules kind{
      [](const fs::path&, const Json& line, const std::vector<std::string>& not_applied, bool partly) {
        return answer_line(line, not_applied, partly);
      },
      [](const fs::path& root, const Json& line) -> std::optional<std::vector<journal::Target>> {
        if (!landed(root, line, "")) return std::nullopt;  // no change of the store
        std::vector<journal::Target> out;
        for (auto& p : written_by(root, line)) out.push_back(journal::Target{p, std::nullopt, std::nullopt, false});
        return out;
      },
      [](const fs::path& root, const Json& line) {
        auto in_store = landed(root, line, "");
        return in_store && !*in_store ? written_by(root, line) : std::vector<std::string>{};
      },
      // A submission's index line, appended when the index does not name the intake yet.
      [](const fs::path& root, const Json& note, const Json& line) -> Status {
        auto index_line = note.find("indexLine");
        if (index_line == note.end() || !index_line->is_string()) return {};
        auto detail = line.find("detail");
        if (detail == line.end() || !detail->is_object()) return err("append index.jsonl: the line names no intake");
        if (index_record_path(root, detail->value("intakeId", ""))) return {};
        return append_line(root, "index.jsonl", index_line->get<std::string>());
      },
      /*take_back_unlanded=*/false,
      // The lines of get, list and report are appended without the lock.
      [](const Json& line) {
        const std::string op = line.value("op", "");
        return op == "get" || op == "list" || op == "report";
      }};
  static const journal::Place place{".lock", "audit.jsonl", &kind};
  return place;
}

}  // namespace

Status record_change(const fs::path& root, journal::Change& change, const std::string& first) {
  auto reserved = reserve_line(root, "audit.jsonl", dump_compact(change.line()));
  if (!reserved) return reserved.failure();
  if (auto s = change.record(*reserved); !s) {
    if (s.kind() == ErrorKind::target_not_regular) return s;
    if (s.kind() == ErrorKind::path_outside_root) return beneath::outside_refusal(".lock-note");
    if (s.kind() == ErrorKind::lock_failed) return err((root / ".lock").string() + ": " + s.error());
    if (s.kind() == ErrorKind::write_failed) return err(ErrorKind::write_failed, "write " + first + ": " + s.error());
    return err(ErrorKind::write_failed, "append audit.jsonl: " + s.error());
  }
  return {};
}

Status check_journal(const fs::path& root) {
  auto s = journal::check_files(absolute_root(root), store_journal());
  if (s.kind() == ErrorKind::path_outside_root) return beneath::outside_refusal(".lock");
  return s;
}

Result<journal::Lock> take_lock(const fs::path& root) {
  auto l = journal::take(absolute_root(root), store_journal());
  if (!l) {
    const fs::path p = root / ".lock";
    // A node that is not the store's own regular file at the lock, its note or its log is
    // refused in the journal's words, naming the file inside the store.
    if (l.kind() == ErrorKind::target_not_regular) return l.failure();
    if (l.kind() == ErrorKind::path_outside_root) return beneath::outside_refusal(".lock");
    return err(p.string() + ": " + l.error());
  }
  return l;
}

}  // namespace vorn::intake_stores_local_journal
