#!/usr/bin/env python3
"""Runs `route resolve` with two vorn binaries on every prompt of bench/route-prompts.json
and of the shipped route matrix (assets/scripts/skill-router-matrix.json), both against the
same routes table, and reports every prompt whose exit status, standard output or standard
error differs. Then compares the two binaries' `route coverage-report` on both prompt files.

usage: bench/route-compare.py OLD_BINARY NEW_BINARY [ASSETS_ROOT]   (JOBS=N runs at a time)
"""
import concurrent.futures
import json
import os
import subprocess
import sys

here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
old, new = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
root = os.path.abspath(sys.argv[3] if len(sys.argv) > 3 else os.path.join(here, "assets"))
files = [os.path.join(here, "bench", "route-prompts.json"), os.path.join(root, "scripts", "skill-router-matrix.json")]

prompts = []
seen = set()
for f in files:
    for case in json.load(open(f, encoding="utf-8"))["cases"]:
        p = case.get("prompt")
        if isinstance(p, str) and p not in seen:
            seen.add(p)
            prompts.append(p)


def run(binary, args):
    r = subprocess.run([binary] + args, capture_output=True)
    return r.returncode, r.stdout, r.stderr


def compare(prompt):
    args = ["route", "resolve", "--root", root, "--prompt=" + prompt]
    return prompt, run(old, args) == run(new, args)


differ = []
with concurrent.futures.ThreadPoolExecutor(int(os.environ.get("JOBS", "4"))) as pool:
    for prompt, same in pool.map(compare, prompts):
        if not same:
            differ.append(prompt)
print(f"route resolve: {len(prompts)} distinct prompts, {len(differ)} differ")
for p in differ[:20]:
    print("  differs:", json.dumps(p, ensure_ascii=False))

reports_differ = 0
for f in files:
    args = ["route", "coverage-report", "--root", root, "--matrix", f]
    same = run(old, args) == run(new, args)
    reports_differ += not same
    print(f"route coverage-report --matrix {os.path.relpath(f, here)}: {'same' if same else 'DIFFERS'}")
sys.exit(1 if differ or reports_differ else 0)
