#!/usr/bin/env bash
# How the whole-project commands grow with the project: callgrind instruction counts (less
# those of `vorn --version`) of one run of each on two generated trees, and their ratio.
# The workflow trees are `bench/gen-tree` projects of SMALL and LARGE documents (Features of
# 9 Steps each, 10,000 and 50,000 by default), with their ledger written first; the research
# trees are `bench/gen-research` projects of 2,000 and 9,999 research documents (research
# ids have four digits). A linear command grows by the size ratio (5x by default).
#
# usage: bench/growth.sh [VORN] [SMALL LARGE]      (SKIP_RESEARCH=1 leaves the research trees out)
# Trees are kept under $GROWTH_TREES when it is set (generated once, reused), else under a
# temporary directory removed afterwards.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
vorn="$(realpath "${1:-$here/build/vorn}")"
small="${2:-10000}"
large="${3:-50000}"
[ -x "$vorn" ] || { echo "no binary at $vorn (run scripts/build first)" >&2; exit 2; }
if [ -n "${GROWTH_TREES:-}" ]; then
  trees="$GROWTH_TREES"
  mkdir -p "$trees"
else
  trees="$(mktemp -d)"
  trap 'rm -rf "$trees"' EXIT
fi

. "$here/bench/timing.sh"
floor="$(instructions "$vorn" --version)"

# A workflow tree of N documents, with the ledger its closure audit reads.
workflow_tree() {
  local n="$1" dir="$trees/workflow-$1"
  if [ ! -d "$dir/docs" ]; then
    "$here/bench/gen-tree" "$dir" $((n / 10)) 9 >/dev/null
    "$vorn" workflow ledger --rebuild --apply --root "$dir" >/dev/null
  fi
  echo "$dir"
}
research_tree() {
  local n="$1" dir="$trees/research-$1"
  if [ ! -d "$dir/docs" ]; then
    "$here/bench/gen-research" "$dir" "$n" >/dev/null
    "$vorn" research ledger --rebuild --apply --root "$dir" >/dev/null
  fi
  echo "$dir"
}

# row LABEL SMALL_ROOT LARGE_ROOT ARGS... : ARGS with ROOT replaced by each root.
row() {
  local label="$1" a="$2" b="$3"
  shift 3
  local counts=()
  for root in "$a" "$b"; do
    local args=()
    for x in "$@"; do args+=("${x//ROOT/$root}"); done
    counts+=($(($(instructions "$vorn" "${args[@]}") - floor)))
  done
  awk -v l="$label" -v s="${counts[0]}" -v t="${counts[1]}" \
    'BEGIN { printf "| %s | %.1f M | %.1f M | %.2fx |\n", l, s / 1e6, t / 1e6, t / s }'
}

echo "instructions of \`vorn --version\`: $floor"
ws="$(workflow_tree "$small")"
wl="$(workflow_tree "$large")"
echo "| Command | $small documents | $large documents | Ratio |"
echo "|---|---|---|---|"
row "workflow next" "$ws" "$wl" workflow next --root ROOT
row "workflow ledger --rebuild" "$ws" "$wl" workflow ledger --rebuild --root ROOT
row "workflow list" "$ws" "$wl" workflow list --root ROOT
row "workflow graph" "$ws" "$wl" workflow graph --root ROOT
for scope in workflow-feature-lifecycle workflow-closure workflow-numbering; do
  row "validation run --scope $scope" "$ws" "$wl" validation run --scope "$scope" --root ROOT
done
if [ "${SKIP_RESEARCH:-0}" != 1 ]; then
  rs="$(research_tree 2000)"
  rl="$(research_tree 9999)"
  echo
  echo "| Command | 2,000 research documents | 9,999 research documents | Ratio |"
  echo "|---|---|---|---|"
  row "research ledger --rebuild" "$rs" "$rl" research ledger --rebuild --root ROOT
  row "research render-ledger" "$rs" "$rl" research render-ledger --root ROOT
  row "validation run --scope research-metadata" "$rs" "$rl" validation run --scope research-metadata --root ROOT
fi
