#!/usr/bin/env bash
# Times `vorn setup --codex` and `vorn setup --cursor` dry runs on large host files, where
# nearly every line of the file changes: the Codex file lists its servers and their keys
# unsorted, the Cursor file is indented with four spaces. Run by hand, not a test.
#
#   bench/setup-diff.sh [path/to/vorn] [SIZES...]      (default sizes: 2000 4000 8000)
#
# Each figure is the best of RUNS wall times (default 3); with CALLGRIND=1 the instruction
# count of one run under valgrind's callgrind is printed too, which means more than a wall
# time on a loaded machine. HOME and the current directory are a fresh temporary directory
# per size, so setup reads the generated files and nothing else.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
vorn="$(readlink -f "${1:-${VORN_BUILD_DIR:-$here/build}/vorn}")"
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(2000 4000 8000)
runs="${RUNS:-3}"
[ -x "$vorn" ] || { echo "no binary at $vorn (run scripts/build first)" >&2; exit 2; }
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
unset VORNCTL_CONFIG_ROOT VORN_MCP_URL

. "$here/bench/timing.sh"

# best_s CMD...: the best wall time of RUNS runs, in seconds.
best_s() {
  local best
  best=$(best_us "$runs" "$@")
  printf '%d.%03d' $((best / 1000000)) $(((best % 1000000) / 1000))
}

printf '%-8s %-8s %10s %12s %16s\n' servers host 'best s' 'diff lines' instructions
for n in "${sizes[@]}"; do
  dir="$work/$n"
  "$here/bench/gen-hosts" "$dir" "$n"
  for host in codex cursor; do
    (
      cd "$dir"
      export HOME="$dir"
      lines="$("$vorn" setup --"$host" | wc -l)"
      count=-
      [ "${CALLGRIND:-0}" = 1 ] && count="$(instructions "$vorn" setup --"$host")"
      printf '%-8s %-8s %10s %12s %16s\n' "$n" "$host" "$(best_s "$vorn" setup --"$host")" "$lines" "$count"
    )
  done
done
