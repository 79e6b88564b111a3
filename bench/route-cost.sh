#!/usr/bin/env bash
# Instructions (callgrind) of `route resolve` on bench/route-prompt.txt and of
# `route coverage-report` on the shipped tree, each over `vorn --version`.
#   bench/route-cost.sh [path/to/vorn] [assets root]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
vorn="$(realpath "${1:-${VORN_BUILD_DIR:-$here/build}/vorn}")"
root="$(realpath "${2:-$here/assets}")"
. "$here/bench/timing.sh"
ver=$(instructions "$vorn" --version)
resolve=$(instructions "$vorn" route resolve --root "$root" --prompt "$(cat "$here/bench/route-prompt.txt")")
report=$(instructions "$vorn" route coverage-report --root "$root")
m() { awk -v n="$1" 'BEGIN { printf "%.2f M", n / 1e6 }'; }
echo "vorn --version                $(m "$ver")"
echo "route resolve                 $(m "$resolve")  (over --version: $(m $((resolve - ver))))"
echo "route coverage-report         $(m "$report")  (over --version: $(m $((report - ver))))"
