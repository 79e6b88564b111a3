// Several changes applied with one token: which refusal the run fails with, and the
// apply of one change with what follows it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/workflow/applied.hpp"
#include "support/temp_dir.hpp"

using namespace vorn;
namespace wa = vorn::workflow_applied;
namespace fs = std::filesystem;

namespace {

// How one change of a run stands.
enum class Side { fine, precondition, fifo };

apply::ControlledChange change_at(const fs::path& root, const std::string& path, Side side) {
  apply::ControlledChange c;
  c.action = "workflow.test";
  c.project_root = root;
  c.schema = "vorn-workflow-preview/v1";
  c.writes.push_back({path, "{}"});
  if (side == Side::precondition) c.preconditions.push_back(Json{{"id", path}, {"status", "failed"}});
  if (side == Side::fifo) {
    fs::create_directories((root / path).parent_path());
    EXPECT_EQ(::mkfifo((root / path).c_str(), 0600), 0);
  }
  return c;
}

}  // namespace

TEST(WorkflowApplied, EachFailsWithTheRefusalThatSaysMost) {
  struct Case {
    Side a, b;
    char token;         // 'a', 'b': that change's token; else a token of neither
    const char* error;  // "": the run succeeds
    bool a_applied, b_applied;
  } cases[] = {
      {Side::fine, Side::fine, 'x', "[vorn-workflow] blocked-with-reason(confirmation-mismatch)", false, false},
      // A token mismatch yields to the other change's refusal, wherever it stands.
      {Side::fine, Side::fifo, 'b', "[vorn-workflow] blocked-with-reason(target-not-regular): b.json", false, false},
      {Side::fifo, Side::fine, 'a', "[vorn-workflow] blocked-with-reason(target-not-regular): a.json", false, false},
      {Side::precondition, Side::fine, 'x', "[vorn-workflow] precondition-not-passed: a.json", false, false},
      {Side::fine, Side::precondition, 'x', "[vorn-workflow] precondition-not-passed: b.json", false, false},
      // Two refusals other than a mismatch: the first.
      {Side::precondition, Side::precondition, 'x', "[vorn-workflow] precondition-not-passed: a.json", false, false},
      // One change applied: the run succeeds.
      {Side::fine, Side::fine, 'a', "", true, false},
      {Side::precondition, Side::fine, 'b', "", false, true},
  };
  for (const auto& k : cases) {
    test::TempDir tmp("vorn-applied");
    std::vector<apply::ControlledChange> changes = {change_at(tmp.path(), "a.json", k.a),
                                                    change_at(tmp.path(), "b.json", k.b)};
    const std::string token = k.token == 'a'   ? changes[0].confirmation_token().value()
                              : k.token == 'b' ? changes[1].confirmation_token().value()
                                               : std::string("sha256:neither");
    auto run = wa::apply_each(tmp.path(), changes, token);
    const std::string label = std::string(k.error) + " token " + k.token;
    EXPECT_EQ(run.failure ? run.failure->message : std::string(), k.error) << label;
    ASSERT_EQ(run.results.size(), 2u);
    EXPECT_EQ(run.results[0].applied(), k.a_applied) << label;
    EXPECT_EQ(run.results[1].applied(), k.b_applied) << label;
    EXPECT_EQ(run.results[0].report["result"] == "applied", k.a_applied) << label;
    EXPECT_TRUE(run.ledger_refreshed) << label;
  }
}
