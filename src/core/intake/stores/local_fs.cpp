#include "core/intake/stores/local_fs.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/atomic_write.hpp"
#include "core/file_read.hpp"
#include "core/intake/stores/common.hpp"
#include "core/json_scan.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"

namespace vorn::intake_stores_local_fs {

namespace common = intake_stores_common;

namespace {

std::string sys_error(const fs::path& p, int e) { return p.string() + ": " + std::strerror(e); }

// Makes `dir` and its missing parents with mode 0700; existing directories keep theirs.
Status make_private_dirs(const fs::path& dir) {
  if (dir.empty()) return {};
  struct stat have {};
  if (::stat(dir.c_str(), &have) == 0 && S_ISDIR(have.st_mode)) return {};
  fs::path cur;
  for (const auto& part : dir) {
    cur /= part;
    if (part == "/" || part.empty()) continue;
    if (::mkdir(cur.c_str(), 0700) == 0) continue;
    int e = errno;
    struct stat st {};
    if (e == EEXIST && ::stat(cur.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return err(sys_error(cur, e == EEXIST ? ENOTDIR : e));
  }
  return {};
}

// Whether the index at `p` is there to be read: false when nothing stands there (or
// something that is not a regular file); the system's error when the path cannot be
// looked at (a directory on the way without the right to search it, a file in place of
// the store's directory), which is never taken for an empty store.
Result<bool> index_present(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) return S_ISREG(st.st_mode);
  if (errno == ENOENT) return false;
  return err(sys_error(p, errno));
}

// A line file or record read whole as UTF-8; invalid UTF-8 is a read error. The store's
// own files are not capped (an index grows with the store), but a FIFO or device in
// their place is refused without blocking.
Result<std::string> read_utf8(const fs::path& p) {
  file_read::Options opts;
  opts.max_bytes = 0;
  file_read::FileRead r = file_read::read_file(p, opts);
  if (!r.ok()) {
    if (r.failure == file_read::Failure::missing || r.failure == file_read::Failure::io) return err(sys_error(p, r.error));
    return err(file_read::failure_text(r, p));
  }
  if (!text::is_valid_utf8(r.bytes)) return err(p.string() + ": stream did not contain valid UTF-8");
  return std::move(r.bytes);
}

// Exclusive lock on <root>/.lock, released when the object goes.
class StoreLock {
 public:
  static Result<StoreLock> take(const fs::path& root) {
    fs::path p = root / ".lock";
    int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return err(sys_error(p, errno));
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return err(sys_error(p, e));
    }
    return StoreLock(fd);
  }
  StoreLock(StoreLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  StoreLock& operator=(StoreLock&&) = delete;
  ~StoreLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  explicit StoreLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The root as an absolute path for the confined writers. An empty root (an empty
// VORN_INTAKE_DATA_DIR) is the current directory, as relative joins against it are.
fs::path absolute_root(const fs::path& root) {
  std::error_code ec;
  fs::path abs = root.empty() ? fs::current_path(ec) : fs::absolute(root, ec);
  return ec ? root : abs;
}

// Appends one line; when the file's last byte is not a newline (a hand edit), one is
// added first so the new line never merges into the old last line.
Status append_line(const fs::path& root, const char* name, const std::string& line,
                   atomic_write::Sync sync = atomic_write::Sync::fsync) {
  fs::path p = root / name;
  std::string content;
  int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st {};
    char last = '\n';
    if (::fstat(fd, &st) == 0 && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
      content += '\n';
    ::close(fd);
  }
  content += line;
  content += '\n';
  return atomic_write::append_file(absolute_root(root), name, content, sync);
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
    if (!s && s.error().rfind("blocked-with-reason(", 0) == 0) return s;
  }
  return {};
}

// Creates a file that must not exist yet: written and fsynced as a temporary file in the
// target's directory (reached beneath the root), which is then given the target's name by
// a rename that never replaces an entry already there.
Status create_new_file(const fs::path& root, const std::string& rel, std::string_view content, bool& existed) {
  existed = false;
  fs::path aroot = absolute_root(root);
  auto target = atomic_write::confine(aroot, rel, false);
  if (!target) return err("blocked-with-reason(path-outside-root): " + rel);
  if (auto s = make_private_dirs(target->parent_path()); !s) return s;
  auto fail = [&](const std::string& e) -> Status {
    if (e == "path-outside-root") return err("blocked-with-reason(path-outside-root): " + rel);
    return err("write " + target->string() + ": " + e);
  };
  auto staged = atomic_write::stage_beneath(aroot, rel, content, /*create_parents=*/false);
  if (!staged) return fail(staged.error());
  // An unnamed temporary file gets its temporary name before it can be renamed.
  if (auto s = atomic_write::name_staged(*staged); !s) {
    atomic_write::discard(*staged);
    return fail(s.error());
  }
  if (auto s = atomic_write::rename_beneath(aroot, staged->tmp, rel, /*no_replace=*/true); !s) {
    atomic_write::discard(*staged);
    existed = s.error() == std::strerror(EEXIST);
    return fail(s.error());
  }
  return {};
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

// The highest number of the record files records/*/*/INT-VORN-DDD.json.
uint64_t highest_record_file(const fs::path& root) {
  uint64_t best = 0;
  std::error_code ec;
  for (fs::directory_iterator y(root / "records", ec), end; !ec && y != end; y.increment(ec)) {
    if (!y->is_directory(ec)) continue;
    std::error_code ec2;
    for (fs::directory_iterator m(y->path(), ec2); !ec2 && m != end; m.increment(ec2)) {
      if (!m->is_directory(ec2)) continue;
      std::error_code ec3;
      for (fs::directory_iterator f(m->path(), ec3); !ec3 && f != end; f.increment(ec3)) {
        std::string name = f->path().filename().string();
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
  if (auto s = make_private_dirs(root / "records"); !s) return s;
  return make_private_dirs(root / "blobs");
}

Status audit(const fs::path& root, const std::string& op, Json detail) {
  if (auto s = ensure_layout(root); !s) return s;
  Json line = Json::object();
  line["at"] = common::utc_now();
  line["op"] = op;
  line["detail"] = std::move(detail);
  // A line that records a read is not worth an fsync on every get, list and report; the
  // lines of operations that change the store are synced with them.
  const bool read_only = op == "get" || op == "list" || op == "report";
  return append_line(root, "audit.jsonl", dump_compact(line),
                     read_only ? atomic_write::Sync::none : atomic_write::Sync::fsync);
}

Status check_audit_target(const fs::path& root) {
  return check_writes(root, {{"audit.jsonl", atomic_write::WriteUse::append}});
}

Result<Json> upload_blob(const fs::path& root, std::string_view bytes, const std::string& mime_type) {
  if (bytes.size() > intake_store::kMaxBlobBytes)
    return err("blob exceeds max size " + std::to_string(intake_store::kMaxBlobBytes) + " bytes");
  if (auto s = check_audit_target(root); !s) return err(s.error());
  if (auto s = ensure_layout(root); !s) return err(s.error());
  auto lock = StoreLock::take(root);
  if (!lock) return err(lock.error());
  std::string blob_id;
  for (;;) {
    blob_id = blob_id_now();
    bool existed = false;
    auto s = create_new_file(root, "blobs/" + blob_id, bytes, existed);
    if (s) break;
    if (!existed) return err(s.error());
    // The name of this millisecond is taken: wait for the next one.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  Json detail = common::audit_detail({{"blobId", blob_id}, {"size", bytes.size()}, {"mimeType", mime_type}});
  if (auto s = audit(root, "uploadBlob", std::move(detail)); !s) return err(s.error());
  return common::build_upload_blob_response(blob_id, bytes.size(), mime_type);
}

Result<std::vector<Json>> load_index_lines(const fs::path& root, const ListFilter& filter) {
  fs::path p = root / "index.jsonl";
  auto present = index_present(p);
  if (!present) return err(present.error());
  if (!*present) return std::vector<Json>{};
  auto text = read_utf8(p);
  if (!text) return err(text.error());
  return common::matching_index_lines(*text, filter);
}

Result<std::string> index_record_path(const fs::path& root, const std::string& id) {
  fs::path p = root / "index.jsonl";
  auto present = index_present(p);
  if (!present) return err(present.error());
  if (!*present) return err("intake not found: " + id);
  auto text = read_utf8(p);
  if (!text) return err(text.error());
  return common::index_record_path_in(*text, id);
}

Result<uint64_t> next_intake_number(const fs::path& root) {
  uint64_t best = 0;
  fs::path p = root / "index.jsonl";
  auto present = index_present(p);
  if (!present) return err(present.error());
  if (*present) {
    auto text = read_utf8(p);
    if (!text) return err(text.error());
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
  // A record file whose index line was lost or damaged still holds its number.
  best = std::max(best, highest_record_file(root));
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
  if (!rel) return err(rel.error());
  return read_record(*rel);
}

Result<Json> LocalFsIntakeStore::read_record(const std::string& rel) const {
  auto text = read_utf8(root_ / rel);
  if (!text) return err(text.error());
  return common::parse_json_text(*text);
}

Status LocalFsIntakeStore::update_index_line(const std::string& id, const std::string& status) const {
  auto text = read_utf8(root_ / "index.jsonl");
  if (!text) return err(text.error());
  auto rewritten = common::rewrite_index_status(*text, id, status);
  if (!rewritten) return err(rewritten.error());
  return atomic_write::write_file(absolute_root(root_), "index.jsonl", *rewritten);
}

Result<Json> LocalFsIntakeStore::submit(Json input) {
  if (auto s = check_root(); !s) return err(s.error());
  // The record file is the first write (it is created, never replaced); the index and
  // the audit log are looked at before it.
  if (auto s = check_writes(root_, {{"index.jsonl", atomic_write::WriteUse::append},
                                    {"audit.jsonl", atomic_write::WriteUse::append}});
      !s)
    return err(s.error());
  if (auto s = ensure_layout(root_); !s) return err(s.error());
  if (auto s = check_root(); !s) return err(s.error());
  auto lock = StoreLock::take(root_);
  if (!lock) return err(lock.error());
  auto number = next_intake_number(root_);
  if (!number) return err(number.error());
  std::string id = common::intake_id(*number);
  std::string time = common::utc_now();
  auto record = common::prepare_submit_record(std::move(input), id, time);
  if (!record) return err(record.error());
  std::string rel = common::record_rel_path(id, time);
  bool existed = false;
  if (auto s = create_new_file(root_, rel, dump_pretty(*record), existed); !s) return err(s.error());
  Json line = common::build_index_line(*record, id, time, rel);
  if (auto s = append_line(root_, "index.jsonl", dump_compact(line)); !s) return err(s.error());
  if (auto s = audit(root_, "submit", common::audit_detail({{"intakeId", id}, {"path", rel}})); !s) return err(s.error());
  return common::build_submit_response(id, time, rel);
}

Result<Json> LocalFsIntakeStore::get(const std::string& id) {
  if (auto s = check_root(); !s) return err(s.error());
  auto record = load_record(id);
  if (!record) return err(record.error());
  auto answer = common::build_get_response(std::move(*record));
  if (!answer) return answer;
  if (auto s = audit(root_, "get", common::audit_detail({{"intakeId", id}})); !s) return err(s.error());
  return answer;
}

Result<Json> LocalFsIntakeStore::list(const ListFilter& filter) {
  if (auto s = check_root(); !s) return err(s.error());
  auto lines = load_index_lines(root_, filter);
  if (!lines) return err(lines.error());
  const size_t count = lines->size();
  auto answer = common::build_list_response(std::move(*lines), filter);
  if (!answer) return answer;
  if (auto s = audit(root_, "list", common::audit_detail({{"count", count}})); !s) return err(s.error());
  return answer;
}

Result<Json> LocalFsIntakeStore::report(const ListFilter& filter) {
  if (auto s = check_root(); !s) return err(s.error());
  // The index is read once: the filtered lines answer the counts and the unfiltered
  // ones resolve each routing issue's record path.
  ListFilter every;
  every.include_closed = true;
  auto all = load_index_lines(root_, every);
  if (!all) return err(all.error());
  std::vector<Json> kept;
  for (const auto& l : *all)
    if (filter.matches(l)) kept.push_back(l);
  auto lines = &kept;
  common::IndexPaths paths(*all);
  auto routing = common::load_routing_records_for_index(*lines, [this, &paths](const std::string& id) -> Result<Json> {
    auto rel = paths.path_of(id);
    if (!rel) return err(rel.error());
    auto text = read_utf8(root_ / *rel);
    if (!text) return err(text.error());
    return common::parse_report_record(*text);
  });
  if (!routing) return err(routing.error());
  const size_t count = lines->size();
  auto answer = common::build_report_response(std::move(*lines), std::move(*routing), filter);
  if (!answer) return answer;
  if (auto s = audit(root_, "report", common::audit_detail({{"count", count}})); !s) return err(s.error());
  return answer;
}

Result<Json> LocalFsIntakeStore::upload_blob(std::string_view bytes, const std::string& mime_type) {
  if (auto s = check_root(); !s) return err(s.error());
  return intake_stores_local_fs::upload_blob(root_, bytes, mime_type);
}

Result<Json> LocalFsIntakeStore::export_proposal(const std::string& id) {
  if (auto s = check_root(); !s) return err(s.error());
  auto record = load_record(id);
  if (!record) return err(record.error());
  return common::export_proposal_from_record(id, *record);
}

Result<Json> LocalFsIntakeStore::triage_proposal(const std::string& id) {
  if (auto s = check_root(); !s) return err(s.error());
  auto record = load_record(id);
  if (!record) return err(record.error());
  return common::triage_proposal_from_record(id, *record);
}

Result<Json> LocalFsIntakeStore::mark_status(const std::string& id, const std::string& status) {
  if (!common::is_intake_status(status)) return err("invalid intake status: " + status);
  if (auto s = check_root(); !s) return err(s.error());
  auto present = index_present(root_ / "index.jsonl");
  if (!present) return err(present.error());
  if (!*present) return err("intake not found: " + id);
  auto lock = StoreLock::take(root_);
  if (!lock) return err(lock.error());
  auto rel = index_record_path(root_, id);
  if (!rel) return err(rel.error());
  auto text = read_utf8(root_ / *rel);
  if (!text) return err(text.error());
  auto parsed = common::parse_json_text(*text);
  if (!parsed) return err(parsed.error());
  Json record = std::move(*parsed);
  std::string time = common::utc_now();
  if (auto s = common::apply_status_patch(record, status, time); !s) return err(s.error());
  if (auto s = check_writes(root_, {{*rel, atomic_write::WriteUse::replace},
                                    {"index.jsonl", atomic_write::WriteUse::replace},
                                    {"audit.jsonl", atomic_write::WriteUse::append}});
      !s)
    return err(s.error());
  if (auto s = atomic_write::write_file(absolute_root(root_), *rel, dump_pretty(record)); !s) return err(s.error());
  if (auto s = update_index_line(id, status); !s) return err(s.error());
  if (auto s = audit(root_, "markStatus", common::audit_detail({{"intakeId", id}, {"status", status}})); !s)
    return err(s.error());
  return common::build_mark_status_response(id, status, time);
}

}  // namespace vorn::intake_stores_local_fs
