#!/usr/bin/env python3
"""Validates every `.json` file in ROOT/fixtures/intake against the intake record schema with Python's
jsonschema (the shared definitions registered by their `$id`), as `vorn intake validate
--root ROOT` does, and prints the wall time of the whole run (reading, parsing,
validating) in seconds.

usage: bench/intake_validate_jsonschema.py ROOT
"""
import json
import os
import sys
import time

import jsonschema
from referencing import Registry, Resource

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMAS = os.path.join(HERE, "..", "assets", "schemas", "intake")


def load(name):
    with open(os.path.join(SCHEMAS, name), encoding="utf-8") as f:
        return json.load(f)


def main():
    root = sys.argv[1]
    start = time.perf_counter()
    defs = load("_defs.schema.v1.json")
    registry = Registry().with_resource(defs["$id"], Resource.from_contents(defs))
    validator = jsonschema.Draft202012Validator(load("record.schema.v1.json"), registry=registry)
    files = errors = 0
    folder = os.path.join(root, "fixtures", "intake")
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if not name.endswith(".json") or not os.path.isfile(path):
            continue
        files += 1
        with open(path, encoding="utf-8") as f:
            errors += sum(1 for _ in validator.iter_errors(json.load(f)))
    print("%d files, %d errors, %.3f s" % (files, errors, time.perf_counter() - start))


if __name__ == "__main__":
    main()
