/*
 * Checks the report that writes a placeholder task file under docs/.vorn and returns the same
 * content as its body. The task text goes into the file name unchanged, so most of the tests
 * concern which texts and which trees are accepted. Successful runs are compared both on disk and
 * in the answer. Refused runs must leave an error and no file behind, including outside the
 * project root.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "core/workflow/dogfood.hpp"
#include "support/slurp.hpp"
#include "support/temp_dir.hpp"
#include "support/json_expect.hpp"

using vorn::test::keys_of;
using namespace vorn;
namespace fs = std::filesystem;
namespace wd = vorn::workflow_dogfood;

namespace {

// The project sits one level below the temporary directory, which gives the tests a place outside
// the root but still under their control. Something written past the root would show up in base.
struct DogfoodTree {
  vorn::test::TempDir tmp{"vorn-dogfood"};
  fs::path base = tmp.path(), root = tmp.mkdir("project");
  // With no fixture the project stays an empty folder, without even docs.
  explicit DogfoodTree(const char* fixture = nullptr) {
    if (fixture) fs::copy(fs::path(VORN_FIXTURES) / "dogfood" / fixture, root, fs::copy_options::recursive);
  }
  static std::string read(const fs::path& p) { return vorn::test::slurp(p); }
};

}  // namespace

// The fixture starts with an outdated state and the second pass starts from the file the first one
// wrote. Both must give the same bytes, so the old content is replaced and not merged.
TEST(WorkflowDogfood, ReplacesTheTaskFileWithPlaceholders) {
  DogfoodTree t("stale");
  const std::string expected = DogfoodTree::read(fs::path(VORN_FIXTURES) / "dogfood/nightly.expected.json");
  for (int run = 0; run < 2; ++run) {
    auto answer = wd::dogfood_report(t.root, "Nightly Run");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(DogfoodTree::read(t.root / "docs/.vorn/dogfood-Nightly Run.json"), expected);
    EXPECT_EQ(keys_of(*answer), (std::vector<std::string>{"report", "status", "writtenTo", "body"}));
    EXPECT_EQ((*answer)["status"], "ok");
    EXPECT_EQ((*answer)["writtenTo"], "docs/.vorn/dogfood-Nightly Run.json");
    EXPECT_EQ(dump_pretty((*answer)["body"]), expected);
  }
}

// The name is "dogfood-", the task and ".json" joined as they are. The task ".." therefore gives
// "dogfood-...json", an ordinary file name and not a step up, and an empty task is accepted too.
TEST(WorkflowDogfood, TaskTextNamesTheFileUnchanged) {
  struct Case {
    std::string task, file;
  } cases[] = {
      {"", "docs/.vorn/dogfood-.json"},
      {"Big Task", "docs/.vorn/dogfood-Big Task.json"},
      {"..", "docs/.vorn/dogfood-...json"},
      {"ünï", "docs/.vorn/dogfood-ünï.json"},
  };
  for (const auto& c : cases) {
    DogfoodTree t;  // no docs/ yet: both folders are created
    auto answer = wd::dogfood_report(t.root, c.task);
    ASSERT_TRUE(answer) << c.task << ": " << answer.error();
    EXPECT_EQ((*answer)["writtenTo"], c.file);
    EXPECT_EQ((*answer)["body"]["task"], c.task);
    EXPECT_TRUE(fs::is_regular_file(t.root / c.file)) << c.task;
    std::string text = DogfoodTree::read(t.root / c.file);
    // The file ends at the closing brace, with no newline after it.
    EXPECT_EQ(text.back(), '}');
    EXPECT_EQ(Json::parse(text), (*answer)["body"]);
  }
}

// A slash would turn the task into a path, so it is refused wherever it stands, even at the end as
// in "x/".
TEST(WorkflowDogfood, SlashInTaskIsRefusedBeforeAnyWrite) {
  for (const char* task : {"a/b", "../escape", "/", "x/"}) {
    DogfoodTree t;
    auto answer = wd::dogfood_report(t.root, task);
    ASSERT_FALSE(answer) << task;
    // rfind with position 0 can match at the start alone, so this is a prefix test that leaves the
    // rest of the message free.
    EXPECT_EQ(answer.error().rfind("blocked-with-reason(invalid-task)", 0), 0u) << answer.error();
    EXPECT_TRUE(fs::is_empty(t.root)) << task;
    // The one entry expected in base is the project folder itself, so "../escape" has created
    // nothing beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(t.base), fs::directory_iterator()), 1) << task;
  }
}

TEST(WorkflowDogfood, FailedWriteIsAnError) {
  DogfoodTree t;
  // A directory under the target's name stops the write even when the tests run as root, where a
  // read-only permission would not.
  fs::create_directories(t.root / "docs/.vorn/dogfood-busy.json");  // a directory in the way
  auto answer = wd::dogfood_report(t.root, "busy");
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("dogfood-busy.json"), std::string::npos) << answer.error();
}

// The target path looks as if it were inside the root, and it leaves the root only once the
// docs/.vorn link is resolved. A check on the path text alone would let this write through.
TEST(WorkflowDogfood, NeverWritesThroughALinkOutOfTheRoot) {
  DogfoodTree t;
  fs::create_directories(t.base / "outside");
  fs::create_directories(t.root / "docs");
  fs::create_directory_symlink(t.base / "outside", t.root / "docs/.vorn");
  auto answer = wd::dogfood_report(t.root, "x");
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("path-outside-root"), std::string::npos) << answer.error();
  EXPECT_TRUE(fs::is_empty(t.base / "outside"));
}
