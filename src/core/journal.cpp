#include "core/journal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "core/audit_line.hpp"
#include "core/beneath.hpp"
#include "core/hash.hpp"
#include "core/paths.hpp"

namespace vorn::journal {

namespace {

std::string errno_text(int e) { return std::strerror(e); }

// The note lives beside the lock file, under the lock file's name with this tail.
constexpr std::string_view kNoteTail = "-note";

std::string note_rel(const Place& p) { return std::string(p.lock) + std::string(kNoteTail); }

// Whether `rel` beneath `root` can serve the journal: nothing stands there (or not even
// its folder), or a regular file with one link. Anything else is refused, naming `rel`;
// a folder on the way that leads out of the root is "path-outside-root". What cannot be
// looked at is left to the step that uses the path, which reports it. A look made before
// the lock sees the note and the log as their holder changes them: a note it clears or
// replaces, a log it takes back, is no node planted there (beneath::stat_at).
Status fit_node(const fs::path& root, const std::string& rel) {
  auto loc = beneath::locate(root, rel, /*create_parents=*/false, /*open_dir=*/true, /*allow_absolute=*/false);
  if (!loc) return loc.kind() == ErrorKind::path_outside_root ? loc.failure() : Status{};
  auto there = beneath::stat_at(loc->dir.fd, loc->name);
  if (there && *there && !beneath::is_own_file(**there)) return beneath::not_regular_refusal(rel);
  return {};
}

// Every file of the journal, looked at before the lock file is made or a byte written.
Status fit_journal(const fs::path& root, const Place& p) {
  for (const std::string& rel : {std::string(p.lock), note_rel(p), std::string(p.audit)})
    if (auto s = fit_node(root, rel); !s) return s;
  return {};
}

struct HeldLock {
  int fd = -1;
  int count = 0;
  fs::path root;
  const Place* place = nullptr;
};

std::mutex& lock_mutex() {
  static std::mutex mu;
  return mu;
}

std::map<std::string, HeldLock>& held_locks() {
  static std::map<std::string, HeldLock> held;
  return held;
}

void release_lock(const std::string& key) {
  if (key.empty()) return;
  std::lock_guard<std::mutex> g(lock_mutex());
  auto& held = held_locks();
  auto it = held.find(key);
  if (it == held.end()) return;
  if (--it->second.count > 0) return;
  ::close(it->second.fd);  // closing the only descriptor releases the flock
  held.erase(it);
}

// The failure of a settling, by lock: a process that met one fails every later take of
// that lock too, so that a command taking the lock more than once still fails (the note
// may be gone by then, answered for).
std::map<std::string, Error>& settle_failures() {
  static std::map<std::string, Error> failures;
  return failures;
}

const HeldLock& held_of(const std::string& key) {
  static const HeldLock none;
  std::lock_guard<std::mutex> g(lock_mutex());
  auto it = held_locks().find(key);
  return it == held_locks().end() ? none : it->second;
}

// The note an earlier version of the program kept in the lock file itself; a read that
// fails is the error, never "no note".
Result<std::string> legacy_note(int fd, std::string_view lock) {
  std::string out;
  struct stat st;
  if (fd < 0) return out;
  if (::fstat(fd, &st) != 0) return beneath::read_failure(lock, errno);
  if (st.st_size <= 0) return out;
  out.resize(static_cast<size_t>(std::min<off_t>(st.st_size, static_cast<off_t>(journal_settle::kMaxNote) + 1)));
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return beneath::read_failure(lock, errno);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

// The holder of `lock` as its note's settling uses it.
journal_settle::Holder holder_of(const Lock& lock) {
  return journal_settle::Holder{lock.root(), lock.place(), [&lock] { lock.clear_note(); }};
}

// ---- the project's lines (their form: core/audit_line) ---------------------------------

using Targets = std::optional<std::vector<Target>>;

Result<Targets> project_targets(const fs::path&, const Json& line) {
  auto changes = audit_line::changes_of(line);
  if (!changes) return Targets{};
  std::vector<Target> out;
  for (auto& c : *changes) out.push_back(Target{std::move(c.path), std::move(c.before), std::move(c.after)});
  return Targets{std::move(out)};
}

}  // namespace

const Place& project() {
  static const LineRules kind{audit_line::answer, project_targets, nullptr, nullptr, /*take_back_unlanded=*/true};
  static const Place place{kLockRelPath, kAuditRelPath, &kind};
  return place;
}

// ---- the lock --------------------------------------------------------------------------

Lock& Lock::operator=(Lock&& o) noexcept {
  if (this != &o) {
    release_lock(key_);
    key_ = std::move(o.key_);
    o.key_.clear();
  }
  return *this;
}

Lock::~Lock() { release_lock(key_); }

const fs::path& Lock::root() const { return held_of(key_).root; }
const Place& Lock::place() const { return *held_of(key_).place; }

Lock Lock::share() const {
  Lock l;
  std::lock_guard<std::mutex> g(lock_mutex());
  auto it = held_locks().find(key_);
  if (it == held_locks().end()) return l;
  ++it->second.count;
  l.key_ = key_;
  return l;
}

Status Lock::note(std::string_view text) const {
  const HeldLock& h = held_of(key_);
  if (h.fd < 0) return err(errno_text(EBADF));
  atomic_write::WriteOptions opts;
  opts.create_parents = false;
  opts.system_error_only = true;
  if (auto w = atomic_write::write_file(h.root, note_rel(*h.place), text, opts); !w) return err(w.error());
  return {};
}

// Removed without an fsync: a note that comes back after a crash only makes the next
// holder look at a change that did land.
void Lock::clear_note() const {
  const HeldLock& h = held_of(key_);
  if (h.fd < 0) return;
  auto dir = beneath::open_dir_beneath(h.root, note_rel(*h.place), false);
  if (dir) {
    ::unlinkat(*dir, fs::path(note_rel(*h.place)).filename().c_str(), 0);
    ::close(*dir);
  }
  // An earlier version's note in the lock file itself (a file of one link, see take).
  struct stat st;
  if (::fstat(h.fd, &st) == 0 && st.st_size > 0) (void)::ftruncate(h.fd, 0);
}

Result<std::string> Lock::noted() const {
  const HeldLock& h = held_of(key_);
  if (h.fd < 0) return std::string();
  const std::string rel = note_rel(*h.place);
  auto there = beneath::exists_beneath(h.root, rel);
  if (!there) return there.failure();
  if (*there) {
    auto r = beneath::read_range_beneath(h.root, rel, 0, journal_settle::kMaxNote + 1);
    if (!r) return r.failure();
    // A note that is no regular file, or an empty one, is still a note (an unusable one).
    return *r && !(*r)->bytes.empty() ? (*r)->bytes : std::string("\x01");
  }
  return legacy_note(h.fd, h.place->lock);
}

Result<Lock> take(const fs::path& root, const Place& place) {
  std::error_code ec;
  const fs::path abs = paths::lexically_normal(fs::absolute(root, ec), paths::LeadingParent::keep);
  if (ec) return err(ec.message());
  const std::string key = abs.string() + "\n" + std::string(place.lock);
  std::unique_lock<std::mutex> g(lock_mutex());
  if (auto f = settle_failures().find(key); f != settle_failures().end()) return f->second;
  auto& held = held_locks();
  if (auto it = held.find(key); it != held.end()) {
    ++it->second.count;
    Lock l;
    l.key_ = key;
    return l;
  }
  // A refused take makes nothing: not the lock file, not the folder it would stand in.
  if (auto fit = fit_journal(abs, place); !fit) return fit.failure();
  auto dir_fd = beneath::open_dir_beneath(abs, fs::path(std::string(place.lock)), /*create_parents=*/true);
  if (!dir_fd) return dir_fd.failure();
  const int dir = *dir_fd;
  const std::string name = fs::path(std::string(place.lock)).filename().string();
  // The lock file is the root's own: a link, a second name (a hard link to a file
  // elsewhere) or anything but a regular file, also one that came to its path meanwhile,
  // is refused before it is locked or written, never followed.
  auto opened = beneath::open_own(dir, name, O_RDWR, /*create=*/true, 0600);
  ::close(dir);
  if (!opened) {
    if (opened.kind() == ErrorKind::target_not_regular) return beneath::not_regular_refusal(place.lock);
    return err(opened.error());
  }
  const int fd = opened->fd.release();
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      int e = errno;
      ::close(fd);
      return err(errno_text(e));
    }
  }
  held[key] = HeldLock{fd, 1, abs, &place};
  Lock l;
  l.key_ = key;
  g.unlock();
  // The holder before was killed while it recorded a change: settle it first. A note that
  // stays (its answer could not be written) stops this holder, which would write over it.
  std::optional<Error> failed;
  if (settle(l, &failed) == Settled::left || failed) {
    Error e = failed ? *failed : err(ErrorKind::lock_failed, "the note of an earlier change cannot be settled");
    std::lock_guard<std::mutex> again(lock_mutex());
    settle_failures()[key] = e;
    return e;
  }
  return l;
}

Result<Lock> lock_project(const fs::path& root) { return take(root, project()); }

Status check_files(const fs::path& root, const Place& place) {
  std::error_code ec;
  const fs::path abs = paths::lexically_normal(fs::absolute(root, ec), paths::LeadingParent::keep);
  if (ec) return err(ec.message());
  return fit_journal(abs, place);
}

Error lock_refusal(const Error& error) {
  if (error.kind == ErrorKind::path_outside_root) return beneath::outside_refusal(kLockRelPath);
  if (error.kind == ErrorKind::target_not_regular || error.kind == ErrorKind::read_failed) return error;
  return err(ErrorKind::lock_failed, "write-failed: lock " + std::string(kLockRelPath) + ": " + error.message);
}

Settled settle(const Lock& lock, std::optional<Error>* error) {
  auto noted = lock.noted();
  if (!noted) {
    if (error) *error = noted.failure();
    return Settled::left;
  }
  const std::string& text = *noted;
  if (text.empty()) return Settled::nothing;
  journal_settle::SettleResult out = journal_settle::settle_note(holder_of(lock), text, /*complete_it=*/true, nullptr, 0);
  if (error) *error = std::move(out.error);
  return out.how;
}

// ---- recording -------------------------------------------------------------------------

void Change::add(const std::string& path, atomic_write::Staged& staged, std::string_view content, Sha before) {
  Json f = Json::object();
  f["path"] = path;
  f["temp"] = atomic_write::recorded_name(staged);
  f["sha256"] = hash::sha256_hex(content);
  f["beforeSha256"] = before ? Json(*before) : Json(nullptr);
  staged_.push_back(std::move(f));
  to_name_.push_back(&staged);
}

void Change::move(std::string from, std::string to) { note_["move"] = Json{{"from", std::move(from)}, {"to", std::move(to)}}; }

void Change::extra(const std::string& key, Json value) { note_[key] = std::move(value); }

namespace {

// A log made by a reservation whose change is not recorded after all goes again, so that
// a refused or failed change leaves no empty log behind.
void unmake_log(const Lock& lock, const ReservedLine& reserved) {
  if (!reserved.created || in_place::size_of(reserved.log).value_or(1) != 0) return;
  const std::string audit(lock.place().audit);
  auto dir = beneath::open_dir_beneath(lock.root(), audit, false);
  if (!dir) return;
  ::unlinkat(*dir, fs::path(audit).filename().c_str(), 0);
  ::close(*dir);
}

}  // namespace

Status Change::record(ReservedLine line) {
  reserved_ = std::move(line);
  ReservedLine& reserved = *reserved_;
  const std::string text = dump_compact(line_);
  offset_ = reserved.offset;
  note_["auditOffset"] = reserved.offset;
  note_["line"] = text;
  note_["staged"] = staged_;
  // What the note and the names will take is looked at before the note is written.
  const std::string note_path = note_rel(lock_.place());
  if (auto fit = fit_node(lock_.root(), note_path); !fit) {
    unmake_log(lock_, reserved);
    return fit;
  }
  if (auto free = atomic_write::check_recorded_names(to_name_); !free) {
    unmake_log(lock_, reserved);
    return err(ErrorKind::write_failed, free.error());
  }
  if (auto n = lock_.note(dump_compact(note_)); !n) {
    unmake_log(lock_, reserved);
    if (n.kind() == ErrorKind::target_not_regular) return beneath::not_regular_refusal(note_path);
    return err(ErrorKind::lock_failed, n.error());
  }
  if (auto n = atomic_write::name_recorded(to_name_); !n) {
    lock_.clear_note();
    unmake_log(lock_, reserved);
    return err(ErrorKind::write_failed, n.error());
  }
  if (auto a = in_place::append(reserved.log, reserved.text); !a) {
    if (in_place::truncate_to(reserved.log, reserved.offset)) {
      lock_.clear_note();
      unmake_log(lock_, reserved);
    }
    return a.failure();
  }
  test_pause("audit-line");
  return {};
}

void Change::done() const {
  test_pause("rename");
  lock_.clear_note();
}

void Change::failed() {
  auto noted = lock_.noted();
  journal_settle::SettleResult out;
  if (!noted) {
    out = {Settled::left, noted.failure()};
  } else if (!noted->empty()) {
    out = journal_settle::settle_note(holder_of(lock_), *noted, /*complete_it=*/false, reserved_ ? &reserved_->log : nullptr, offset_);
  }
  // A line taken back leaves the log as the reservation found it: one it made goes again.
  if (reserved_ && out.how != Settled::left) unmake_log(lock_, *reserved_);
  // A note that stays is the next holder's to settle: no later take in this process goes
  // on over it, and the caller's command fails with its own error already.
  if (out.how == Settled::left) {
    const fs::path root = lock_.root();
    const Place* place = &lock_.place();
    std::lock_guard<std::mutex> g(lock_mutex());
    for (const auto& [key, held] : held_locks()) {
      if (held.root != root || held.place != place) continue;
      settle_failures()[key] = out.error ? *out.error
                                         : err(ErrorKind::lock_failed, "the note of an earlier change cannot be settled");
    }
  }
}

void test_pause(const char* step) {
  const char* v = std::getenv("VORN_TEST_APPLY_PAUSE");
  if (v && std::strcmp(v, step) == 0) ::raise(SIGSTOP);
}

}  // namespace vorn::journal
