#include "core/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

namespace vorn::atomic_write {

namespace {

std::string errno_text(int e) { return std::strerror(e); }

void fsync_dir(const fs::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool is_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin(), o = outer.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

Status write_all(int fd, std::string_view content) {
  size_t off = 0;
  while (off < content.size()) {
    ssize_t n = ::write(fd, content.data() + off, content.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(errno_text(errno));
    }
    off += static_cast<size_t>(n);
  }
  return {};
}

std::string unique_suffix() {
  static std::atomic<unsigned> counter{0};
  static const unsigned seed = std::random_device{}() & 0xffffffu;
  return std::to_string(seed) + "-" + std::to_string(counter.fetch_add(1));
}

}  // namespace

fs::path lexically_normal(const fs::path& p) {
  fs::path out;
  bool absolute = p.is_absolute();
  std::vector<fs::path> parts;
  for (const auto& c : p) {
    if (c == "/" || c.empty() || c == ".") continue;
    if (c == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!absolute) parts.push_back(c);
      continue;
    }
    parts.push_back(c);
  }
  if (absolute) out = "/";
  for (const auto& c : parts) out /= c;
  return out;
}

Result<fs::path> confine(const fs::path& root, const fs::path& path, bool allow_absolute) {
  if (path.empty()) return err("path-outside-root");
  if (path.is_absolute() && !allow_absolute) return err("path-outside-root");
  std::error_code ec;
  fs::path abs_root = lexically_normal(fs::absolute(root, ec));
  if (ec) return err("path-outside-root");
  fs::path joined = path.is_absolute() ? lexically_normal(path) : lexically_normal(abs_root / path);
  if (!is_within(joined, abs_root) || joined == abs_root) return err("path-outside-root");

  // The nearest existing ancestor of the target must resolve inside the real root.
  fs::path probe = joined.parent_path();
  for (;;) {
    struct stat st;
    if (::lstat(probe.c_str(), &st) == 0) break;
    if (probe == probe.parent_path()) break;
    probe = probe.parent_path();
  }
  // The root itself does not exist yet: everything from it down will be created.
  if (!is_within(probe, abs_root)) return joined;
  fs::path real_root = fs::canonical(abs_root, ec);
  if (ec) return err("path-outside-root");
  fs::path real_parent = fs::canonical(probe, ec);
  if (ec) return err("path-outside-root");
  if (!is_within(real_parent, real_root)) return err("path-outside-root");
  return joined;
}

fs::path temp_path_for(const fs::path& target, std::string_view unique) {
  std::string tail = ".vorn-tmp-" + std::to_string(::getpid());
  if (!unique.empty()) tail += "-" + std::string(unique);
  // A target name close to the file system's limit of 255 bytes keeps a shortened stem,
  // so that its temporary file can still be created.
  std::string stem = target.stem().string();
  constexpr size_t kNameMax = 255;
  if (stem.size() + tail.size() > kNameMax) stem.resize(kNameMax > tail.size() ? kNameMax - tail.size() : 0);
  std::string name = stem + tail;
  return target.parent_path() / name;
}

Status make_dirs(const fs::path& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return err(ec.message());
  return {};
}

Result<Staged> stage(const fs::path& target, std::string_view content) {
  if (auto d = make_dirs(target.parent_path()); !d) return err(d.error());
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path tmp = temp_path_for(target, unique_suffix());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return err(errno_text(errno));
    }
    Status w = write_all(fd, content);
    if (w && ::fsync(fd) != 0) w = err(errno_text(errno));
    if (::close(fd) != 0 && w) w = err(errno_text(errno));
    if (!w) {
      ::unlink(tmp.c_str());
      return err(w.error());
    }
    return Staged{tmp, target};
  }
  return err("too many temporary file name collisions");
}

Status commit(const Staged& s) {
  if (::rename(s.tmp.c_str(), s.target.c_str()) != 0) {
    int e = errno;
    ::unlink(s.tmp.c_str());
    return err(errno_text(e));
  }
  fsync_dir(s.target.parent_path());
  return {};
}

void discard(const Staged& s) { ::unlink(s.tmp.c_str()); }

Status write_file(const fs::path& root, const fs::path& path, std::string_view content) {
  auto target = confine(root, path);
  if (!target) return err("blocked-with-reason(path-outside-root): " + path.string());
  auto staged = stage(*target, content);
  if (!staged) return err("write " + path.string() + ": " + staged.error());
  if (auto c = commit(*staged); !c) return err("write " + path.string() + ": " + c.error());
  return {};
}

Status append_file(const fs::path& root, const fs::path& path, std::string_view content) {
  auto target = confine(root, path);
  if (!target) return err("blocked-with-reason(path-outside-root): " + path.string());
  if (auto d = make_dirs(target->parent_path()); !d) return err("append " + path.string() + ": " + d.error());
  int fd = ::open(target->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return err("append " + path.string() + ": " + errno_text(errno));
  Status w = write_all(fd, content);
  if (w) ::fsync(fd);
  ::close(fd);
  if (!w) return err("append " + path.string() + ": " + w.error());
  return {};
}

}  // namespace vorn::atomic_write
