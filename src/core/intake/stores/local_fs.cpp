#include "core/intake/stores/local_fs.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/atomic_write.hpp"
#include "core/beneath.hpp"
#include "core/file_read.hpp"
#include "core/hash.hpp"
#include "core/in_place.hpp"
#include "core/intake/stores/answers.hpp"
#include "core/intake/stores/index_files.hpp"
#include "core/intake/stores/proposals.hpp"
#include "core/intake/stores/report.hpp"
#include "core/intake/submission.hpp"
#include "core/journal.hpp"
#include "core/json_scan.hpp"
#include "core/text.hpp"
#include "core/utc_time.hpp"
#include "core/workspace.hpp"

namespace vorn::intake_stores_local_fs {

namespace answers = intake_stores_answers;
namespace index_files = intake_stores_index_files;
namespace proposals = intake_stores_proposals;
namespace report = intake_stores_report;
namespace submission = intake_submission;

namespace {

std::string sys_error(const fs::path& p, int e) { return p.string() + ": " + std::strerror(e); }

// The root as an absolute path for the confined writers. An empty root (an empty
// VORN_INTAKE_DATA_DIR) is the current directory, as relative joins against it are.
fs::path absolute_root(const fs::path& root) {
  std::error_code ec;
  fs::path abs = root.empty() ? fs::current_path(ec) : fs::absolute(root, ec);
  return ec ? root : abs;
}

// Makes the folder `rel_dir` beneath the store's directory `root` (made too when missing),
// each missing level with mode 0700 and through the descriptor of the level above it, so
// a link swapped in while they are made never leads a folder out of the store; folders
// already there keep their mode. Errors: the refusal of a path outside the root naming
// `shown`, else "{root}/{rel_dir}: {system error}".
Status make_private_dirs(const fs::path& root, const fs::path& rel_dir, std::string_view shown) {
  auto failed = [&](const Error& e) -> Status {
    if (e.kind == ErrorKind::path_outside_root) return beneath::outside_refusal(shown);
    return err((root / rel_dir).string() + ": " + e.message);
  };
  auto top = beneath::make_dirs(absolute_root(root), 0700);
  if (!top) return failed(top.failure());
  if (auto dir = beneath::make_dirs_beneath(top->fd, rel_dir, 0700); !dir) return failed(dir.failure());
  return {};
}

// The store's own files are read confined to its directory, as they are written: one
// that a link leads out of it is absent, never read.
bool regular_file_at(const fs::path& root, const fs::path& rel) {
  const fs::path aroot = absolute_root(root);
  return workspace::LocalFs(aroot).is_file(aroot / rel);
}

// A line file or record read whole as UTF-8; invalid UTF-8 is a read error. The store's
// own files are not capped (an index grows with the store), but a FIFO or device in
// their place is refused without blocking, and so is a file (or a `rel` from an index
// line) that leads out of the store's directory.
// `store` is the confined reader of the store's directory (LocalFs of absolute_root(root)),
// held by a caller that reads many files.
Result<std::string> read_utf8(const workspace::LocalFs& store, const fs::path& aroot, const fs::path& root,
                              const fs::path& rel) {
  file_read::Options opts;
  opts.max_bytes = 0;
  file_read::FileRead r = store.read_file(aroot / rel, opts);
  if (!r.ok()) {
    if (r.failure == file_read::Failure::outside_root) return beneath::outside_refusal(rel.generic_string());
    const fs::path p = root / rel;
    if (r.failure == file_read::Failure::missing || r.failure == file_read::Failure::io) return err(sys_error(p, r.error));
    return err(file_read::failure_text(r, p));
  }
  if (!text::is_valid_utf8(r.bytes)) return err((root / rel).string() + ": stream did not contain valid UTF-8");
  return std::move(r.bytes);
}

Result<std::string> read_utf8(const fs::path& root, const fs::path& rel) {
  const fs::path aroot = absolute_root(root);
  return read_utf8(workspace::LocalFs(aroot), aroot, root, rel);
}

// Whether the index `rel` of the store at `root` is there to be read: false when nothing
// stands there, something that is not a regular file, or a file a link leads out of the
// store's directory to; the system's error when the path cannot be looked at (a
// directory on the way without the right to search it, a file in place of the store's
// directory), which is never taken for an empty store.
Result<bool> index_present(const fs::path& root, const fs::path& rel) {
  const fs::path p = root / rel;
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return err(sys_error(p, errno));
  }
  return S_ISREG(st.st_mode) && regular_file_at(root, rel);
}

// Every file a command of the store will write, looked at before the first of them is
// written (a record, a blob or a directory made): a target that the write would refuse
// (outside the root, not a regular file) stops the command while the store is still as
// it was, instead of after a record file that no index line names. Relative names, shown
// as given. A store directory that cannot be looked at is left to the first write, which
// fails on it with the system's own text before anything is written.
Status check_writes(const fs::path& root,
                    std::initializer_list<std::pair<std::string_view, atomic_write::WriteUse>> targets) {
  const fs::path aroot = absolute_root(root);
  for (const auto& [rel, use] : targets) {
    auto s = atomic_write::check_target(aroot, fs::path(rel), use);
    if (is_blocked_target(s.kind())) return s;
  }
  return {};
}

// Appends one line to a line file of the store (a newline first when the file's last byte
// is not one, after a hand edit, so the new line never merges into the old last line),
// with room for it reserved first. Errors: the refusals of a write target, else "append
// {name}: {system error}".
Result<journal::ReservedLine> reserve_line(const fs::path& root, const char* name, const std::string& line) {
  auto r = journal::reserve_line(absolute_root(root), name, line);
  if (!r) return beneath::write_refusal(r.failure(), name, "append " + std::string(name) + ": " + r.error());
  return r;
}

Status append_reserved(journal::ReservedLine& r, const char* name, in_place::Sync sync = in_place::Sync::fsync) {
  if (auto w = in_place::append(r.log, r.text, sync); !w)
    return err(ErrorKind::write_failed, "append " + std::string(name) + ": " + w.error());
  return {};
}

Status append_line(const fs::path& root, const char* name, const std::string& line,
                   in_place::Sync sync = in_place::Sync::fsync) {
  auto r = reserve_line(root, name, line);
  if (!r) return r.failure();
  return append_reserved(*r, name, sync);
}

// A file that must not exist yet, written and fsynced as a temporary file in the
// target's directory (reached beneath the root) and not yet given its name.
struct NewFile {
  fs::path root;  // absolute
  std::string rel;
  fs::path target;
  atomic_write::Staged staged;

  Status fail(const Error& e) const {
    if (e.kind == ErrorKind::path_outside_root) return beneath::outside_refusal(rel);
    return err(ErrorKind::write_failed, "write " + target.string() + ": " + e.message);
  }
  // Gives the file its name by a rename that never replaces an entry already there.
  Status create(bool& existed) const {
    existed = false;
    // An unnamed temporary file gets its temporary name before it can be renamed.
    if (auto s = atomic_write::name_staged(staged); !s) {
      atomic_write::discard(staged);
      return fail(s.failure());
    }
    if (auto s = atomic_write::rename_beneath(root, staged.tmp, rel, /*no_replace=*/true); !s) {
      atomic_write::discard(staged);
      existed = s.kind() == ErrorKind::already_exists;
      return fail(s.failure());
    }
    return {};
  }
  void discard() const { atomic_write::discard(staged); }
};

Result<NewFile> stage_new_file(const fs::path& root, const std::string& rel, std::string_view content) {
  NewFile f;
  f.root = absolute_root(root);
  f.rel = rel;
  auto target = beneath::confine(f.root, rel, false);
  if (!target) return beneath::outside_refusal(rel);
  f.target = *target;
  if (auto s = make_private_dirs(f.root, fs::path(rel).parent_path(), rel); !s) return s.failure();
  auto staged = atomic_write::stage_beneath(f.root, rel, content, /*create_parents=*/false);
  if (!staged) return f.fail(staged.failure()).failure();
  f.staged = std::move(*staged);
  return f;
}

Json audit_line(const std::string& op, Json detail) {
  Json line = Json::object();
  line["at"] = utc_time::now_millis_text();
  line["op"] = op;
  line["detail"] = std::move(detail);
  return line;
}

// The line that answers for an audit line whose change did not (wholly) land; a change
// that landed in part names the paths it did not reach in `notAppliedPaths`.
Json answer_line(const Json& line, const std::vector<std::string>& not_applied, bool partly) {
  Json detail = Json::object();
  detail["op"] = line.value("op", "");
  detail["at"] = line.value("at", "");
  if (auto d = line.find("detail"); d != line.end() && d->is_object())
    for (const auto& [k, v] : d->items()) detail[k] = v;
  if (partly) detail["notAppliedPaths"] = not_applied;
  return audit_line("notApplied", std::move(detail));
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

// Writes the audit line of a change of the store before its first file takes its name
// (see core/journal), its room reserved first.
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

// The store's journal files, looked at before the store makes its folders: a refused
// write makes nothing.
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


// The error of a staged write of the shared writer, in its own form.
Error staged_write_error(const std::string& rel, const Error& e) {
  return beneath::write_refusal(e, rel, "write " + rel + ": " + e.message);
}

// The first three digits after "INT-VORN-" anywhere in the text, as a number.
std::optional<uint64_t> number_in_id(std::string_view id) {
  static constexpr std::string_view kPrefix = "INT-VORN-";
  for (size_t pos = id.find(kPrefix); pos != std::string_view::npos; pos = id.find(kPrefix, pos + 1)) {
    size_t d = pos + kPrefix.size();
    if (d + 3 <= id.size()) {
      bool digits = true;
      for (size_t i = d; i < d + 3; ++i) digits = digits && id[i] >= '0' && id[i] <= '9';
      if (digits) return uint64_t((id[d] - '0') * 100 + (id[d + 1] - '0') * 10 + (id[d + 2] - '0'));
    }
  }
  return std::nullopt;
}

// The highest number of the record files records/*/*/INT-VORN-DDD.json. A folder of them
// that is there and cannot be listed is the error "{path}: {reason}": a number counted
// from part of the store could be one in use.
Result<uint64_t> highest_record_file(const fs::path& root) {
  uint64_t best = 0;
  auto is_dir = [](const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  };
  const fs::path records = root / "records";
  auto years = workspace::list_names(records);
  if (!years) return years.failure();
  for (const auto& y : *years) {
    const fs::path year = records / y;
    if (!is_dir(year)) continue;
    auto months = workspace::list_names(year);
    if (!months) return months.failure();
    for (const auto& m : *months) {
      const fs::path month = year / m;
      if (!is_dir(month)) continue;
      auto files = workspace::list_names(month);
      if (!files) return files.failure();
      for (const auto& name : *files) {
        if (name.size() != 17 || name.compare(0, 9, "INT-VORN-") != 0 || name.compare(12, 5, ".json") != 0) continue;
        if (auto n = number_in_id(name)) best = std::max(best, *n);
      }
    }
  }
  return best;
}

std::string blob_id_now() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (ms < 0) ms = 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "blob-%llx", static_cast<unsigned long long>(ms));
  return buf;
}

}  // namespace

// ---- pieces on any root ------------------------------------------------------------

Status ensure_layout(const fs::path& root) {
  if (auto s = make_private_dirs(root, "records", "records"); !s) return s;
  return make_private_dirs(root, "blobs", "blobs");
}

Status audit(const fs::path& root, const std::string& op, Json detail) {
  if (auto s = ensure_layout(root); !s) return s;
  Json line = Json::object();
  line["at"] = utc_time::now_millis_text();
  line["op"] = op;
  line["detail"] = std::move(detail);
  // A line that records a read is not worth an fsync on every get, list and report; the
  // lines of operations that change the store are synced with them.
  const bool read_only = op == "get" || op == "list" || op == "report";
  return append_line(root, "audit.jsonl", dump_compact(line),
                     read_only ? in_place::Sync::none : in_place::Sync::fsync);
}

Status check_audit_target(const fs::path& root) {
  return check_writes(root, {{"audit.jsonl", atomic_write::WriteUse::append}});
}

Result<Json> upload_blob(const fs::path& root, std::string_view bytes, const std::string& mime_type) {
  if (bytes.size() > intake_store::kMaxBlobBytes)
    return err("blob exceeds max size " + std::to_string(intake_store::kMaxBlobBytes) + " bytes");
  if (auto s = check_audit_target(root); !s) return s.failure();
  if (auto s = check_journal(root); !s) return s.failure();
  if (auto s = ensure_layout(root); !s) return s.failure();
  auto lock = take_lock(root);
  if (!lock) return lock.failure();
  std::string blob_id;
  for (;;) {
    blob_id = blob_id_now();
    // Every upload holds the lock: a name not taken now stays free until this one is made.
    struct stat st {};
    if (::lstat((root / "blobs" / blob_id).c_str(), &st) != 0) break;
    // The name of this millisecond is taken: wait for the next one.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  auto blob = stage_new_file(root, "blobs/" + blob_id, bytes);
  if (!blob) return blob.failure();
  Json detail = answers::audit_detail({{"blobId", blob_id}, {"size", bytes.size()}, {"mimeType", mime_type}});
  journal::Change recorded(*lock, audit_line("uploadBlob", std::move(detail)));
  recorded.add(blob->rel, blob->staged, bytes, std::nullopt);
  if (auto s = record_change(root, recorded, blob->rel); !s) {
    blob->discard();
    return s.failure();
  }
  bool existed = false;
  if (auto s = blob->create(existed); !s) {
    recorded.failed();
    return s.failure();
  }
  recorded.done();
  return answers::build_upload_blob_response(blob_id, bytes.size(), mime_type);
}

Result<std::vector<Json>> load_index_lines(const fs::path& root, const ListFilter& filter) {
  auto present = index_present(root, "index.jsonl");
  if (!present) return present.failure();
  if (!*present) return std::vector<Json>{};
  auto text = read_utf8(root, "index.jsonl");
  if (!text) return text.failure();
  return index_files::matching_index_lines(*text, filter);
}

Result<std::string> index_record_path(const fs::path& root, const std::string& id) {
  auto present = index_present(root, "index.jsonl");
  if (!present) return present.failure();
  if (!*present) return err("intake not found: " + id);
  auto text = read_utf8(root, "index.jsonl");
  if (!text) return text.failure();
  return index_files::index_record_path_in(*text, id);
}

Result<uint64_t> next_intake_number(const fs::path& root) {
  uint64_t best = 0;
  auto present = index_present(root, "index.jsonl");
  if (!present) return present.failure();
  if (*present) {
    auto text = read_utf8(root, "index.jsonl");
    if (!text) return text.failure();
    // Only the id of each line is built; a line that does not parse holds no number.
    static const json_scan::Keep kIdOnly{"", false, {{"id", true, {}}}};
    for (std::string_view line : text::lines(*text)) {
      auto v = json_scan::read_kept(line, kIdOnly);
      if (!v || !v->is_object()) continue;
      auto id = v->find("id");
      if (id == v->end() || !id->is_string()) continue;
      if (auto n = number_in_id(id->get_ref<const std::string&>())) best = std::max(best, *n);
    }
  }
  // An id a submission's audit line names is handed out, also when the submission was
  // answered for as not applied (the writer killed before its record took its name): it
  // is never handed out again.
  if (auto audit = index_present(root, "audit.jsonl"); !audit) {
    return audit.failure();
  } else if (*audit) {
    // Read as bytes: a line cut by a crash may end inside a character, and a line that
    // does not parse names no id.
    const fs::path aroot = absolute_root(root);
    file_read::Options opts;
    opts.max_bytes = 0;
    file_read::FileRead read = workspace::LocalFs(aroot).read_file(aroot / "audit.jsonl", opts);
    if (!read.ok()) return err(file_read::failure_text(read, root / "audit.jsonl"));
    const std::string* text = &read.bytes;
    static const json_scan::Keep kSubmitted{
        "", false, {{"op", true, {}}, {"detail", false, {{"op", true, {}}, {"intakeId", true, {}}}}}};
    for (std::string_view line : text::lines(*text)) {
      if (line.find("submit") == std::string_view::npos) continue;
      auto v = json_scan::read_kept(line, kSubmitted);
      if (!v || !v->is_object()) continue;
      auto d = v->find("detail");
      if (d == v->end() || !d->is_object()) continue;
      const std::string op = v->value("op", "");
      if (op != "submit" && !(op == "notApplied" && d->value("op", "") == "submit")) continue;
      if (auto n = number_in_id(d->value("intakeId", ""))) best = std::max(best, *n);
    }
  }
  // A record file whose index line was lost or damaged still holds its number.
  auto highest = highest_record_file(root);
  if (!highest) return highest.failure();
  best = std::max(best, *highest);
  return best + 1;
}

// ---- the store ---------------------------------------------------------------------

LocalFsIntakeStore::LocalFsIntakeStore(fs::path root, bool check_owner)
    : root_(std::move(root)), check_owner_(check_owner) {}

Status LocalFsIntakeStore::check_root() const {
  if (!check_owner_) return {};
  if (auto e = intake_store::check_fallback_dir(root_)) return err(*e);
  return {};
}

Result<Json> LocalFsIntakeStore::load_record(const std::string& id) const {
  auto rel = index_record_path(root_, id);
  if (!rel) return rel.failure();
  return read_record(*rel);
}

Result<Json> LocalFsIntakeStore::read_record(const std::string& rel) const {
  auto text = read_utf8(root_, rel);
  if (!text) return text.failure();
  return index_files::parse_json_text(*text);
}

Result<intake_store::SubmitStart> LocalFsIntakeStore::start_submit() {
  if (auto s = check_root(); !s) return s.failure();
  // The record file is the first write (it is created, never replaced); the index and
  // the audit log are looked at before it.
  if (auto s = check_writes(root_, {{"index.jsonl", atomic_write::WriteUse::append},
                                    {"audit.jsonl", atomic_write::WriteUse::append}});
      !s)
    return s.failure();
  // The number is drawn under the lock, which only a payload that passed its check takes.
  return intake_store::SubmitStart{};
}

Result<Json> LocalFsIntakeStore::submit(intake_store::SubmitStart, Json payload) {
  if (auto s = check_journal(root_); !s) return s.failure();
  if (auto s = ensure_layout(root_); !s) return s.failure();
  if (auto s = check_root(); !s) return s.failure();
  auto lock = take_lock(root_);
  if (!lock) return lock.failure();
  auto number = next_intake_number(root_);
  if (!number) return number.failure();
  auto stamped = submission::stamp(std::move(payload), submission::intake_id(*number), utc_time::now_millis_text());
  if (!stamped) return stamped.failure();
  const std::string& rel = stamped->path;
  // The record is staged and the index line's room reserved before the audit line is
  // written, so that what can fail for want of room fails before anything is recorded.
  const std::string record_text = dump_pretty(stamped->record);
  auto file = stage_new_file(root_, rel, record_text);
  if (!file) return file.failure();
  const std::string index_line = dump_compact(stamped->index_line);
  auto index = reserve_line(root_, "index.jsonl", index_line);
  if (!index) {
    file->discard();
    return index.failure();
  }
  journal::Change recorded(*lock, audit_line("submit", submission::audit_detail(*stamped)));
  recorded.add(rel, file->staged, record_text, std::nullopt);
  recorded.extra("indexLine", index_line);
  if (auto s = record_change(root_, recorded, rel); !s) {
    file->discard();
    return s.failure();
  }
  bool existed = false;
  if (auto s = file->create(existed); !s) {
    recorded.failed();
    return s.failure();
  }
  journal::test_pause("between-renames");
  if (auto s = append_reserved(*index, "index.jsonl"); !s) {
    recorded.failed();
    return s.failure();
  }
  recorded.done();
  return submission::receipt(*stamped);
}

Result<Json> LocalFsIntakeStore::get(const std::string& id) {
  if (auto s = check_root(); !s) return s.failure();
  return answers::answer_get(load_record(id), id, [this](const std::string& op, Json d) { return audit(root_, op, std::move(d)); });
}

Result<Json> LocalFsIntakeStore::list(const ListFilter& filter) {
  if (auto s = check_root(); !s) return s.failure();
  return answers::answer_list(load_index_lines(root_, filter), filter,
                             [this](const std::string& op, Json d) { return audit(root_, op, std::move(d)); });
}

Result<Json> LocalFsIntakeStore::report(const ListFilter& filter) {
  if (auto s = check_root(); !s) return s.failure();
  // The index is read once: the filtered lines answer the counts and the unfiltered
  // ones resolve each routing issue's record path.
  ListFilter every;
  every.include_closed = true;
  auto all = load_index_lines(root_, every);
  if (!all) return all.failure();
  // When the filter keeps every line (--include-closed alone), the lines are moved into
  // the answer once the records are read; otherwise the kept ones are copied.
  const bool all_kept = std::all_of(all->begin(), all->end(), [&](const Json& l) { return filter.matches(l); });
  std::vector<Json> kept;
  if (!all_kept)
    for (const auto& l : *all)
      if (filter.matches(l)) kept.push_back(l);
  const std::vector<Json>* lines = all_kept ? &*all : &kept;
  index_files::IndexPaths paths(*all);
  // One confined reader for every record read.
  const fs::path aroot = absolute_root(root_);
  const workspace::LocalFs store(aroot);
  auto routing = report::load_routing_records_for_index(*lines, [&](const std::string& id) -> Result<Json> {
    auto rel = paths.path_of(id);
    if (!rel) return rel.failure();
    auto text = read_utf8(store, aroot, root_, *rel);
    if (!text) return text.failure();
    return index_files::parse_report_record(*text);
  });
  if (!routing) return routing.failure();
  const size_t count = lines->size();
  auto answer = report::build_report_response(all_kept ? std::move(*all) : std::move(kept), std::move(*routing), filter);
  if (!answer) return answer;
  if (auto s = audit(root_, "report", answers::audit_detail({{"count", count}})); !s) return s.failure();
  return answer;
}

Result<Json> LocalFsIntakeStore::upload_blob(std::string_view bytes, const std::string& mime_type) {
  if (auto s = check_root(); !s) return s.failure();
  return intake_stores_local_fs::upload_blob(root_, bytes, mime_type);
}

Result<Json> LocalFsIntakeStore::export_proposal(const std::string& id) {
  if (auto s = check_root(); !s) return s.failure();
  return proposals::proposal_of_loaded(load_record(id), id, proposals::export_proposal_from_record);
}

Result<Json> LocalFsIntakeStore::triage_proposal(const std::string& id) {
  if (auto s = check_root(); !s) return s.failure();
  return proposals::proposal_of_loaded(load_record(id), id, proposals::triage_proposal_from_record);
}

Result<Json> LocalFsIntakeStore::mark_status(const std::string& id, const std::string& status) {
  if (!answers::is_intake_status(status)) return err("invalid intake status: " + status);
  if (auto s = check_root(); !s) return s.failure();
  auto present = index_present(root_, "index.jsonl");
  if (!present) return present.failure();
  if (!*present) return err("intake not found: " + id);
  auto lock = take_lock(root_);
  if (!lock) return lock.failure();
  auto rel = index_record_path(root_, id);
  if (!rel) return rel.failure();
  auto text = read_utf8(root_, *rel);
  if (!text) return text.failure();
  auto parsed = index_files::parse_json_text(*text);
  if (!parsed) return parsed.failure();
  Json record = std::move(*parsed);
  std::string time = utc_time::now_millis_text();
  if (auto s = answers::apply_status_patch(record, status, time); !s) return s.failure();
  if (auto s = check_writes(root_, {{*rel, atomic_write::WriteUse::replace},
                                    {"index.jsonl", atomic_write::WriteUse::replace},
                                    {"audit.jsonl", atomic_write::WriteUse::append}});
      !s)
    return s.failure();
  // Both rewrites are staged before the audit line is written, so that a rewrite that
  // cannot be made (no room, a file-size limit) fails before anything changes.
  const fs::path aroot = absolute_root(root_);
  const std::string record_text = dump_pretty(record);
  auto record_file = atomic_write::stage_beneath(aroot, *rel, record_text);
  if (!record_file) return staged_write_error(*rel, record_file.failure());
  auto index_text = read_utf8(root_, "index.jsonl");
  if (!index_text) {
    atomic_write::discard(*record_file);
    return index_text.failure();
  }
  auto rewritten = index_files::rewrite_index_status(*index_text, id, status);
  if (!rewritten) {
    atomic_write::discard(*record_file);
    return rewritten.failure();
  }
  auto index_file = atomic_write::stage_beneath(aroot, "index.jsonl", *rewritten);
  if (!index_file) {
    atomic_write::discard(*record_file);
    return staged_write_error("index.jsonl", index_file.failure());
  }
  journal::Change recorded(*lock,
                           audit_line("markStatus", answers::audit_detail({{"intakeId", id}, {"status", status}})));
  recorded.add(*rel, *record_file, record_text, hash::sha256_hex(*text));
  recorded.add("index.jsonl", *index_file, *rewritten, hash::sha256_hex(*index_text));
  if (auto s = record_change(root_, recorded, *rel); !s) {
    atomic_write::discard(*record_file);
    atomic_write::discard(*index_file);
    return s.failure();
  }
  if (auto s = atomic_write::commit(*record_file); !s) {
    atomic_write::discard(*index_file);
    recorded.failed();
    return staged_write_error(*rel, s.failure());
  }
  journal::test_pause("between-renames");
  // The record holds the change now: a failed index rewrite leaves the line true.
  const Status index_done = atomic_write::commit(*index_file);
  recorded.done();
  if (!index_done) return staged_write_error("index.jsonl", index_done.failure());
  return answers::build_mark_status_response(id, status, time);
}

}  // namespace vorn::intake_stores_local_fs
