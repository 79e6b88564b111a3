#!/usr/bin/env python3
"""Validates the Feature and Step JSON documents of a project with Python's jsonschema
against the same merged workflow schemas that `vorn workflow validate` compiles (shared
definitions and section items merged into `$defs`, references made local), and prints the
wall time of the whole run (reading, parsing, validating) in seconds.

usage: bench/validate_jsonschema.py ROOT
"""
import json
import os
import sys
import time

import jsonschema

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMAS = os.path.join(HERE, "..", "assets", "schemas", "workflow")


def load(name):
    with open(os.path.join(SCHEMAS, name), encoding="utf-8") as f:
        return json.load(f)


def merged(name):
    schema = load(name)
    defs = dict(load("_defs.schema.v1.json")["$defs"])
    defs.update(load("section-items.schema.v1.json")["$defs"])
    schema["$defs"] = defs
    text = json.dumps(schema).replace("_defs.schema.v1.json#/$defs/", "#/$defs/")
    return json.loads(text)


def main():
    root = sys.argv[1]
    start = time.perf_counter()
    validators = {
        "feature": jsonschema.Draft202012Validator(merged("feature-document.schema.v1.json")),
        "step": jsonschema.Draft202012Validator(merged("step-document.schema.v1.json")),
    }
    docs = failed = 0
    for sub in ("docs/.vorn/draft", "docs/.vorn/steps"):
        d = os.path.join(root, sub)
        if not os.path.isdir(d):
            continue
        for name in sorted(os.listdir(d)):
            if not name.endswith(".json") or not (name.startswith("F-VORN-") or name.startswith("S-VORN-")):
                continue
            with open(os.path.join(d, name), encoding="utf-8") as f:
                doc = json.load(f)
            v = validators.get(doc.get("kind"))
            docs += 1
            if v is not None:
                err = next(iter(v.iter_errors(doc)), None)
                failed += err is not None
    elapsed = time.perf_counter() - start
    print(f"{elapsed:.3f} {docs} {failed}")


if __name__ == "__main__":
    main()
