#!/usr/bin/env python3
"""Widens the routes table from prompt sets, greedily, and measures it.

usage:
  bench/route-tune.py tune --routes OLD.yaml --out NEW.yaml [--train FILE[:TAG]]... [--matrix FILE]...
                           [--skip GROUP]... [--dev FILE]... [--doc-terms SKILLS_DIR]
  bench/route-tune.py eval [--routes ROUTES.yaml] FILE...

Prompt files are route-matrix files ({"cases": [...]}, expectedPrimary null for a prompt that
must reach no skill) or writer files ([{"skill": id or null, "prompt": text}]). A tag names the
writer or group a file's prompts come from; for a matrix file with grouped ids
("<skill>-<group>-<n>") the group is the tag, and --skip leaves a group out.

Tuning:
1. Every keyword of the table that makes a prompt which must reach nothing a candidate goes
   (weak keywords stay: alone they route nothing), also one spelled like its route's id.
2. Candidate keywords are the phrases of the prompts that expect a skill: runs of one to four
   words (matched as whole words, as the scorer matches keywords with ASCII letters), runs of
   two to four CJK characters, and runs of up to eight characters that join a CJK run to the
   words around it. A candidate is considered for a route only when
   - prompts of that route from at least MIN_SOURCES writers or groups contain it (one more for
     two CJK characters),
   - at least MIN_PRECISION of the prompts containing it expect that route,
   - no prompt that must reach nothing contains it, and
   - it is rare in ordinary software text: at most BG_MAX occurrences in the sample of Debian
     changelogs and READMEs in bench/route-background (single words BG_MAX_WORD), CJK runs at
     most BG_MAX_CJK in its sample of Chinese message catalogues.
   With --doc-terms SKILLS, the method's own terms are candidates as well: keys in camel case,
   names joined by hyphens and other identifier-shaped texts that one skill's SKILL.md alone
   uses (not the names and paths of the method's pages), for that skill, when no prompt that must reach nothing and nothing in the Debian
   sample contains them and the prompts containing them mostly expect that skill. They need no
   second writer, and after the greedy pass each one still out goes in when it costs no hit.
3. Greedily, the candidate that turns the most prompts into hits, net of those it turns into
   misses (a prompt that must reach nothing counts GUARD_WEIGHT), is added, and a keyword whose
   removal gains at least MIN_GAIN_REMOVE is removed; no step makes a prompt that must reach
   nothing a candidate again. The cases of --matrix files (the shipped route matrix) count as
   prompts, judged as the coverage report judges them.
Only the keywords lines change; the layout of the table stays.
"""
import argparse
import collections
import heapq
import json
import lzma
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import route_model as rm  # noqa: E402

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROUTES = os.path.join(HERE, "assets/skills/router/routes.yaml")
TOKEN = re.compile(r"[a-z0-9_]+")
CJK_RUN = re.compile(r"[\u3400-\u9fff]+")
STOP = set(
    "a an the this that these those it its i me my we our you your he she they them to of in on at for with by "
    "from and or but is are was were be been am do does did have has had can could should would will shall "
    "may might must not no so if then than as what which who how why when where there here please just "
    "some any all one also into about up out over get got let make".split()
)


def read_cases(spec):
    path, _, tag = spec.partition(":")
    data = json.load(open(path, encoding="utf-8"))
    out = []
    if isinstance(data, dict):
        for c in data["cases"]:
            g = tag or (c["id"].rsplit("-", 2)[-2] if c["id"].count("-") >= 2 else os.path.basename(path))
            out.append(dict(c, tag=g))
    else:
        base = tag or os.path.splitext(os.path.basename(path))[0]
        for i, c in enumerate(data):
            out.append({"id": f"{base}-{i}", "kind": "positive" if c["skill"] else "miss", "prompt": c["prompt"],
                        "expectedPrimary": c["skill"], "tag": base})
    return out


def phrases(prompt, max_words=4, max_cjk=4):
    """The candidate phrases of a prompt: word runs (as written between the words) and CJK runs."""
    low = rm.lower_chars(prompt)
    out = set()
    toks = [(m.start(), m.end()) for m in TOKEN.finditer(low)]
    for i in range(len(toks)):
        for j in range(i, min(len(toks), i + max_words)):
            out.add(low[toks[i][0]:toks[j][1]])
    full = prompt.lower()
    for m in CJK_RUN.finditer(full):
        # Texts with a CJK character match as substrings: every run of two to max_cjk CJK
        # characters, and the runs of up to eight characters that mix in the words around them.
        run = m.group(0)
        for i in range(len(run)):
            for n in range(2, max_cjk + 1):
                if i + n <= len(run):
                    out.add(run[i:i + n])
        for i in range(max(0, m.start() - 7), m.end()):
            for j in range(max(i + 2, m.start() + 1), min(len(full), i + 8) + 1):
                s = full[i:j]
                if s != s.strip() or CJK_RUN.fullmatch(s) or not CJK_RUN.search(s):
                    continue
                if s[0].isascii() and s[0].isalnum() and i > 0 and (full[i - 1].isascii() and full[i - 1].isalnum()):
                    continue
                if s[-1].isascii() and s[-1].isalnum() and j < len(full) and (full[j].isascii() and full[j].isalnum()):
                    continue
                out.add(s)
    return out


BACKGROUND = os.path.join(HERE, "bench/route-background")


def background_counts(cands):
    """Occurrences of each word-run candidate in the Debian documentation sample
    (bench/route-background/debian-doc.txt.xz, its sources in SOURCES.md there)."""
    counts = collections.Counter()
    wanted = {c for c in cands if rm.whole_word(c)}
    maxw = 4
    raw = lzma.open(os.path.join(BACKGROUND, "debian-doc.txt.xz")).read()
    text = raw.decode("utf-8").lower()
    toks = [(m.start(), m.end()) for m in TOKEN.finditer(text)]
    for i in range(len(toks)):
        for j in range(i, min(len(toks), i + maxw)):
            s = text[toks[i][0]:toks[j][1]]
            if s in wanted:
                counts[s] += 1
    return counts, len(raw)


def chinese_background():
    """Counts of the CJK runs (two to four characters) in the Chinese message sample
    (bench/route-background/zh-messages.txt.xz): ordinary software text in Chinese."""
    counts = collections.Counter()
    text = lzma.open(os.path.join(BACKGROUND, "zh-messages.txt.xz")).read().decode("utf-8")
    for m in CJK_RUN.finditer(text):
        run = m.group(0)
        for i in range(len(run)):
            for n in range(2, 5):
                if i + n <= len(run):
                    counts[run[i:i + n]] += 1
    return counts, len(text) - text.count("\n")


DOC_TERM = re.compile(r"`([^`\n]{3,40})`|\b([a-z]+(?:[A-Z][a-z0-9]+)+)\b|\b([a-z0-9]+(?:-[a-z0-9]+)+)\b")


def doc_terms(skills_dir, ids):
    """The method's own terms that one skill document alone uses: keys written in camel case,
    codes and names joined by hyphens, and texts in backquotes, {term: skill id}."""
    seen = collections.defaultdict(set)
    page_names = {os.path.splitext(f)[0] for sid in ids if os.path.isdir(os.path.join(skills_dir, sid, "references"))
                  for f in os.listdir(os.path.join(skills_dir, sid, "references"))}
    for sid in ids:
        path = os.path.join(skills_dir, sid, "SKILL.md")
        if not os.path.isfile(path):
            continue
        for m in DOC_TERM.finditer(open(path, encoding="utf-8").read()):
            term = rm.trim(m.group(1) or m.group(2) or m.group(3))
            # Identifier-shaped only: a plain word in backquotes is as common as any word. File
            # names, paths and resource addresses are where the method keeps its pages, not
            # words for a job.
            if not re.search(r"[a-z][A-Z]|[-_.]", term) or not usable(term) or " " in term:
                continue
            if "/" in term or term.endswith(".md") or term in page_names:
                continue
            seen[term].add(sid)
    return {t: next(iter(s)) for t, s in seen.items() if len(s) == 1}


class State:
    def __init__(self, routes, cases):
        self.routes = [(rid, list(k)) for rid, k in routes]
        self.table = rm.Table(self.routes)
        self.cases = cases
        self.matched, self.ex, self.ok = [], [], []
        for c in cases:
            m, ex = self.table.matches(c["prompt"])
            self.matched.append(m)
            self.ex.append(ex)
            self.ok.append(self.judge(len(self.ok), m))

    def judge(self, i, m):
        return rm.judge(self.cases[i], rm.rank(m, self.ex[i], self.routes), self.routes)[0]

    def trial(self, ci, route, kw, add):
        m = {r: list(v) for r, v in self.matched[ci].items()}
        if add:
            m.setdefault(route, []).append(kw)
        else:
            ps = m.get(route, [])
            head = ps[:1] if route in self.ex[ci] else []
            m[route] = head + [p for p in ps[len(head):] if p != kw]
        return m, self.judge(ci, m)


def write_table(path_in, path_out, routes):
    """The table with each route's keywords line replaced, everything else as it was."""
    lines = open(path_in, encoding="utf-8").read().split("\n")
    kws = dict(routes)
    current = None
    for n, line in enumerate(lines):
        m = re.match(r"^\s*-\s+id:\s*([a-z0-9-]+)\s*$", line)
        if m:
            current = m.group(1)
            continue
        m = re.match(r"^(\s+)keywords:\s*\[", line)
        if m and current in kws:
            lines[n] = m.group(1) + "keywords: [" + ", ".join(json.dumps(k, ensure_ascii=False) for k in kws[current]) + "]"
    open(path_out, "w", encoding="utf-8").write("\n".join(lines))


def usable(k):
    return not any(ch in k for ch in ",[]\"'#") and rm.trim(k) == k and len(k) >= 2


def tune(args):
    routes = rm.load_routes(args.routes)
    ids = [r for r, _ in routes]
    train = [c for spec in args.train for c in read_cases(spec)]
    train = [c for c in train if c["tag"] not in args.skip]
    matrix = [c for spec in args.matrix for c in read_cases(spec)]
    cases = train + matrix
    print(f"{len(train)} training prompts, {len(matrix)} matrix cases", file=sys.stderr)
    veto = [dict(c, veto=True) for spec in args.guard for c in read_cases(spec)]
    cases = cases + veto
    st = State(routes, cases)
    ids_ = [r for r, _ in st.routes]
    is_guard = [not isinstance(c.get("expectedPrimary"), str) or c.get("kind") == "miss" for c in cases]
    weight = [args.guard_weight if is_guard[i] else (0 if c.get("veto") else 1) for i, c in enumerate(cases)]

    def keyword_hits(i, ri):
        # The route's matched phrases without the one an explicit mention puts first: a
        # keyword spelled like the route id is a keyword all the same.
        ps = st.matched[i].get(ri, [])
        return ps[1:] if ri in st.ex[i] else ps

    # Every keyword that some prompt that must reach nothing contains goes first.
    forced = collections.defaultdict(int)
    for i in range(len(cases)):
        if is_guard[i]:
            # Only the routes that become candidates: a weak-only match routes nothing.
            for ri, _, _ in rm.rank(st.matched[i], st.ex[i], st.routes):
                for p in keyword_hits(i, ri):
                    # Weak keywords stay: alone they route nothing, and the table must list them.
                    if p not in rm.WEAK.get(ids_[ri], ()):
                        forced[(ri, p)] += 1
    for (ri, p) in forced:
        st.routes[ri][1][:] = [k for k in st.routes[ri][1] if k != p]
    print(f"removed {len(forced)} keywords that prompts which must reach nothing contain", file=sys.stderr)
    for i in range(len(cases)):
        m = {ri: (ps[:1] if ri in st.ex[i] else []) + [p for p in keyword_hits(i, ri) if (ri, p) not in forced]
             for ri, ps in st.matched[i].items()}
        st.matched[i] = {ri: ps for ri, ps in m.items() if ps}
        st.ok[i] = st.judge(i, st.matched[i])
    guards_ok = {i for i, c in enumerate(cases) if is_guard[i] and st.ok[i]}
    soft = [i for i, c in enumerate(cases) if not c.get("veto") and not is_guard[i]]
    print(f"start: {sum(st.ok[i] for i in soft)}/{len(soft)} hits, {len(guards_ok)}/{sum(is_guard)} reach nothing", file=sys.stderr)

    # Which cases contain each phrase.
    where = collections.defaultdict(set)
    for i, c in enumerate(cases):
        for p in phrases(c["prompt"]):
            where[p].add(i)
    guard_cases = {i for i in range(len(cases)) if is_guard[i]}
    cand = {}
    for p, cs in where.items():
        if not usable(p) or -1 in cs or cs & guard_cases:
            continue
        words = TOKEN.findall(p)
        if words and all(w in STOP or w.isdigit() for w in words):
            continue
        if "vorn" in words:
            continue
        by_route = collections.defaultdict(set)
        for i in cs:
            e = cases[i].get("expectedPrimary")
            if isinstance(e, str) and not cases[i].get("veto"):
                by_route[e].add(cases[i]["tag"])
        total = sum(1 for i in cs if isinstance(cases[i].get("expectedPrimary"), str) and not cases[i].get("veto"))
        for r, tags in by_route.items():
            n = sum(1 for i in cs if cases[i].get("expectedPrimary") == r and not cases[i].get("veto"))
            if n / total >= args.min_precision and r in ids:
                cand[(r, p)] = (cs, tags)
    bg, read = background_counts({p for _, p in cand})
    zh, zh_read = chinese_background()
    print(f"{len(cand)} candidates; background sample {read >> 20} MiB, Chinese {zh_read >> 10} Ki characters", file=sys.stderr)

    def bg_ok(p):
        if CJK_RUN.fullmatch(p):
            return zh[p] <= args.bg_max_cjk
        limit = args.bg_max_word if len(TOKEN.findall(p)) == 1 and rm.whole_word(p) else args.bg_max
        return bg[p] <= limit

    def sources_ok(r, p, tags):
        need = args.min_sources + (args.cjk2_extra if CJK_RUN.fullmatch(p) and len(p) == 2 else 0)
        return len(tags) >= need

    cand = {k: v[0] for k, v in cand.items()
            if sources_ok(k[0], k[1], v[1]) and bg_ok(k[1]) and k[1] not in st.routes[ids.index(k[0])][1]}
    print(f"{len(cand)} candidates after the background filter", file=sys.stderr)
    terms = {}
    if args.doc_terms:
        # The method's own terms, each from the one skill document that uses it: they need no
        # second writer, only to be absent from prompts that must reach nothing and from
        # ordinary text, and not to be a word other routes' prompts use.
        own = doc_terms(args.doc_terms, ids)
        dbg, _ = background_counts({t.lower() for t in own})
        for term, r in own.items():
            if term in st.routes[ids.index(r)][1] or dbg[term.lower()] > 0:
                continue
            low = rm.lower_chars(term)
            cs = {i for i, c in enumerate(cases) if rm.word_match(low, rm.lower_chars(c["prompt"]), c["prompt"])}
            if cs & guard_cases:
                continue
            exp = [cases[i].get("expectedPrimary") for i in cs if not cases[i].get("veto")]
            if exp and sum(e == r for e in exp) / len(exp) < args.min_precision:
                continue
            cand[(r, term)] = cs
            terms[(r, term)] = cs
        print(f"{len(terms)} terms of the skill documents", file=sys.stderr)

    def gain(r, p, add=True):
        ri = ids.index(r)
        g, trials = 0, {}
        for i in cand[(r, p)] if add else removal[(r, p)]:
            if i < 0:
                continue
            m, ok = st.trial(i, ri, p, add)
            if i in guards_ok and not ok:
                return None, None
            g += weight[i] * (ok - st.ok[i])
            trials[i] = (m, ok)
        return g, trials

    # Removal candidates: keywords of the table matched by some training prompt.
    removal = collections.defaultdict(set)
    for i in range(len(cases)):
        for ri in st.matched[i]:
            for p in keyword_hits(i, ri):
                if p not in rm.WEAK.get(ids[ri], ()):
                    removal[(ids[ri], p)].add(i)

    heap = []
    for (r, p) in cand:
        g, _ = gain(r, p)
        if g is not None and g >= args.min_gain:
            heapq.heappush(heap, (-g, -len(p), r, p, "add"))
    for (r, p) in removal:
        g, _ = gain(r, p, add=False)
        if g is not None and g >= args.min_gain_remove:
            heapq.heappush(heap, (-g, 0, r, p, "remove"))
    added, removed = [], []
    while heap:
        ng, _, r, p, op = heapq.heappop(heap)
        ri = ids.index(r)
        g, trials = gain(r, p, add=(op == "add"))
        need = args.min_gain if op == "add" else args.min_gain_remove
        if g is None or g < need:
            continue
        if heap and g < -heap[0][0]:
            heapq.heappush(heap, (-g, -len(p) if op == "add" else 0, r, p, op))
            continue
        for i, (m, ok) in trials.items():
            st.matched[i] = m
            st.ok[i] = ok
        if op == "add":
            st.routes[ri][1].append(p)
            added.append((r, p, g))
            for i in cand[(r, p)]:
                if i >= 0:
                    removal[(r, p)].add(i)
            del cand[(r, p)]
        else:
            st.routes[ri][1][:] = [k for k in st.routes[ri][1] if k != p]
            removed.append((r, p, g))
    # Terms of the skill documents that no training prompt needed still go in when they cost
    # nothing: they are the words a user who has read the document writes.
    for (r, p) in list(terms):
        if (r, p) not in cand:
            continue
        g, trials = gain(r, p)
        if g is None or g < 0:
            continue
        for i, (m, ok) in trials.items():
            st.matched[i] = m
            st.ok[i] = ok
        st.routes[ids.index(r)][1].append(p)
        added.append((r, p, g))
    print(f"added {len(added)}, removed {len(removed)}; training hits {sum(st.ok[i] for i in soft)}/{len(soft)}", file=sys.stderr)
    for r, p, g in removed:
        print(f"  removed {r}: {p!r} (+{g})", file=sys.stderr)
    write_table(args.routes, args.out, st.routes)
    if args.dev:
        evaluate(args.out, args.dev)


def evaluate(routes_path, specs):
    routes = rm.load_routes(routes_path)
    table = rm.Table(routes)
    for spec in specs:
        cases = read_cases(spec)
        per = collections.defaultdict(lambda: [0, 0])
        wrong = collections.Counter()
        for c in cases:
            m, ex = table.matches(c["prompt"])
            ok, prim = rm.judge(c, rm.rank(m, ex, routes), routes)
            key = c.get("expectedPrimary") if isinstance(c.get("expectedPrimary"), str) else "(nothing)"
            per[key][0] += ok
            per[key][1] += 1
            if not ok:
                wrong["none" if prim is None else "wrong"] += 1
        pos = [v for k, v in per.items() if k != "(nothing)"]
        h, n = sum(v[0] for v in pos), sum(v[1] for v in pos)
        g = per.get("(nothing)", [0, 0])
        print(f"{spec}: expecting a skill {h}/{n} ({100.0 * h / max(n, 1):.1f}%), guards {g[0]}/{g[1]} reach nothing; misses {dict(wrong)}")


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="cmd", required=True)
    t = sub.add_parser("tune")
    t.add_argument("--routes", default=ROUTES)
    t.add_argument("--out", required=True)
    t.add_argument("--train", action="append", default=[])
    t.add_argument("--matrix", action="append", default=[])
    t.add_argument("--skip", action="append", default=[], help="a group of the training files to leave out")
    t.add_argument("--guard", action="append", default=[], help="prompts that must reach nothing, used only to veto candidates")
    t.add_argument("--dev", action="append", default=[])
    t.add_argument("--min-sources", type=int, default=2)
    t.add_argument("--guard-weight", type=int, default=10)
    t.add_argument("--min-precision", type=float, default=0.6)
    t.add_argument("--min-gain", type=int, default=1)
    t.add_argument("--min-gain-remove", type=int, default=2)
    t.add_argument("--bg-max", type=int, default=3)
    t.add_argument("--bg-max-word", type=int, default=1)
    t.add_argument("--bg-max-cjk", type=int, default=2)
    t.add_argument("--doc-terms", help="the skills folder whose SKILL.md terms become candidates")
    t.add_argument("--cjk2-extra", type=int, default=1, help="more sources needed by two-character CJK keywords")
    e = sub.add_parser("eval")
    e.add_argument("--routes", default=ROUTES)
    e.add_argument("files", nargs="+")
    a = ap.parse_args()
    if a.cmd == "tune":
        tune(a)
    else:
        evaluate(a.routes, a.files)


if __name__ == "__main__":
    main()
