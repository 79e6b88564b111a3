#pragma once
// Starting a program as a child process: the argument vector goes to posix_spawnp as
// it is (never through a shell), the program is found through PATH, and the child runs
// in the given working directory with the process's environment.
#include <spawn.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace vorn::child_process {

struct Options {
  std::filesystem::path cwd;  // empty: the current directory
  // Captured: standard input is /dev/null, output and error are collected. Otherwise
  // the child shares the process's standard input, output and error.
  bool capture = false;
};

// A child that has ended: how, and what it wrote when its output was captured.
struct Finished {
  int exit_status = -1;  // the exit status, or -1 when the child ended by a signal
  int signal = 0;        // the ending signal, 0 when it exited
  std::string out;       // captured standard output (capture only)
  std::string err;       // captured standard error (capture only)

  bool success() const { return signal == 0 && exit_status == 0; }
};

// Runs argv[0] with the arguments argv[1..] and waits for it. The error is the
// system's description of why the child could not be started.
Result<Finished> run(const std::vector<std::string>& argv, const Options& opts);

// The program ignores SIGXFSZ, so that a write beyond the file-size limit fails with
// "File too large" instead of killing it. Called once at the entry; it keeps the
// disposition the program was started with for its children.
void ignore_file_size_signal();
// posix_spawnp with the process's environment, the child getting back the SIGXFSZ
// disposition the program was started with. Answers posix_spawnp's result.
int spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions, char* const argv[]);

}  // namespace vorn::child_process
