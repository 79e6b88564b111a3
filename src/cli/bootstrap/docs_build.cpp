// `docs build`: runs the project's own scripts/build-docs.sh with bash in the root.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "cli/cli.hpp"
#include "core/child_process.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace vorn::cli {

namespace {

namespace fs = std::filesystem;

Status docs_build(const Args& args, Io& io) {
  fs::path given(args.get_or("root", "."));
  std::error_code ec;
  fs::path root = fs::canonical(given, ec);
  if (ec) root = given;
  fs::path script = root / "scripts/build-docs.sh";
  struct stat st;
  if (::stat(script.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return err("[vorn-docs] blocked-with-reason(missing-build-script): " + text::sanitize_utf8(script.string()));

  // The argument vector goes to the program as it is: no shell reads the root path.
  child_process::Options opts;
  opts.cwd = root;
  auto run = child_process::run({"bash", script.string()}, opts);
  if (!run) return err("[vorn-docs] blocked-with-reason(build-script-exec): " + run.error());
  if (!run->success()) return err("[vorn-docs] FAIL: build-docs.sh exited non-zero");

  fs::path out_dir = root / "docs-site";
  Json report = Json::object();
  report["report"] = "docs-build";
  report["status"] = "pass";
  report["root"] = text::sanitize_utf8(root.string());
  report["outputDir"] = text::sanitize_utf8(out_dir.string());
  report["outputExists"] = ::stat(out_dir.c_str(), &st) == 0;
  io.print_json(report);
  return {};
}

}  // namespace

VORN_REGISTER_HANDLER("docs build", docs_build);

}  // namespace vorn::cli
