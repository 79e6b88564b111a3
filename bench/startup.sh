#!/usr/bin/env bash
# Median wall time of `vorn --version` against /bin/true (run by hand, not a test).
#   bench/startup.sh [path/to/vorn] [runs]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
vorn="${1:-${VORN_BUILD_DIR:-$here/build}/vorn}"
runs="${2:-300}"
median_us() {
  local -a t=()
  local i s e
  for ((i = 0; i < runs; i++)); do
    s=${EPOCHREALTIME/./}
    "$@" >/dev/null 2>&1 || true
    e=${EPOCHREALTIME/./}
    t+=($((e - s)))
  done
  printf '%s\n' "${t[@]}" | sort -n | sed -n "$((runs / 2 + 1))p"
}
base=$(median_us /bin/true)
ver=$(median_us "$vorn" --version)
usage=$(median_us "$vorn" workflow next --limit=-1)
echo "/bin/true             median ${base} us"
echo "vorn --version        median ${ver} us  (+$((ver - base)) us)"
echo "vorn <usage error>    median ${usage} us  (+$((usage - base)) us)"
