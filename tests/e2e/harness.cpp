/*
 * Runs the binary under test as a child process, feeds it input, collects what it prints and turns
 * the way it ended into one status number. A run builds its exec image first, then forks; the
 * child sets up its descriptors, directory and limits and execs, while the parent polls the pipes
 * or the terminal until the output ends and then reaps the child. Reading and reaping share one
 * deadline. Past it the child's whole process group is killed and the test is marked as failed,
 * which is why children are started as leaders of their own group. Tests that act on a live child
 * start it without waiting and reap it later through the same wait loop.
 */
#include "e2e/harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <termios.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "support/nobody.hpp"
#include "support/timing.hpp"

extern char** environ;

namespace vorn::e2e {

namespace {

// In the forked child, before exec: the limits RunOptions asks for. Only calls that are
// safe between fork and exec.
void apply_limits(const RunOptions& opts) {
  // Exit status 126 means that a limit or the change of user failed; 127 is kept for a failed
  // chdir or exec. Both callers change directory before this, so the directory is entered with the
  // test's own rights.
  if (opts.file_size_limit) {
    // The signal keeps its default action, which kills: the binary itself must turn a
    // write beyond the limit into a failed write.
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGXFSZ, &dfl, nullptr);
    struct rlimit lim;
    // The hard limit is lowered with the soft one, so an unprivileged child cannot raise it again.
    lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(*opts.file_size_limit);
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(126);
  }
  if (opts.run_as && !test::drop_rights(opts.run_as->first, opts.run_as->second)) _exit(126);
}

// What the child execs: the binary, its arguments and the environment RunOptions asks for
// (this process's with `unset_env` removed and `env` added, or `env` alone with
// clean_env). Built before the fork, so that the child only calls execve and tests may
// run children from several threads at once.
struct ExecImage {
  // The pointers in argv and envp point into bin, arg_text and env_text, so these strings must not
  // change or move once the constructor has filled the lists.
  std::string bin = VORN_BIN;
  std::vector<std::string> arg_text, env_text;
  std::vector<char*> argv, envp;

  ExecImage(const std::vector<std::string>& args, const RunOptions& opts) : arg_text(args) {
    if (!opts.clean_env) {
      for (char** e = environ; *e != nullptr; ++e) {
        std::string_view entry(*e);
        std::string name(entry.substr(0, entry.find('=')));
        // A variable that env sets is dropped from the inherited list too, so its name appears
        // once. With env {HOME: /t} and an inherited HOME=/root, the child gets just HOME=/t.
        bool dropped = opts.env.count(name) > 0;
        for (const auto& k : opts.unset_env) dropped = dropped || k == name;
        if (!dropped) env_text.emplace_back(entry);
      }
    }
    for (const auto& [k, v] : opts.env) env_text.push_back(k + "=" + v);
    argv.push_back(bin.data());
    for (auto& a : arg_text) argv.push_back(a.data());
    // execve finds the end of both lists by their null pointer.
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  // A copy would hold pointers into the strings of the object it was copied from.
  ExecImage(const ExecImage&) = delete;
  ExecImage& operator=(const ExecImage&) = delete;

  // In the forked child, last.
  [[noreturn]] void exec() const {
    execve(bin.c_str(), argv.data(), envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and stream buffers that the
    // fork copied from the test process.
    _exit(127);
  }
};

using Clock = std::chrono::steady_clock;

// Milliseconds left until `end` for poll(), at least 0.
int poll_ms_until(Clock::time_point end) {
  // The cast truncates, so less than one millisecond counts as 0 and poll returns at once; the
  // callers' loops then test the clock again.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  if (left <= 0) return 0;
  // The cap keeps the value within int. Callers poll again after a timeout, so 90 s left becomes
  // one wait of 60 s and another of the remaining 30 s.
  return left > 60000 ? 60000 : static_cast<int>(left);
}

// ADD_FAILURE does not throw or return from the caller, so the run still hands back its result
// with the output gathered so far.
void fail_past_deadline(const std::string& what, std::chrono::milliseconds deadline) {
  ADD_FAILURE() << "killed after its deadline of " << deadline.count() / 1000.0 << " s: " << what;
}

// waitpid for `pid` (with `flags` beside WNOHANG) until `end`; past it, the kill and the
// failure (which names `deadline`).
int wait_until(pid_t pid, const std::string& what, Clock::time_point end, std::chrono::milliseconds deadline,
               int flags = 0) {
  // The pause doubles from 0.2 ms until it reaches 25.6 ms: short runs are noticed quickly, and
  // long ones cost few wakeups.
  long nap_us = 200;
  int st = 0;
  for (;;) {
    pid_t got = waitpid(pid, &st, WNOHANG | flags);
    if (got == pid) return st;
    if (got < 0 && errno != EINTR) return st;
    // Tested after waitpid, so a child that has already ended is reaped normally even when the
    // deadline has passed.
    if (Clock::now() >= end) break;
    timespec ts{0, nap_us * 1000};
    nanosleep(&ts, nullptr);
    if (nap_us < 20000) nap_us *= 2;
  }
  // The group first, so that whatever the run started ends too; then the child itself, in
  // case it left the group.
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  // This wait may block, since SIGKILL cannot be caught or ignored. Only an interrupting signal
  // makes it try again.
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  fail_past_deadline(what, deadline);
  return st;
}

// Counts the prompts in the whole text instead of the latest chunk, so a prompt split between two
// reads is still found.
size_t count_prompts(const std::string& s) {
  size_t n = 0;
  for (size_t p = 0; (p = s.find("]: ", p)) != std::string::npos; p += 3) ++n;
  return n;
}

RunResult run_vorn_tty(const std::vector<std::string>& args, const RunOptions& opts) {
  const ExecImage image(args, opts);
  int out[2], er[2];
  if (pipe(out) || pipe(er)) throw std::runtime_error("pipe");
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty");
  if (pid == 0) {
    // Without echo, typed answers stay out of the transcript; without output processing, "\n" is
    // not turned into "\r\n". Line mode stays as it was, so "\x04" at the start of a line still
    // means end of input.
    termios t;
    if (tcgetattr(0, &t) == 0) {
      t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
      t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
      tcsetattr(0, TCSANOW, &t);
    }
    if (!opts.tty_stdout) dup2(out[1], 1);
    // Standard error goes to a pipe even on a terminal run, which keeps it apart from the
    // transcript.
    dup2(er[1], 2);
    for (int fd : {out[0], out[1], er[0], er[1]}) close(fd);
    if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) _exit(127);
    apply_limits(opts);
    image.exec();
  }
  // The parent must drop its write ends, or the reads would not see the end of the output after
  // the child is gone.
  close(out[1]);
  close(er[1]);
  RunResult r;
  std::string transcript;
  size_t answered = 0;
  const auto deadline = opts.deadline.value_or(run_deadline());
  const auto end = Clock::now() + deadline;
  pollfd fds[3] = {{master, POLLIN, 0}, {out[0], POLLIN, 0}, {er[0], POLLIN, 0}};
  int open_reads = 3;
  while (open_reads > 0 && Clock::now() < end) {
    int ready = poll(fds, 3, poll_ms_until(end));
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;  // the loop's test ends it at the deadline
    if (ready < 0) break;
    for (int i = 0; i < 3; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      // Linux reports EIO, not end of file, on the master once the terminal's last user has closed
      // it, so an error ends this stream as well. The descriptor becomes -1, which poll skips.
      if (n <= 0) {
        if (i != 0) close(fds[i].fd);
        fds[i].fd = -1;
        --open_reads;
        continue;
      }
      // With tty_stdout false, anything written straight to the terminal joins the piped standard
      // output in r.out.
      std::string& dst = i == 2 ? r.err : i == 0 && opts.tty_stdout ? transcript : r.out;
      dst.append(buf, static_cast<size_t>(n));
    }
    const std::string& prompts = opts.tty_stdout ? transcript : r.out;
    // One answer goes out per prompt seen. With two typed texts, the first prompt gives 1 > 0 and
    // sends the first; 1 > 1 then holds the second back until another prompt arrives.
    while (answered < opts.typed.size() && count_prompts(prompts) > answered) {
      const std::string& a = opts.typed[answered++];
      if (write(master, a.data(), a.size()) < 0) break;
    }
  }
  for (int fd : {fds[1].fd, fds[2].fd})
    if (fd >= 0) close(fd);
  // forkpty made the child a session leader, so its process group is its own.
  int st = wait_until(pid, command_text(args), end, deadline);
  // Closed only after the child is reaped, because closing the master hangs up the terminal and
  // would send SIGHUP to a child still running.
  close(master);
  if (opts.tty_stdout) r.out = transcript;
  // Follows the shell's convention: a child killed by SIGKILL (9) gives 137.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

}  // namespace

RunResult run_vorn(const std::vector<std::string>& args, const RunOptions& opts) {
  if (opts.tty) return run_vorn_tty(args, opts);
  const ExecImage image(args, opts);
  int in[2], out[2], er[2];
  // Close-on-exec keeps children started from other threads from holding these pipes open, which
  // would delay the end of the output. The copies dup2 makes in the child lack the flag and
  // survive the exec.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(er, O_CLOEXEC)) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    setpgid(0, 0);  // a group of its own, so a hanging run is killed with whatever it started
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(er[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], er[0], er[1]}) close(fd);
    if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) _exit(127);
    apply_limits(opts);
    image.exec();
  }
  setpgid(pid, pid);  // as the child does, whichever runs first
  const auto deadline = opts.deadline.value_or(run_deadline());
  const auto end = Clock::now() + deadline;
  int kept_in = opts.keep_stdin ? in[0] : -1;
  if (kept_in < 0) close(in[0]);
  close(out[1]);
  close(er[1]);
  // A child may exit without reading its input. The write then fails with EPIPE instead of killing
  // the test process; the setting holds for the whole process and is not restored.
  signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  if (kept_in >= 0) {
    // The pipe takes the whole text at once while the test holds its read end.
    while (written < opts.stdin_text.size()) {
      ssize_t n = write(in[1], opts.stdin_text.data() + written, opts.stdin_text.size() - written);
      if (n <= 0) break;
      written += static_cast<size_t>(n);
    }
  }
  // With no text left to send, the write end is closed now so that the child reads end of input
  // instead of waiting.
  if (opts.stdin_text.empty() || kept_in >= 0) {
    close(in[1]);
    in[1] = -1;
  }
  RunResult r;
  pollfd fds[3] = {{out[0], POLLIN, 0}, {er[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
  int open_reads = 2;
  while (open_reads > 0) {
    // Once the input is closed its entry still holds the old descriptor number, so it is left out
    // of the poll by count.
    int nfds = in[1] >= 0 ? 3 : 2;
    if (Clock::now() >= end) break;  // wait_until below kills the run
    int ready = poll(fds, nfds, poll_ms_until(end));
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    if (ready < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP))) {
        char buf[65536];
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) {
          close(fds[i].fd);
          fds[i].fd = -1;
          --open_reads;
        } else {
          (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
        }
      }
    }
    if (in[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(in[1], opts.stdin_text.data() + written, opts.stdin_text.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // A failed write means the child has closed its input; the rest of the text is dropped
      // without failing the run.
      if (n <= 0 || written == opts.stdin_text.size()) {
        close(in[1]);
        in[1] = -1;
      }
    }
  }
  if (in[1] >= 0) close(in[1]);
  for (int i = 0; i < 2; ++i)
    if (fds[i].fd >= 0) close(fds[i].fd);
  int st = wait_until(pid, command_text(args), end, deadline);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  if (kept_in >= 0) {
    // The write end is closed, so the read ends at the pipe's end rather than waiting.
    char buf[65536];
    ssize_t n;
    while ((n = read(kept_in, buf, sizeof buf)) > 0) r.stdin_unread.append(buf, static_cast<size_t>(n));
    close(kept_in);
  }
  return r;
}

std::chrono::milliseconds run_deadline() { return test::scaled(std::chrono::seconds(90)); }

int wait_with_deadline(pid_t pid, const std::string& what, std::chrono::milliseconds deadline) {
  return wait_until(pid, what, Clock::now() + deadline, deadline);
}

int wait_for_stop_with_deadline(pid_t pid, const std::string& what, std::chrono::milliseconds deadline) {
  // WUNTRACED makes waitpid report a stopped child. Without it, as in wait_with_deadline, a
  // stopped child counts as running and is killed at the deadline.
  return wait_until(pid, what, Clock::now() + deadline, deadline, WUNTRACED);
}

pid_t spawn(const std::vector<std::string>& args, const SpawnOptions& opts) {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    const std::string name = kv.substr(0, kv.find('='));
    bool drop = opts.env.count(name) > 0;
    for (const auto& u : opts.unset_env) drop = drop || u == name;
    if (!drop) envs.push_back(kv);
  }
  for (const auto& [k, v] : opts.env) envs.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_s = args;
  argv_s.insert(argv_s.begin(), opts.program.empty() ? std::string(VORN_BIN) : opts.program);
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out = opts.out.empty() ? "/dev/null" : opts.out.string();
  const std::string err = opts.err.empty() ? "/dev/null" : opts.err.string();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // One shared open file means one shared offset, so both streams append in turn. Opening the path
  // twice would give two offsets, and each stream would overwrite the other.
  if (!opts.err.empty() && opts.err == opts.out) posix_spawn_file_actions_adddup2(&fa, 1, 2);
  else posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group named after the child's own pid, which is what the kill at the
  // deadline addresses.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  // posix_spawnp returns an error number and may leave pid unspecified on failure, so it is set
  // back to -1.
  if (posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

std::map<std::string, std::string> without_leak_check() {
  const char* asan = std::getenv("ASAN_OPTIONS");
  if (asan == nullptr) return {};
  // Added at the end because the later of two equal options wins: "halt_on_error=1" becomes
  // "halt_on_error=1:detect_leaks=0".
  return {{"ASAN_OPTIONS", std::string(asan) + ":detect_leaks=0"}};
}

std::string command_text(const std::vector<std::string>& args) {
  std::string s = "vorn";
  for (const auto& a : args) {
    s += ' ';
    // The empty argument needs its own test: it has no special character, yet unquoted it would
    // vanish from the line.
    bool plain = !a.empty() && a.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_=./:@,+") == std::string::npos;
    if (plain) {
      s += a;
      continue;
    }
    s += '\'';
    for (char c : a) {
      // A single quote cannot be escaped inside single quotes, so the text is closed, an escaped
      // quote added and the text reopened.
      if (c == '\'') s += "'\\''";
      else s += c;
    }
    s += '\'';
  }
  return s;
}

RunResult run_in(const std::filesystem::path& cwd, const std::vector<std::string>& args, const std::string& stdin_text,
                 std::map<std::string, std::string> env, std::vector<std::string> unset) {
  RunOptions o;
  o.cwd = cwd;
  o.stdin_text = stdin_text;
  o.env = std::move(env);
  o.unset_env = std::move(unset);
  return run_vorn(args, o);
}

const std::vector<std::string> kHookHostVariables = {"VORN_PLUGIN_ROOT", "CURSOR_PROJECT_DIR", "CLAUDE_PROJECT_DIR",
                                                     "VORN_HOOK_FRICTION_APPEND"};

RunOptions at_home(const std::filesystem::path& home) {
  RunOptions o;
  o.env["HOME"] = home.string();
  o.unset_env = {"VORN_PACKAGE_ROOT", "VORN_PLUGIN_ROOT"};
  return o;
}

}  // namespace vorn::e2e
