#!/usr/bin/env bash
# `vorn workflow validate` on a project whose one Step holds N strings in its
# scope.inScope array (the check must stay linear in the array length: 1,000,000 items under 2 s).
# Best of three wall times; exits non-zero when the best is 2 s or more.
#
# usage: bench/validate-long-array.sh [BUILD_DIR] [N]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:-$here/../build}"
n="${2:-1000000}"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
. "$here/timing.sh"
"$here/gen-tree" "$tree" 1 1 >/dev/null
python3 - "$tree" "$n" <<'PY'
import glob, json, sys
path = glob.glob(sys.argv[1] + "/docs/.vorn/steps/*.json")[0]
with open(path, encoding="utf-8") as f:
    doc = json.load(f)
doc["sections"]["scope"]["items"]["inScope"] = [
    "In-scope item %d: the ledger index keeps its order." % i for i in range(int(sys.argv[2]))]
with open(path, "w", encoding="utf-8") as f:
    json.dump(doc, f, ensure_ascii=False, indent=2)
PY
size=$(du -b "$tree"/docs/.vorn/steps/*.json | cut -f1)
best=$(best_us 3 "$build/vorn" workflow validate --root "$tree" | awk '{printf "%.3f", $1 / 1e6}')
echo "inScope items: $n ($size bytes of Step JSON)"
echo "vorn workflow validate: ${best} s (best of 3)"
[ "$(echo "$best < 2" | bc)" = 1 ]
