#include "core/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vorn::file_read {

namespace {

FileRead failed(Failure f, int e = 0) {
  FileRead r;
  r.failure = f;
  r.error = e;
  return r;
}

// Reads from `fd` into `out` until end of file, or until more than `cap` bytes arrived
// (cap 0: no cap). Returns the failure, if any.
FileRead drain(int fd, size_t cap, size_t size_hint) {
  FileRead r;
  if (size_hint > 0) r.bytes.reserve(cap ? std::min(size_hint, cap) : size_hint);
  char buf[65536];
  for (;;) {
    size_t want = sizeof buf;
    if (cap) {
      // One byte past the cap is enough to know the input is too large.
      size_t room = cap + 1 - r.bytes.size();
      if (room < want) want = room;
    }
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(Failure::io, errno);
    }
    if (n == 0) break;
    r.bytes.append(buf, static_cast<size_t>(n));
    if (cap && r.bytes.size() > cap) {
      r.bytes.clear();
      r.failure = Failure::too_large;
      return r;
    }
  }
  return r;
}

}  // namespace

FileRead open_failure(int e) {
  if (e == ENOENT || e == ENOTDIR) return failed(Failure::missing, e);
  // A FIFO opened for reading never blocks with O_NONBLOCK; a socket refuses to open.
  if (e == ENXIO || e == EISDIR) return failed(Failure::not_regular, e);
  return failed(Failure::io, e);
}

FileRead read_opened(int fd, const Options& opts) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return failed(Failure::io, errno);
  if (!S_ISREG(st.st_mode)) {
    if (S_ISFIFO(st.st_mode) && opts.fifo_reads_empty) return FileRead{};
    return failed(Failure::not_regular, S_ISDIR(st.st_mode) ? EISDIR : 0);
  }
  if (opts.max_bytes && static_cast<unsigned long long>(st.st_size) > opts.max_bytes) return failed(Failure::too_large);
  // A regular file may still grow while it is read; the cap holds against that too.
  return drain(fd, opts.max_bytes, static_cast<size_t>(st.st_size));
}

FileRead read_file(const fs::path& path, const Options& opts) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return open_failure(errno);
  FileRead r = read_opened(fd, opts);
  ::close(fd);
  return r;
}

FileRead read_fd(int fd, size_t max_bytes) { return drain(fd, max_bytes, 0); }

std::string os_error(int e) { return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")"; }

std::string failure_text(const FileRead& r, const fs::path& path) {
  switch (r.failure) {
    case Failure::none:
      return std::string();
    case Failure::not_regular:
      return "not a regular file: " + path.string();
    case Failure::too_large:
      return "input too large: " + path.string();
    case Failure::outside_root:
      return "blocked-with-reason(path-outside-root): " + path.string();
    case Failure::missing:
    case Failure::io:
      break;
  }
  return os_error(r.error);
}

Result<std::string> read_file_or_error(const fs::path& path, const Options& opts) {
  FileRead r = read_file(path, opts);
  if (!r.ok()) return err(failure_text(r, path));
  return std::move(r.bytes);
}

}  // namespace vorn::file_read
