#pragma once
// The set-up and removal drivers over one adapter per agent host, and what the
// adapters share: reading a JSON host file, the servers object, the host-file writer.
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "core/hosts/blocked.hpp"
#include "core/hosts/preview.hpp"
#include "core/hosts/types.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace vorn::hosts_adapters {

namespace fs = std::filesystem;
using namespace hosts_types;
using hosts_blocked::BlockedError;
using hosts_blocked::Check;
using hosts_blocked::Or;
using hosts_preview::Preview;

struct RawDocument {
  std::string raw;
  Json doc;
};

class HostAdapter {
 public:
  virtual ~HostAdapter() = default;
  virtual Host host() const = 0;
  virtual bool supports_project_scope() const = 0;
  virtual Or<fs::path> resolve_path(const SetupOptions& o) const = 0;
  virtual Or<Json> build_vorn_entry(const SetupOptions& o) const = 0;
  virtual Or<RawDocument> read_document(const fs::path& path) const = 0;
  // Renders the whole new file; writes nothing.
  virtual Or<std::string> write_document(const fs::path& path, const Json& doc) const = 0;
  virtual Check merge_setup(Json& doc, const Json& entry) const = 0;
  virtual Or<bool> merge_remove(Json& doc) const = 0;
  virtual std::string manual_snippet(const SetupOptions& o) const = 0;
  // The document of a file that does not exist yet.
  virtual Json initial_document() const = 0;
};

// Shared behaviour of the hosts that keep their servers in a JSON file under one key.
class JsonFileAdapter : public HostAdapter {
 public:
  virtual const char* servers_key() const = 0;
  Or<RawDocument> read_document(const fs::path& path) const override;
  Or<std::string> write_document(const fs::path& path, const Json& doc) const override;
  Check merge_setup(Json& doc, const Json& entry) const override;
  Or<bool> merge_remove(Json& doc) const override;
  std::string manual_snippet(const SetupOptions& o) const override;
  Json initial_document() const override;
};

// The adapter of a host.
std::unique_ptr<HostAdapter> adapter_for(Host host);

Or<Preview> setup(SetupOptions o);
Or<Preview> remove(RemoveOptions o);

// The object under `key` in the root, created empty at the end when missing.
Or<Json*> servers_map(Json& doc, const std::string& key);
Or<RawDocument> read_json_file(const fs::path& path);
using hosts_types::home_dir;

// Reads a whole file that must be UTF-8 text; the error is the system's or
// "stream did not contain valid UTF-8".
Or<std::string> read_utf8(const fs::path& path);

// Replaces a host file as a whole: temporary file beside the target, fsync, rename. A
// symbolic link at the target stays and the file it resolves to is replaced; the new
// file keeps the old one's permission bits. Missing parent directories are created.
// The error is the system's text.
Result<void> write_host_file(const fs::path& path, std::string_view content);

// Whether `entry` is an object whose managed marker is the JSON value true.
bool is_managed(const Json& entry);

}  // namespace vorn::hosts_adapters
