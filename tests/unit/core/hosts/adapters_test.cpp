// The refusals of the set-up and the removal keep their kind, and a file the user can
// still change by hand answers the preview of that change carrying the refusal.
#include "core/hosts/adapters.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace vorn;

namespace {

// The temporary folder stands in as config_root, so the target resolves below it and an applied
// set-up writes there.
hosts_types::SetupOptions setup_under(const fs::path& config_root, hosts_types::Host host, bool apply) {
  hosts_types::SetupOptions o;
  o.host = host;
  o.config_root = config_root;
  o.apply = apply;
  return o;
}

// Each case puts one obstacle at or above the target, then expects the same error kind and message
// start from the preview and from the applied run.
TEST(HostsAdapters, RefusalsOfTheHostFileKeepTheirKind) {
  struct Case {
    const char* what;
    hosts_types::Host host;
    std::function<void(const test::TempDir&, const fs::path&)> make;  // given the target
    ErrorKind kind;
    // Compared as a prefix, so a case may stop before wording that it leaves open, as the TOML one
    // does after the path.
    std::string text;  // after "blocked-with-reason(": {target} stands for the file's path
  };
  const auto dir_at = [](const test::TempDir&, const fs::path& t) { fs::create_directories(t); };
  // Puts an empty file where the target's parent folder belongs: for .cursor/mcp.json, .cursor
  // itself becomes a file, hence "Not a directory".
  const auto file_on_way = [](const test::TempDir& d, const fs::path& t) {
    d.write(fs::relative(t.parent_path(), d.path()), "");
  };
  // The link holds just its own file name, which resolves in its own folder and so leads back to
  // itself.
  const auto loop = [](const test::TempDir&, const fs::path& t) {
    fs::create_directories(t.parent_path());
    fs::create_symlink(t.filename(), t);
  };
  // The inner lambda copies the text, since it runs long after this call's parameter is gone.
  const auto bytes = [](std::string text) {
    return [text](const test::TempDir& d, const fs::path& t) { d.write(fs::relative(t, d.path()), text); };
  };
  const std::vector<Case> cases = {
      {"a directory at the target", hosts_types::Host::Cursor, dir_at, ErrorKind::target_not_regular,
       "target-not-regular): {target}"},
      {"a Codex target that is a directory", hosts_types::Host::Codex, dir_at, ErrorKind::target_not_regular,
       "target-not-regular): {target}"},
      {"a file where a folder of the way goes", hosts_types::Host::Cursor, file_on_way, ErrorKind::write_failed,
       "write-failed): {target}: Not a directory"},
      {"a link that leads to itself", hosts_types::Host::Cursor, loop, ErrorKind::read_failed,
       "config-parse-failed): {target}: symbolic link loop"},
      {"bytes that are no UTF-8", hosts_types::Host::Cursor, bytes("\xff"), ErrorKind::other,
       "config-parse-failed): {target}: stream did not contain valid UTF-8"},
      {"a servers member that is no object", hosts_types::Host::Vscode, bytes("{\"servers\": 3}"), ErrorKind::other,
       "invalid-servers-map)"},
      {"a Codex text that is no TOML", hosts_types::Host::Codex, bytes("a = = 1\n"), ErrorKind::other,
       "config-parse-failed): {target}: "},
  };
  for (const auto& c : cases) {
    for (bool apply : {false, true}) {
      // A fresh folder for each run keeps the obstacle of the preview out of the applied run;
      // create_symlink, for one, fails if the name is taken.
      test::TempDir d("vorn-hosts");
      auto o = setup_under(d.path(), c.host, apply);
      // The adapter names the target before the obstacle exists, because make needs that path to
      // know where to put it.
      auto target = hosts_adapters::adapter_for(c.host)->resolve_path(o);
      ASSERT_TRUE(target.ok()) << c.what;
      c.make(d, *target);
      auto r = hosts_adapters::setup(o);
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.kind(), c.kind) << c.what << " apply=" << apply << ": " << r.error();
      std::string text = "blocked-with-reason(" + c.text;
      // 8 is the length of "{target}"; a text without the placeholder, like the
      // invalid-servers-map one, stays as it is.
      if (auto at = text.find("{target}"); at != std::string::npos) text.replace(at, 8, target->string());
      EXPECT_EQ(r.error().substr(0, text.size()), text) << c.what;
    }
  }
}

// The same unparsable file gives three answers: a result that carries the failure and a snippet, a
// plain error when the top level is no object, and a plain error for a removal.
TEST(HostsAdapters, FileWithCommentsAnswersThePreviewOfTheChangeByHand) {
  test::TempDir d("vorn-hosts");
  auto o = setup_under(d.path(), hosts_types::Host::Cursor, true);
  const fs::path target = d.write(".cursor/mcp.json", "// mine\n{\"mcpServers\": {\"a\": {},},}\n");
  auto r = hosts_adapters::setup(o);
  ASSERT_TRUE(r.ok()) << r.error();
  // The call itself succeeds, so a caller must look at failure too before taking the set-up as
  // done.
  ASSERT_TRUE(r->failure);
  EXPECT_EQ(r->failure->message, "blocked-with-reason(config-parse-failed): " + target.string() +
                                     ": comments or trailing commas at line 1 column 1; add the \"vorn\" entry to "
                                     "\"mcpServers\" by hand (see manualSnippet in --json)");
  EXPECT_EQ(r->target_file, target.string());
  EXPECT_EQ(r->diff, "");
  EXPECT_FALSE(r->writes_performed);
  ASSERT_TRUE(r->manual_snippet);
  // rfind with position 0 can match only at the start, so this checks how the snippet begins and
  // leaves the rest open.
  EXPECT_EQ(r->manual_snippet->rfind("\"mcpServers\": {\n  \"vorn\": {", 0), 0u) << *r->manual_snippet;
  EXPECT_EQ(r->to_json()["blockedReason"], r->failure->message);
  // Holds although apply is true: the refused file keeps its bytes.
  EXPECT_EQ(test::slurp(target), "// mine\n{\"mcpServers\": {\"a\": {},},}\n");  // nothing written

  // Without a place for the entry there is nothing to add by hand: the refusal alone.
  d.write(".cursor/mcp.json", "// mine\n[1,]\n");
  auto flat = hosts_adapters::setup(o);
  ASSERT_FALSE(flat.ok());
  EXPECT_EQ(flat.error(), "blocked-with-reason(config-parse-failed): " + target.string() +
                              ": comments or trailing commas at line 1 column 1; the top level is not an object");

  // A removal says what to take out by hand, as a refusal.
  d.write(".cursor/mcp.json", "// mine\n{\"mcpServers\": {\"vorn\": {\"x-vorn-managed\": true},},}\n");
  hosts_types::RemoveOptions rm;
  rm.host = hosts_types::Host::Cursor;
  rm.config_root = d.path();
  rm.apply = true;
  auto removed = hosts_adapters::remove(rm);
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error(), "blocked-with-reason(config-parse-failed): " + target.string() +
                                 ": comments or trailing commas at line 1 column 1; remove the \"vorn\" entry from "
                                 "\"mcpServers\" by hand");
}

}  // namespace
