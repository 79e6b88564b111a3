#!/usr/bin/env bash
# `vorn validation run` of every native scope, `validation explain`, `hir-qap validate`
# and `hir-qap project` beside `vorn --version`, on the 50-document tree of
# `gen-tree ROOT 5 9` with its ledger, a golden HIR-QAP fixture and five decision folders
# of two receipts each. Prints hyperfine's table (medians are what bench/README.md quotes).
#
# usage: bench/validation.sh [BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
vorn="$build/vorn"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT

"$here/gen-tree" "$tree" 5 9 >/dev/null
"$vorn" workflow ledger --root "$tree" --rebuild --apply >/dev/null
question="$here/../tests/fixtures/hirqap/question-valid.json"
mkdir -p "$tree/fixtures/hir-qap"
cp "$question" "$tree/fixtures/hir-qap/question-lifecycle-q01.json"
for f in "$tree"/docs/.vorn/draft/*.json; do
  id=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["featureId"])' "$f")
  mkdir -p "$tree/docs/.vorn/decision/$id"
  for n in 1 2; do
    "$vorn" hir-qap project --file "$question" --to receipt >"$tree/docs/.vorn/decision/$id/receipt-$n.json"
  done
done

scopes=(intake hir-qap feedback friction docs-tree terminology skill-router route-coverage hir-qap-gate
        workflow-json workflow-layout workflow-archive workflow-closure research-metadata hir-qap-writeback
        workflow-numbering workflow-closure-numbering workflow-feature-lifecycle)
cmds=("$vorn --version")
for s in "${scopes[@]}"; do cmds+=("$vorn validation run --scope $s --root $tree"); done
cmds+=("$vorn validation explain --scope workflow-json"
       "$vorn hir-qap validate --file $question"
       "$vorn hir-qap project --file $question --to markdown")
hyperfine -N -i --warmup 5 --runs "${RUNS:-50}" --style basic "${cmds[@]}" --export-markdown "${EXPORT:-/dev/null}"
