/*
 * Starts a program with posix_spawnp, optionally collects its output through two pipes, and waits
 * for it to end. In a captured run the order matters: spawn, close the parent's write ends, drain
 * both pipes, then wait.
 */
#include "core/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace vorn::child_process {

namespace {

// Reads both pipes until the child closes them.
void drain(int out_fd, int err_fd, Finished& r) {
  // Both pipes are watched at once: reading one to its end first could leave the child blocked on
  // the other, full one.
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_fds = 2;
  char buf[65536];
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A closed pipe may report only POLLHUP, so that also leads to a read, which then answers 0.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll skips negative descriptors, so the finished pipe drops out while the other goes on.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
}

}  // namespace

namespace {
// Whether SIGXFSZ had its default action when the program started.
bool g_file_size_signal_was_default = true;
}  // namespace

void ignore_file_size_signal() {
  struct sigaction ign {}, old {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  // A second call would find SIG_IGN here and record false, and children would then keep ignoring
  // the signal.
  if (sigaction(SIGXFSZ, &ign, &old) == 0) g_file_size_signal_was_default = old.sa_handler == SIG_DFL;
}

int spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions, char* const argv[]) {
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return posix_spawnp(pid, file, actions, nullptr, argv, environ);
  // An ignored signal stays ignored across exec, so the default has to be asked for explicitly.
  if (g_file_size_signal_was_default) {
    sigset_t def;
    sigemptyset(&def);
    sigaddset(&def, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attr, &def);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  }
  int rc = posix_spawnp(pid, file, actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  return rc;
}

Result<Finished> run(const std::vector<std::string>& argv_in, const Options& opts) {
  if (argv_in.empty()) return err("no program to run");
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  if (opts.capture) {
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return err(std::string("cannot create a pipe: ") + std::strerror(errno));
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
      // Saved first, because close may overwrite errno.
      int e = errno;
      close(out_pipe[0]);
      close(out_pipe[1]);
      return err(std::string("cannot create a pipe: ") + std::strerror(e));
    }
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (opts.capture) {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  }
  std::string dir = opts.cwd.string();
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  // posix_spawnp takes non-const pointers. They point into this copy, which must not change until
  // the spawn is done.
  std::vector<std::string> argv_s = argv_in;
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = spawnp(&pid, argv_s[0].c_str(), &fa, argv.data());
  posix_spawn_file_actions_destroy(&fa);
  if (opts.capture) {
    // While the parent holds a write end, drain would never see end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
  }
  // posix_spawnp returns its error number, so errno is not consulted.
  if (rc != 0) {
    if (opts.capture) {
      close(out_pipe[0]);
      close(err_pipe[0]);
    }
    return err(std::strerror(rc));
  }
  Finished r;
  // Drained before the wait: a child with more output than a pipe holds could not exit until
  // somebody reads it.
  if (opts.capture) drain(out_pipe[0], err_pipe[0], r);
  int ws = 0;
  while (waitpid(pid, &ws, 0) < 0) {
    if (errno != EINTR) return err(std::string("cannot wait for the child: ") + std::strerror(errno));
  }
  // Exit with status 3 gives exit_status 3 and signal 0; death by SIGKILL leaves exit_status at -1
  // and sets signal 9.
  if (WIFEXITED(ws)) {
    r.exit_status = WEXITSTATUS(ws);
  } else if (WIFSIGNALED(ws)) {
    r.signal = WTERMSIG(ws);
  }
  return r;
}

}  // namespace vorn::child_process
