#!/usr/bin/env bash
# `vorn validation run` of every native scope, `validation explain`, `hir-qap validate`
# and `hir-qap project` beside `vorn --version`, on the 50-document tree of
# `gen-tree ROOT 5 9` with its ledger, a golden HIR-QAP fixture, five decision folders
# of two receipts each, and the inputs of the feedback, friction, intake and research
# scopes (20 feedback records, a friction ledger with a 20-line inbox, 20 intake
# fixtures, 20 research documents with their ledger). Prints hyperfine's table (medians
# are what bench/README.md quotes); TREE=DIR keeps the tree there instead of a
# temporary directory.
#
# usage: bench/validation.sh [BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
vorn="$build/vorn"
if [ -n "${TREE:-}" ]; then
  tree="$TREE"
  mkdir -p "$tree"
else
  tree="$(mktemp -d)"
  trap 'rm -rf "$tree"' EXIT
fi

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

python3 - "$tree" <<'PY'
import json, os, sys
root = sys.argv[1]
def write(rel, text):
    p = os.path.join(root, rel)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    with open(p, "w", encoding="utf-8") as f:
        f.write(text)
write("docs/feedback/README.md", "# Feedback corpus\n\nOne unified corpus; retired UO evidence: legacy-usage-observations.md.\n")
write("docs/feedback/FB-VORN-000-template.md", "- `feedbackKind`:\n- `outcome`:\n- `changeRequested`:\n- `privacyReview`:\n")
for i in range(1, 21):
    fid = "FB-VORN-%03d" % i
    status = "open" if i % 4 else "closed"
    extra = "- `closureReason`: done\n" if status == "closed" else ""
    write("docs/feedback/%s-item.md" % fid,
          "- `feedbackId`: `%s`\n- `status`: %s\n- `recordType`: project-feedback\n- `feedbackKind`: k\n"
          "- `pluginTarget`: p\n- `privacyReview`: ok\n- `changeRequested`: c\n- `suggestedHandoff`: h\n%s"
          % (fid, status, extra))
lines = []
for i in range(20):
    lines.append(json.dumps({"schemaVersion": 1, "kind": "friction-merge", "typeKey": "tool-gap",
                             "fingerprint": "cli.step%d|slow" % (i % 5), "summary": "Step %d is slow" % i,
                             "observedSignal": "took %d s" % i, "source": "packet:p%d" % i}))
write("docs/research/Friction/inbox.jsonl", "\n".join(lines) + "\n")
for i in range(1, 21):
    write("fixtures/intake/int-%03d.json" % i, json.dumps({
        "schemaVersion": 1, "intakeId": "INT-VORN-%03d" % i, "intakeKind": "suggestion", "status": "open",
        "reportedAt": "2026-06-15T00:00:00.000Z", "summary": "s%d" % i, "context": "c",
        "suggestion": {"generalizableMethod": "m"}}))
for i in range(1, 21):
    rid = "R-VORN-%04d" % i
    write("docs/research/%s-topic.md" % rid,
          "# %s t\n\n| 治理状态 | `report-only` |\n\n```yaml research-metadata\nschemaVersion: 1\nresearchId: %s\n"
          "title: T\nretrievedAt: 2026-06-15\nresearchStatus: report-only\nmethod: m\nscopeBoundary: s\n"
          "conflictNote: c\n```\n\nEvidence paragraph.\n" % (rid, rid))
PY
# The inbox merged into a ledger (a dry run gives the token); without --consume its lines
# stay pending as well.
token=$("$vorn" friction merge --root "$tree" --json | python3 -c 'import json,sys; print(json.load(sys.stdin)["confirmationToken"])')
"$vorn" friction merge --root "$tree" --apply --confirm "$token" >/dev/null
"$vorn" research ledger --root "$tree" --rebuild --apply >/dev/null

scopes=(intake hir-qap feedback friction docs-tree terminology skill-router route-coverage hir-qap-gate
        workflow-json workflow-layout workflow-archive workflow-closure research-metadata hir-qap-writeback
        workflow-numbering workflow-closure-numbering workflow-feature-lifecycle)
cmds=("$vorn --version")
for s in "${scopes[@]}"; do cmds+=("$vorn validation run --scope $s --root $tree"); done
cmds+=("$vorn validation explain --scope workflow-json"
       "$vorn hir-qap validate --file $question"
       "$vorn hir-qap project --file $question --to markdown")
hyperfine -N -i --warmup 5 --runs "${RUNS:-50}" --style basic "${cmds[@]}" --export-markdown "${EXPORT:-/dev/null}"
