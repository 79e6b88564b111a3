#pragma once
// What a command handler receives and how it answers.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vorn::cli {

// The parsed arguments of one command. Option names are the long names without "--".
struct Args {
  std::vector<std::string> command;  // e.g. {"workflow", "section", "set"}
  // Values given on the command line, or the option's default when it has one.
  std::map<std::string, std::vector<std::string>> values;
  std::vector<std::string> positionals;
  // The options, given or defaulted, whose value names a root directory that must exist.
  std::vector<std::string> roots;
  bool json = false;  // the global --json flag

  bool has(const std::string& name) const;  // given, or defaulted
  std::optional<std::string> get(const std::string& name) const;
  std::string get_or(const std::string& name, const std::string& fallback) const;
  bool flag(const std::string& name) const;
  std::vector<std::string> all(const std::string& name) const;
  std::optional<uint64_t> u64(const std::string& name) const;
};

// Output collected by a handler; the entry writes `out` to stdout and `err` to stderr.
struct Io {
  std::string out;
  std::string err;

  void print_json(const Json& v);     // pretty, two-space, then "\n"
  void print_compact(const Json& v);  // one compact line, then "\n"
  void print(std::string_view text);  // as is
};

// A handler returns success, or the error text that the entry prints with exit 1.
using Handler = Status (*)(const Args&, Io&);

// The handler registered for a command path such as "route resolve"; nullptr when none
// is (every leaf of the grammar has one).
Handler find_handler(const std::string& path);

// Adds a handler to the table; used through VORN_REGISTER_HANDLER at namespace scope.
// `path` must outlive the process (the macros below pass string literals): it is kept as it is.
bool register_handler(const char* path, Handler fn);

// A check of a command's option values that must answer before anything else, the check
// of its roots included (a wrong --format with a missing project fails with the format's
// text). nullptr when the command has none.
using Precheck = Status (*)(const Args&);
Precheck find_precheck(const std::string& path);
bool register_precheck(const char* path, Precheck fn);

}  // namespace vorn::cli

#define VORN_CLI_CONCAT2(a, b) a##b
#define VORN_CLI_CONCAT(a, b) VORN_CLI_CONCAT2(a, b)
// VORN_REGISTER_HANDLER("route resolve", route_resolve);
#define VORN_REGISTER_HANDLER(path, fn) \
  static const bool VORN_CLI_CONCAT(vorn_handler_registered_, __LINE__) = ::vorn::cli::register_handler(path, fn)
// VORN_REGISTER_PRECHECK("bootstrap audit", audit_options);
#define VORN_REGISTER_PRECHECK(path, fn) \
  static const bool VORN_CLI_CONCAT(vorn_precheck_registered_, __LINE__) = ::vorn::cli::register_precheck(path, fn)
