#!/usr/bin/env python3
"""Validates answers of qarres serve against the API's schemas (docs/schemas, JSON Schema 2020-12).

    check_answers.py SCHEMA_DIR SCHEMA=ANSWER_FILE...

Each ANSWER_FILE is validated against SCHEMA (a file name in SCHEMA_DIR); the schemas refer to
each other by file name. Prints one line per answer that does not validate and exits 1 then.
"""

import json
import os
import sys

import jsonschema

try:
    from referencing import Registry, Resource
except ImportError:  # an older jsonschema: references through a RefResolver's store
    Registry = None


def main():
    schema_dir = sys.argv[1]
    schemas = {}
    for name in os.listdir(schema_dir):
        if name.endswith(".json"):
            with open(os.path.join(schema_dir, name), encoding="utf-8") as f:
                schemas[name] = json.load(f)
            jsonschema.Draft202012Validator.check_schema(schemas[name])

    def validator_for(schema):
        if Registry is None:
            resolver = jsonschema.RefResolver(base_uri="", referrer=schema, store=schemas)
            return jsonschema.Draft202012Validator(schema, resolver=resolver)
        registry = Registry().with_resources(
            (name, Resource.from_contents(contents)) for name, contents in schemas.items())
        return jsonschema.Draft202012Validator(schema, registry=registry)
    failures = 0
    for pair in sys.argv[2:]:
        schema, answer = pair.split("=", 1)
        with open(answer, "rb") as f:
            document = json.loads(f.read().decode("utf-8"))
        validator = validator_for(schemas[schema])
        errors = sorted(validator.iter_errors(document), key=lambda e: list(e.path))
        for error in errors[:3]:
            print(f"{answer} against {schema}: {list(error.path)}: {error.message[:300]}")
        failures += bool(errors)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
