// The ledger follows an applied change under the same hold of the project lock: a writer
// waiting for the lock while the change is applied finds, once it holds the lock, the
// ledger already equal to the one it would build from the documents.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "core/json.hpp"
#include "e2e/harness.hpp"
#include "e2e/workflow/change_cases.hpp"
#include "support/lock_waiter.hpp"
#include "support/slurp.hpp"
#include "support/timing.hpp"

using namespace vorn;
using vorn::e2e::TempDir;
namespace fs = std::filesystem;
namespace changes = vorn::e2e::changes;

namespace {

const std::string kLock = "docs/.vorn/.lock";

}  // namespace

// For every command whose applied change refreshes the ledger: the apply is stopped
// under the lock (after its last rename), an incremental ledger update starts and waits
// for the lock, and the apply goes on. The update then finds nothing to change: no writer
// came between the change and its ledger.
TEST(LedgerFollowsE2e, WriterWaitingOnTheLockFindsTheLedgerCurrent) {
  for (const changes::ChangeCase& c : changes::all_changes()) {
    if (!c.ledger) continue;
    SCOPED_TRACE(c.name);
    TempDir t;
    const fs::path root = t.path() / "p";
    changes::set_up(c, root);
    const std::string token = changes::token_of(c, root);
    ASSERT_FALSE(token.empty());

    const auto args = changes::apply_args(c, root, token);
    const std::string what = vorn::e2e::command_text(args);
    vorn::e2e::SpawnOptions paused;
    paused.env["VORN_TEST_APPLY_PAUSE"] = "rename";
    const pid_t applier = vorn::e2e::spawn(args, paused);
    ASSERT_GT(applier, 0);
    ASSERT_TRUE(WIFSTOPPED(vorn::e2e::wait_for_stop_with_deadline(applier, what)));

    const std::vector<std::string> update = {"workflow", "ledger", "--incremental", "--apply", "--root",
                                             root.string()};
    vorn::e2e::SpawnOptions out;
    out.out = t.path() / "update.out";
    const pid_t updater = vorn::e2e::spawn(update, out);
    ASSERT_GT(updater, 0);
    ASSERT_TRUE(vorn::test::eventually([&] { return vorn::test::lock_has_waiter(root / kLock); }, std::chrono::seconds(30)));

    // Every change of the run stops after its renames: go on until the run ends.
    int status = 0;
    do {
      ::kill(applier, SIGCONT);
      status = vorn::e2e::wait_for_stop_with_deadline(applier, what);
    } while (WIFSTOPPED(status));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(vorn::e2e::wait_with_deadline(updater, vorn::e2e::command_text(update)), 0);

    Json report = Json::parse(vorn::test::slurp(t.path() / "update.out"));
    EXPECT_EQ(report["changed"], false) << report.dump();
    EXPECT_EQ(report["written"], false) << report.dump();
  }
}
