// workflow set, section set, link set, patch and intent apply: edits of one existing
// document, each proposed as a controlled change.
#include <cerrno>
#include <cstring>

#include "cli/cli.hpp"
#include "cli/workflow/frame.hpp"
#include "core/file_read.hpp"
#include "core/workflow/write.hpp"

namespace vorn::cli {

namespace {

// Reads a JSON file named on the command line, relative to the current directory. A
// missing or unreadable file (or a directory) is named by the system's text alone; a
// FIFO or device, and a file past the cap, are named as such.
Result<Json> read_json_file(const std::string& path) {
  file_read::FileRead read = file_read::read_file(path);
  if (!read.ok()) return err(read.error ? std::strerror(read.error) : file_read::failure_text(read, path));
  Json value;
  std::string perr;
  if (!parse_json(read.bytes, value, perr)) return err(perr);
  return value;
}

Status workflow_set(const Args& args, Io& io) {
  const std::string value_text = args.get_or("value", "");
  // The value is JSON when the whole text is JSON, otherwise the text itself.
  auto parsed = parse_json(value_text);
  Json value = parsed ? std::move(*parsed) : Json(value_text);
  return workflow::emit_change(args, io,
                               workflow_write::field_set(workflow::project_root(args), args.get_or("id", ""),
                                                         args.get_or("field", ""), std::move(value)));
}

Status workflow_section_set(const Args& args, Io& io) {
  Json items;
  if (auto file = args.get("file")) {
    auto v = read_json_file(*file);
    if (!v) return v.failure();
    items = std::move(*v);
  } else if (auto json = args.get("json")) {
    std::string perr;
    if (!parse_json(*json, items, perr)) return err(perr);
  } else {
    return err("section set requires --file or --json");
  }
  return workflow::emit_change(args, io,
                               workflow_write::section_set(workflow::project_root(args), args.get_or("id", ""),
                                                           args.get_or("section", ""), std::move(items)));
}

Status workflow_link_set(const Args& args, Io& io) {
  return workflow::emit_change(args, io,
                               workflow_write::link_set(workflow::project_root(args), args.get_or("id", ""),
                                                        args.get_or("rel", ""), args.get_or("target", "")));
}

Status workflow_patch(const Args& args, Io& io) {
  auto v = read_json_file(args.get_or("file", ""));
  if (!v) return v.failure();
  if (!v->is_array()) return err("invalid type: expected a sequence");
  std::vector<Json> ops(v->begin(), v->end());
  return workflow::emit_change(args, io,
                               workflow_write::patch_file(workflow::project_root(args), args.get_or("id", ""), ops));
}

Status workflow_intent_apply(const Args& args, Io& io) {
  auto v = read_json_file(args.get_or("file", ""));
  if (!v) return v.failure();
  return workflow::emit_change(args, io, workflow_write::intent_apply(workflow::project_root(args), *v));
}

}  // namespace

VORN_REGISTER_HANDLER("workflow set", workflow_set);
VORN_REGISTER_HANDLER("workflow section set", workflow_section_set);
VORN_REGISTER_HANDLER("workflow link set", workflow_link_set);
VORN_REGISTER_HANDLER("workflow patch", workflow_patch);
VORN_REGISTER_HANDLER("workflow intent apply", workflow_intent_apply);

}  // namespace vorn::cli
