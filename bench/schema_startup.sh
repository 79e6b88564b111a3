#!/usr/bin/env bash
# Fixed cost of the schema validators: `vorn workflow validate` on a 1-document and a
# 50-document project and `vorn workflow next` on 50 documents, against `vorn --version`.
# Targets: validate within 1.5 ms (1 document) and 3 ms (50) of `--version`, next within
# 2 ms. Times with hyperfine when it is installed; with CALLGRIND=1 also prints the
# instruction counts of one run of each, which a loaded machine does not move.
#
# usage: bench/schema_startup.sh [BUILD_DIR]     (RUNS=200 by default)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
vorn="$build/vorn"
runs="${RUNS:-200}"
[ -x "$vorn" ] || { echo "no binary at $vorn (run scripts/build first)" >&2; exit 2; }
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
"$here/bench/gen-tree" "$tmp/one" 1 0 >/dev/null
"$here/bench/gen-tree" "$tmp/fifty" 5 9 >/dev/null
for t in one fifty; do
  "$vorn" workflow validate --root "$tmp/$t" >/dev/null || { echo "$t tree does not validate" >&2; exit 1; }
done
if command -v hyperfine >/dev/null; then
  hyperfine -N --warmup 20 --runs "$runs" "$vorn --version" \
    "$vorn workflow validate --root $tmp/one" "$vorn workflow validate --root $tmp/fifty" \
    "$vorn workflow next --root $tmp/fifty"
fi
if [ "${CALLGRIND:-0}" = 1 ]; then
  . "$here/bench/timing.sh"
  echo "instructions, --version:                 $(instructions "$vorn" --version)"
  echo "instructions, validate, 1 document:      $(instructions "$vorn" workflow validate --root "$tmp/one")"
  echo "instructions, validate, 50 documents:    $(instructions "$vorn" workflow validate --root "$tmp/fifty")"
  echo "instructions, next, 50 documents:        $(instructions "$vorn" workflow next --root "$tmp/fifty")"
fi
