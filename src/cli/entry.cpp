// The program entry: parse the command line against the grammar, run the handler of the
// chosen command, write its output, and turn the outcome into an exit status.
#include "cli/entry.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/cli.hpp"
#include "cli/grammar.hpp"
#include "core/child_process.hpp"
#include "core/secrets.hpp"
#include "cli/paths.hpp"

namespace vorn::cli {

namespace {

void write_all(FILE* f, const std::string& s) {
  if (!s.empty()) std::fwrite(s.data(), 1, s.size(), f);
}

// Writes the report to standard output; a short write or a failed flush (a full disk
// behind a redirection, a closed pipe) is an error, so a lost report never ends as success.
Status write_stdout(const std::string& s) {
  errno = 0;
  bool ok = s.empty() || std::fwrite(s.data(), 1, s.size(), stdout) == s.size();
  ok = std::fflush(stdout) == 0 && ok;
  if (ok) return {};
  return err(std::string("write stdout: ") + std::strerror(errno != 0 ? errno : EIO));
}

// Every root a command names must be a directory before the command runs: a handler
// never sees a root that is missing or a file, so none reads it as an empty project or
// creates it. The first such option (in grammar order) is named.
Status check_roots(const Args& args) {
  for (const auto& name : args.roots) {
    const std::string given = args.get_or(name, ".");
    if (auto found = require_root_dir(to_abs_lexical(given), given); !found) return found;
  }
  return {};
}

}  // namespace

std::string command_path(const Args& args) {
  std::string p;
  for (const auto& w : args.command) {
    if (!p.empty()) p += ' ';
    p += w;
  }
  return p;
}

int main_entry(int argc, char** argv) {
  // A write beyond the file-size limit is a failed write, reported like a full disk.
  child_process::ignore_file_size_signal();
  grammar::Parsed parsed = grammar::parse(grammar::root(), argc, argv);
  if (parsed.action == grammar::Parsed::Action::Print) {
    write_all(stdout, parsed.out);
    write_all(stderr, secrets::mask_text(parsed.err));
    std::fflush(stdout);
    return parsed.status;
  }
  const Args& args = parsed.args;
  const std::string path = command_path(args);
  Io io;
  // Every leaf of the grammar has its handler (a unit test walks them all): a leaf without
  // one is a fault of the program itself.
  Handler h = find_handler(path);
  if (!h) {
    std::fprintf(stderr, "internal fault: no handler for the command vorn %s\n", path.c_str());
    std::abort();
  }
  Status st;
  if (Precheck pre = find_precheck(path)) st = pre(args);
  if (st) st = check_roots(args);
  if (st) st = h(args, io);
  Status written = write_stdout(io.out);
  // The one exception to a lost report failing: hook answers are fail-open, so a host
  // that stopped reading never sees the hook fail.
  if (path == "hook") written = {};
  // Whatever reaches standard error quotes no secret: an error text may name a URL, a key
  // or a value of the user's, in the words of a library as much as in the program's own.
  write_all(stderr, secrets::mask_text(io.err));
  if (st && !written) st = written;
  if (!st) {
    std::string line = secrets::mask_text(st.error()) + "\n";
    write_all(stderr, line);
    return 1;
  }
  return 0;
}

}  // namespace vorn::cli
