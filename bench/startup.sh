#!/usr/bin/env bash
# Median wall time of `vorn --version` against /bin/true (run by hand, not a test).
#   bench/startup.sh [path/to/vorn] [runs]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
vorn="${1:-${VORN_BUILD_DIR:-$here/build}/vorn}"
runs="${2:-300}"
. "$here/bench/timing.sh"
base=$(median_us "$runs" /bin/true)
ver=$(median_us "$runs" "$vorn" --version)
usage=$(median_us "$runs" "$vorn" workflow next --limit=-1)
echo "/bin/true             median ${base} us"
echo "vorn --version        median ${ver} us  (+$((ver - base)) us)"
echo "vorn <usage error>    median ${usage} us  (+$((usage - base)) us)"
