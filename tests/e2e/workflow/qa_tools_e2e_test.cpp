// The migrations and read tools on documents a user can put in the tree by mistake.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/json.hpp"
#include "e2e/harness.hpp"

using namespace vorn;
using vorn::e2e::run_vorn;
using vorn::e2e::TempDir;

namespace {

// A Feature whose one section holds arrays nested 100000 levels deep.
std::string deep_feature() {
  std::string t = R"({"schemaVersion":3,"kind":"feature","featureId":"F-VORN-0001","status":"draft","sections":{"x":)";
  t += std::string(100000, '[') + std::string(100000, ']') + "}}";
  return t;
}

}  // namespace

// An over-deep document is skipped like malformed JSON: every command ends normally and the
// file is left as it was, instead of the process dying on a stack overflow.
TEST(WorkflowQaToolsE2e, OverDeepDocumentIsSkippedNotACrash) {
  const std::vector<std::vector<std::string>> commands = {
      {"workflow", "migrate-schema-v4"},
      {"workflow", "migrate-schema-v4", "--apply"},
      {"workflow", "migrate-schema-v5", "--apply"},
      {"workflow", "migrate-layout-v3", "--apply"},
      {"workflow", "migrate-layout", "--apply"},
      {"workflow", "query", "--id", "F-VORN-0001", "--path", "$"},
      {"workflow", "next"},
      {"workflow", "render", "--id", "F-VORN-0001", "--format", "json"},
  };
  for (const auto& cmd : commands) {
    TempDir d;
    d.write("docs/.vorn/draft/F-VORN-0001-deep.json", deep_feature());
    d.write("docs/workflow/Draft/F-VORN-0002-deep.json", deep_feature());
    auto args = cmd;
    args.push_back("--root");
    args.push_back(d.path().string());
    auto r = run_vorn(args);
    EXPECT_EQ(r.status, 0) << cmd[1] << ": " << r.err;
    ASSERT_TRUE(parse_json(r.out).has_value()) << cmd[1];
    EXPECT_EQ(d.read("docs/.vorn/draft/F-VORN-0001-deep.json"), deep_feature()) << cmd[1];
  }
}

// A task whose file name is just inside the 255-byte limit is written: the temporary file
// beside it must fit the limit too.
TEST(WorkflowQaToolsE2e, DogfoodFileNameNearTheLimitIsWritten) {
  TempDir d;
  const std::string task(240, 'b');  // "dogfood-" + task + ".json" is 253 bytes
  auto r = run_vorn({"workflow", "dogfood", "report", "--task", task, "--root", d.path().string()});
  EXPECT_EQ(r.status, 0) << r.err;
  auto body = parse_json(d.read("docs/.vorn/dogfood-" + task + ".json"));
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ((*body)["task"], task);
  size_t left = 0;
  for (const auto& e : std::filesystem::directory_iterator(d.path() / "docs/.vorn")) {
    (void)e;
    ++left;
  }
  EXPECT_EQ(left, 1u);
}
