#pragma once
// Build settings of the front end.

namespace vorn::cli {

// The MCP endpoint that `setup`, the endpoint check and `configure --url` use when
// neither the command line nor VORN_MCP_URL names one.
#ifndef VORN_DEFAULT_MCP_URL
#define VORN_DEFAULT_MCP_URL "http://127.0.0.1:8787/mcp"
#endif
inline constexpr const char* kDefaultMcpUrl = VORN_DEFAULT_MCP_URL;

}  // namespace vorn::cli
