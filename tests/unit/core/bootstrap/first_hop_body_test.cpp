// The first-hop index body, byte for byte, at a fixed time, for each way the companion
// package is found: not at all, in the project's node_modules, in an ancestor's
// node_modules, as the project itself, and through VORN_PACKAGE_ROOT.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "core/bootstrap/agent_first_hop.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"
#include "support/slurp.hpp"
#include "tree.hpp"

namespace afh = vorn::bootstrap_agent_first_hop;
using vorn::bootstrap_test::Tree;
namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = fs::path(VORN_FIXTURES) / "bootstrap/first-hop";

// The three files that make a directory the companion package.
void write_package(const Tree& t, const std::string& dir) {
  const std::string base = dir.empty() ? "" : dir + "/";
  t.write(base + "package.json", R"({"name": "@vorn/mcp"})");
  t.write(base + "skills/vorn/SKILL.md", "# vorn\n");
  t.write(base + "bin/vorn-mcp.js", "#!/usr/bin/env node\n");
}

// Sets or clears VORN_PACKAGE_ROOT for one scope.
struct PackageRootEnv {
  std::optional<std::string> saved;
  explicit PackageRootEnv(const std::optional<std::string>& value) {
    if (const char* v = std::getenv("VORN_PACKAGE_ROOT")) saved = v;
    if (value)
      ::setenv("VORN_PACKAGE_ROOT", value->c_str(), 1);
    else
      ::unsetenv("VORN_PACKAGE_ROOT");
  }
  ~PackageRootEnv() {
    if (saved)
      ::setenv("VORN_PACKAGE_ROOT", saved->c_str(), 1);
    else
      ::unsetenv("VORN_PACKAGE_ROOT");
  }
};

TEST(AgentFirstHopBody, ExactBodyPerPackageMode) {
  struct Case {
    const char* mode;
    void (*arrange)(const Tree&);  // the project is work/proj under the tree
    bool env;                      // VORN_PACKAGE_ROOT names work/proj/vendor/vorn-mcp
  } cases[] = {
      {"missing", [](const Tree&) {}, false},
      {"npm", [](const Tree& t) { write_package(t, "work/proj/node_modules/@vorn/mcp"); }, false},
      {"ancestor", [](const Tree& t) { write_package(t, "node_modules/@vorn/mcp"); }, false},
      {"workspace-package", [](const Tree& t) { write_package(t, "work/proj"); }, false},
      // The variable wins over a node_modules copy.
      {"env",
       [](const Tree& t) {
         write_package(t, "work/proj/vendor/vorn-mcp");
         write_package(t, "work/proj/node_modules/@vorn/mcp");
       },
       true},
  };
  for (const auto& c : cases) {
    Tree t;
    const fs::path project = t.root / "work/proj";
    fs::create_directories(project);
    fs::copy(kFixtures / "plugin", project / "assets", fs::copy_options::recursive);
    c.arrange(t);
    PackageRootEnv env(c.env ? std::optional<std::string>((project / "vendor/vorn-mcp").string()) : std::nullopt);
    vorn::workspace::LocalFs reader;
    auto body = afh::generate_markdown(reader, project, project / "assets", {}, "2026-06-14T09:05:03.007Z");
    ASSERT_TRUE(body.ok()) << c.mode << ": " << body.error();
    const std::string expected =
        vorn::text::replace_all(vorn::test::slurp(kFixtures / (std::string("index-") + c.mode + ".md")), "{{TREE}}", t.root.string());
    EXPECT_EQ(*body, expected) << c.mode;
  }
}

}  // namespace
