// A library the tests preload (LD_PRELOAD) into the program they run, never linked into the
// program itself: it makes the opens or the reads of one chosen path fail with a chosen
// errno, so that a test sees what each command does with a read that fails.
//
//   VORN_FAULT_PATH   the path: an open whose path ends in it at a "/" (or is its last
//                     components, as an open relative to a folder names it) is one of its
//   VORN_FAULT_OP     "open" (the default: open, openat and openat2 fail), "read" (the
//                     opens succeed, and read and pread of what they opened fail),
//                     "stat" (the opens succeed, and the looks at the path by name fail:
//                     stat, lstat, fstatat, statx, as a walk looks at an entry it lists)
//                     or "rename" (a rename onto the path fails)
//   VORN_FAULT_ERRNO  the errno: a number or one of EACCES, EIO, EAGAIN, ELOOP, EMFILE, ENOMEM
//                     (EAGAIN fails only the walks of openat2, as the kernel does)
//   VORN_FAULT_NTH    the first matching call that fails (1: the first; the default)
//   VORN_FAULT_COUNT  how many matching calls fail from there on (unset: every one)
//   VORN_FAULT_HIT    a file that gets one byte appended for each call made to fail, so
//                     that a test can tell whether the fault was met at all
//
// Nothing is changed for a process without VORN_FAULT_PATH.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

struct Config {
  const char* path = nullptr;
  size_t path_len = 0;
  bool on_read = false;
  bool on_rename = false;
  bool on_stat = false;
  int error = EIO;
  long nth = 1;
  long count = -1;
};

int errno_named(const char* v) {
  static const struct {
    const char* name;
    int value;
  } kNames[] = {{"EACCES", EACCES}, {"EIO", EIO},       {"EAGAIN", EAGAIN},
                {"ELOOP", ELOOP},   {"EMFILE", EMFILE}, {"ENOMEM", ENOMEM}};
  for (const auto& n : kNames)
    if (std::strcmp(v, n.name) == 0) return n.value;
  return std::atoi(v);
}

const Config& config() {
  static const Config c = [] {
    Config out;
    out.path = std::getenv("VORN_FAULT_PATH");
    if (out.path && !*out.path) out.path = nullptr;
    if (out.path) out.path_len = std::strlen(out.path);
    if (const char* op = std::getenv("VORN_FAULT_OP")) {
      out.on_read = std::strcmp(op, "read") == 0;
      out.on_rename = std::strcmp(op, "rename") == 0;
      out.on_stat = std::strcmp(op, "stat") == 0;
    }
    if (const char* e = std::getenv("VORN_FAULT_ERRNO")) out.error = errno_named(e);
    if (const char* n = std::getenv("VORN_FAULT_NTH")) out.nth = std::atol(n);
    if (const char* n = std::getenv("VORN_FAULT_COUNT")) out.count = std::atol(n);
    return out;
  }();
  return c;
}

std::atomic<long> g_seen{0};

// Whether `p` names the chosen path: it ends in it at a component boundary, or it is the
// chosen path's last components (an open relative to a folder on the way).
bool names_path(const char* p) {
  const Config& c = config();
  if (!c.path || !p) return false;
  const size_t n = std::strlen(p);
  if (n >= c.path_len) {
    const char* tail = p + (n - c.path_len);
    return std::strcmp(tail, c.path) == 0 && (n == c.path_len || tail[-1] == '/');
  }
  const char* tail = c.path + (c.path_len - n);
  return n > 0 && std::strcmp(tail, p) == 0 && tail[-1] == '/';
}

// Whether this matching call is one that fails (counted across threads).
bool fails_now() {
  const Config& c = config();
  const long k = g_seen.fetch_add(1) + 1;
  return k >= c.nth && (c.count < 0 || k < c.nth + c.count);
}

// Notes a call made to fail in VORN_FAULT_HIT.
void hit() {
  const char* p = std::getenv("VORN_FAULT_HIT");
  if (!p || !*p) return;
  const int saved = errno;
  const long fd = ::syscall(SYS_openat, AT_FDCWD, p, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    (void)::syscall(SYS_write, fd, "x", 1);
    (void)::syscall(SYS_close, fd);
  }
  errno = saved;
}

// The descriptors opened for the chosen path, whose reads fail with VORN_FAULT_OP=read.
constexpr int kFds = 4096;
std::atomic<bool> g_marked[kFds];

void mark(int fd, bool on) {
  if (fd >= 0 && fd < kFds) g_marked[fd].store(on);
}
bool marked(int fd) { return fd >= 0 && fd < kFds && g_marked[fd].load(); }

// Before an open of `p`: true when it is to fail now (errno set). EAGAIN is what a walk
// beneath a root answers (openat2, `walk`) once renames raced it; a plain open never does.
bool open_fails(const char* p, bool walk = false) {
  if (config().on_read || config().on_rename || config().on_stat || (config().error == EAGAIN && !walk) ||
      !names_path(p) ||
      !fails_now())
    return false;
  hit();
  errno = config().error;
  return true;
}

// After an open of `p` that gave `fd`.
int opened(const char* p, int fd) {
  if (fd >= 0) mark(fd, config().on_read && names_path(p));
  return fd;
}

bool read_fails(int fd) {
  if (!marked(fd) || !fails_now()) return false;
  hit();
  errno = config().error;
  return true;
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

bool takes_mode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

}  // namespace

extern "C" {

// The mode an open that creates passes after its flags.
#define VORN_MODE_OF(flags, mode)                  \
  mode_t mode = 0;                                 \
  if (takes_mode(flags)) {                         \
    va_list ap;                                    \
    va_start(ap, flags);                           \
    mode = static_cast<mode_t>(va_arg(ap, int));   \
    va_end(ap);                                    \
  }

int open(const char* p, int flags, ...) {
  VORN_MODE_OF(flags, mode)
  if (open_fails(p)) return -1;
  static auto real = next<int (*)(const char*, int, ...)>("open");
  return opened(p, real(p, flags, mode));
}
int open64(const char* p, int flags, ...) {
  VORN_MODE_OF(flags, mode)
  if (open_fails(p)) return -1;
  static auto real = next<int (*)(const char*, int, ...)>("open64");
  return opened(p, real(p, flags, mode));
}
int openat(int dir, const char* p, int flags, ...) {
  VORN_MODE_OF(flags, mode)
  if (open_fails(p)) return -1;
  static auto real = next<int (*)(int, const char*, int, ...)>("openat");
  return opened(p, real(dir, p, flags, mode));
}
int openat64(int dir, const char* p, int flags, ...) {
  VORN_MODE_OF(flags, mode)
  if (open_fails(p)) return -1;
  static auto real = next<int (*)(int, const char*, int, ...)>("openat64");
  return opened(p, real(dir, p, flags, mode));
}
#undef VORN_MODE_OF

int __open_2(const char* p, int flags) {
  if (open_fails(p)) return -1;
  static auto real = next<int (*)(const char*, int)>("__open_2");
  return opened(p, real(p, flags));
}
int __open64_2(const char* p, int flags) {
  if (open_fails(p)) return -1;
  static auto real = next<int (*)(const char*, int)>("__open64_2");
  return opened(p, real(p, flags));
}
int __openat_2(int dir, const char* p, int flags) {
  if (open_fails(p)) return -1;
  static auto real = next<int (*)(int, const char*, int)>("__openat_2");
  return opened(p, real(dir, p, flags));
}
int __openat64_2(int dir, const char* p, int flags) {
  if (open_fails(p)) return -1;
  static auto real = next<int (*)(int, const char*, int)>("__openat64_2");
  return opened(p, real(dir, p, flags));
}

// openat2 has no wrapper in the C library: the program calls it through syscall(2).
long syscall(long number, ...) {
  va_list ap;
  va_start(ap, number);
  long a[6];
  for (long& x : a) x = va_arg(ap, long);
  va_end(ap);
  static auto real = next<long (*)(long, ...)>("syscall");
  if (number == SYS_openat2) {
    const char* p = reinterpret_cast<const char*>(a[1]);
    if (open_fails(p, /*walk=*/true)) return -1;
    return opened(p, static_cast<int>(real(number, a[0], a[1], a[2], a[3], a[4], a[5])));
  }
  return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

// Before a rename onto `to`: true when it is to fail now (errno set).
bool rename_fails(const char* to) {
  if (!config().on_rename || !names_path(to) || !fails_now()) return false;
  hit();
  errno = config().error;
  return true;
}

int rename(const char* from, const char* to) {
  if (rename_fails(to)) return -1;
  static auto real = next<int (*)(const char*, const char*)>("rename");
  return real(from, to);
}
int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  if (rename_fails(to)) return -1;
  static auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
  return real(from_dir, from, to_dir, to);
}
int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  if (rename_fails(to)) return -1;
  static auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  return real(from_dir, from, to_dir, to, flags);
}

// Before a look at `p` by name: true when it is to fail now (errno set).
bool stat_fails(const char* p) {
  if (!config().on_stat || !names_path(p) || !fails_now()) return false;
  hit();
  errno = config().error;
  return true;
}

int stat(const char* p, struct stat* st) {
  if (stat_fails(p)) return -1;
  static auto real = next<int (*)(const char*, struct stat*)>("stat");
  return real(p, st);
}
int stat64(const char* p, struct stat64* st) {
  if (stat_fails(p)) return -1;
  static auto real = next<int (*)(const char*, struct stat64*)>("stat64");
  return real(p, st);
}
int lstat(const char* p, struct stat* st) {
  if (stat_fails(p)) return -1;
  static auto real = next<int (*)(const char*, struct stat*)>("lstat");
  return real(p, st);
}
int lstat64(const char* p, struct stat64* st) {
  if (stat_fails(p)) return -1;
  static auto real = next<int (*)(const char*, struct stat64*)>("lstat64");
  return real(p, st);
}
int fstatat(int dir, const char* p, struct stat* st, int flags) {
  if (stat_fails(p)) return -1;
  static auto real = next<int (*)(int, const char*, struct stat*, int)>("fstatat");
  return real(dir, p, st, flags);
}
int fstatat64(int dir, const char* p, struct stat64* st, int flags) {
  if (stat_fails(p)) return -1;
  static auto real = next<int (*)(int, const char*, struct stat64*, int)>("fstatat64");
  return real(dir, p, st, flags);
}
int statx(int dir, const char* p, int flags, unsigned mask, struct statx* st) {
  if (stat_fails(p)) return -1;
  static auto real = next<int (*)(int, const char*, int, unsigned, struct statx*)>("statx");
  return real(dir, p, flags, mask, st);
}

int close(int fd) {
  mark(fd, false);
  static auto real = next<int (*)(int)>("close");
  return real(fd);
}

ssize_t read(int fd, void* buf, size_t n) {
  if (read_fails(fd)) return -1;
  static auto real = next<ssize_t (*)(int, void*, size_t)>("read");
  return real(fd, buf, n);
}
ssize_t __read_chk(int fd, void* buf, size_t n, size_t) { return read(fd, buf, n); }

ssize_t pread(int fd, void* buf, size_t n, off_t at) {
  if (read_fails(fd)) return -1;
  static auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  return real(fd, buf, n, at);
}
ssize_t pread64(int fd, void* buf, size_t n, off_t at) { return pread(fd, buf, n, at); }
ssize_t __pread_chk(int fd, void* buf, size_t n, off_t at, size_t) { return pread(fd, buf, n, at); }
ssize_t __pread64_chk(int fd, void* buf, size_t n, off_t at, size_t) { return pread(fd, buf, n, at); }

}  // extern "C"
