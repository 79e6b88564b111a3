#!/usr/bin/env bash
# Instructions (callgrind) of the commands that mask what they quote, against `vorn
# --version`, and of the repeated-trigger input at two sizes (run by hand, not a test).
#   bench/masker.sh [path/to/vorn]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
vorn="$(realpath "${1:-${VORN_BUILD_DIR:-$here/build}/vorn}")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# instr INPUT_FILE CMD...: instructions of one run, stdin from INPUT_FILE.
instr() {
  local input="$1"; shift
  { valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" <"$input" 2>&1 >/dev/null || true; } |
    sed -n 's/.*Collected : *\([0-9]*\).*/\1/p'
}

empty="$work/empty"
mkdir -p "$empty"
tree="$work/tree"
cp -r "$here/tests/fixtures/author/tree" "$tree"
"$vorn" workflow ledger --rebuild --apply --root "$tree" >/dev/null
: >"$work/none"
printf '{"file_path":"%s/src/a.txt","edits":[{"old_string":"a","new_string":"b"}]}\n' "$empty" >"$work/edit.json"
printf '{"tool_name":"mcp__vorn__workflow.graph","tool_input":{}}\n' >"$work/mcp.json"
printf '{}\n' >"$work/session.json"
# The repeated-trigger input: a tool name of URLs and assignments, 100 KB and 400 KB.
for kb in 100 400; do
  python3 - "$kb" >"$work/quad$kb.json" <<'PY'
import json, sys
unit = "http://h/?token=a password=b "
n = int(sys.argv[1]) * 1024
print(json.dumps({"tool_name": (unit * (n // len(unit) + 1))[:n]}))
PY
done

export CURSOR_PROJECT_DIR="$empty"
unset CLAUDE_PROJECT_DIR VORN_HOOK_FRICTION_APPEND VORN_PLUGIN_ROOT
cd "$empty"
base=$(instr "$work/none" "$vorn" --version)
row() {
  local name="$1" input="$2"; shift 2
  local n
  n=$(instr "$input" "$@")
  printf '| %s | %s | %+.2f M |\n' "$name" "$n" "$(echo "($n - $base) / 1000000" | bc -l)"
}
echo "| Command | Instructions | Over \`--version\` |"
echo "|---|---|---|"
printf '| `--version` | %s | |\n' "$base"
row '`hook sessionStart`' "$work/session.json" "$vorn" hook sessionStart
row '`hook afterFileEdit`' "$work/edit.json" "$vorn" hook afterFileEdit
row '`hook beforeMCPExecution`' "$work/mcp.json" "$vorn" hook beforeMCPExecution
row '`env preflight`, empty project' "$work/none" "$vorn" env preflight --root "$empty"
row '`workflow set` dry run, one document' "$work/none" "$vorn" workflow set --id S-VORN-0001 --field status \
  --value "password=Zq7Hx9" --root "$tree"
row '`hook beforeMCPExecution`, 100 KB repeated triggers' "$work/quad100.json" "$vorn" hook beforeMCPExecution
row '`hook beforeMCPExecution`, 400 KB repeated triggers' "$work/quad400.json" "$vorn" hook beforeMCPExecution
