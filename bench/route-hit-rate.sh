#!/usr/bin/env bash
# Hit rate of the everyday prompt set (bench/route-prompts.json) against a routes table.
# The cases are replayed by `vorn route coverage-report --matrix`, so the scoring is the
# binary's own. A prompt is a hit when the primary skill is the one expected; a prompt that
# expects no skill is a hit when nothing is routed (no primary, no companion).
#
# usage: bench/route-hit-rate.sh [REV]
#   REV  a git revision whose assets/ tree (routes table and skills) is measured, for
#        example "main" for the table before this change; default: the working tree.
#   VORN the binary (default build/vorn); PROMPTS the prompt file (default
#        bench/route-prompts.json); GROUP the group broken down per expected skill
#        (everyday by default, or heldout, keyword, guard, all); MISSES=1 lists every
#        prompt routed wrongly.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
vorn="${VORN:-$here/build/vorn}"
prompts="${PROMPTS:-$here/bench/route-prompts.json}"
[ -x "$vorn" ] || { echo "no binary at $vorn (run scripts/build first)" >&2; exit 2; }
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
root="$here/assets"
label="working tree"
if [ $# -ge 1 ]; then
  git -C "$here" archive "$1" assets | tar -x -C "$tmp"
  root="$tmp/assets"
  label="$1 ($(git -C "$here" rev-parse --short "$1"))"
fi
# The report's status fails whenever a case fails; the figures are what matters here.
"$vorn" route coverage-report --root "$root" --matrix "$prompts" >"$tmp/report.json" 2>/dev/null || true
python3 - "$tmp/report.json" "$here/assets/scripts/skill-router-matrix.json" "$label" "${MISSES:-0}" "${GROUP:-everyday}" <<'EOF'
import collections, json, sys
report = json.load(open(sys.argv[1]))
if "cases" not in report:
    sys.exit("coverage-report gave no cases: " + json.dumps(report))
shipped = {c.get("id"): c for c in json.load(open(sys.argv[2])).get("cases", [])}
own = {c.get("id"): c for c in json.load(open(report["sources"]["matrixPath"])).get("cases", [])}
label, list_misses, per_route_group = sys.argv[3], sys.argv[4] == "1", sys.argv[5]

def hit(c):
    if c["expected"]["primary"] is None:
        return c["actual"]["primary"] is None and not c["actual"]["companions"]
    return c["actual"]["primary"] == c["expected"]["primary"]

def group(c):
    return c["id"].rsplit("-", 2)[-2]   # everyday, heldout, keyword, guard

groups = collections.defaultdict(lambda: [0, 0])
routes = collections.defaultdict(lambda: [0, 0])
missed = []
for c in report["cases"]:
    h = hit(c)
    groups[group(c)][0] += h
    groups[group(c)][1] += 1
    if per_route_group in ("all", group(c)):
        routes[c["cluster"]][0] += h
        routes[c["cluster"]][1] += 1
    if not h:
        missed.append(c)
pct = lambda h, n: f"{h}/{n} ({100.0 * h / n:.1f}%)" if n else "0/0"
total = [sum(v[0] for v in groups.values()), sum(v[1] for v in groups.values())]
print(f"routes table: {label}")
print(f"all prompts: {pct(*total)}")
for g in sorted(groups):
    print(f"  {g}: {pct(*groups[g])}")
print(f"per expected skill ({per_route_group}):")
for r in sorted(routes):
    print(f"  {r}: {pct(*routes[r])}")
if list_misses:
    print("routed wrongly:")
    for c in missed:
        got = c["actual"]["primary"] or "nothing"
        if c["expected"]["primary"] is None and c["actual"]["primary"] is None:
            got = "companions " + ",".join(c["actual"]["companions"])
        print(f"  {c['id']}: {c['prompt']!r} -> {got} (expected {c['expected']['primary'] or 'nothing'})")
absent = [i for i in own if i not in shipped]
differ = [i for i in own if i in shipped and own[i] != shipped[i]]
print(f"not in the shipped route matrix: {', '.join(absent) if absent else 'none'}")
if differ:
    print(f"different in the shipped route matrix: {', '.join(differ)}")
EOF
