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
median_us() {
  local -a t=(); local i s e
  for ((i = 0; i < runs; i++)); do
    s=${EPOCHREALTIME/./}; "$@" >/dev/null 2>&1 || true; e=${EPOCHREALTIME/./}; t+=($((e - s)))
  done
  printf '%s\n' "${t[@]}" | sort -n | sed -n "$((runs / 2 + 1))p"
}
cd "$work"
export HOME="$work" VORN_PACKAGE_ROOT="$work/pkg"
unset VORN_MCP_URL VORNCTL_CONFIG_ROOT
cp .cursor/mcp.json cursor.orig
printf '%-40s %8s\n' command 'median µs'
printf '%-40s %8s\n' '--version' "$(median_us "$vorn" --version)"
printf '%-40s %8s\n' 'workflow list' "$(median_us "$vorn" workflow list)"
printf '%-40s %8s\n' 'setup --cursor (dry run, 4-space file)' "$(median_us "$vorn" setup --cursor)"
printf '%-40s %8s\n' 'setup --codex (dry run)' "$(median_us "$vorn" setup --codex)"
printf '%-40s %8s\n' 'setup --cursor --apply' "$(median_us "$vorn" setup --cursor --apply)"
printf '%-40s %8s\n' 'configure --client cursor' "$(median_us "$vorn" configure --client cursor --scope project)"
printf '%-40s %8s\n' 'doctor, closed port' "$(median_us "$vorn" doctor --endpoint http://127.0.0.1:9/mcp)"
echo "ldd:"; ldd "$vorn" | awk '{print "  " $1}'
