#!/usr/bin/env bash
# Guarded apply cost: one `workflow set --apply` (lock, descriptor-relative writes, audit
# line, ledger refresh) beside its own dry run on a one-document project, RUNS times each
# (medians), then 32 applies to 32 different documents started at once (median of 5
# rounds). With valgrind installed, the instruction counts of `--version`, the dry run and
# the apply follow (callgrind; they do not depend on the machine's load), and the system
# calls of one apply are counted with strace when it is installed. Compare two builds by
# passing each build directory.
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
set_args() { echo workflow set --id "$2" --field validationSummary --value "$3" --root "$1"; }
token() { "$vorn" $(set_args "$1" "$2" "$3") | python3 -c 'import json,sys; print(json.load(sys.stdin)["confirmationToken"])'; }
. "$here/timing.sh"

echo "uptime: $(uptime)"
dry=() apply=()
for i in $(seq 1 "$runs"); do
  dry+=($(wall_us 1 "$vorn" $(set_args "$tree/one" S-VORN-0001 "v$i")))
  t=$(token "$tree/one" S-VORN-0001 "v$i")
  apply+=($(wall_us 1 "$vorn" $(set_args "$tree/one" S-VORN-0001 "v$i") --apply --confirm "$t"))
done
d=$(printf '%s\n' "${dry[@]}" | median)
a=$(printf '%s\n' "${apply[@]}" | median)
echo "one-file dry run: ${d} us median over $runs runs"
echo "one-file apply:   ${a} us median over $runs runs ($((a - d)) us over the dry run)"

for i in $(seq -w 1 32); do step "S-VORN-00$i" > "$tree/many/docs/.vorn/steps/S-VORN-00$i-a.json"; done
walls=()
for round in 1 2 3 4 5; do
  declare -a toks
  for i in $(seq -w 1 32); do toks[$((10#$i))]=$(token "$tree/many" "S-VORN-00$i" "r$round"); done
  all_at_once() {
    for i in $(seq -w 1 32); do
      "$vorn" $(set_args "$tree/many" "S-VORN-00$i" "r$round") --apply --confirm "${toks[$((10#$i))]}" >/dev/null &
    done
    wait
  }
  walls+=($(($(wall_us 1 all_at_once) / 1000)))
done
echo "32 parallel applies to 32 documents: $(printf '%s\n' "${walls[@]}" | median) ms wall median of 5 rounds"

if command -v valgrind >/dev/null; then
  v=$(instructions "$vorn" --version)
  dr=$(instructions "$vorn" $(set_args "$tree/one" S-VORN-0001 cg))
  t=$(token "$tree/one" S-VORN-0001 cg)
  ap=$(instructions "$vorn" $(set_args "$tree/one" S-VORN-0001 cg) --apply --confirm "$t")
  echo "instructions: --version $v, dry run $dr, apply $ap (apply over dry run: $((ap - dr)))"
fi
if command -v strace >/dev/null; then
  t=$(token "$tree/one" S-VORN-0001 st)
  strace -f -c -o "$tree/strace.txt" "$vorn" $(set_args "$tree/one" S-VORN-0001 st) --apply --confirm "$t" >/dev/null
  echo "system calls of one apply:"
  grep -E ' (fsync|openat2?|flock|renameat2?|linkat|getdents64|fallocate|total)$' "$tree/strace.txt" |
    awk '{print "  " $NF ": " $4}'
fi
