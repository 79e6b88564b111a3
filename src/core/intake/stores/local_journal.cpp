#include "core/intake/stores/local_journal.hpp"

#include <sys/stat.h>

#include <cerrno>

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

// The record path the index gives `id`; nothing when the store holds no record of it
// (no index, or no line of the id). An index that cannot be read or parsed is that error:
// what a line recorded is never judged from a read that failed.
Result<std::optional<std::string>> indexed_record(const fs::path& root, const std::string& id) {
  auto rel = index_record_path(root, id);
  if (rel) return std::optional<std::string>(std::move(*rel));
  if (rel.kind() == ErrorKind::not_found) return std::optional<std::string>();
  return rel.failure();
}

// Whether the change an audit line records is in the store: a submission has its index
// line, a status change its stamp in the record, an upload its blob of that size.
// Nothing when the line records no change of the store; the error of a file that could
// not be read to tell.
Result<std::optional<bool>> landed(const fs::path& root, const Json& line, const std::string& stamp) {
  using Landed = std::optional<bool>;
  const std::string op = line.value("op", "");
  auto d = line.find("detail");
  if (d == line.end() || !d->is_object()) return Landed{};
  const Json& detail = *d;
  if (op == "submit") {
    auto rel = indexed_record(root, detail.value("intakeId", ""));
    if (!rel) return rel.failure();
    return Landed{rel->has_value()};
  }
  if (op == "markStatus") {
    auto rel = indexed_record(root, detail.value("intakeId", ""));
    if (!rel) return rel.failure();
    if (!*rel) return Landed{false};
    auto text = read_utf8(root, **rel);
    if (!text) return text.failure();
    // A record that is no JSON object holds no stamp: the change is not in it.
    auto record = index_files::parse_json_text(*text);
    if (!record || !record->is_object()) return Landed{false};
    return Landed{record->value("status", "") == detail.value("status", "") &&
                  (stamp.empty() || record->value("statusUpdatedAt", "") == stamp)};
  }
  if (op == "uploadBlob") {
    struct stat st {};
    const fs::path blob = root / "blobs" / detail.value("blobId", "");
    if (::lstat(blob.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return Landed{false};
      return beneath::read_failure(blob.string(), errno);
    }
    auto size = detail.find("size");
    return Landed{S_ISREG(st.st_mode) && size != detail.end() && size->is_number_unsigned() &&
                  static_cast<uint64_t>(st.st_size) == size->get<uint64_t>()};
  }
  return Landed{};
}

// The files the operation of an audit line writes: only those are completed from a note.
Result<std::vector<std::string>> written_by(const fs::path& root, const Json& line) {
  using Paths = std::vector<std::string>;
  const std::string op = line.value("op", "");
  auto d = line.find("detail");
  if (d == line.end() || !d->is_object()) return Paths{};
  if (op == "submit") return Paths{d->value("path", "")};
  if (op == "uploadBlob") return Paths{"blobs/" + d->value("blobId", "")};
  if (op == "markStatus") {
    auto rel = indexed_record(root, d->value("intakeId", ""));
    if (!rel) return rel.failure();
    if (*rel) return Paths{**rel, "index.jsonl"};
  }
  return Paths{};
}

// The store's journal: .lock and audit.jsonl under its root, its lines answered by
// "notApplied" lines. Its lines record no SHA-256 of their files: the note's staged files
// do, and a line without a usable note is judged by whether its change is in the store.
const journal::Place& store_journal() {
  static const journal::LineRules kind{
      [](const fs::path&, const Json& line, const std::vector<std::string>& not_applied, bool partly) {
        return answer_line(line, not_applied, partly);
      },
      [](const fs::path& root, const Json& line) -> Result<std::optional<std::vector<journal::Target>>> {
        using Targets = std::optional<std::vector<journal::Target>>;
        auto in_store = landed(root, line, "");
        if (!in_store) return in_store.failure();
        if (!*in_store) return Targets{};  // no change of the store
        auto paths = written_by(root, line);
        if (!paths) return paths.failure();
        std::vector<journal::Target> out;
        for (auto& p : *paths) out.push_back(journal::Target{p, std::nullopt, std::nullopt, false});
        return Targets{std::move(out)};
      },
      [](const fs::path& root, const Json& line) -> Result<std::vector<std::string>> {
        auto in_store = landed(root, line, "");
        if (!in_store) return in_store.failure();
        if (*in_store && !**in_store) return written_by(root, line);
        return std::vector<std::string>{};
      },
      // A submission's index line, appended when the index does not name the intake yet.
      [](const fs::path& root, const Json& note, const Json& line) -> Status {
        auto index_line = note.find("indexLine");
        if (index_line == note.end() || !index_line->is_string()) return {};
        auto detail = line.find("detail");
        if (detail == line.end() || !detail->is_object()) return err("append index.jsonl: the line names no intake");
        auto rel = indexed_record(root, detail->value("intakeId", ""));
        if (!rel) return rel.failure();
        if (*rel) return {};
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
  if (auto s = change.record(std::move(*reserved)); !s) {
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
