#pragma once
// Runs the built vorn binary and captures stdout, stderr and the exit status.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace vorn::e2e {

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
  std::string stdin_unread;  // with RunOptions::keep_stdin: what the child left in its input
};

struct RunOptions {
  std::filesystem::path cwd{};                     // empty: the test's current directory
  std::string stdin_text{};                        // fed to the child's standard input
  std::map<std::string, std::string> env{};        // added to (or replacing) the environment
  std::vector<std::string> unset_env{};            // removed from the environment
  // The test keeps the read end of the child's input pipe and writes stdin_text into it
  // before anything else (so it must fit the pipe, 64 KiB), whether or not the child
  // reads; after the child ends, what it left unread is RunResult::stdin_unread.
  bool keep_stdin = false;
  // The child starts with `env` alone instead of this process's environment.
  bool clean_env = false;
  // When set, the child runs with RLIMIT_FSIZE at this many bytes and SIGXFSZ at its
  // default action (the binary ignores it itself), so a write that would make a file
  // larger fails with EFBIG ("File too large"): a failed write that also stops root,
  // whom permission bits do not.
  std::optional<unsigned long> file_size_limit{};
  // Standard input (and standard output, unless tty_stdout is false) on a
  // pseudo-terminal without echo or output translation; `out` is then the terminal's
  // transcript. Each `typed` text is written once the output ends in "]: " for the
  // next time; "\x04" at the start of a line is end of input. stdin_text is not used.
  bool tty = false;
  bool tty_stdout = true;
  std::vector<std::string> typed{};
  // The child runs as this user and group (no supplementary groups); it exits with 126
  // when it cannot become them. Only a privileged test process can use it.
  std::optional<std::pair<unsigned, unsigned>> run_as{};
  // How long the run may take before it is killed and the test fails with its command
  // line; unset: run_deadline().
  std::optional<std::chrono::milliseconds> deadline{};
};

// The time one run of the binary may take: 90 s, times VORN_TEST_TIME_SCALE when that is
// set to a positive number (scripts/test raises it on small or busy machines). A command
// that takes this long is hanging, not slow.
std::chrono::milliseconds run_deadline();

// Waits for the child `pid` until `deadline` has passed; then kills it (and its process
// group, when it leads one), records a test failure naming `what` (the command line) and
// answers the status of the killed child. Otherwise answers the status as waitpid reports it.
int wait_with_deadline(pid_t pid, const std::string& what, std::chrono::milliseconds deadline = run_deadline());

// The same, but it also answers when the child stops (WIFSTOPPED of the status); the
// stopped child is left as it is.
int wait_for_stop_with_deadline(pid_t pid, const std::string& what, std::chrono::milliseconds deadline = run_deadline());

// How spawn starts a child. Its standard input is /dev/null.
struct SpawnOptions {
  std::string program{};                     // empty: the built binary; a name without "/" is looked up on PATH
  std::map<std::string, std::string> env{};  // added to (or replacing) the environment
  std::vector<std::string> unset_env{};      // removed from the environment
  std::filesystem::path out{};               // standard output's file, created or emptied; empty: /dev/null
  std::filesystem::path err{};               // standard error's: the same, or, equal to `out`, that file
};

// Starts the program with `args` and returns at once, for a test that stops, kills or
// watches the child while it runs: its process id, or -1 when it could not be started.
// The child leads a process group of its own. Wait for it with wait_with_deadline (the
// harness's deadline), which kills it, with what it started, when the deadline passes.
pid_t spawn(const std::vector<std::string>& args, const SpawnOptions& opts = {});

// The command line of a run, for failure messages.
std::string command_text(const std::vector<std::string>& args);

// The environment that leaves out the leak check of an instrumented build, and keeps its
// other checks (nothing for a plain build). The check stops the process's threads by
// tracing them at exit, so it cannot run under strace, and a process killed while it runs
// leaves a report that it could not stop it: runs that are traced, or killed at a moment
// of the test's choosing, are started with it.
std::map<std::string, std::string> without_leak_check();

RunResult run_vorn(const std::vector<std::string>& args, const RunOptions& opts = {});

// A run in `cwd` on `stdin_text`, with `env` added to the environment and `unset` removed.
RunResult run_in(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                 const std::string& stdin_text = "", std::map<std::string, std::string> env = {},
                 std::vector<std::string> unset = {});

// What an agent host sets for the hooks: the plugin root, its project directories and the
// friction switch. A hook test removes them, so that none leaks in from its own environment.
extern const std::vector<std::string> kHookHostVariables;

// HOME at `home` and neither the plugin nor the package root given: the binary finds its
// roots as an installed one does.
RunOptions at_home(const std::filesystem::path& home);

// A fresh temporary directory removed when the object goes out of scope: the one fixture
// of tests/support/temp_dir.hpp (path(), write(rel, content), read(rel), …).
using TempDir = test::TempDir;

}  // namespace vorn::e2e
