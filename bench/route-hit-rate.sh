#!/usr/bin/env bash
# Hit rate of a prompt set (bench/route-prompts.json by default) against a routes table.
# The cases are replayed by `vorn route coverage-report --matrix`, so the routing is the
# binary's own. A prompt is a hit when the primary skill is the one expected; a prompt that
# expects no skill is a hit when nothing is routed (no primary, no companion).
#
# Per expected skill the script gives the hits, the misses (nothing routed), the wrong
# primaries and the margin of the right skill on its hits: its score minus the best score of
# any other candidate (its whole score when it is the only one), as the median and the
# smallest. Scores are not in the report; they are summed from the phrases the report lists
# for each candidate (UTF-16 length of each phrase, once per time the route lists it, plus the
# route id for an explicit mention). The script checks that these sums rank the candidates
# in the order the binary gave and says so when they do not.
#
# usage: bench/route-hit-rate.sh [REV]
#   REV  a git revision whose assets/ tree (routes table and skills) is measured, for
#        example "main" for the table before this change; default: the working tree.
#   ASSETS an assets tree to measure instead of the working tree's (for a table being tuned);
#   VORN the binary (default build/vorn); PROMPTS the prompt file (default
#        bench/route-prompts.json); GROUP the group broken down per expected skill
#        (everyday by default, or any group of the file: heldout, keyword, wide, guard,
#        heldout2, round2, final, round3, guard3, heldout3, round4, guard4, heldout4, round5,
#        guard5, heldout5, round6, guard6, heldout6, round7, heldout7, own, all); MISSES=1 lists
#        every prompt routed wrongly.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
vorn="${VORN:-$here/build/vorn}"
prompts="${PROMPTS:-$here/bench/route-prompts.json}"
[ -x "$vorn" ] || { echo "no binary at $vorn (run scripts/build first)" >&2; exit 2; }
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
root="${ASSETS:-$here/assets}"
label="working tree"
if [ $# -ge 1 ]; then
  git -C "$here" archive "$1" assets | tar -x -C "$tmp"
  root="$tmp/assets"
  label="$1 ($(git -C "$here" rev-parse --short "$1"))"
fi
# The report's status fails whenever a case fails; the figures are what matters here.
"$vorn" route coverage-report --root "$root" --matrix "$prompts" >"$tmp/report.json" 2>/dev/null || true
python3 - "$tmp/report.json" "$here/assets/scripts/skill-router-matrix.json" "$label" "${MISSES:-0}" "${GROUP:-everyday}" \
  "$root/skills/router/routes.yaml" <<'EOF'
import collections, json, re, statistics, sys
report = json.load(open(sys.argv[1]))
if "cases" not in report:
    sys.exit("coverage-report gave no cases: " + json.dumps(report))
shipped = {c.get("id"): c for c in json.load(open(sys.argv[2])).get("cases", [])}
own = {c.get("id"): c for c in json.load(open(report["sources"]["matrixPath"])).get("cases", [])}
label, list_misses, per_route_group = sys.argv[3], sys.argv[4] == "1", sys.argv[5]

# Keyword lists of the table, as the routes file writes them (the inline lists of the
# table's own layout: "- id:" openers and "keywords: [...]" lines).
keywords, order = {}, {}
current = None
for line in open(sys.argv[6], encoding="utf-8").read().split("\n"):
    m = re.match(r"^\s*-\s+id:\s*([a-z0-9-]+)\s*$", line)
    if m:
        current = m.group(1)
        keywords.setdefault(current, [])
        order.setdefault(current, len(order))
        continue
    m = re.match(r"^\s+keywords:\s*\[(.*)\]\s*$", line)
    if m and current:
        items = []
        for piece in m.group(1).split(","):
            piece = piece.strip()
            if len(piece) >= 2 and piece[0] == piece[-1] and piece[0] in "\"'":
                piece = piece[1:-1]
            piece = piece.strip()
            if piece:
                items.append(piece)
        keywords[current] = items

WHITE = set("\t\n\x0b\x0c\r \x85\xa0\u1680\u2028\u2029\u202f\u205f\u3000") | {chr(c) for c in range(0x2000, 0x200B)}
def explicit(prompt, rid):
    n = len(rid)
    for i, ch in enumerate(prompt):
        seg = prompt[i + 1:i + 1 + n]
        if not (seg.isascii() and seg.lower() == rid):
            continue
        after = prompt[i + 1 + n:i + 2 + n]
        if ch in "/@" and (i == 0 or prompt[i - 1] in WHITE) and (after == "" or after in WHITE or after in "!,.?。，"):
            return True
        if ch == "`" and after == "`":
            return True
    return False

u16 = lambda s: len(s.encode("utf-16-le")) // 2
def scores(c):
    """Candidates in the binary's order with their scores, from the report's matched phrases."""
    act = c["actual"]
    ids = ([act["primary"]] if act["primary"] else []) + act["companions"]
    rest, out = list(act["matchedPhrases"]), []
    for rid in ids:
        kws = keywords.get(rid, [])
        ex = explicit(c["prompt"], rid)
        taken, score, last = [], 0, -1
        if ex and rest and rest[0] == rid:
            taken.append(rest.pop(0))
            score += u16(rid)
            if rid in kws:
                score += u16(rid) * kws.count(rid)
                last = kws.index(rid)
        while rest and rest[0] in kws and rest[0] not in taken and kws.index(rest[0]) > last:
            p = rest.pop(0)
            taken.append(p)
            score += u16(p) * kws.count(p)
            last = kws.index(p)
        out.append((rid, score, ex))
    consistent = not rest and [r for r, _, _ in sorted(out, key=lambda t: (not t[2], -t[1], order.get(t[0], 1 << 30)))] == ids
    return out, consistent

def hit(c):
    if c["expected"]["primary"] is None:
        return c["actual"]["primary"] is None and not c["actual"]["companions"]
    return c["actual"]["primary"] == c["expected"]["primary"]

def group(c):
    return c["id"].rsplit("-", 2)[-2]   # everyday, heldout, keyword, wide, guard, heldout2, round2, own

groups = collections.defaultdict(lambda: [0, 0])
routes = collections.defaultdict(lambda: {"hit": 0, "n": 0, "none": 0, "wrong": 0, "margins": []})
missed, inconsistent = [], 0
for c in report["cases"]:
    h = hit(c)
    groups[group(c)][0] += h
    groups[group(c)][1] += 1
    cands, ok = scores(c)
    inconsistent += not ok
    if per_route_group in ("all", group(c)):
        r = routes[c["expected"]["primary"] or "(nothing)"]
        r["n"] += 1
        r["hit"] += h
        if not h:
            r["none" if c["actual"]["primary"] is None else "wrong"] += 1
        elif c["expected"]["primary"] is not None:
            mine = next(s for rid, s, _ in cands if rid == c["expected"]["primary"])
            others = [s for rid, s, _ in cands if rid != c["expected"]["primary"]]
            r["margins"].append(mine - max(others, default=0))
    if not h:
        missed.append(c)
pct = lambda h, n: f"{h}/{n} ({100.0 * h / n:.1f}%)" if n else "0/0"
total = [sum(v[0] for v in groups.values()), sum(v[1] for v in groups.values())]
print(f"routes table: {label}")
print(f"all prompts: {pct(*total)}")
for g in sorted(groups):
    print(f"  {g}: {pct(*groups[g])}")
print(f"per expected skill ({per_route_group}): hits, nothing routed, wrong primary, margin of the right skill (median, smallest)")
for name in sorted(routes):
    r = routes[name]
    if name == "(nothing)":
        print(f"  {name}: {pct(r['hit'], r['n'])}, routed to a skill {r['wrong']}")
        continue
    m = r["margins"]
    margin = f"margin {statistics.median(m):g}, smallest {min(m)}" if m else "no hits"
    print(f"  {name}: {pct(r['hit'], r['n'])}, nothing {r['none']}, wrong {r['wrong']}, {margin}")
if inconsistent:
    print(f"warning: for {inconsistent} cases the summed scores do not give the binary's order")
if list_misses:
    print("routed wrongly:")
    for c in missed:
        got = c["actual"]["primary"] or "nothing"
        if c["expected"]["primary"] is None and c["actual"]["primary"] is None:
            got = "companions " + ",".join(c["actual"]["companions"])
        print(f"  {c['id']}: {c['prompt']!r} -> {got} (expected {c['expected']['primary'] or 'nothing'})")
absent = [i for i in own if i not in shipped]
differ = [i for i in own if i in shipped and own[i] != shipped[i]]
if len(absent) > 30:
    print(f"not in the shipped route matrix: {len(absent)} of {len(own)} cases")
else:
    print(f"not in the shipped route matrix: {', '.join(absent) if absent else 'none'}")
if differ:
    print(f"different in the shipped route matrix: {', '.join(differ)}")
EOF
