"""The routes table and the prompt scorer of `vorn route resolve`, in Python, for tuning and
measuring the table on thousands of prompts at once.

The scorer follows the binary: explicit mentions (/id, @id, `id`), whole-word matching of
keywords with an ASCII letter or digit and no CJK character, substring matching of the others,
the weak-only filter of four routes, the score as the sum of the UTF-16 lengths of the matched
phrases, and the ranking explicit first, then score, then position in the file.
bench/route-hit-rate.sh replays the same prompts through the binary; the two agree on every
prompt of bench/route-prompts.json (route-tune.py check says so).
"""
import collections
import json
import re

WHITE = set("\t\n\x0b\x0c\r \x85\xa0\u1680\u2028\u2029\u202f\u205f\u3000") | {chr(c) for c in range(0x2000, 0x200B)}
WEAK = {
    "sdk": {"公开 API", "版本兼容"},
    "backend": {"API 服务"},
    "rust-gates": {"passed", "skipped", "blocked", "测试报告"},
    "draft": {"archive", "staging"},
}
WORD = re.compile(r"[A-Za-z0-9_]+")


def u16(s):
    return len(s.encode("utf-16-le")) // 2


def is_cjk(ch):
    return "\u3400" <= ch <= "\u9fff"


def whole_word(keyword):
    return any(c.isascii() and c.isalnum() for c in keyword) and not any(is_cjk(c) for c in keyword)


def trim(s):
    i, j = 0, len(s)
    while i < j and s[i] in WHITE:
        i += 1
    while j > i and s[j - 1] in WHITE:
        j -= 1
    return s[i:j]


def parse_list(rest):
    rest = rest.lstrip("".join(WHITE))
    if not rest.startswith("["):
        return None
    close = rest.rfind("]")
    if close < 0 or trim(rest[close + 1:]):
        return None
    items = []
    for piece in rest[1:close].split(","):
        piece = trim(piece)
        if len(piece) >= 2 and piece[0] == piece[-1] and piece[0] in "\"'":
            piece = piece[1:-1]
        piece = trim(piece)
        if piece:
            items.append(piece)
    return items


def load_routes(path):
    """[(id, keywords)] in file order, read as the binary's scanner reads the table."""
    routes = []
    for line in open(path, encoding="utf-8").read().split("\n"):
        if line.endswith("\r"):
            line = line[:-1]
        m = re.match(r"^\s*-\s+id:(.*)$", line)
        if m and re.fullmatch(r"[a-z0-9-]+", trim(m.group(1))):
            routes.append((trim(m.group(1)), []))
            continue
        if not routes or not line or line[0] not in WHITE:
            continue
        body = line.lstrip("".join(WHITE))
        if body.startswith("keywords:"):
            items = parse_list(body[len("keywords:"):])
            if items is not None:
                routes[-1] = (routes[-1][0], items)
    return routes


def lower_chars(prompt):
    return "".join(c.lower()[0] if c.lower() else c for c in prompt)


def explicit(prompt, rid):
    n = len(rid)
    for i, ch in enumerate(prompt):
        if ch not in "/@`":
            continue
        seg = prompt[i + 1:i + 1 + n]
        if len(seg) != n or not all(a.isascii() and a.lower() == b for a, b in zip(seg, rid)):
            continue
        after = prompt[i + 1 + n:i + 2 + n]
        if ch == "`":
            if after == "`":
                return True
            continue
        if (i == 0 or prompt[i - 1] in WHITE) and (after == "" or after in WHITE or after in "!,.?。，"):
            return True
    return False


def word_match(kw_lower, lowered, original):
    start = 0
    n = len(kw_lower)
    while True:
        i = lowered.find(kw_lower, start)
        if i < 0:
            return False
        before = original[i - 1] if i > 0 else ""
        after = original[i + n] if i + n < len(original) else ""
        if not (before and (before.isascii() and (before.isalnum() or before == "_"))) and not (
            after and (after.isascii() and (after.isalnum() or after == "_"))
        ):
            return True
        start = i + 1


class Table:
    """A routes table prepared for matching many prompts."""

    def __init__(self, routes):
        self.routes = [(rid, list(kws)) for rid, kws in routes]
        self.index = {rid: i for i, (rid, _) in enumerate(self.routes)}

    def matches(self, prompt):
        """{route index: [matched keywords, repeats included]} and the explicit routes."""
        lowered = lower_chars(prompt)
        full = prompt.lower()
        out = collections.defaultdict(list)
        ex = set()
        for i, (rid, kws) in enumerate(self.routes):
            if explicit(prompt, rid):
                ex.add(i)
                out[i].append(rid)
            for k in kws:
                if whole_word(k):
                    if word_match(lower_chars(k), lowered, prompt):
                        out[i].append(k)
                elif k.lower() in full:
                    out[i].append(k)
        return out, ex


def rank(matched, ex, routes):
    """Ranked [(route index, score, phrases)] from the matched keywords of each route."""
    cands = []
    for i, phrases in matched.items():
        if not phrases:
            continue
        rid = routes[i][0]
        if i not in ex and rid in WEAK and all(p in WEAK[rid] for p in phrases):
            continue
        score = sum(u16(p) for p in phrases)
        seen, uniq = set(), []
        for p in phrases:
            if p not in seen:
                seen.add(p)
                uniq.append(p)
        cands.append((i, score, uniq))
    cands.sort(key=lambda c: (c[0] not in ex, -c[1], c[0]))
    return cands


def load_cases(path):
    data = json.load(open(path, encoding="utf-8"))
    return data["cases"] if isinstance(data, dict) else data


def judge(case, cands, routes):
    """The binary's verdict on a matrix case: (passed, primary)."""
    primary = routes[cands[0][0]][0] if cands else None
    companions = [routes[c[0]][0] for c in cands[1:]]
    matched = [p for c in cands for p in c[2]]
    ok = primary == case.get("expectedPrimary")
    if case.get("kind") == "miss" or not isinstance(case.get("expectedPrimary"), str):
        ok = primary is None and not companions
    if ok and isinstance(case.get("expectedCompanions"), list):
        ok = all(x in companions for x in case["expectedCompanions"] if isinstance(x, str))
    if ok and isinstance(case.get("expectedCompanionsExact"), list):
        ok = companions == [x for x in case["expectedCompanionsExact"] if isinstance(x, str)]
    if ok and isinstance(case.get("expectedCompanionPrefix"), list):
        pre = [x for x in case["expectedCompanionPrefix"] if isinstance(x, str)]
        ok = companions[: len(pre)] == pre
    if ok and isinstance(case.get("expectedMatchedPhrases"), list):
        ok = all(x in matched for x in case["expectedMatchedPhrases"] if isinstance(x, str))
    return ok, primary
