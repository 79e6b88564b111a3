#!/usr/bin/env bash
# Compares the research, docs and terminology commands of two builds over project trees:
# standard output, standard error, exit status and the ledger each writes (generatedAt
# masked, as it carries the time of the run). Every tree is copied once per build, so
# writes of one build never reach the other's input.
#
# usage: bench/research-compare.sh OLD_VORN NEW_VORN TREE...
set -uo pipefail
old=$1 new=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mask() { sed -E 's/"generatedAt": "[^"]*"/"generatedAt": "*"/'; }
fails=0
for tree in "$@"; do
  ids=$(ls "$tree/docs/research" 2>/dev/null | grep -oE '^R-VORN-[0-9]{4}' | sort -u | head -3)
  cmds=("research ledger --rebuild" "research render-ledger" "docs tree-report" "terminology report"
        "validation run --scope research-metadata" "research ledger --incremental --id R-VORN-9999")
  for id in $ids; do cmds+=("research ledger --incremental --id $id"); done
  cmds+=("research ledger --rebuild --apply")
  for id in $ids; do cmds+=("research ledger --incremental --id $id --apply"); done
  for side in old new; do rm -rf "$work/$side"; cp -a "$tree" "$work/$side"; done
  for c in "${cmds[@]}"; do
    for side in old new; do
      bin=$old; [ $side = new ] && bin=$new
      # shellcheck disable=SC2086
      (cd "$work"; "$bin" $c --root "$work/$side" >"$work/$side.out" 2>"$work/$side.err"; echo "rc=$?" >>"$work/$side.err")
      sed -i "s#$work/$side#ROOT#g" "$work/$side.out" "$work/$side.err"
      if [ -f "$work/$side/docs/.vorn/research-ledger.json" ]; then
        mask <"$work/$side/docs/.vorn/research-ledger.json" >"$work/$side.ledger"
      else
        echo none >"$work/$side.ledger"
      fi
    done
    for f in out err ledger; do
      if ! cmp -s <(mask <"$work/old.$f") <(mask <"$work/new.$f"); then
        echo "DIFFERS ($f): $tree: $c"
        fails=$((fails + 1))
      fi
    done
  done
  echo "compared ${#cmds[@]} commands on $tree"
done
exit $((fails > 0))
