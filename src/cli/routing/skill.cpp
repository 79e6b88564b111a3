// `skill get`: one embedded skill document, and on request its reference pages, as one
// compact JSON line.
#include "cli/cli.hpp"
#include "embed/catalogue.hpp"

namespace vorn::cli {
namespace {

Status skill_get_cmd(const Args& args, Io& io) {
  const std::string name = args.get("name").value_or("");
  auto r = assets::skill_get(name, args.flag("include-references"));
  if (!r) return r.failure();
  io.print_compact(assets::to_json(*r));
  return {};
}

}  // namespace

VORN_REGISTER_HANDLER("skill get", skill_get_cmd);

}  // namespace vorn::cli
