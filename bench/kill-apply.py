#!/usr/bin/env python3
"""Kills writers that keep an audit log at random moments and checks their records.

usage: bench/kill-apply.py [VORN] [KILLS_PER_SCENARIO] [SEED]

For each scenario (a controlled change of the workflow or friction commands, or an
intake submission into a local store) the project is reset to the same state at the
same path (so the dry run's token holds), the apply is started and killed with SIGKILL
after a random delay between 0 and 1.3 times its measured run time. Then:

  A. before any other command: a change on disk (a target no longer holds its old
     bytes, or a submission in the index) without an audit line that records it is a
     "change without its line";
  B. after the next writer under the lock has run (`workflow ledger --rebuild --apply`,
     or another `intake upload-blob` for the store): an audit line that claims a change
     the files do not hold, and that no later line answers for, is a "line left false";
     an answer whose paths do hold the change is a "false answer".

Prints one row per scenario and the totals; exits 1 when any of the three counts is
not 0.
"""
import hashlib
import json
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
VORN = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "vorn")
KILLS = int(sys.argv[2]) if len(sys.argv) > 2 else 120
random.seed(int(sys.argv[3]) if len(sys.argv) > 3 else 35)
FIXTURES = os.path.join(ROOT, "tests", "fixtures")
AUDIT = "docs/.vorn/audit.jsonl"


def sha(path):
    try:
        with open(path, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()
    except (FileNotFoundError, IsADirectoryError, NotADirectoryError):
        return None


def run(args, cwd=None, env=None):
    return subprocess.run([VORN] + args, cwd=cwd, env=env, capture_output=True, text=True)


def lines_of(path):
    try:
        with open(path, "rb") as f:
            text = f.read().decode("utf-8", "replace")
    except FileNotFoundError:
        return []
    out = []
    for raw in text.split("\n"):
        if not raw.strip():
            continue
        try:
            out.append(json.loads(raw))
        except json.JSONDecodeError:
            out.append({"torn": raw})
    return out


def token_of(out):
    return json.loads(out)["confirmationToken"]


class Workflow:
    """A controlled change: `files` are the targets whose bytes are compared."""

    def __init__(self, name, fixture, args, files, extra=None):
        self.name, self.fixture, self.args, self.files, self.extra = name, fixture, args, files, extra or {}

    def reset(self, root):
        shutil.rmtree(root, ignore_errors=True)
        shutil.copytree(os.path.join(FIXTURES, self.fixture), root, symlinks=True)
        for rel, text in self.extra.items():
            p = os.path.join(root, rel)
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, "w") as f:
                f.write(text)

    def prepare(self, root):
        self.reset(root)
        self.before = {rel: sha(os.path.join(root, rel)) for rel in self.files}
        dry = run(self.args + ["--root", root])
        assert dry.returncode == 0, dry.stderr
        self.token = token_of(dry.stdout)

    def apply_args(self, root):
        return self.args + ["--root", root, "--apply", "--confirm", self.token]

    def next_writer(self, root):
        return run(["workflow", "ledger", "--rebuild", "--apply", "--root", root])

    # Check A: a target changed, and no applied line's after snapshots are the files.
    def change_without_line(self, root):
        now = {rel: sha(os.path.join(root, rel)) for rel in self.files}
        if now == self.before:
            return False, False
        for line in lines_of(os.path.join(root, AUDIT)):
            if line.get("result") != "applied":
                continue
            after = {s["path"]: s["afterSha256"] for s in line.get("snapshotsAfter", [])}
            if all(after.get(rel, now[rel]) == now[rel] for rel in self.files):
                return True, False
        return True, True

    # Check B: every applied line holds, or a later line with its token answers for it
    # (truly: the answered paths hold their old bytes).
    def lines_left_false(self, root):
        lines = lines_of(os.path.join(root, AUDIT))
        false_lines = false_answers = answered = 0
        for i, line in enumerate(lines):
            if line.get("result") != "applied":
                continue
            answer = next((l for l in lines[i + 1:] if l.get("confirmationToken") == line["confirmationToken"]
                           and l.get("result") in ("not-applied", "partly-applied")), None)
            before = {s["path"]: s["beforeSha256"] for s in line["snapshotsBefore"]}
            after = {s["path"]: s["afterSha256"] for s in line["snapshotsAfter"]}
            now = {p: sha(os.path.join(root, p)) for p in after}
            if answer is not None:
                answered += 1
                if any(now[p] != before[p] for p in answer["notAppliedPaths"]):
                    false_answers += 1
                continue
            if now != after:
                false_lines += 1
        torn = [l for l in lines if "torn" in l]
        cut_answers = sum(1 for l in lines if l.get("result") == "not-applied" and not l.get("changedPaths"))
        return false_lines, false_answers, answered, max(0, len(torn) - cut_answers)


class IntakeSubmit:
    """An intake submission into a local store (one earlier record in it)."""

    name = "intake submit (local store)"

    def reset(self, root):
        shutil.rmtree(root, ignore_errors=True)
        os.makedirs(root)
        self.env = dict(os.environ, VORN_INTAKE_STORE="local", VORN_INTAKE_DATA_DIR=os.path.join(root, "store"))
        with open(os.path.join(root, "payload.json"), "w") as f:
            json.dump({"schemaVersion": 1, "intakeKind": "suggestion", "summary": "Kill me", "context": "bench",
                       "suggestion": {"generalizableMethod": "m"}}, f)

    def prepare(self, root):
        self.reset(root)
        first = run(["intake", "submit", "--payload", os.path.join(root, "payload.json")], env=self.env)
        assert first.returncode == 0, first.stderr
        self.saved = os.path.join(os.path.dirname(root), "intake-template")
        shutil.rmtree(self.saved, ignore_errors=True)
        shutil.copytree(root, self.saved)

    def restore(self, root):
        shutil.rmtree(root, ignore_errors=True)
        shutil.copytree(self.saved, root)

    def apply_args(self, root):
        return ["intake", "submit", "--payload", os.path.join(root, "payload.json")]

    def index_ids(self, root):
        return [l.get("id") for l in lines_of(os.path.join(root, "store", "index.jsonl"))]

    def audit(self, root):
        return lines_of(os.path.join(root, "store", "audit.jsonl"))

    def next_writer(self, root):
        with open(os.path.join(root, "blob.bin"), "wb") as f:
            f.write(b"blob")
        return run(["intake", "upload-blob", "--file", os.path.join(root, "blob.bin"), "--mime-type",
                    "application/octet-stream"], env=self.env)

    def change_without_line(self, root):
        ids = self.index_ids(root)
        if len(ids) <= 1:
            return False, False
        submitted = {l["detail"]["intakeId"] for l in self.audit(root) if l.get("op") == "submit"}
        return True, not all(i in submitted for i in ids)

    def lines_left_false(self, root):
        ids = set(self.index_ids(root))
        lines = self.audit(root)
        false_lines = false_answers = answered = 0
        for i, line in enumerate(lines):
            if line.get("op") != "submit":
                continue
            iid = line["detail"]["intakeId"]
            answer = next((l for l in lines[i + 1:] if l.get("op") == "notApplied"
                           and l["detail"].get("op") == "submit" and l["detail"].get("intakeId") == iid), None)
            if answer is not None:
                answered += 1
                if iid in ids:
                    false_answers += 1
            elif iid not in ids:
                false_lines += 1
        return false_lines, false_answers, answered, sum(1 for l in lines if "torn" in l)


def scenarios():
    author, promote = "author/tree", "promote/json"
    inbox = "".join(json.dumps({"schemaVersion": 1, "kind": "friction-merge", "typeKey": "tool-gap",
                                "fingerprint": f"bench|gap-{i}", "summary": f"gap {i}", "observedSignal": "slow",
                                "source": "packet:bench"}, separators=(",", ":")) + "\n" for i in range(3))
    return [
        Workflow("workflow set", author,
                 ["workflow", "set", "--id", "S-VORN-0001", "--field", "status", "--value", "implement-in-progress"],
                 ["docs/.vorn/steps/S-VORN-0001-first.json"]),
        Workflow("workflow patch", author,
                 ["workflow", "patch", "--id", "S-VORN-0001", "--file",
                  os.path.join(FIXTURES, "author/inputs/patch.json")],
                 ["docs/.vorn/steps/S-VORN-0001-first.json"]),
        Workflow("workflow section set", author,
                 ["workflow", "section", "set", "--id", "F-VORN-0001", "--section", "step-breakdown", "--file",
                  os.path.join(FIXTURES, "author/inputs/breakdown.json")],
                 ["docs/.vorn/draft/F-VORN-0001-login-flow.json"]),
        Workflow("workflow propose-feature", author,
                 ["workflow", "propose-feature", "--feature-id", "F-VORN-0009", "--title", "Killed"],
                 ["docs/.vorn/draft/F-VORN-0009-killed.json"]),
        Workflow("workflow promote (with its Feature)", promote,
                 ["workflow", "promote", "--target", "S-VORN-0002", "--validation-summary", "green"],
                 ["docs/.vorn/steps/S-VORN-0002-eviction.json", "docs/.vorn/draft/F-VORN-0001-cache.json"],
                 extra=None),
        Workflow("friction merge --consume", author, ["friction", "merge", "--consume"],
                 ["docs/research/Friction/inbox.jsonl", "docs/research/Friction/fr-tool-gap.md"],
                 extra={"docs/research/Friction/inbox.jsonl": inbox}),
        IntakeSubmit(),
    ]


def timed(args, env=None):
    start = time.monotonic()
    subprocess.run([VORN] + args, env=env, capture_output=True)
    return time.monotonic() - start


def main():
    work = tempfile.mkdtemp(prefix="vorn-kill-")
    root = os.path.join(work, "project")
    totals = [0] * 8
    print(f"# {time.strftime('%Y-%m-%d %H:%M:%S', time.gmtime())} UTC, load {os.getloadavg()[0]:.1f}, "
          f"{KILLS} kills per scenario, binary {VORN}")
    print("| Scenario | Kills | Changes on disk | Changes without their line | Lines answered "
          "| Lines left false | False answers | Torn lines left |")
    print("|---|---|---|---|---|---|---|---|")
    try:
        for sc in scenarios():
            sc.prepare(root)
            fresh = (lambda: sc.restore(root)) if isinstance(sc, IntakeSubmit) else (lambda: sc.reset(root))
            env = getattr(sc, "env", None)
            durations = []
            for _ in range(3):
                fresh()
                durations.append(timed(sc.apply_args(root), env))
            span = statistics.median(durations) * 1.3
            row = [0] * 8
            while row[0] < KILLS:
                fresh()
                p = subprocess.Popen([VORN] + sc.apply_args(root), env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
                time.sleep(random.uniform(0, span))
                p.send_signal(signal.SIGKILL)
                p.wait()
                if p.returncode != -signal.SIGKILL:
                    continue  # ended before the kill: not counted
                row[0] += 1
                on_disk, without = sc.change_without_line(root)
                row[1] += on_disk
                row[2] += without
                sc.next_writer(root)
                false_lines, false_answers, answered, torn = sc.lines_left_false(root)
                row[3] += answered
                row[4] += false_lines
                row[5] += false_answers
                row[6] += torn
            print(f"| {sc.name} | {row[0]} | {row[1]} | {row[2]} | {row[3]} | {row[4]} | {row[5]} | {row[6]} |")
            totals = [a + b for a, b in zip(totals, row)]
        print(f"| all | {totals[0]} | {totals[1]} | {totals[2]} | {totals[3]} | {totals[4]} | {totals[5]} "
              f"| {totals[6]} |")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if totals[2] or totals[4] or totals[5] else 0


if __name__ == "__main__":
    sys.exit(main())
