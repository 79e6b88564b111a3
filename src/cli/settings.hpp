#pragma once
// Build settings of the front end.
#include "core/hosts/types.hpp"

namespace vorn::cli {

// The one default MCP endpoint, kept where the host integration reads it.
using hosts_types::kDefaultMcpUrl;

}  // namespace vorn::cli
