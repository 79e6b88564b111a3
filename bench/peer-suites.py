#!/usr/bin/env python3
"""The masker against two public scanners' own test data (run by hand, not a test).

    bench/peer-suites.py [--list] GITLEAKS_GIT_DIR DETECT_SECRETS_GIT_DIR [BENCH_PROGRAM]

Both repositories are read with git from where they were fetched (bare git directories,
kept outside this project); nothing of them is copied here. The samples are taken from the
first one's rule generators (true and false positives per rule, the generated ones built
the way its helpers build them, the random parts drawn from the rule's own patterns) and
from the second one's plugin tests (each line with whether it must be flagged, or the
secret it holds). Every sample goes through the bench program (bench/masker_suites.cpp,
built as vorn_bench_masker_suites), which reports for each place what was shown. Printed:
per rule family, the positives hidden in each place and the negatives touched.

A positive is hidden where no piece of eight characters of its secret shows (of a shorter
secret, the whole). A negative is touched where the text is masked or refused. A line that
is a positive anywhere in the suites (another plugin, another file type) is no negative: the
same text as a positive sample, and a negative of the keyword plugin that the plugin itself
flags in another file type. That plugin judges a line by the file it is in (a value without
quotes is no secret in Python, one in a config file), the masker by its text alone. Its
tables (pattern and secret group per file type, and the one for other types) are read from
its source with the same reader as the tests, never run: a line is flagged where a pattern
of one table is found in it with a value in its secret group, unless the value is a template
({x}, ${x}, <x>) or the line says "fake" (the tests exclude those). The count of the lines
dropped so is printed next to the samples' count, with --list the lines themselves.
A negative that holds a key-shaped literal of its rule's allow-list is counted apart as well:
the peer lets it through as that known value, which no rule of form can tell from a real key.

A negative is a sample one rule lets through, but the first scanner runs all its rules on a
text. Its rule set is read from its configuration file (config/gitleaks.toml, at run time) and
run on every negative of both suites, as that scanner runs it on a text with no file name:
each rule's pattern (taken from Go's syntax into Python's; a rule whose pattern cannot be
taken over is left out and counted as "not read"), its keywords as a prefilter, its secret
group, its entropy bound (a finding whose secret has no more entropy than that is dropped)
and its allow-lists and the global ones (patterns on the secret, the match or the line, stop
words, "OR"/"AND"). File paths and commits play no part: a rule that only applies to files of
a given name is left out, and in an "AND" list a check on paths or commits counts as met.
The scanner's decoding passes are left out. Where a reading is in doubt it is taken so that
the text counts as not reported. A negative that this rule set reports (by any rule, its own
included) is counted apart as a third figure: the scanner itself reports that text.

With --list, every touched negative of the claimed families is printed with the places that
touched it ("*" known value, "+" reported by the first scanner's rule set), then every claimed
negative that rule set reports, with the ids of the rules that report it.
"""
import warnings

warnings.filterwarnings("ignore", category=DeprecationWarning)

import ast  # noqa: E402
import json
import os  # noqa: E402
import random  # noqa: E402
import re  # noqa: E402
import sre_constants  # noqa: E402
import sre_parse  # noqa: E402
import subprocess  # noqa: E402
import sys  # noqa: E402
from collections import defaultdict  # noqa: E402

random.seed(20261217)


def git_files(git_dir, prefix):
    out = subprocess.run(["git", "--git-dir", git_dir, "ls-tree", "-r", "--name-only", "HEAD", prefix],
                         check=True, capture_output=True, text=True).stdout
    return [p for p in out.splitlines() if p]


def git_show(git_dir, path):
    return subprocess.run(["git", "--git-dir", git_dir, "show", "HEAD:" + path], check=True,
                          capture_output=True).stdout.decode("utf-8", "replace")


# ---- random text from a pattern ------------------------------------------------------------

ALNUM = [chr(c) for c in range(48, 58)] + [chr(c) for c in range(65, 91)] + [chr(c) for c in range(97, 123)]


def gen_pattern(regex):
    regex = regex.replace("(?-i:", "(?:")
    regex = re.sub(r"\(\?i\)", "", regex)
    regex = regex.replace(r"\z", "$")
    try:
        tree = sre_parse.parse(regex)
    except Exception:
        return None
    return "".join(gen_tree(tree))


def gen_class(items):
    chars = []
    neg = False
    for op, av in items:
        if op == sre_constants.NEGATE:
            neg = True
        elif op == sre_constants.LITERAL:
            chars.append(chr(av))
        elif op == sre_constants.RANGE:
            chars.extend(chr(c) for c in range(av[0], av[1] + 1))
        elif op == sre_constants.CATEGORY:
            if av == sre_constants.CATEGORY_DIGIT:
                chars.extend("0123456789")
            elif av == sre_constants.CATEGORY_WORD:
                chars.extend(ALNUM + ["_"])
            elif av == sre_constants.CATEGORY_SPACE:
                chars.append(" ")
            else:
                chars.extend(ALNUM)
    if neg or not chars:
        pool = [c for c in ALNUM if c not in chars]
        return random.choice(pool or ALNUM)
    return random.choice(chars)


def gen_tree(tree):
    out = []
    for op, av in tree:
        if op == sre_constants.LITERAL:
            out.append(chr(av))
        elif op == sre_constants.NOT_LITERAL:
            out.append("x" if av != ord("x") else "y")
        elif op == sre_constants.ANY:
            out.append(random.choice(ALNUM))
        elif op == sre_constants.IN:
            out.append(gen_class(av))
        elif op in (sre_constants.MAX_REPEAT, sre_constants.MIN_REPEAT):
            lo, hi, sub = av
            hi = min(hi, lo + 8) if hi != sre_constants.MAXREPEAT else lo + 8
            for _ in range(random.randint(lo, hi)):
                out.extend(gen_tree(sub))
        elif op == sre_constants.SUBPATTERN:
            out.extend(gen_tree(av[-1]))
        elif op == sre_constants.BRANCH:
            out.extend(gen_tree(random.choice(av[1])))
        elif op == sre_constants.CATEGORY:
            out.append(gen_class([(op, av)]))
    return out


# ---- the first suite: Go rule generators ---------------------------------------------------

SAMPLE_FORMS = None  # the forms of the sample helper, read from the suite itself


class Unknown(Exception):
    pass


TOKEN = re.compile(r'\s*(?:(`[^`]*`)|("(?:[^"\\\n]|\\.)*")|(\.\.\.)|(\[\]\w+)|([A-Za-z_][\w.]*)|(\d+)|(.))', re.S)


def go_string(lit):
    if lit[0] == "`":
        return lit[1:-1]
    return ast.literal_eval(lit.replace("\\/", "/"))


class GoExpr:
    """Just enough of Go's expressions to evaluate the sample lists."""

    def __init__(self, text, env, secrets):
        self.toks = []
        pos = 0
        while pos < len(text):
            m = TOKEN.match(text, pos)
            if not m or m.end() == pos:
                break
            self.toks.append(m.group(0).strip())
            pos = m.end()
        self.i = 0
        self.env = env
        self.secrets = secrets

    def peek(self):
        return self.toks[self.i] if self.i < len(self.toks) else ""

    def take(self, want=None):
        t = self.peek()
        if want is not None and t != want:
            raise Unknown(f"want {want} got {t}")
        self.i += 1
        return t

    def expr(self):
        v = self.term()
        while self.peek() == "+":
            self.take()
            w = self.term()
            if isinstance(v, list) or isinstance(w, list):
                raise Unknown("+ on list")
            v = v + w
        return v

    def args(self):
        self.take("(")
        out = []
        while self.peek() != ")":
            a = self.expr()
            spread = False
            if self.peek() == "...":
                self.take()
                spread = True
            out.append((a, spread))
            if self.peek() == ",":
                self.take()
        self.take(")")
        return out

    def term(self):
        t = self.take()
        if t.startswith("`") or t.startswith('"'):
            return go_string(t)
        if t.isdigit():
            return t
        if t == "[]string":
            self.take("{")
            out = []
            while self.peek() != "}":
                out.append(self.expr())
                if self.peek() == ",":
                    self.take()
            self.take("}")
            return out
        if t == "(":
            v = self.expr()
            self.take(")")
            return v
        if re.match(r"[A-Za-z_]", t):
            if self.peek() == "(":
                args = self.args()
                return self.call(t, args)
            if t in self.env:
                return self.env[t]
            raise Unknown("name " + t)
        raise Unknown("token " + t)

    def call(self, name, args):
        vals = [a for a, _ in args]
        short = name.split(".")[-1]
        if short == "append":
            out = list(vals[0])
            for a, spread in args[1:]:
                out.extend(a if spread else [a])
            return out
        if short in ("NewSecret", "newPlausibleSecret"):
            for _ in range(50):
                s = gen_pattern(vals[0])
                if s is None:
                    raise Unknown("pattern")
                if short == "NewSecret" or re.search(r"[1-9]", s):
                    break
            self.secrets.append(s)
            return s
        sizes = {"Numeric": "[0-9]{%s}", "Hex": "[a-f0-9]{%s}", "AlphaNumeric": "[a-z0-9]{%s}",
                 "AlphaNumericExtendedShort": "[a-z0-9_-]{%s}", "AlphaNumericExtended": r"[a-z0-9=_\-]{%s}",
                 "AlphaNumericExtendedLong": r"[a-z0-9\/=_\+\-]{%s}"}
        if short in sizes:
            return sizes[short] % vals[0]
        if short == "Hex8_4_4_4_12":
            return "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"
        if short == "GenerateSampleSecret":
            self.secrets.append(vals[1])
            return '%s_api_token = "%s"' % (vals[0], vals[1])
        if short == "GenerateSampleSecrets":
            self.secrets.append(vals[1])
            return [f.replace("{i}", vals[0]).replace("{I}", vals[0].upper()).replace("{s}", vals[1]) for f in SAMPLE_FORMS]
        if short == "Sprintf":
            fmt = vals[0]
            rest = list(vals[1:])
            return re.sub(r"%[sdvq]", lambda m: str(rest.pop(0)) if rest else m.group(0), fmt)
        if short == "ToUpper":
            return vals[0].upper()
        if short == "ToLower":
            return vals[0].lower()
        raise Unknown("call " + name)


def statement_text(body, start):
    """The text of one statement from `start`: to the line break where brackets close."""
    depth = 0
    i = start
    in_str = None
    while i < len(body):
        ch = body[i]
        if in_str:
            if ch == "\\" and in_str == '"':
                i += 2
                continue
            if ch == in_str:
                in_str = None
        elif ch in "`\"":
            in_str = ch
        elif ch in "([{":
            depth += 1
        elif ch in ")]}":
            depth -= 1
            if depth < 0:
                return body[start:i]
        elif ch == "\n" and depth == 0:
            line = body[start:i].rstrip()
            if not line.endswith("+") and not line.endswith(","):
                return body[start:i]
        elif ch == "/" and body.startswith("//", i) and not in_str:
            j = body.find("\n", i)
            body = body[:i] + " " * ((j if j != -1 else len(body)) - i) + body[j if j != -1 else len(body):]
            continue
        i += 1
    return body[start:]


def gitleaks_samples(git_dir):
    global SAMPLE_FORMS
    gen = git_show(git_dir, "cmd/generate/config/utils/generate.go")
    block = gen[gen.index("func GenerateSampleSecrets"):]
    block = block[:block.index("replacer")]
    SAMPLE_FORMS = []
    for line in block.splitlines():
        if line.strip().startswith("//"):
            continue
        m = re.match(r'\s*"[^"]*":\s*(`[^`]*`|"(?:[^"\\]|\\.)*"),', line)
        if m:
            SAMPLE_FORMS.append(go_string(m.group(1)))
    samples = []
    skipped = 0
    for path in git_files(git_dir, "cmd/generate/config/rules/"):
        if not path.endswith(".go") or path.endswith("_test.go"):
            continue
        src = git_show(git_dir, path)
        family = os.path.basename(path)[:-3]
        for fm in re.finditer(r"\nfunc (\w+)\(\) \*config\.Rule \{", src):
            end = src.find("\nfunc ", fm.end())
            body = src[fm.end(): end if end != -1 else len(src)]
            rid = re.search(r'RuleID:\s*"([^"]+)"', body)
            rule = rid.group(1) if rid else fm.group(1)
            env = {}
            per = {"tps": [], "fps": []}
            for st in re.finditer(r"\n\s*(?:var\s+)?(\w+)\s*(?:\[\]string\s*)?(:=|=)\s*", body):
                name = st.group(1)
                text = statement_text(body, st.end())
                secrets = []
                try:
                    v = GoExpr(text, env, secrets).expr()
                except Exception:
                    if name in per:
                        skipped += 1
                    continue
                env[name] = v
                if name in per:
                    items = v if isinstance(v, list) else [v]
                    per[name] = [(s, secrets) for s in items]
                    env[name] = items
            known = known_values(body)
            for kind in ("tps", "fps"):
                for s, secrets in per[kind]:
                    samples.append({"suite": "gitleaks", "family": family, "rule": rule, "positive": kind == "tps",
                                    "text": s, "secret": best_secret(s, secrets),
                                    "guessed": not any(x and x in s for x in secrets),
                                    "known": kind == "fps" and any(k in s for k in known)})
    return samples, skipped


def known_values(body):
    """The key-shaped literals of a rule's allow-lists and stop words: texts the rule lets
    through because they are those very values (sixteen characters or more of letters,
    digits, "_" and "-", with a letter and a digit), not because of their form."""
    at = body.find("Allowlists:")
    if at == -1:
        return set()
    start = body.find("{", at)
    depth, end = 0, start
    while end < len(body):
        depth += {"{": 1, "}": -1}.get(body[end], 0)
        if depth == 0:
            break
        end += 1
    out = set()
    for m in re.finditer(r'`([^`]*)`|"((?:[^"\\\n]|\\.)*)"', body[start:end]):
        lit = m.group(1) if m.group(1) is not None else m.group(2)
        if (len(lit) >= 16 and re.fullmatch(r"[A-Za-z0-9_-]+", lit) and re.search(r"[A-Za-z]", lit)
                and re.search(r"[0-9]", lit)):
            out.add(lit)
    return out


def best_secret(text, secrets):
    for s in sorted(secrets, key=len, reverse=True):
        if s and s in text:
            return s
    # Else the run that reads most like a key: split at the delimiters of URLs, quotes and
    # assignments, words and host names left out, the most entropy in all.
    runs = [r for r in re.findall(r"[A-Za-z0-9+=_.~!$#%^&*|-]{6,}", text)
            if not re.fullmatch(r"[a-z._-]+|[A-Z_]+|[A-Za-z][a-z]+(?:[A-Z][a-z]+)*", r)]
    if not runs:
        return text

    def score(r):
        from math import log2
        counts = {c: r.count(c) for c in set(r)}
        return -sum(n / len(r) * log2(n / len(r)) for n in counts.values()) * len(r)
    return max(runs, key=score)


# ---- the first suite's own rule set -------------------------------------------------------

class NotRead(Exception):
    pass


POSIX_CLASSES = {"alnum": "0-9A-Za-z", "alpha": "A-Za-z", "ascii": "\\x00-\\x7f", "blank": "\\t ",
                 "cntrl": "\\x00-\\x1f\\x7f", "digit": "0-9", "graph": "!-~", "lower": "a-z", "print": " -~",
                 "punct": "!-/:-@\\[-`{-~", "space": "\\t\\n\\v\\f\\r ", "upper": "A-Z", "word": "0-9A-Za-z_",
                 "xdigit": "0-9A-Fa-f"}


def go_escape(pat, i, in_class):
    """One escape of Go's syntax at pat[i] in Python's, and where it ends."""
    if i + 1 >= len(pat):
        raise NotRead("trailing backslash")
    d = pat[i + 1]
    if d in "pPCQE" or (d.isdigit() and d != "0"):
        raise NotRead("escape \\" + d)
    if d == "z" and not in_class:
        return r"\Z", i + 2
    if d == "x" and pat.startswith("{", i + 2):
        j = pat.index("}", i)
        return "\\U%08x" % int(pat[i + 3:j], 16), j + 1
    return pat[i:i + 2], i + 2


def go_class(pat, i):
    """A bracket expression of Go's syntax at pat[i] in Python's, and where it ends."""
    out = ["["]
    i += 1
    if pat.startswith("^", i):
        out.append("^")
        i += 1
    first = True
    while i < len(pat):
        c = pat[i]
        if c == "]" and not first:
            out.append("]")
            return "".join(out), i + 1
        first = False
        if c == "\\":
            text, i = go_escape(pat, i, True)
            out.append(text)
        elif pat.startswith("[:", i):
            j = pat.find(":]", i + 2)
            name = pat[i + 2:j] if j != -1 else ""
            if name not in POSIX_CLASSES:
                raise NotRead("class " + name)
            out.append(POSIX_CLASSES[name])
            i = j + 2
        elif c in "[]":
            out.append("\\" + c)
            i += 1
        else:
            out.append(c)
            i += 1
    raise NotRead("open bracket")


def go_regex(pat):
    """A regular expression of Go's syntax in Python's (used with re.ASCII: Go's classes and
    word boundaries are ASCII; its case folding past ASCII is left out, so a text matches
    here no more often than there). A flag group "(?i)" sets its flags to the end of the
    group it stands in, every later alternative included; "$" without the multi-line flag
    is the end of the text. Raises NotRead for what has no counterpart here."""
    out = []
    groups = [[]]  # per open group: the flags set inside it so far, each wrapped once
    i = 0
    while i < len(pat):
        c = pat[i]
        if c == "\\":
            text, i = go_escape(pat, i, False)
            out.append(text)
        elif c == "[":
            text, i = go_class(pat, i)
            out.append(text)
        elif c == "(":
            m = re.match(r"\(\?([imsU]*)(?:-([imsU]*))?([:)])", pat[i:])
            named = re.match(r"\(\?P<\w+>", pat[i:])
            if m:
                on, off, end = m.group(1), m.group(2) or "", m.group(3)
                if "U" in on + off or "m" in on + off:
                    raise NotRead("flag")
                flags = on + ("-" + off if off else "")
                if end == ")":
                    out.append("(?%s:" % flags)
                    groups[-1].append(flags)
                else:
                    out.append("(?%s:" % flags)
                    groups.append([])
                i += m.end()
            elif named:
                out.append(named.group(0))
                groups.append([])
                i += named.end()
            elif pat.startswith("(?", i):
                raise NotRead("group")
            else:
                out.append("(")
                groups.append([])
                i += 1
        elif c == "|":
            flags = groups[-1]
            out.append(")" * len(flags) + "|" + "".join("(?%s:" % f for f in flags))
            i += 1
        elif c == ")":
            if len(groups) < 2:
                raise NotRead("unbalanced")
            out.append(")" * len(groups.pop()) + ")")
            i += 1
        elif c == "$":
            out.append(r"\Z")
            i += 1
        elif c == "{" and re.match(r"\{,\d*\}", pat[i:]):
            out.append(r"\{")  # Go reads "{,n}" as letters
            i += 1
        else:
            out.append(c)
            i += 1
    if len(groups) != 1:
        raise NotRead("unbalanced")
    out.append(")" * len(groups[0]))
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return re.compile("".join(out), re.ASCII)
    except re.error as e:
        raise NotRead(str(e))


def go_joined(patterns):
    """Several patterns as the peer joins an allow-list's: one group of alternatives (a flag
    set in one pattern holds for those after it, as there)."""
    return go_regex("(?:" + "|".join(patterns) + ")") if patterns else None


def go_allowlists(tables):
    out = []
    for a in tables:
        cond = a.get("condition", "OR").upper()
        if cond not in ("OR", "AND"):
            raise NotRead("condition " + cond)
        out.append({"and": cond == "AND", "target": a.get("regexTarget", ""),
                    "regexes": go_joined(a.get("regexes", [])),
                    "stopwords": [w.lower() for w in a.get("stopwords", [])]})
    return out


def shannon(secret):
    """The peer's entropy: over the secret's characters, divided by its length in bytes."""
    if not secret:
        return 0.0
    from math import log2
    size = len(secret.encode("utf-8"))
    counts = defaultdict(int)
    for ch in secret:
        counts[ch] += 1
    return -sum(n / size * log2(n / size) for n in counts.values())


def peer_rules(git_dir):
    """The first suite's full rule set from its configuration file: the rules read, the ids of
    those whose patterns could not be read, the ids of those that only apply to files named so."""
    import tomllib
    conf = tomllib.loads(git_show(git_dir, "config/gitleaks.toml"))
    tables = [conf["allowlist"]] if "allowlist" in conf else []
    tables += [a for a in conf.get("allowlists", []) if not a.get("targetRules")]
    global_lists = go_allowlists(tables)
    targeted = defaultdict(list)
    for a in conf.get("allowlists", []):
        for rid in a.get("targetRules", []):
            targeted[rid].append(a)
    rules, not_read, by_path = [], [], []
    for r in conf["rules"]:
        if "path" in r or "required" in r or r.get("skipReport") or "regex" not in r:
            # A text read here has no file name; a rule needing another one's finding is left out too.
            by_path.append(r["id"])
            continue
        lists = r.get("allowlists", []) + ([r["allowlist"]] if "allowlist" in r else []) + targeted[r["id"]]
        try:
            rules.append({"id": r["id"], "regex": go_regex(r["regex"]), "group": r.get("secretGroup", 0),
                          "entropy": r.get("entropy", 0.0), "keywords": [k.lower() for k in r.get("keywords", [])],
                          "allowlists": go_allowlists(lists)})
        except NotRead:
            not_read.append(r["id"])
    return {"rules": rules, "global": global_lists}, not_read, by_path


def allowed(lists, secret, match, line):
    for a in lists:
        target = {"match": match, "line": line}.get(a["target"], secret)
        by_regex = bool(target) and a["regexes"] is not None and a["regexes"].search(target) is not None
        low = secret.lower()
        by_word = bool(secret) and any(w in low for w in a["stopwords"])
        if a["and"]:
            # Paths and commits are left out: a check on them is taken as met, so a text is
            # counted as reported only where the rest of the list lets it through.
            checks = ([by_regex] if a["regexes"] is not None else []) + ([by_word] if a["stopwords"] else [])
            if checks and all(checks):
                return True
        elif by_regex or by_word:
            return True
    return False


def peer_findings(peer, text):
    """The ids of the rules of the peer's set that report `text`, scanned as one fragment with
    no file name, the peer's decoding passes left out."""
    found = peer_secrets(peer, text)
    # A generic rule's finding gives way to another rule's on the same line holding its secret.
    kept = {rid for rid, ln, sec in found
            if "generic" not in rid.lower()
            or not any(ln == l2 and r2 != rid and sec in s2 and "generic" not in r2.lower() for r2, l2, s2 in found)}
    return sorted(kept)


def peer_secrets(peer, text, only=None):
    """What the rules of the peer's set (or the one rule `only`) report in `text`: (rule id,
    line, secret) for each finding."""
    low = text.lower()
    found = []
    for r in peer["rules"]:
        if only is not None and r["id"] != only:
            continue
        if r["keywords"] and not any(k in low for k in r["keywords"]):
            continue
        for m in r["regex"].finditer(text):
            match = m.group(0).strip("\n")
            start = m.start()
            line_start = text.rfind("\n", 0, start) + 1
            line_end = text.find("\n", start + len(match))
            line = text[line_start: line_end if line_end != -1 else len(text)]
            if "gitleaks:allow" in line:
                continue
            secret = match
            sub = r["regex"].search(match)
            if sub and r["regex"].groups >= 1:
                if r["group"] > 0:
                    if r["regex"].groups < r["group"]:
                        continue
                    secret = sub.group(r["group"]) or ""
                else:
                    secret = next((g for g in sub.groups() if g), match)
            if r["entropy"] and shannon(secret) <= r["entropy"]:
                continue
            if allowed(peer["global"], secret, match, line) or allowed(r["allowlists"], secret, match, line):
                continue
            found.append((r["id"], text.count("\n", 0, start), secret))
    return found


# ---- the second suite: Python plugin tests -------------------------------------------------

# The flags a pattern of the second suite may be compiled with (`re.IGNORECASE` in its source).
RE_FLAGS = {"IGNORECASE": re.I, "I": re.I, "MULTILINE": re.M, "M": re.M, "DOTALL": re.S, "S": re.S,
            "VERBOSE": re.X, "X": re.X, "UNICODE": re.U, "U": re.U, "ASCII": re.A, "A": re.A}


def dotted_name(node):
    """`FileType.GO` as the text "FileType.GO"; None for anything but names joined by dots."""
    if isinstance(node, ast.Name):
        return node.id
    if isinstance(node, ast.Attribute):
        base = dotted_name(node.value)
        return base + "." + node.attr if base else None
    return None


class PyEval(ast.NodeVisitor):
    """Reads constant expressions of Python source without running any of it: literals, names
    already read, + % * on them, str.format and str.join, f-strings, dicts (a key of dotted
    names that is not known stands for itself) and re.compile of a read pattern with re's flags.
    Anything else raises Unknown."""

    def __init__(self, env):
        self.env = env

    def ev(self, node):
        if isinstance(node, ast.Constant):
            return node.value
        if isinstance(node, (ast.Tuple, ast.List)):
            return [self.ev(e) for e in node.elts]
        if isinstance(node, ast.Name):
            if node.id in self.env:
                return self.env[node.id]
            raise Unknown(node.id)
        if isinstance(node, ast.Dict):
            out = {}
            for k, v in zip(node.keys, node.values):
                if k is None:
                    raise Unknown("** in dict")
                try:
                    key = self.ev(k)
                except Unknown:
                    key = dotted_name(k)
                    if key is None:
                        raise
                try:
                    out[key] = self.ev(v)
                except TypeError:
                    raise Unknown("dict key")
            return out
        if (isinstance(node, ast.Attribute) and isinstance(node.value, ast.Name) and node.value.id == "re"
                and node.attr in RE_FLAGS):
            return RE_FLAGS[node.attr]
        if isinstance(node, ast.BinOp) and isinstance(node.op, ast.BitOr):
            left, right = self.ev(node.left), self.ev(node.right)
            if not isinstance(left, int) or not isinstance(right, int):
                raise Unknown("| on non-numbers")
            return left | right
        if (isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute)
                and isinstance(node.func.value, ast.Name) and node.func.value.id == "re"
                and node.func.attr == "compile"):
            args = [self.ev(a) for a in node.args]
            kw = {k.arg: self.ev(k.value) for k in node.keywords}
            if not args or len(args) > 2 or set(kw) - {"flags"} or (len(args) == 2 and kw):
                raise Unknown("re.compile arguments")
            flags = args[1] if len(args) == 2 else kw.get("flags", 0)
            if not isinstance(args[0], str) or not isinstance(flags, int):
                raise Unknown("re.compile arguments")
            try:
                return re.compile(args[0], flags)
            except re.error:
                raise Unknown("pattern")
        if isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute) and node.func.attr == "join":
            base = self.ev(node.func.value)
            if len(node.args) != 1 or node.keywords or not isinstance(base, str):
                raise Unknown("join")
            parts = self.ev(node.args[0])
            if not isinstance(parts, list) or not all(isinstance(x, str) for x in parts):
                raise Unknown("join")
            return base.join(parts)
        if isinstance(node, ast.BinOp) and isinstance(node.op, ast.Add):
            return self.ev(node.left) + self.ev(node.right)
        if isinstance(node, ast.BinOp) and isinstance(node.op, ast.Mod):
            right = self.ev(node.right)
            return self.ev(node.left) % (tuple(right) if isinstance(right, list) else right)
        if isinstance(node, ast.BinOp) and isinstance(node.op, ast.Mult):
            return self.ev(node.left) * self.ev(node.right)
        if isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute) and node.func.attr == "format":
            base = self.ev(node.func.value)
            if not isinstance(base, str):
                raise Unknown("format")
            return base.format(*[self.ev(a) for a in node.args], **{k.arg: self.ev(k.value) for k in node.keywords})
        if isinstance(node, ast.JoinedStr):
            out = ""
            for v in node.values:
                out += v.value if isinstance(v, ast.Constant) else str(self.ev(v.value))
            return out
        raise Unknown(type(node).__name__)


def detect_secrets_samples(git_dir):
    samples = []
    skipped = 0
    for path in git_files(git_dir, "tests/plugins/"):
        if not path.endswith("_test.py"):
            continue
        family = os.path.basename(path)[:-len("_test.py")]
        tree = ast.parse(git_show(git_dir, path))
        env = {}
        ev = PyEval(env)
        for node in tree.body:
            if isinstance(node, ast.Assign) and len(node.targets) == 1 and isinstance(node.targets[0], ast.Name):
                try:
                    if isinstance(node.value, ast.List):  # a table: the rows that can be read
                        rows = []
                        for e in node.value.elts:
                            try:
                                rows.append(ev.ev(e))
                            except Exception:
                                skipped += 1
                        env[node.targets[0].id] = rows
                    else:
                        env[node.targets[0].id] = ev.ev(node.value)
                except Exception:
                    pass
        lists = []
        for node in ast.walk(tree):
            if isinstance(node, ast.Call) and getattr(node.func, "attr", "") == "parametrize" and len(node.args) >= 2:
                names = node.args[0].value if isinstance(node.args[0], ast.Constant) else ""
                rows = []
                elts = node.args[1].elts if isinstance(node.args[1], (ast.List, ast.Tuple)) else [node.args[1]]
                for e in elts:
                    try:
                        v = ev.ev(e)
                        rows.extend(v if e is node.args[1] and isinstance(v, list) else [v])
                    except Exception:
                        skipped += 1
                lists.append((names, rows))
        for name, value in env.items():
            if name.endswith("_TEST_CASES") and isinstance(value, list):
                lists.append(("line,secret", value))
        for names, rows in lists:
            cols = [c.strip() for c in names.split(",")]
            if not cols or cols[0] not in ("line", "payload", "token", "secret"):
                continue
            for row in rows:
                if not isinstance(row, list) or len(row) < 2 or not isinstance(row[0], str):
                    continue
                text, flag = row[0], row[1]
                if len(text) > 4096:
                    continue
                if isinstance(flag, bool):
                    samples.append({"suite": "detect-secrets", "family": family, "rule": family, "positive": flag,
                                    "text": text, "secret": best_secret(text, [])})
                elif flag is None or isinstance(flag, str):
                    samples.append({"suite": "detect-secrets", "family": family, "rule": family,
                                    "positive": flag is not None, "text": text,
                                    "secret": flag if flag else best_secret(text, [])})
    return samples, skipped


# The second suite's keyword plugin judges a line by the file it is in: a line that must not
# be flagged in one file type may be flagged in another (`password = V` is no secret in Python,
# where the value must be quoted, and one in a config file). The masker does not know file types,
# so such a line is a positive in another file type, no negative.
KEYWORD_PLUGIN = "detect_secrets/plugins/keyword.py"


def keyword_tables(git_dir):
    """The keyword plugin's tables of pattern -> group of the secret, read from its source
    without running it: one per file type of REGEX_BY_FILETYPE and the one it falls back to
    for other types (the default of its REGEX_BY_FILETYPE.get). Returns the distinct tables
    and how many assignments and tables could not be read."""
    tree = ast.parse(git_show(git_dir, KEYWORD_PLUGIN))
    env = {}
    ev = PyEval(env)
    skipped = 0
    for node in tree.body:
        if isinstance(node, ast.Assign) and len(node.targets) == 1 and isinstance(node.targets[0], ast.Name):
            try:
                env[node.targets[0].id] = ev.ev(node.value)
            except Exception:
                skipped += 1
    by_type = env.get("REGEX_BY_FILETYPE")
    tables = list(by_type.values()) if isinstance(by_type, dict) else []
    for node in ast.walk(tree):
        if (isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute) and node.func.attr == "get"
                and isinstance(node.func.value, ast.Name) and node.func.value.id == "REGEX_BY_FILETYPE"
                and len(node.args) == 2):
            try:
                tables.append(ev.ev(node.args[1]))
            except Exception:
                skipped += 1
    distinct = []
    for t in tables:
        if not isinstance(t, dict) or not all(isinstance(k, re.Pattern) and isinstance(g, int) for k, g in t.items()):
            skipped += 1
        elif t not in distinct:
            distinct.append(t)
    return distinct, skipped


def templated(value):
    """A value that stands for one filled in elsewhere: {x}, ${x}, <x>."""
    return (value.startswith(("{", "${")) and value.endswith("}")) or (value.startswith("<") and value.endswith(">"))


def keyword_flagged(line, tables):
    """Whether the keyword plugin flags the line in some file type: in one of its tables a
    pattern is found in the line and its secret group holds a value that is no template. As
    in the plugin's tests, a line with "fake" in it is flagged in none."""
    if re.search("fake", line, re.I):
        return False
    for table in tables:
        for pattern, group in table.items():
            m = pattern.search(line)
            if m is None:
                continue
            try:
                value = m.group(group)
            except IndexError:
                continue
            if value and not templated(value):
                return True
    return False


# ---- what the masker claims ----------------------------------------------------------------

# The families of the two suites that the masker claims to hide (README: "What the masker
# knows"); the others are measured and shown, not counted towards the goal.
CLAIMED = {
    "gitleaks": {"aws", "github", "gitlab", "npm", "pypi", "gcp", "digitalocean", "hashicorp", "databricks",
                 "azure", "openai", "anthropic", "stripe", "sendgrid", "twilio", "mailgun", "shopify", "postman",
                 "age", "slack", "telegram", "jwt", "privatekey", "generic", "curl", "huggingface", "docker",
                 "discord", "teams"},
    "detect-secrets": {"aws_key", "github_token", "gitlab_token", "npm", "pypi_token", "jwt", "keyword",
                       "private_key", "slack", "stripe_key", "sendgrid", "telegram_token", "twilio", "openai",
                       "basic_auth", "azure_storage_key", "discord"},
}


def shown(secret, out):
    if len(secret) < 8:
        return secret in out
    return any(secret[i:i + 8] in out for i in range(len(secret) - 7))


def main():
    args = [a for a in sys.argv[1:] if a != "--list"]
    listing = len(args) != len(sys.argv) - 1
    if len(args) < 2:
        print(__doc__)
        sys.exit(2)
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    prog = args[2] if len(args) > 2 else os.path.join(here, "build", "bench", "vorn_bench_masker_suites")
    sys.argv[1:3] = args[0:2]
    gl, gl_skipped = gitleaks_samples(sys.argv[1])
    ds, ds_skipped = detect_secrets_samples(sys.argv[2])
    samples = gl + ds
    positive_texts = {s["text"] for s in samples if s["positive"]}
    kw_tables, kw_skipped = keyword_tables(sys.argv[2])
    typed = [s for s in samples if not s["positive"] and s["suite"] == "detect-secrets" and s["family"] == "keyword"
             and s["text"] not in positive_texts and keyword_flagged(s["text"], kw_tables)]
    typed_ids = {id(s) for s in typed}
    samples = [s for s in samples if s["positive"] or (s["text"] not in positive_texts and id(s) not in typed_ids)]
    peer, not_read, by_path = peer_rules(sys.argv[1])
    regrounded = 0
    for s in samples:
        if not s["positive"]:
            s["peer"] = peer_findings(peer, s["text"])
        elif s.get("guessed"):
            # A positive written out by hand: the run the script guessed, or what its own rule
            # takes as the secret where that lies inside the guess (a guess that took the name
            # or the parameter with it) or apart from it (a guess that took another run).
            own = [sec for rid, ln, sec in peer_secrets(peer, s["text"], s["rule"]) if sec]
            if own:
                best = max(own, key=len)
                if best != s["secret"] and s["secret"] not in best:
                    regrounded += 1
                    s["secret"] = best
    feed = "".join(json.dumps(s["text"]) + "\n" for s in samples)
    res = subprocess.run([prog], input=feed.encode(), capture_output=True, check=True).stdout.decode()
    results = [json.loads(l) for l in res.splitlines() if l.strip()]
    assert len(results) == len(samples), (len(results), len(samples))
    places = list(results[0].keys()) if results else []
    table = defaultdict(lambda: {"pos": 0, "neg": 0, "known": 0, "flagged": 0, "hid": defaultdict(int),
                                 "tch": defaultdict(int), "tch_known": defaultdict(int), "tch_either": defaultdict(int)})
    misses = []
    touched = []
    for s, r in zip(samples, results):
        claimed = s["family"] in CLAIMED[s["suite"]]
        for key in [(s["suite"], s["family"], claimed), ("all", "claimed" if claimed else "other", claimed)]:
            row = table[key]
            row["pos" if s["positive"] else "neg"] += 1
            row["known"] += 1 if s.get("known") else 0
            row["flagged"] += 1 if s.get("peer") and not s.get("known") else 0
            for p in places:
                out = r[p]
                if s["positive"]:
                    row["hid"][p] += 0 if shown(s["secret"], out["shown"]) else 1
                else:
                    row["tch"][p] += 1 if out["touched"] else 0
                    row["tch_known"][p] += 1 if out["touched"] and s.get("known") else 0
                    row["tch_either"][p] += 1 if out["touched"] and (s.get("known") or s.get("peer")) else 0
        if claimed and not s["positive"] and any(r[p]["touched"] for p in places):
            touched.append((s, [p for p in places if r[p]["touched"]], r["mask_text"]["shown"]))
        if os.environ.get("MISSES") and claimed:
            for p in places:
                if s["positive"] and shown(s["secret"], r[p]["shown"]):
                    misses.append(f"MISS {p} {s['family']}: {s['text']!r}")
                if not s["positive"] and r[p]["touched"]:
                    misses.append(f"TOUCH {p} {s['family']}: {s['text']!r} -> {r[p]['shown']!r}")
    print(f"samples: {len(gl)} from the first suite ({gl_skipped} lists not read), "
          f"{len(ds)} from the second ({ds_skipped} not read); {len(samples)} after dropping negatives that are "
          f"positives elsewhere")
    print(f"  {len(typed)} of the negatives dropped are the keyword plugin's that it flags in another file type "
          f"({len(kw_tables)} file-type tables read from it, {kw_skipped} not read)")
    print(f"  {regrounded} positives written out by hand take as their secret what their own rule of the first "
          f"suite reports, where the run the script would guess holds it or lies apart from it")
    if listing:
        print("negatives dropped as the keyword plugin's positives in another file type:")
        for text in sorted({s["text"] for s in typed}):
            print(f"  {text!r}")
    head = " | ".join(f"{p}: hidden" for p in places) + " | " + " | ".join(f"{p}: touched" for p in places)
    print(f"the first suite's own rule set: {len(peer['rules'])} rules read, {len(not_read)} rules not read"
          f"{' (' + ', '.join(not_read) + ')' if not_read else ''}, {len(by_path)} left out that only apply to "
          f"files of a given name")
    print(f"| Suite | Family | Claimed | Positives | Negatives | {head} |")
    print("|" + "---|" * (5 + 2 * len(places)))

    def pct(a, b):
        return f"{a}/{b} ({100.0 * a / b:.1f}%)" if b else "-"
    keys = sorted(table, key=lambda k: (k[0] == "all", not k[2], k[0], k[1]))
    for k in keys:
        row = table[k]
        if os.environ.get("SUMMARY") and k[0] != "all":
            continue
        cells = [pct(row["hid"][p], row["pos"]) for p in places] + [pct(row["tch"][p], row["neg"]) for p in places]
        print(f"| {k[0]} | {k[1]} | {'yes' if k[2] else 'no'} | {row['pos']} | {row['neg']} | " + " | ".join(cells) + " |")
    # The goal's figure with and without the negatives the peer lets through only as known
    # values: those cannot be told apart from real keys without copying its list.
    for k in keys:
        if k[0] != "all" or not k[2]:
            continue
        row = table[k]
        flagged = sum(1 for s in samples if s["family"] in CLAIMED[s["suite"]] and s.get("peer"))
        print(f"claimed negatives excluded only by the peer's known-value list: {row['known']}")
        print(f"claimed negatives the first peer's full rule set reports: {flagged} "
              f"({row['flagged']} of them not known values; of all negatives: "
              f"{sum(1 for s in samples if s.get('peer'))})")
        for p in places:
            a, n, kn, ei = row["tch"][p], row["neg"], row["tch_known"][p], row["tch_either"][p]
            rest = n - row["known"] - row["flagged"]
            print(f"  {p}: touched {a}/{n} ({100.0 * a / n:.1f}%) with them, "
                  f"{a - kn}/{n - row['known']} ({100.0 * (a - kn) / (n - row['known']):.1f}%) without known values, "
                  f"{a - ei}/{rest} ({100.0 * (a - ei) / rest:.1f}%) without known values and without what the "
                  f"peer's own rules report")
    if listing:
        print("touched negatives of the claimed families (places; * = only in the known-value list, "
              "+ = reported by the peer's own rule set):")
        for s, where, out in sorted(touched, key=lambda t: (t[0]["suite"], t[0]["family"], t[0]["text"])):
            mark = ("*" if s.get("known") else " ") + ("+" if s.get("peer") else " ")
            print(f"{mark} {s['suite']}/{s['family']} [{','.join(where)}] {s['text']!r} -> {out!r}")
        print("negatives of the claimed families the peer's own rule set reports (rules; "
              "touched = some place masks or refuses it):")
        for s, r in sorted(((s, r) for s, r in zip(samples, results)
                            if s.get("peer") and s["family"] in CLAIMED[s["suite"]]),
                           key=lambda t: (t[0]["suite"], t[0]["family"], t[0]["text"])):
            mark = "*" if s.get("known") else " "
            tch = "touched" if any(r[p]["touched"] for p in places) else "shown"
            print(f"{mark} {s['suite']}/{s['family']} [{','.join(s['peer'])}] {tch} {s['text']!r}")
    for m in misses:
        print(m)


if __name__ == "__main__":
    main()
