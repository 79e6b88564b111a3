#include "core/intake/stores/local_fs.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdio>
#include <thread>

#include "core/atomic_write.hpp"
#include "core/file_read.hpp"
#include "core/hash.hpp"
#include "core/in_place.hpp"
#include "core/intake/index_files.hpp"
#include "core/intake/stores/local_files.hpp"
#include "core/intake/stores/local_journal.hpp"
#include "core/journal.hpp"
#include "core/json_scan.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"

namespace vorn::intake_stores_local_fs {

namespace index_files = intake_index_files;
using namespace intake_stores_local_files;
using namespace intake_stores_local_journal;

namespace {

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
  Json line = index_files::audit_line(op, std::move(detail));
  // A line that records a read is not worth an fsync on every get, list and report; the
  // lines of operations that change the store are synced with them.
  const bool read_only = op == "get" || op == "list" || op == "report";
  return append_line(root, "audit.jsonl", dump_compact(line),
                     read_only ? in_place::Sync::none : in_place::Sync::fsync);
}

Status check_audit_target(const fs::path& root) {
  return check_writes(root, {{"audit.jsonl", atomic_write::WriteUse::append}});
}

Result<std::string> put_blob(const fs::path& root, std::string_view bytes, const std::string& mime_type) {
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
  Json detail = index_files::audit_detail({{"blobId", blob_id}, {"size", bytes.size()}, {"mimeType", mime_type}});
  journal::Change recorded(*lock, index_files::audit_line("uploadBlob", std::move(detail)));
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
  return blob_id;
}

Result<std::vector<Json>> load_index_lines(const fs::path& root, const ListFilter& filter) {
  auto present = index_present(root, "index.jsonl");
  if (!present) return present.failure();
  if (!*present) return std::vector<Json>{};
  auto text = read_utf8(root, "index.jsonl");
  if (!text) return text.failure();
  return index_files::matching_index_lines(*text, filter);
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

Result<Json> LocalFsIntakeStore::load_record(const std::string& id) {
  if (auto s = check_root(); !s) return s.failure();
  auto rel = index_record_path(root_, id);
  if (!rel) return rel.failure();
  return read_record(*rel);
}

Result<Json> LocalFsIntakeStore::read_record(const std::string& rel) const {
  auto text = read_utf8(root_, rel);
  if (!text) return text.failure();
  return index_files::parse_json_text(*text);
}

Result<std::vector<Json>> LocalFsIntakeStore::load_index_lines(const ListFilter& filter) {
  if (auto s = check_root(); !s) return s.failure();
  return intake_stores_local_fs::load_index_lines(root_, filter);
}

Result<intake_store::ReportRead> LocalFsIntakeStore::load_report(const ListFilter& filter) {
  if (auto s = check_root(); !s) return s.failure();
  // The index is read once: the filtered lines answer the counts and the unfiltered
  // ones resolve each routing issue's record path.
  ListFilter every;
  every.include_closed = true;
  auto all = intake_stores_local_fs::load_index_lines(root_, every);
  if (!all) return all.failure();
  intake_store::ReportRead read;
  // When the filter keeps every line (--include-closed alone), the lines are handed over
  // and the paths found in them; otherwise the kept ones are copied and the loader keeps
  // every line for the paths.
  std::shared_ptr<const std::vector<Json>> every_line;
  if (std::all_of(all->begin(), all->end(), [&](const Json& l) { return filter.matches(l); })) {
    read.lines = std::move(*all);
  } else {
    for (const auto& l : *all)
      if (filter.matches(l)) read.lines.push_back(l);
    every_line = std::make_shared<const std::vector<Json>>(std::move(*all));
  }
  index_files::IndexPaths paths(every_line ? *every_line : read.lines);
  // One confined reader for every record read.
  const fs::path aroot = absolute_root(root_);
  read.record = [paths = std::move(paths), every_line, aroot, root = root_,
                 store = workspace::LocalFs(aroot)](const std::string& id) -> Result<Json> {
    auto rel = paths.path_of(id);
    if (!rel) return rel.failure();
    auto text = read_utf8(store, aroot, root, *rel);
    if (!text) return text.failure();
    return index_files::parse_report_record(*text);
  };
  return read;
}

Status LocalFsIntakeStore::append_audit(const std::string& op, Json detail) { return audit(root_, op, std::move(detail)); }

Result<std::string> LocalFsIntakeStore::put_blob(std::string_view bytes, const std::string& mime_type) {
  if (auto s = check_root(); !s) return s.failure();
  return intake_stores_local_fs::put_blob(root_, bytes, mime_type);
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

Result<intake_store::Stamped> LocalFsIntakeStore::keep(intake_store::SubmitStart, const intake_store::Stamper& stamp) {
  if (auto s = check_journal(root_); !s) return s.failure();
  if (auto s = ensure_layout(root_); !s) return s.failure();
  if (auto s = check_root(); !s) return s.failure();
  auto lock = take_lock(root_);
  if (!lock) return lock.failure();
  auto number = next_intake_number(root_);
  if (!number) return number.failure();
  auto stamped = stamp(int64_t(*number));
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
  journal::Change recorded(
      *lock, index_files::audit_line("submit", index_files::audit_detail({{"intakeId", stamped->id}, {"path", rel}})));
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
  return stamped;
}

Status LocalFsIntakeStore::set_status(const std::string& id, const std::string& status,
                                      const intake_store::StatusPatch& patch) {
  if (auto s = check_root(); !s) return s.failure();
  auto present = index_present(root_, "index.jsonl");
  if (!present) return present.failure();
  if (!*present) return index_files::not_found(id);
  auto lock = take_lock(root_);
  if (!lock) return lock.failure();
  auto rel = index_record_path(root_, id);
  if (!rel) return rel.failure();
  auto text = read_utf8(root_, *rel);
  if (!text) return text.failure();
  auto parsed = index_files::parse_json_text(*text);
  if (!parsed) return parsed.failure();
  Json record = std::move(*parsed);
  if (auto s = patch(record); !s) return s;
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
  journal::Change recorded(
      *lock, index_files::audit_line("markStatus", index_files::audit_detail({{"intakeId", id}, {"status", status}})));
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
  return {};
}

}  // namespace vorn::intake_stores_local_fs
