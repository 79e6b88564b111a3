#pragma once
// The set-up and removal drivers over one adapter per agent host, and what the
// adapters share: reading a JSON host file, the servers object, the host-file writer.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/hosts/preview.hpp"
#include "core/hosts/types.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace vorn::hosts_adapters {

namespace fs = std::filesystem;
using hosts_types::ConfigScope;
using hosts_types::Host;
using hosts_types::RemoveOptions;
using hosts_types::SetupOptions;
using hosts_preview::Preview;

// A host file as read: its text and its data. A file the reader refuses only for its
// comments or trailing commas is answered all the same, with its data once those are
// taken out and the refusal as its `failure`: the drivers refuse it with what the user
// changes by hand, said from that data.
struct RawDocument {
  std::string raw;
  Json doc;
  std::optional<Error> failure;
};

// What the user changes by hand in a file the reader refuses only for its comments or
// trailing commas: the advice that follows the refusal's text ("; {advice}"), and for a
// set-up the text to add, when one can be given.
struct HandEdit {
  std::string advice;
  std::optional<std::string> snippet;
};

// The new text of a host file, and for a host whose file is edited in place whether the
// edit kept everything else (false: the file was rendered anew from its data).
struct Rendered {
  std::string text;
  std::optional<bool> format_preserved;
};

class HostAdapter {
 public:
  virtual ~HostAdapter() = default;
  virtual Host host() const = 0;
  virtual bool supports_project_scope() const = 0;
  virtual Result<fs::path> resolve_path(const SetupOptions& o) const = 0;
  virtual Result<Json> build_vorn_entry(const SetupOptions& o) const = 0;
  virtual Result<RawDocument> read_document(const fs::path& path) const = 0;
  // Renders the whole new file; writes nothing.
  virtual Result<std::string> write_document(const fs::path& path, const Json& doc) const = 0;
  // The new text of an existing file whose raw text was `raw` and whose changed
  // document is `doc`. By default the whole document is rendered anew.
  virtual Result<Rendered> render_change(const fs::path& path, const std::string& raw, const Json& doc) const;
  virtual Status merge_setup(Json& doc, const Json& entry) const = 0;
  virtual Result<bool> merge_remove(Json& doc) const = 0;
  virtual std::string manual_snippet(const SetupOptions& o) const = 0;
  // The document of a file that does not exist yet.
  virtual Json initial_document() const = 0;
  // What the user changes by hand for the set-up or the removal in a file that
  // read_document answers with its `failure` and its data `doc`. By default nothing: the
  // refusal stands as it is.
  virtual std::optional<HandEdit> hand_edit_setup(const Json& doc, const SetupOptions& o) const;
  virtual std::optional<HandEdit> hand_edit_remove(const Json& doc) const;
};

// How the entry of a JSON-file host differs from host to host.
struct JsonEntryShape {
  const char* http_type;  // the "type" member of an http entry; nullptr for none
  const char* url_key;    // the member that holds the endpoint: "url" or "serverUrl"
  bool stdio_type;        // whether a stdio entry says "type": "stdio"
  bool oauth_auth;        // whether OAuth adds the "auth" block with the client id variable
};

// The `vorn` entry of a JSON-file host: the endpoint (http) or the local server program
// (stdio), the managed marker, then the token reference for TokenEnv ("headers" for
// http, "env" for stdio) or the OAuth block where the host takes one.
Json build_json_entry(const SetupOptions& o, const JsonEntryShape& shape);

// Shared behaviour of the hosts that keep their servers in a JSON file under one key.
class JsonFileAdapter : public HostAdapter {
 public:
  virtual const char* servers_key() const = 0;
  Result<RawDocument> read_document(const fs::path& path) const override;
  Result<std::string> write_document(const fs::path& path, const Json& doc) const override;
  Status merge_setup(Json& doc, const Json& entry) const override;
  Result<bool> merge_remove(Json& doc) const override;
  std::string manual_snippet(const SetupOptions& o) const override;
  Json initial_document() const override;
  // The advice names the servers member; the text to add shows the entry under its name
  // in it: "mcpServers": { "vorn": { … } }.
  std::optional<HandEdit> hand_edit_setup(const Json& doc, const SetupOptions& o) const override;
  std::optional<HandEdit> hand_edit_remove(const Json& doc) const override;
};

// The adapter of a host.
std::unique_ptr<HostAdapter> adapter_for(Host host);

// A set-up or a removal: its preview, or its refusal. A set-up refused for a file the user
// can still change by hand answers the preview of that change, carrying the refusal as
// its `failure`: the file, no diff, no write, and the text to add as its manual snippet.
Result<Preview> setup(SetupOptions o);
Result<Preview> remove(RemoveOptions o);

// The object under `key` in the root, created empty at the end when missing.
Result<Json*> servers_map(Json& doc, const std::string& key);
Result<RawDocument> read_json_file(const fs::path& path);
using hosts_types::home_dir;

// A host file's whole text, read through the shared reader: opened without blocking,
// regular files only, capped. On failure `error` is the message: the reader's own text
// for a special or oversized file ("not a regular file: {path}", "input too large:
// {path}", which name the path, `names_path`), else the system's text, or "stream did
// not contain valid UTF-8".
struct HostText {
  std::string text;
  std::string error;
  bool names_path = false;
  bool not_regular = false;  // a directory, FIFO, socket or device is at the path
  bool not_utf8 = false;     // the bytes are not valid UTF-8
  bool ok() const { return error.empty(); }
  // The kind of a failed read: target_not_regular for a node that is no regular file,
  // read_failed for the system's error, else (too large, not UTF-8) other.
  ErrorKind kind() const;
};
HostText read_host_text(const fs::path& path);

// The refusal of a failed read: "target-not-regular" with the path (kind
// target_not_regular) when something other than a regular file is there (the file could
// not be written either), else "config-parse-failed" with "{path}: {error}" (kind
// read_failed for the system's error), or the reader's text alone when it names the path.
Error read_failed(const fs::path& path, const HostText& r);

// Replaces a host file as a whole: temporary file beside the target, fsync, rename. A
// symbolic link at the target stays and the file it resolves to is replaced; the new
// file keeps the old one's permission bits. Missing parent directories are created.
// The error is the system's text.
Result<void> write_host_file(const fs::path& path, std::string_view content);
// Whether write_host_file would take `path`, for a command that writes several files to
// look at them all before its first write: beneath::kNotRegular alone when what the
// link leads to is no regular file, else the system's text.
Result<void> check_host_file(const fs::path& path);

// The one look at a host file's node that setup, remove, configure and doctor share:
// whether something stands there for the reader to answer for. A loop of links, or a
// path the look fails on for another cause than a missing entry (EACCES, EIO), is there
// too, and is read and refused as such; a link to a missing file, or a path with a file
// where a folder of its way would be, is not (the writer goes where the link leads, or
// refuses with the cause).
bool host_file_present(const fs::path& path);

// Whether `entry` is an object whose managed marker is the JSON value true.
bool is_managed(const Json& entry);

}  // namespace vorn::hosts_adapters
