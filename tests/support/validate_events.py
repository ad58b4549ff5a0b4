#!/usr/bin/env python3
"""Validates JSON Lines read on standard input against a JSON Schema.

Usage: validate_events.py SCHEMA [LINES_FILE]   (standard input without a file)

Every line must be one JSON object that the schema accepts. Prints one line
per problem (line number and reason) and exits 1 when there is any, 0
otherwise; 2 when the schema itself cannot be used.
"""
import json
import sys

import jsonschema


def main():
    if len(sys.argv) not in (2, 3):
        print("usage: validate_events.py SCHEMA [LINES_FILE]", file=sys.stderr)
        return 2
    try:
        with open(sys.argv[1], encoding="utf-8") as f:
            schema = json.load(f)
        validator_class = jsonschema.validators.validator_for(schema)
        validator_class.check_schema(schema)
    except (OSError, ValueError, jsonschema.exceptions.SchemaError) as e:
        print(f"schema: {e}", file=sys.stderr)
        return 2
    validator = validator_class(schema)
    problems = 0
    if len(sys.argv) == 3:
        with open(sys.argv[2], "rb") as f:
            data = f.read()
    else:
        data = sys.stdin.buffer.read()
    lines = data.decode("utf-8").split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    for number, line in enumerate(lines, 1):
        try:
            event = json.loads(line)
        except ValueError as e:
            print(f"line {number}: not JSON: {e}")
            problems += 1
            continue
        for error in validator.iter_errors(event):
            print(f"line {number}: {error.message}")
            problems += 1
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
