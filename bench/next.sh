#!/usr/bin/env bash
# `vorn workflow next` on generated trees: 10,000 documents (1,000 Features with 9 Steps
# each; target under 1 s) and 50 documents (5 Features with 9 Steps each; target within
# 5 ms of `vorn --version`). Checks
# first that the generated trees validate, then times the built binary with hyperfine
# when it is installed (otherwise the median of RUNS runs), and with CALLGRIND=1 also
# prints the instruction counts of one run of each command, which stay put on a loaded
# machine where wall time does not.
#
# usage: bench/next.sh [BUILD_DIR]        (RUNS=20 by default)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
vorn="$build/vorn"
runs="${RUNS:-20}"
[ -x "$vorn" ] || { echo "no binary at $vorn (run scripts/build first)" >&2; exit 2; }
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
. "$here/bench/timing.sh"

"$here/bench/gen-tree" "$tmp/big" 1000 9
"$here/bench/gen-tree" "$tmp/small" 5 9
for t in big small; do
  count=$(ls "$tmp/$t/docs/.vorn/draft" "$tmp/$t/docs/.vorn/steps" | grep -c '\.json$')
  if "$vorn" workflow validate --root "$tmp/$t" >"$tmp/validate.json"; then
    echo "$t tree: $count documents, workflow validate passes"
  else
    echo "$t tree: $count documents, workflow validate FAILS:" >&2
    head -c 2000 "$tmp/validate.json" >&2
    exit 1
  fi
done

if command -v hyperfine >/dev/null; then
  hyperfine -N --warmup 3 --runs "$runs" "$vorn workflow next --root $tmp/big"
  hyperfine -N --warmup 20 --runs $((runs * 10)) "$vorn --version" "$vorn workflow next --root $tmp/small"
else
  median_ms() { median_us "$runs" "$@" | awk '{printf "%.1f ms\n", $1 / 1000}'; }
  echo "next, 10,000 documents: $(median_ms "$vorn" workflow next --root "$tmp/big")"
  echo "--version:              $(median_ms "$vorn" --version)"
  echo "next, 50 documents:     $(median_ms "$vorn" workflow next --root "$tmp/small")"
fi

if [ "${CALLGRIND:-0}" = 1 ]; then
  echo "instructions, --version:              $(instructions "$vorn" --version)"
  echo "instructions, next, 50 documents:     $(instructions "$vorn" workflow next --root "$tmp/small")"
  echo "instructions, next, 10,000 documents: $(instructions "$vorn" workflow next --root "$tmp/big")"
fi
