// `friction report`, `friction merge` and `friction append`.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "cli/cli.hpp"
#include "cli/paths.hpp"
#include "cli/printer.hpp"
#include "core/file_read.hpp"
#include "core/hooks/friction.hpp"
#include "core/text.hpp"
#include "core/utc_time.hpp"
#include "core/workspace.hpp"

namespace vorn::cli {

namespace {

namespace fs = std::filesystem;

// The project root of a command, made absolute; the entry has refused a root that is not
// an existing directory.
fs::path project_root(const Args& args) { return to_abs_lexical(args.get_or("root", ".")); }

Status friction_report(const Args& args, Io& io) {
  const fs::path root = project_root(args);
  const workspace::LocalFs reader(root);
  auto reported = hooks_friction::report(reader, root);
  if (!reported) return reported.failure();
  io.print_json(*reported);
  return {};
}

Status friction_merge(const Args& args, Io& io) {
  const fs::path root = project_root(args);
  const workspace::LocalFs reader(root);
  // The merge date is today's UTC date: the dry run shows it, and an apply on another
  // day builds another change, so its token no longer matches.
  const std::string today = utc_time::now_millis_text().substr(0, 10);
  auto change = hooks_friction::merge_change(reader, root, args.flag("consume"), today);
  if (!change) return change.failure();
  return emit_controlled(io, std::move(*change), args.flag("apply"), args.get("confirm"));
}

Status friction_append(const Args& args, Io& io) {
  const fs::path root = project_root(args);
  const std::string given = args.get_or("packet", "");
  // Read without blocking and only up to the input cap: a FIFO or a device named as the
  // packet is refused, never waited on or read without end.
  // Every refusal of an unreadable packet keeps the family's code first.
  const std::string unreadable = "blocked-with-reason(packet-unreadable): ";
  file_read::FileRead read = file_read::read_file(to_abs_lexical(given));
  if (read.failure == file_read::Failure::not_regular) return err(unreadable + given + ": not a regular file");
  if (read.failure == file_read::Failure::too_large) return err(unreadable + file_read::failure_text(read, given));
  if (!read.ok()) return err(unreadable + std::string(std::strerror(read.error != 0 ? read.error : EIO)));
  if (!text::is_valid_utf8(read.bytes))
    return err("blocked-with-reason(packet-unreadable): stream did not contain valid UTF-8");
  Json packet;
  std::string error;
  if (!parse_json(read.bytes, packet, error)) return err("blocked-with-reason(packet-parse): " + error);
  const workspace::LocalFs reader(root);
  auto change = hooks_friction::append_change(reader, root, packet);
  if (!change) return change.failure();
  return emit_controlled(io, std::move(*change), args.flag("apply"), args.get("confirm"));
}

}  // namespace

VORN_REGISTER_HANDLER("friction report", friction_report);
VORN_REGISTER_HANDLER("friction merge", friction_merge);
VORN_REGISTER_HANDLER("friction append", friction_append);

}  // namespace vorn::cli
