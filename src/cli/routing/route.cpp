// `route resolve` and `route coverage-report`.
#include <filesystem>
#include <optional>
#include <string>

#include "cli/cli.hpp"
#include "cli/paths.hpp"
#include "core/routing/coverage.hpp"
#include "core/routing/routing.hpp"
#include "core/routing/table.hpp"
#include "core/workspace.hpp"
#include "embed/catalogue.hpp"

namespace vorn::cli {

namespace {

namespace fs = std::filesystem;

// Answers routing questions against a plugin root, which is the typed --root or, without one, the
// root given by the embedded assets. One command matches a prompt against the route table loaded
// from there and prints a compact answer; the other prints a coverage report and turns its status
// into the exit result. A route table that fails to load ends the command before anything is
// printed.
Status route_resolve(const Args& args, Io& io) {
  auto root_opt = args.get("root");
  fs::path root = root_opt ? fs::path(*root_opt) : assets::assets_plugin_root();
  auto table = routing_table::load_routes(root);
  if (!table) return err("blocked-with-reason(routes-yaml-unreadable): " + table.error());

  std::string prompt = args.get_or("prompt", "");
  auto [match, diag] = routing::route_diagnostics(prompt, table->routes);
  std::string receipt = routing::build_receipt_skeleton(match.primary, match.companions, diag);

  Json answer = Json::object();
  // The key is present even without a match, as null; "ambiguity" below is left out unless the
  // match was ambiguous.
  answer["primary"] = match.primary ? Json(*match.primary) : Json(nullptr);
  answer["companions"] = match.companions;
  answer["matchedPhrases"] = match.matched;
  answer["receiptSkeleton"] = receipt;
  if (diag.ambiguous) answer["ambiguity"] = diag.to_json();
  io.print_compact(answer);
  return {};
}

Status route_coverage_report(const Args& args, Io& io) {
  auto root_opt = args.get("root");
  fs::path root = root_opt ? fs::path(*root_opt) : assets::assets_plugin_root();
  std::optional<fs::path> matrix;
  // A relative --matrix is taken from the working directory, not from the root.
  if (auto m = args.get("matrix")) matrix = to_abs_lexical(*m);

  workspace::LocalFs fs_reader;
  auto reported = routing_coverage::matrix_report(fs_reader, root, matrix);
  if (!reported) return reported.failure();
  const Json& report = *reported;
  io.print_json(report);

  // The fallback "failed" keeps a report without a usable status from passing: only "passed"
  // succeeds.
  const std::string status = string_member_or(report, "status", "failed");
  if (status == "passed") return {};
  return err("[vorn-route-coverage] status=" + status);
}

}  // namespace

VORN_REGISTER_HANDLER("route resolve", route_resolve);
VORN_REGISTER_HANDLER("route coverage-report", route_coverage_report);

}  // namespace vorn::cli
