// A run of the binary that does not end is killed at its deadline, with everything it
// started, and fails the test with its command line instead of hanging the suite.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "e2e/harness.hpp"
#include "support/slurp.hpp"
#include "support/timing.hpp"

using vorn::e2e::RunOptions;
using vorn::e2e::run_vorn;
using vorn::e2e::TempDir;

namespace {

// True while the process runs: gone, or a zombie not yet reaped by whoever adopted it, is
// not running. The kill may still be on its way: it is given up to half a minute (scaled).
bool running(int pid) {
  return !vorn::test::eventually(
      [pid] {
        std::string stat = vorn::test::slurp("/proc/" + std::to_string(pid) + "/stat");
        auto close = stat.rfind(')');
        return stat.empty() || (close != std::string::npos && stat.compare(close + 1, 3, " Z ") == 0);
      },
      std::chrono::seconds(30));
}

}  // namespace

TEST(HarnessDeadline, HangingRunIsKilledWithWhatItStartedAndFails) {
  for (bool tty : {false, true}) {
    TempDir d;
    // The docs build runs the project's script, which waits far past the deadline.
    d.write("scripts/build-docs.sh", "echo $$ > sleeper.pid\nexec sleep 600\n");
    RunOptions o;
    o.cwd = d.path();
    o.tty = tty;
    // Long enough (scaled) for the script to have started on a loaded machine.
    o.deadline = vorn::test::scaled(std::chrono::milliseconds(1500));
    std::ostringstream message;
    message << "killed after its deadline of " << o.deadline->count() / 1000.0 << " s: vorn docs build --root .";
    auto start = std::chrono::steady_clock::now();
    vorn::e2e::RunResult r;
    EXPECT_NONFATAL_FAILURE(r = run_vorn({"docs", "build", "--root", "."}, o), message.str());
    auto took = std::chrono::steady_clock::now() - start;
    // The kill at the deadline ended the run, not the end of the script's sleep.
    EXPECT_LT(took, vorn::test::halfway(*o.deadline, std::chrono::seconds(600))) << "tty " << tty;
    EXPECT_EQ(r.status, 128 + SIGKILL) << "tty " << tty;
    std::string pid = d.read("sleeper.pid");
    ASSERT_FALSE(pid.empty()) << "tty " << tty;
    EXPECT_FALSE(running(std::stoi(pid))) << "the script's sleep outlived the run (tty " << tty << ")";
  }
}

TEST(HarnessDeadline, CommandLineInTheMessageIsQuotedForAShell) {
  EXPECT_EQ(vorn::e2e::command_text({"workflow", "set", "--value", "it's \"x\"", ""}),
            "vorn workflow set --value 'it'\\''s \"x\"' ''");
}
