#pragma once
// The endpoint probe: `initialize`, then `tools/list`, each a JSON-RPC POST.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/hosts/types.hpp"
#include "core/json.hpp"

namespace vorn::hosts_doctor {

using hosts_types::Host;

struct DoctorOptions {
  std::optional<uint64_t> expect_tools;
  std::optional<std::string> endpoint;
  bool json = false;
  std::optional<Host> host;
  // Limits of each exchange; a probe that runs out counts as unreachable.
  long connect_timeout_ms = 5000;
  long total_timeout_ms = 15000;
};

struct DoctorReport {
  std::optional<Host> host;
  std::string endpoint;
  bool reachable = false;
  bool tools_list_ok = false;
  std::optional<std::string> blocked_reason;
  std::optional<uint64_t> tool_count;
  std::optional<uint64_t> expect_tools;
  std::optional<bool> tools_expectation_ok;

  // The report as printed: the endpoint masked (secrets::mask_text).
  Json to_json() const;
};

// Never fails: every failure is inside the report.
DoctorReport run(const DoctorOptions& o);

}  // namespace vorn::hosts_doctor
