#!/usr/bin/env bash
# What an applied change costs beside its dry run and a full ledger rebuild: callgrind
# instructions of `workflow set` (a Step's validationSummary) as a dry run and applied, and
# of `workflow ledger --rebuild --apply`, on bench/gen-tree projects (Features of 9 Steps,
# 1,000 and 10,000 documents by default) with their ledger. The last column is the
# apply's cost over its dry run as a share of the rebuild's (goal: at most 1.05), all of
# one run on one copy of each tree. With OLD=path/to/vorn, that binary applies the same
# change to another copy, and the ledgers and documents left behind must be the same but
# for the times of day in them (the ledger's generatedAt, the document's updatedAt).
#
# usage: bench/set-apply.sh [VORN] [SIZES...]      (SET_TREES=DIR keeps the generated trees)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
vorn="$(realpath "${1:-$here/build/vorn}")"
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 10000)
[ -x "$vorn" ] || { echo "no binary at $vorn (run scripts/build first)" >&2; exit 2; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
trees="${SET_TREES:-$work/trees}"
mkdir -p "$trees"

instr() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    sed -n 's/.*Collected : //p'
}
set_args() { echo workflow set --id S-VORN-0005 --field validationSummary --value applied-by-the-bench --root "$1"; }
token() { "$1" $(set_args "$2") | python3 -c 'import json, sys; print(json.load(sys.stdin)["confirmationToken"])'; }
# The ledger and the documents without their times of day.
masked() {
  (cd "$1" && find docs/.vorn/workflow-ledger.json docs/.vorn/draft docs/.vorn/steps -type f | sort |
    xargs -d '\n' sed -s -E -e '1F' -e 's/[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)?Z/<time>/g' -e '$a\')
}

echo "instructions of \`vorn --version\`: $(instr "$vorn" --version)"
echo "| Documents | set, dry run | set --apply | ledger --rebuild --apply | (apply - dry run) / rebuild |"
echo "|---|---|---|---|---|"
for n in "${sizes[@]}"; do
  tree="$trees/tree-$n"
  if [ ! -d "$tree/docs" ]; then
    "$here/bench/gen-tree" "$tree" $((n / 10)) 9 >/dev/null
    "$vorn" workflow ledger --rebuild --apply --root "$tree" >/dev/null
  fi
  copy="$work/new-$n"
  rm -rf "$copy"
  cp -a "$tree" "$copy"
  dry="$(instr "$vorn" $(set_args "$copy"))"
  t="$(token "$vorn" "$copy")"
  applied="$(instr "$vorn" $(set_args "$copy") --apply --confirm "$t")"
  masked "$copy" >"$work/new-$n.txt"
  rebuild="$(instr "$vorn" workflow ledger --rebuild --apply --root "$copy")"
  awk -v n="$n" -v d="$dry" -v a="$applied" -v r="$rebuild" \
    'BEGIN { printf "| %d | %.1f M | %.1f M | %.1f M | %.2f |\n", n, d / 1e6, a / 1e6, r / 1e6, (a - d) / r }'
  if [ -n "${OLD:-}" ]; then
    old_copy="$work/old-$n"
    rm -rf "$old_copy"
    cp -a "$tree" "$old_copy"
    "$OLD" $(set_args "$old_copy") --apply --confirm "$(token "$OLD" "$old_copy")" >/dev/null
    masked "$old_copy" >"$work/old-$n.txt"
    if cmp -s "$work/old-$n.txt" "$work/new-$n.txt"; then
      echo "  $n documents: the ledger and documents after the apply are the old binary's"
    else
      echo "  $n documents: the ledger or documents after the apply differ from the old binary's:"
      diff "$work/old-$n.txt" "$work/new-$n.txt" | head -20
    fi
  fi
done
