#!/usr/bin/env bash
# Guarded apply cost: one `workflow set --apply` (lock, descriptor-relative writes, audit
# line, ledger refresh) timed RUNS times on a one-document project, and 32 applies to 32
# different documents started at once. Compare the figures of two builds by passing
# each build directory.
#
# usage: bench/apply.sh [BUILD_DIR] [RUNS]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:-$here/../build}"
runs="${2:-50}"
vorn="$build/vorn"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
step() { printf '{"kind":"step","stepId":"%s","status":"draft","validationSummary":"","updatedAt":"2026-01-01T00:00:00.000Z"}' "$1"; }
mkdir -p "$tree/one/docs/.vorn/steps" "$tree/many/docs/.vorn/steps"
step S-VORN-0001 > "$tree/one/docs/.vorn/steps/S-VORN-0001-a.json"
token() { "$vorn" workflow set --id "$2" --field validationSummary --value "$3" --root "$1" |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["confirmationToken"])'; }
total=0
for i in $(seq 1 "$runs"); do
  t=$(token "$tree/one" S-VORN-0001 "v$i")
  s=$(date +%s%N)
  "$vorn" workflow set --id S-VORN-0001 --field validationSummary --value "v$i" --root "$tree/one" \
    --apply --confirm "$t" >/dev/null
  e=$(date +%s%N)
  total=$((total + e - s))
done
echo "one-file apply: $((total / runs / 1000)) us mean over $runs runs"
for i in $(seq -w 1 32); do step "S-VORN-00$i" > "$tree/many/docs/.vorn/steps/S-VORN-00$i-a.json"; done
declare -a toks
for i in $(seq -w 1 32); do toks[$((10#$i))]=$(token "$tree/many" "S-VORN-00$i" x); done
s=$(date +%s%N)
for i in $(seq -w 1 32); do
  "$vorn" workflow set --id "S-VORN-00$i" --field validationSummary --value x --root "$tree/many" \
    --apply --confirm "${toks[$((10#$i))]}" >/dev/null &
done
wait
e=$(date +%s%N)
echo "32 parallel applies to 32 documents: $(((e - s) / 1000000)) ms wall"
