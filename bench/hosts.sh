#!/usr/bin/env bash
# Median wall times of the host commands on 200-server files (run by hand, not a test).
#   bench/hosts.sh [path/to/vorn] [runs]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
vorn="$(readlink -f "${1:-${VORN_BUILD_DIR:-$here/build}/vorn}")"
runs="${2:-100}"
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
"$here/bench/gen-hosts" "$work" 200
mkdir -p "$work/pkg/resources/cursor"
printf '{"mcpServers":{"vorn":{"url":"{{VORN_MCP_URL}}"}}}\n' > "$work/pkg/resources/cursor/mcp.json"
. "$here/bench/timing.sh"
cd "$work"
export HOME="$work" VORN_PACKAGE_ROOT="$work/pkg"
unset VORN_MCP_URL VORNCTL_CONFIG_ROOT
cp .cursor/mcp.json cursor.orig
printf '%-40s %8s\n' command 'median µs'
printf '%-40s %8s\n' '--version' "$(median_us "$runs" "$vorn" --version)"
printf '%-40s %8s\n' 'workflow list' "$(median_us "$runs" "$vorn" workflow list)"
printf '%-40s %8s\n' 'setup --cursor (dry run, 4-space file)' "$(median_us "$runs" "$vorn" setup --cursor)"
printf '%-40s %8s\n' 'setup --codex (dry run)' "$(median_us "$runs" "$vorn" setup --codex)"
printf '%-40s %8s\n' 'setup --cursor --apply' "$(median_us "$runs" "$vorn" setup --cursor --apply)"
printf '%-40s %8s\n' 'configure --client cursor' "$(median_us "$runs" "$vorn" configure --client cursor --scope project)"
printf '%-40s %8s\n' 'doctor, closed port' "$(median_us "$runs" "$vorn" doctor --endpoint http://127.0.0.1:9/mcp)"
# doctor against a loopback MCP stub, beside two curl processes posting the same bodies.
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
python3 "$here/bench/mcp-stub.py" "$port" & stub=$!
trap 'kill $stub 2>/dev/null; rm -rf "$work"' EXIT
url="http://127.0.0.1:$port/mcp"
for ((i = 0; i < 50; i++)); do curl -s -o /dev/null -d '{}' "$url" && break; sleep 0.1; done
b1='{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"vornctl","version":"0.1.0"}}}'
b2='{"jsonrpc":"2.0","id":2,"method":"tools/list","params":{}}'
two_curls() {
  curl -s -H Content-Type:application/json -d "$b1" "$url" && curl -s -H Content-Type:application/json -d "$b2" "$url"
}
printf '%-40s %8s\n' 'doctor, loopback stub' "$(median_us "$runs" "$vorn" doctor --endpoint "$url")"
printf '%-40s %8s\n' 'two curl -s POSTs, same bodies' "$(median_us "$runs" two_curls)"
echo "ldd:"; ldd "$vorn" | awk '{print "  " $1}'
