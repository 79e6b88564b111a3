#!/usr/bin/env bash
# Intake commands on a generated store of 999 records beside `vorn --version`.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
vorn="${VORN:-$here/build/vorn}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$here/bench/gen-intake" "$work/store" 999
"$here/bench/gen-intake" "$work/small" 998
export VORN_INTAKE_DATA_DIR="$work/store"
cat > "$work/payload.json" <<'JSON'
{"schemaVersion":1,"intakeKind":"suggestion","summary":"bench","context":"c","suggestion":{"generalizableMethod":"m"}}
JSON
cat > "$work/dry.json" <<'JSON'
{"schemaVersion":1,"intakeKind":"issue","summary":"bench","context":"c","triggerExcerpt":"fix the route table",
 "issue":{"confusionType":"routing","impact":"rework","expectedRoute":"docs","actualRoute":"router"},
 "enrichRouting":{"promptExcerpt":"fix the route table and the docs tree"}}
JSON
hyperfine -N --warmup 10 --runs 100 \
  "$vorn --version" \
  "$vorn intake get --id INT-VORN-500" \
  "$vorn intake export --id INT-VORN-500" \
  "$vorn intake triage --id INT-VORN-500" \
  "$vorn intake list --include-closed" \
  "$vorn intake report --include-closed" \
  "$vorn intake submit --payload $work/dry.json"
# A stored submit into 998 records: each run gets a fresh copy of the store.
hyperfine -N --warmup 3 --runs 30 --prepare "sh -c 'rm -rf $work/s && cp -r $work/small $work/s'" \
  "env VORN_INTAKE_DATA_DIR=$work/s $vorn intake submit --payload $work/payload.json"
