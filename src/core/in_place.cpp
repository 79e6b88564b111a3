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
  // a FIFO for writing waits for a reader; a log that another appender makes or takes
  // back meanwhile is opened as it then stands (beneath::open_own).
  auto opened = beneath::open_own(loc->dir.fd, loc->name, O_WRONLY | O_APPEND, /*create=*/true);
  if (!opened) return opened.failure();
  // A file this call makes is its own: a failed reservation takes it back.
  const bool created = opened->created;
  AppendHandle h;
  h.fd = opened->fd.release();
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
