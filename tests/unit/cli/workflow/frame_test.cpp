// Output forms and root resolution shared by the workflow handlers.
#include <gtest/gtest.h>

#include "cli/workflow/frame.hpp"

using vorn::Json;
using vorn::cli::Args;
using vorn::cli::Io;
namespace wf = vorn::cli::workflow;

// Only a string under "markdown" is printed as it is, with one newline added. The number 7 makes
// the whole report come out as pretty JSON instead.
TEST(CliWorkflowFrame, MarkdownMemberOrPrettyReport) {
  Io with;
  wf::print_markdown_member(with, Json{{"report", "r"}, {"markdown", "# T"}});
  EXPECT_EQ(with.out, "# T\n");
  Io without;
  Json report{{"report", "r"}, {"markdown", 7}};
  wf::print_markdown_member(without, report);
  EXPECT_EQ(without.out, vorn::dump_pretty(report) + "\n");
}

TEST(CliWorkflowFrame, CompactAndRawForms) {
  Io c;
  c.print_compact(Json{{"written", "out.md"}});
  EXPECT_EQ(c.out, "{\"written\":\"out.md\"}\n");
  Io r;
  // Unlike the member form above, raw text gets no closing newline.
  wf::print_raw(r, "# L");
  EXPECT_EQ(r.out, "# L");
}

TEST(CliWorkflowFrame, RootIsMadeAbsoluteOnlyWhenRelative) {
  Args a;
  // An absolute root keeps its ".." unresolved, while "." must come back without a trailing dot
  // element.
  a.values["root"] = {"/tmp/../etc"};
  EXPECT_EQ(wf::project_root(a), "/tmp/../etc");
  Args rel;
  rel.values["root"] = {"."};
  EXPECT_EQ(wf::project_root(rel), std::filesystem::current_path());
}
