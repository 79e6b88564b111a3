// Grammar of `intake` and `feedback`.
#include "cli/grammar.hpp"

namespace vorn::cli::grammar {

namespace {
// Returns a fresh option each time, so the help text that `submit` adds does not show up on the
// other commands.
constexpr Opt data_dir() { return path("data-dir", "DATA_DIR"); }
// Shared by `list` and `report`, whose handlers both read these names through `filter_of`.
std::vector<Opt> list_opts() {
  return {text("intake-kind", "INTAKE_KIND"), text("status", "STATUS"), text("project-id", "PROJECT_ID"),
          flag("include-closed").help("Include closed records (default: active inbox only)"), data_dir()};
}
}  // namespace

// Each subcommand name must match its handler's registration, such as "intake mark-status".
// `submit` leaves both payload and stdin optional; `read_json_input` refuses when neither is
// given. For `validate`, neither means that the tree under the root is checked.
Cmd intake_grammar() {
  return Cmd{"intake", nullptr, {}, {},
             {
                 Cmd{"submit", nullptr,
                     {path("payload", "PAYLOAD").help("Path to submit-input JSON"), flag("stdin"),
                      data_dir().help("Override VORN_INTAKE_DATA_DIR")}},
                 Cmd{"get", nullptr, {text("id", "ID").req(), data_dir()}},
                 Cmd{"list", nullptr, list_opts()},
                 Cmd{"report", nullptr, list_opts()},
                 Cmd{"upload-blob", nullptr,
                     {path("file", "FILE").req(), text("mime-type", "MIME_TYPE").def("application/octet-stream"),
                      data_dir()}},
                 Cmd{"export", nullptr, {text("id", "ID").req(), data_dir()}},
                 Cmd{"triage", nullptr, {text("id", "ID").req(), data_dir()}},
                 Cmd{"mark-status", nullptr, {text("id", "ID").req(), text("status", "STATUS").req(), data_dir()}},
                 Cmd{"validate", nullptr, {root_dot(), path("file", "FILE"), flag("stdin")}},
             }};
}

// The root must be given here, whereas `intake validate` uses `root_dot()` for its own.
Cmd feedback_grammar() {
  return Cmd{"feedback", nullptr, {}, {},
             {Cmd{"check", nullptr, {root_dir("root", "ROOT").req(), flag("include-archive")}}}};
}

}  // namespace vorn::cli::grammar
