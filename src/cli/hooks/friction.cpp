// `friction report`, `friction merge` and `friction append`.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "cli/cli.hpp"
#include "cli/paths.hpp"
#include "cli/printer.hpp"
#include "core/hooks/friction.hpp"
#include "core/text.hpp"
#include "core/workflow/time.hpp"
#include "core/workspace.hpp"

namespace vorn::cli {

namespace {

namespace fs = std::filesystem;

Status friction_report(const Args& args, Io& io) {
  fs::path root = to_abs_lexical(args.get_or("root", "."));
  workspace::LocalFs local_fs;
  io.print_json(hooks_friction::report(local_fs, root));
  return {};
}

Status friction_merge(const Args& args, Io& io) {
  fs::path root = to_abs_lexical(args.get_or("root", "."));
  workspace::LocalFs local_fs;
  // The merge date is today's UTC date: the dry run shows it, and an apply on another
  // day builds another change, so its token no longer matches.
  const std::string today = workflow_time::utc_millis_now().substr(0, 10);
  auto change = hooks_friction::merge_change(local_fs, root, args.flag("consume"), today);
  if (!change) return err(change.error());
  return emit_controlled(io, std::move(*change), args.flag("apply"), args.get("confirm"));
}

Status friction_append(const Args& args, Io& io) {
  fs::path root = to_abs_lexical(args.get_or("root", "."));
  fs::path packet_path = to_abs_lexical(args.get_or("packet", ""));
  std::error_code ec;
  if (fs::is_directory(packet_path, ec))
    return err("blocked-with-reason(packet-unreadable): " + std::string(std::strerror(EISDIR)));
  errno = 0;
  auto bytes = workspace::read_bytes(packet_path);
  if (!bytes)
    return err("blocked-with-reason(packet-unreadable): " + std::string(std::strerror(errno != 0 ? errno : EIO)));
  if (!text::is_valid_utf8(*bytes)) return err("blocked-with-reason(packet-unreadable): stream did not contain valid UTF-8");
  Json packet;
  std::string error;
  if (!parse_json(*bytes, packet, error)) return err("blocked-with-reason(packet-parse): " + error);
  workspace::LocalFs local_fs;
  auto change = hooks_friction::append_change(local_fs, root, packet);
  if (!change) return err(change.error());
  return emit_controlled(io, std::move(*change), args.flag("apply"), args.get("confirm"));
}

}  // namespace

VORN_REGISTER_HANDLER("friction report", friction_report);
VORN_REGISTER_HANDLER("friction merge", friction_merge);
VORN_REGISTER_HANDLER("friction append", friction_append);

}  // namespace vorn::cli
