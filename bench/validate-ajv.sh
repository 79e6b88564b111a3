#!/usr/bin/env bash
# `vorn workflow validate` beside ajv 8's precompiled standalone code, in one run, on the
# same tree: bench/gen-tree's 10,000 documents (1,000 Features with 9 Steps each) with
# their ledger, and errors planted by bench/plant-errors. Each side is one process that
# reads, parses and checks every document and the ledger; the figure is its CPU time
# (user + system), best of RUNS (5), the two taken in turn. ajv is installed from the npm
# registry into bench/.ajv on the first run and its standalone code generated there
# (neither is timed). Prints both, the ratio, and what each found; CALLGRIND=1 adds
# vorn's instruction count. FEATURES="100 1000" measures the trees of 1,000 and 10,000
# documents in one run, one after the other (9 Steps to a Feature; the default
# is 1000 alone). Exits non-zero when the two find different documents at fault.
#
# usage: bench/validate-ajv.sh [BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:-$here/../build}"
vorn="$build/vorn"
runs="${RUNS:-5}"
ajv="$here/.ajv"
[ -x "$vorn" ] || { echo "no binary at $vorn (run scripts/build first)" >&2; exit 2; }
if [ ! -d "$ajv/node_modules/ajv" ]; then
  mkdir -p "$ajv"
  npm install --no-audit --no-fund --silent --prefix "$ajv" ajv@8 >&2
fi
node "$here/ajv_standalone.js" compile "$ajv"

status=0
for features in ${FEATURES:-1000}; do
  tree="$(mktemp -d)"
  trap 'rm -rf "$tree"' EXIT
  "$here/gen-tree" "$tree" "$features" 9 >/dev/null
  "$vorn" workflow ledger --rebuild --apply --root "$tree" >/dev/null
  read -r planted unparsable < <("$here/plant-errors" "$tree")

  # cpu CMD... : the CPU seconds (user + system) of one run.
  cpu() {
    /usr/bin/time -o "$tree/.time" -f '%U %S' "$@" >"$tree/.out" 2>/dev/null || true
    tail -1 "$tree/.time" | awk '{ printf "%.3f", $1 + $2 }'
  }
  best_vorn="" best_ajv=""
  for _ in $(seq "$runs"); do
    t=$(cpu "$vorn" workflow validate --root "$tree")
    if [ -z "$best_vorn" ] || [ "$(echo "$t < $best_vorn" | bc)" = 1 ]; then best_vorn=$t; fi
    t=$(cpu node "$here/ajv_standalone.js" validate "$ajv" "$tree")
    if [ -z "$best_ajv" ] || [ "$(echo "$t < $best_ajv" | bc)" = 1 ]; then best_ajv=$t; fi
  done

  "$vorn" workflow validate --root "$tree" >"$tree/.vorn.json" || true
  vorn_schema=$(grep -c '"code": "schema-violation"' "$tree/.vorn.json" || true)
  vorn_parse=$(grep -c '"code": "json-parse-error"' "$tree/.vorn.json" || true)
  read -r docs ajv_invalid ajv_unparsable ajv_ledger < <(node "$here/ajv_standalone.js" validate "$ajv" "$tree")

  echo "documents:               $docs ($planted planted, $unparsable not JSON)"
  echo "vorn workflow validate:  ${best_vorn} s CPU (best of $runs); schema violations $vorn_schema, not JSON $vorn_parse"
  echo "ajv 8 standalone:        ${best_ajv} s CPU (best of $runs); invalid $ajv_invalid, not JSON $ajv_unparsable, ledger invalid $ajv_ledger"
  echo "ratio:                   $(echo "scale=2; $best_ajv / $best_vorn" | bc)x"
  if [ "${CALLGRIND:-0}" = 1 ]; then
    valgrind --tool=callgrind --callgrind-out-file="$tree/.cg" "$vorn" workflow validate --root "$tree" \
      >/dev/null 2>"$tree/.cg.log" || true
    echo "vorn instructions:       $(grep -o 'refs: *[0-9,]*' "$tree/.cg.log" | tr -dc '0-9,')"
  fi
  [ "$vorn_schema" = "$ajv_invalid" ] && [ "$vorn_parse" = "$ajv_unparsable" ] || status=1
  rm -rf "$tree"
done
exit "$status"
