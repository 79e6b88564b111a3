#!/usr/bin/env bash
# `vorn workflow validate` over a synthetic tree of 10,000 documents (1,000 Features with
# 9 Steps each), pinned to one core, against Python's jsonschema on the same documents and
# merged schemas. Prints both wall times and the ratio; exits non-zero when vorn takes 2 s
# or more.
#
# usage: bench/validate.sh [BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:-$here/../build}"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
. "$here/timing.sh"
"$here/gen-tree" "$tree" 1000 9 >/dev/null
count=$(ls "$tree/docs/.vorn/draft" "$tree/docs/.vorn/steps" | grep -c '\.json$')
best=$(best_us 3 taskset -c 0 "$build/vorn" workflow validate --root "$tree" | awk '{printf "%.3f", $1 / 1e6}')
py=$(taskset -c 0 python3 "$here/validate_jsonschema.py" "$tree" | cut -d' ' -f1)
ratio=$(echo "scale=1; $py / $best" | bc)
echo "documents: $count"
echo "vorn workflow validate: ${best} s (best of 3)"
echo "python jsonschema:      ${py} s"
echo "ratio:                  ${ratio}x"
[ "$(echo "$best < 2" | bc)" = 1 ]
