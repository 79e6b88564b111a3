#!/usr/bin/env bash
# Hook events, env preflight and the friction commands against `vorn --version` (run by
# hand, not a test).
#   bench/hooks.sh [path/to/vorn] [runs]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
vorn="$(realpath "${1:-${VORN_BUILD_DIR:-$here/build}/vorn}")"
runs="${2:-200}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

. "$here/bench/timing.sh"

proj="$work/proj"
mkdir -p "$proj/.cursor"
{
  printf '{"version":1,"sessionReminder":"bench","shellPatterns":['
  for i in $(seq 1 9); do printf '"^tool%d\\\\b",' "$i"; done
  printf '"make"],"variables":['
  for i in $(seq 1 20); do printf '{"name":"BENCH_VAR_%d","kind":"positive_int","exportToSessionEnv":true}' "$i"; [ "$i" -lt 20 ] && printf ','; done
  printf ']}\n'
} >"$proj/.cursor/vorn-local-env-preflight.json"
for i in $(seq 1 50); do echo "BENCH_VAR_$i=$i"; done >"$proj/.env"
sed 's/"make"\]/"(a+)+$"]/' "$proj/.cursor/vorn-local-env-preflight.json" >"$work/redos.json"

pad() { local s="$1"; while [ ${#s} -lt 199 ]; do s="$s "; done; printf '%s\n' "$s"; }
pad '{"tool_name":"mcp__vorn__workflow.graph"}' >"$work/mcp.json"
pad '{"tool_name":"x","status":"ok"}' >"$work/after.json"
pad '{"file_path":"docs/.vorn/steps/S-VORN-0012-x.json"}' >"$work/read.json"
pad '{"tool_name":"Read","tool_input":{"file_path":"/p/skills/design/SKILL.md"}}' >"$work/post.json"
pad '{}' >"$work/empty.json"
pad '{"command":"make test"}' >"$work/shell.json"
pad "{\"command\":\"$(printf 'a%.0s' $(seq 1 40))b\"}" >"$work/redos-cmd.json"
: >"$work/none"

export CURSOR_PROJECT_DIR="$proj" VORN_PLUGIN_ROOT="$work/plugin"
unset CLAUDE_PROJECT_DIR VORN_HOOK_FRICTION_APPEND
base=$(median_us -i "$work/none" "$runs" "$vorn" --version)
echo "vorn --version                 median ${base} us"
for pair in beforeMCPExecution:mcp afterMCPExecution:after beforeReadFile:read postToolUse:post \
            sessionStart:empty beforeShellExecution:shell; do
  ev=${pair%%:*}; in=${pair#*:}
  m=$(median_us -i "$work/$in.json" "$runs" "$vorn" hook "$ev")
  echo "hook $ev$(printf '%*s' $((22 - ${#ev})) '') median ${m} us  (+$((m - base)) us)"
done
m=$(median_us -i "$work/none" "$runs" "$vorn" env preflight --root "$proj")
echo "env preflight                  median ${m} us  (+$((m - base)) us)"
cp "$work/redos.json" "$proj/.cursor/vorn-local-env-preflight.json"
m=$(median_us -i "$work/redos-cmd.json" "$runs" "$vorn" hook beforeShellExecution)
echo "hook beforeShell (a+)+\$        median ${m} us  (+$((m - base)) us)"

# Friction: inboxes of 10,000 and 20,000 lines, 50 fingerprints over 3 types, existing ledgers.
friction_tree() {
  local dir="$1" lines="$2"
  mkdir -p "$dir/docs/research/Friction"
  python3 - "$dir/docs/research/Friction/inbox.jsonl" "$lines" <<'PY'
import json, sys
path, n = sys.argv[1], int(sys.argv[2])
with open(path, "w") as f:
    for i in range(n):
        fp = i % 50
        f.write(json.dumps({"kind": "observe", "typeKey": "type-%d" % (fp % 3), "fingerprint": "fp-%d" % fp,
                            "source": "bench", "observedSignal": "signal %d of the bench run" % i},
                           separators=(",", ":")) + "\n")
PY
}
for n in 10000 20000; do
  t="$work/f$n"
  friction_tree "$t" 200
  (cd "$t" && tok=$("$vorn" friction merge | python3 -c 'import json,sys;print(json.load(sys.stdin)["confirmationToken"])') &&
    "$vorn" friction merge --apply --confirm "$tok" >/dev/null)
  friction_tree "$t" "$n"
  r=$(median_us -i "$work/none" 5 "$vorn" friction report --root "$t")
  m=$(median_us -i "$work/none" 5 "$vorn" friction merge --root "$t")
  echo "friction report, $n lines     median $((r / 1000)) ms"
  echo "friction merge dry run, $n    median $((m / 1000)) ms"
done
