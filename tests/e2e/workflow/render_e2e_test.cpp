// workflow render, query and plan-read through the built binary, on the fixture tree
// tests/fixtures/render/basic (read-only: none of these commands writes).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/harness.hpp"
#include "support/slurp.hpp"

namespace fs = std::filesystem;
using vorn::e2e::run_vorn;
using vorn::e2e::TempDir;

namespace {

// kRoot is built from kFixtures, so it must stay below it: globals of one source file are
// initialised in the order they are written.
const std::string kFixtures = std::string(VORN_FIXTURES) + "/render";
const std::string kRoot = kFixtures + "/basic";

// An empty expected file counts as a failure of its own, since a command that printed nothing
// would otherwise match it.
std::string expected(const std::string& name) {
  std::string text = vorn::test::slurp(kFixtures + "/" + name);
  EXPECT_FALSE(text.empty()) << name;
  return text;
}

// The id is pasted in without JSON escaping, so this suits only ids free of quotes and
// backslashes.
std::string not_found(const std::string& report, const std::string& id) {
  return "{\n  \"report\": \"" + report + "\",\n  \"status\": \"not-found\",\n  \"id\": \"" + id + "\"\n}\n";
}

// Runs the binary through the shell with standard output sent to `target`.
int run_redirected(const std::string& args, const std::string& target, const fs::path& err_file) {
  // `target` goes into the command unquoted, so the caller quotes it where needed, as the page.md
  // call does. Neither path may contain a single quote. The shell truncates err_file on each run,
  // so it holds the messages of the latest run only.
  std::string cmd = std::string("'") + VORN_BIN + "' " + args + " > " + target + " 2> '" + err_file.string() + "'";
  // std::system returns a wait status, not the exit code, so it has to be unpacked first. A shell
  // ended by a signal gives -1, which matches neither of the codes the test expects.
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

}  // namespace

TEST(WorkflowRenderE2e, MarkdownPagesByteForByte) {
  for (const std::string id : {"S-VORN-0001", "F-VORN-0001", "S-VORN-0002"}) {
    auto r = run_vorn({"workflow", "render", "--id", id, "--root", kRoot});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected("basic." + id + ".md")) << id;
  }
  // The global flag and an explicit "md" change nothing.
  auto j = run_vorn({"--json", "workflow", "render", "--id", "S-VORN-0001", "--root", kRoot, "--format", "md"});
  EXPECT_EQ(j.out, expected("basic.S-VORN-0001.md"));
}

TEST(WorkflowRenderE2e, MarkdownDocumentFromItsMetadata) {
  auto r = run_vorn({"workflow", "render", "--id", "F-VORN-0002", "--root", kRoot});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string head =
      "# Notes export\n\n- **id**: `F-VORN-0002`\n- **status**: `draft`\n\n## Sections\n\n### background\n\n";
  // Only the start of the page is pinned; the text of the background section is left open.
  EXPECT_EQ(r.out.substr(0, head.size()), head);
  // This document has no goal section, and the page must not invent a heading for it.
  EXPECT_EQ(r.out.find("### goal"), std::string::npos);
}

TEST(WorkflowRenderE2e, OtherFormatsPrintTheReport) {
  auto j = run_vorn({"workflow", "render", "--id", "S-VORN-0002", "--root", kRoot, "--format", "json"});
  ASSERT_EQ(j.status, 0) << j.err;
  // The json format wraps the Markdown page in a report as one string, which is why its "format"
  // member still says "md". The page also shows two edge cases: an empty list is printed as a
  // fenced [] block, and a section without content keeps its bare heading.
  EXPECT_EQ(j.out,
            "{\n  \"report\": \"workflow-render\",\n  \"status\": \"ok\",\n  \"id\": \"S-VORN-0002\",\n"
            "  \"format\": \"md\",\n  \"markdown\": \"# S-VORN-0002\\n\\n- **id**: `S-VORN-0002`\\n- **status**: "
            "`draft`\\n\\n## Sections\\n\\n### goal\\n\\n```json\\n[]\\n```\\n\\n### implementation-ready-brief\\n\\n\"\n}\n");
  // Only the exact word "md" prints the bare page. Another spelling, another case or an empty
  // value is not an error but falls back to the same report as json.
  for (const std::string f : {"markdown", "MD", ""}) {
    auto r = run_vorn({"workflow", "render", "--id", "S-VORN-0002", "--root", kRoot, "--format", f});
    EXPECT_EQ(r.out, j.out) << f;
  }
  // A deferred format is an answer, not a failure, so the exit status stays 0.
  auto html = run_vorn({"workflow", "render", "--id", "S-VORN-0001", "--root", kRoot, "--format", "html"});
  EXPECT_EQ(html.status, 0);
  EXPECT_EQ(html.out,
            "{\n  \"report\": \"workflow-render\",\n  \"status\": \"deferred\",\n  \"id\": \"S-VORN-0001\",\n"
            "  \"message\": \"html format deferred; use md\"\n}\n");
  // The id is looked up before the format matters: with html an unknown id gives not-found rather
  // than deferred, and with md it gives this JSON report instead of a page.
  for (const std::string f : {"md", "json", "html"}) {
    auto nf = run_vorn({"workflow", "render", "--id", "S-VORN-0042", "--root", kRoot, "--format", f});
    EXPECT_EQ(nf.status, 0) << f;
    EXPECT_EQ(nf.out, not_found("workflow-render", "S-VORN-0042")) << f;
  }
}

TEST(WorkflowRenderE2e, RelativeRootAndMissingId) {
  vorn::e2e::RunOptions in_fixtures;
  in_fixtures.cwd = kFixtures;
  // The root is relative to the child's working directory and takes a detour through "x/..". It
  // must lead to the same page as the absolute kRoot.
  auto r = run_vorn({"workflow", "render", "--id", "F-VORN-0001", "--root", "./x/../basic"}, in_fixtures);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected("basic.F-VORN-0001.md"));
  auto usage = run_vorn({"workflow", "render", "--root", kRoot});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.out, "");
}

TEST(WorkflowRenderE2e, FailedWriteOfThePageIsAnError) {
  // /dev/full can be opened like a file, but every write to it fails for lack of space. The error
  // therefore shows up only when the output is written or flushed, so a program that ignored that
  // result would exit 0. Systems without the device skip the test.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir t;
  const fs::path err = t.path() / "err.txt";
  const std::string args = "workflow render --id S-VORN-0001 --root '" + kRoot + "'";
  EXPECT_EQ(run_redirected(args, "/dev/full", err), 1);
  EXPECT_EQ(t.read("err.txt").rfind("write stdout: ", 0), 0u) << t.read("err.txt");
  // The same command into a writable file succeeds with the page.
  EXPECT_EQ(run_redirected(args, "'" + (t.path() / "page.md").string() + "'", err), 0);
  EXPECT_EQ(t.read("page.md"), expected("basic.S-VORN-0001.md"));
  EXPECT_EQ(t.read("err.txt"), "");
}

TEST(WorkflowQueryE2e, FiltersOnFixtureTree) {
  auto all = run_vorn({"workflow", "query", "--root", kRoot});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.out, expected("basic.query-all.json"));
  // Only --path, or a filter without "=", lists the same nodes.
  EXPECT_EQ(run_vorn({"workflow", "query", "--root", kRoot, "--path", "$.status"}).out, all.out);
  EXPECT_EQ(run_vorn({"workflow", "query", "--root", kRoot, "--filter", "feature"}).out, all.out);

  // `ids` lists the expected ids in output order, each followed by a space, so an empty string
  // means that no node matched.
  struct Case {
    std::vector<std::string> extra;
    std::string ids;
  };
  // Values are compared exactly and with case, and an empty value selects nothing rather than
  // everything. In "status=proposed=1" the value is "proposed" and the rest is dropped. The last
  // row shows that --id does not narrow a filter: it names S-VORN-0001, yet the answer is the
  // Feature whose status is designed.
  const std::vector<Case> cases = {
      {{"--filter", "kind=feature"}, "F-VORN-0001 F-VORN-0002 "},
      {{"--filter", "kind=step"}, "S-VORN-0001 S-VORN-0002 "},
      {{"--filter", "type=step"}, "S-VORN-0001 S-VORN-0002 "},  // any name but status selects the kind
      {{"--filter", "kind=Step"}, ""},
      {{"--filter", "kind=step=x"}, "S-VORN-0001 S-VORN-0002 "},  // the value ends at the next "="
      {{"--filter", "status=draft"}, "F-VORN-0002 S-VORN-0002 "},
      {{"--filter", "status=Draft"}, ""},
      {{"--filter", "status=proposed=1"}, "S-VORN-0001 "},
      {{"--filter", "status="}, ""},
      {{"--filter", "kind="}, ""},
      {{"--id", "S-VORN-0001", "--filter", "status=designed"}, "F-VORN-0001 "},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"workflow", "query", "--root", kRoot};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = run_vorn(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string got;
    // The search text "id": " with its quotes is 7 characters long and an id such as F-VORN-0001
    // is 11, hence substr(p + 7, 11). The opening quote keeps members such as "stepId" from
    // matching. Ids of another length would be cut wrongly.
    for (size_t p = r.out.find("\"id\": \""); p != std::string::npos; p = r.out.find("\"id\": \"", p + 1))
      got += r.out.substr(p + 7, 11) + " ";
    EXPECT_EQ(got, c.ids) << c.extra.back();
  }

  // Each node starts with its id although nobody asked for it, then has the fields in the order
  // they were first named; the second "title" adds nothing. A field's name is echoed as typed, so
  // "$.nextHandoff" is the member name while its value is that of nextHandoff. Absent values are
  // null. That includes the kind of F-VORN-0002, even though kind=feature selects it above.
  auto fields = run_vorn({"workflow", "query", "--root", kRoot, "--filter", "status=draft", "--fields", "title",
                          "--fields", "$.nextHandoff", "--fields", "title", "--fields", "kind"});
  ASSERT_EQ(fields.status, 0) << fields.err;
  EXPECT_EQ(fields.out,
            "{\n  \"report\": \"workflow-query-filter\",\n  \"status\": \"ok\",\n  \"count\": 2,\n  \"nodes\": [\n"
            "    {\n      \"id\": \"F-VORN-0002\",\n      \"kind\": null,\n      \"title\": null,\n"
            "      \"$.nextHandoff\": null\n    },\n"
            "    {\n      \"id\": \"S-VORN-0002\",\n      \"kind\": \"step\",\n      \"title\": null,\n"
            "      \"$.nextHandoff\": \"design\"\n    }\n  ]\n}\n");
}

TEST(WorkflowQueryE2e, DocumentPaths) {
  // `pointer` is the JSON Pointer the command reports for `path`.
  struct Case {
    std::string id, path, pointer, result;  // result: its pretty text, here always one line
  };
  // With a leading "$" the dots become slashes, and repeated "$" or dots collapse:
  // "$$.sourceFeature..id" gives /sourceFeature/id. Without it the whole text is one member name,
  // so "sections.goal" looks for a member with a dot in its name and finds null. Text that starts
  // with a slash is taken as a pointer already. "$sections.goal" gets no leading slash and so
  // finds nothing. Index "01" is null because JSON Pointer allows no leading zeros. An empty path
  // asks for a member with an empty name, while "$" is the empty pointer, the whole document.
  const std::vector<Case> cases = {
      {"S-VORN-0001", "$.title", "/title", "\"Add login\""},
      {"S-VORN-0001", "title", "/title", "\"Add login\""},
      {"S-VORN-0001", "$.nextHandoff", "/nextHandoff", "\"implement\""},
      {"S-VORN-0001", "nextHandoff", "/nextHandoff", "\"implement\""},
      {"S-VORN-0001", "$.sections.scope.items.in.1", "/sections/scope/items/in/1", "\"session token\""},
      {"S-VORN-0001", "$$.sourceFeature..id", "/sourceFeature/id", "\"F-VORN-0001\""},
      {"S-VORN-0001", "/sections/dependencies/items", "/sections/dependencies/items", "[]"},
      {"S-VORN-0001", "$.sections.scope.items.in.01", "/sections/scope/items/in/01", "null"},
      {"S-VORN-0001", "$.noSuchMember", "/noSuchMember", "null"},
      {"S-VORN-0001", "$sections.goal", "sections/goal", "null"},
      {"S-VORN-0001", "sections.goal", "/sections.goal", "null"},
      {"S-VORN-0001", "Title", "/Title", "null"},
      {"S-VORN-0001", "", "/", "null"},
      {"F-VORN-0002", "$", "", "{}"},  // a Markdown document is not JSON: the empty object
      {"F-VORN-0002", "title", "/title", "null"},
  };
  for (const auto& c : cases) {
    auto r = run_vorn({"workflow", "query", "--root", kRoot, "--id", c.id, "--path", c.path});
    // A path that leads nowhere is still a success with a null result; only an unknown id is
    // answered with not-found.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"report\": \"workflow-query\",\n  \"status\": \"ok\",\n  \"id\": \"" + c.id +
                         "\",\n  \"path\": \"" + c.path + "\",\n  \"pointer\": \"" + c.pointer +
                         "\",\n  \"result\": " + c.result + "\n}\n")
        << c.path;
  }
  // "$" answers the whole document, as stored.
  auto whole = run_vorn({"workflow", "query", "--root", kRoot, "--id", "S-VORN-0001", "--path", "$"});
  std::string doc = expected("basic/docs/.vorn/steps/S-VORN-0001-add-login.json");
  // Inside the report the document sits one level deeper, so each line after the first gains two
  // spaces: a member stored at indent 2 is expected at indent 4. The final newline is cut off
  // first, or it would add a stray indented line after the closing brace.
  std::string indented;
  for (char ch : doc.substr(0, doc.size() - 1)) {  // the stored text ends with one newline
    indented += ch;
    if (ch == '\n') indented += "  ";
  }
  EXPECT_NE(whole.out.find("\"result\": " + indented + "\n}\n"), std::string::npos) << whole.out;

  // An id of the right form that is absent and one of the wrong form get the same answer.
  for (const std::string id : {"S-VORN-0042", "X-1"}) {
    auto nf = run_vorn({"workflow", "query", "--root", kRoot, "--id", id, "--path", "$"});
    EXPECT_EQ(nf.status, 0);
    EXPECT_EQ(nf.out, not_found("workflow-query", id));
  }
  // An --id alone is ambiguous, and --fields does not settle it. Without --id the command would
  // list the nodes, as the test above shows; here it refuses.
  auto refused = run_vorn({"workflow", "query", "--root", kRoot, "--id", "S-VORN-0001", "--fields", "title"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "query requires --id and --path, or --filter\n");
}

TEST(WorkflowPlanReadE2e, OutputsOnFixtureTree) {
  auto f = run_vorn({"workflow", "plan-read", "--id", "F-VORN-0001", "--root", kRoot});
  ASSERT_EQ(f.status, 0) << f.err;
  EXPECT_EQ(f.out, expected("basic.plan-read.F-VORN-0001.json"));
  // "md" is not the Markdown word.
  EXPECT_EQ(run_vorn({"workflow", "plan-read", "--id", "F-VORN-0001", "--root", kRoot, "--format", "md"}).out, f.out);

  auto md = run_vorn({"workflow", "plan-read", "--id", "S-VORN-0001", "--root", kRoot, "--format", "markdown"});
  ASSERT_EQ(md.status, 0) << md.err;
  EXPECT_EQ(md.out, expected("basic.plan-read.S-VORN-0001.md"));

  // A Markdown Feature is planned as a Feature; the id is echoed as given.
  auto legacy = run_vorn({"workflow", "plan-read", "--id", "F-VORN-0002", "--root", kRoot});
  EXPECT_NE(legacy.out.find("\"kind\": \"feature\",\n  \"recommendedSequence\""), std::string::npos) << legacy.out;
  EXPECT_NE(legacy.out.find("\"section\": \"step-breakdown\""), std::string::npos);

  // A not-found answer is JSON even when Markdown was asked for.
  for (const std::string fmt : {"json", "markdown"}) {
    auto nf = run_vorn({"workflow", "plan-read", "--id", "S-VORN-0042", "--root", kRoot, "--format", fmt});
    EXPECT_EQ(nf.status, 0);
    EXPECT_EQ(nf.out, not_found("workflow-plan-read", "S-VORN-0042")) << fmt;
  }
}
