#pragma once
// The local intake store as the end-to-end tests meet it: a data directory under a
// temporary directory, and, when the test gives a routes table, a plugin root holding it
// and the skills it names; the built binary runs with that store selected.
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "e2e/harness.hpp"

namespace vorn::test_intake_store {

class LocalStore {
 public:
  // `routes`: the text of plugin/skills/router/routes.yaml, none when empty (the binary
  // then reads its own catalogue); `skills`: the skills given a SKILL.md beside it.
  explicit LocalStore(const std::string& routes = "", const std::vector<std::string>& skills = {}) {
    if (routes.empty()) return;
    tmp.write("plugin/skills/router/routes.yaml", routes);
    for (const auto& name : skills) tmp.write("plugin/skills/" + name + "/SKILL.md", "---\nname: " + name + "\n---\n");
  }

  e2e::TempDir tmp;
  std::filesystem::path dir() const { return tmp.path() / "data"; }
  std::filesystem::path path(const std::string& rel) const { return dir() / rel; }

  e2e::RunOptions opts(const std::string& stdin_text = "") const {
    e2e::RunOptions o;
    if (std::filesystem::exists(tmp.path() / "plugin")) o.env["VORN_PLUGIN_ROOT"] = (tmp.path() / "plugin").string();
    o.env["VORN_INTAKE_STORE"] = "local";
    o.env["VORN_INTAKE_DATA_DIR"] = dir().string();
    o.stdin_text = stdin_text;
    return o;
  }
  std::map<std::string, std::string> env() const { return opts().env; }
  e2e::RunResult run(const std::vector<std::string>& args, const std::string& stdin_text = "") const {
    return e2e::run_vorn(args, opts(stdin_text));
  }
  e2e::RunResult run(const std::vector<std::string>& args, const e2e::RunOptions& o) const { return e2e::run_vorn(args, o); }
  e2e::RunResult submit(const std::string& payload) const { return run({"intake", "submit", "--stdin"}, payload); }

  std::string read(const std::string& rel) const { return tmp.read("data/" + rel); }
  bool exists(const std::string& rel) const { return std::filesystem::exists(dir() / rel); }
  void write(const std::string& rel, const std::string& content) const { tmp.write("data/" + rel, content); }
  // The lines of a line file of the store; a line cut short (a writer killed) is a
  // discarded value, not a failure.
  std::vector<Json> lines(const std::string& rel) const {
    std::vector<Json> out;
    if (!exists(rel)) return out;
    std::istringstream in(read(rel));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(Json::parse(line, nullptr, false));
    return out;
  }
  std::vector<Json> audit() const { return lines("audit.jsonl"); }
  std::vector<Json> index() const { return lines("index.jsonl"); }
};

}  // namespace vorn::test_intake_store
