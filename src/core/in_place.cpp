#include "core/in_place.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/beneath.hpp"

namespace vorn::in_place {

using beneath::errno_text;
using beneath::locate;
using beneath::not_regular_error;
using beneath::write_all;

AppendHandle& AppendHandle::operator=(AppendHandle&& o) noexcept {
  if (this != &o) {
    if (fd >= 0) ::close(fd);
    fd = o.fd;
    o.fd = -1;
  }
  return *this;
}

AppendHandle::~AppendHandle() {
  if (fd >= 0) ::close(fd);
}

Result<AppendHandle> open_append(const fs::path& root, const fs::path& path, size_t room) {
  auto loc = locate(root, path, /*create_parents=*/true, /*open_dir=*/true);
  if (!loc) return loc.failure();
  // Only a regular file with no other name takes bytes in place: a link at the file is
  // not followed, and a hard link (a second name, perhaps outside the root) is refused
  // like a device, so that no byte lands in a file the root does not own alone. What
  // stands there is looked at first and the file opened without blocking, since opening
  // a FIFO for writing waits for a reader.
  struct stat st;
  if (::fstatat(loc->dir.fd, loc->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      (!S_ISREG(st.st_mode) || st.st_nlink != 1))
    return not_regular_error();
  constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  bool created = false;
  int fd = ::openat(loc->dir.fd, loc->name.c_str(), kFlags);
  if (fd < 0 && errno == ENOENT) {
    // A file this call makes is its own: a failed reservation takes it back.
    fd = ::openat(loc->dir.fd, loc->name.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
    created = fd >= 0;
  }
  if (fd < 0) return errno == ELOOP || errno == EEXIST ? not_regular_error() : err(errno_text(errno));
  AppendHandle h;
  h.fd = fd;
  if (::fstat(fd, &st) != 0) return err(errno_text(errno));
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return not_regular_error();
  ::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
  if (room == 0) return h;
  if (auto r = reserve(h, room); !r) {
    if (created) ::unlinkat(loc->dir.fd, loc->name.c_str(), 0);
    return r.failure();
  }
  return h;
}

bool within_file_size_limit(uint64_t size) {
  struct rlimit lim;
  return ::getrlimit(RLIMIT_FSIZE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY || size <= lim.rlim_cur;
}

Status reserve(AppendHandle& h, size_t bytes) {
  if (h.fd < 0) return err(errno_text(EBADF));
  struct stat st;
  if (::fstat(h.fd, &st) != 0) return err(errno_text(errno));
  if (!within_file_size_limit(static_cast<uint64_t>(st.st_size) + bytes)) return err(errno_text(EFBIG));
  if (bytes == 0) return {};
  while (::fallocate(h.fd, FALLOC_FL_KEEP_SIZE, st.st_size, static_cast<off_t>(bytes)) != 0) {
    if (errno == EINTR) continue;
    if (errno == EOPNOTSUPP || errno == ENOSYS) return {};
    return err(errno_text(errno));
  }
  return {};
}

Status append(AppendHandle& h, std::string_view content, Sync sync) {
  if (h.fd < 0) return err(errno_text(EBADF));
  Status w = write_all(h.fd, content);
  if (w && sync == Sync::fsync && ::fsync(h.fd) != 0) w = err(errno_text(errno));
  return w;
}

std::optional<uint64_t> size_of(const AppendHandle& h) {
  struct stat st;
  if (h.fd < 0 || ::fstat(h.fd, &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

Status truncate_to(AppendHandle& h, uint64_t size) {
  if (h.fd < 0) return err(errno_text(EBADF));
  if (::ftruncate(h.fd, static_cast<off_t>(size)) != 0 || ::fsync(h.fd) != 0) return err(errno_text(errno));
  return {};
}

}  // namespace vorn::in_place
