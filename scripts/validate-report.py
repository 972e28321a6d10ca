#!/usr/bin/env python3
"""Validates the updater's JSON reports (/report=FILE) against docs/report.schema.json.

    python3 scripts/validate-report.py FILE_OR_DIR...

A directory stands for every *.json file below it; one that holds none is an
error, so a test run that silently wrote no report cannot pass as valid. Exit
status 0 when every report validates, 1 when one does not (each failing file is
named with every reason), 2 on a usage error or an unusable schema.

The report is read as the interface promises it: strict UTF-8 without a byte-order
mark, one JSON object, no duplicate names, no NaN or Infinity. Anything else
would parse in Python but trip the admins' tools (PowerShell, jq) differently.
"""

import json
import sys
from pathlib import Path

try:
    from jsonschema import Draft202012Validator
except ImportError:
    sys.exit("validate-report.py: python3's jsonschema is missing (apt-get install python3-jsonschema, "
             "or source scripts/setup.sh)")

SCHEMA_PATH = Path(__file__).resolve().parent.parent / "docs" / "report.schema.json"


class ReportUnreadable(Exception):
    """The file is not a JSON document of the kind a report must be."""


def _refuse_duplicate_names(pairs):
    names = [name for name, _ in pairs]
    duplicates = sorted({name for name in names if names.count(name) > 1})
    if duplicates:
        raise ReportUnreadable("a name appears twice in one object: " + ", ".join(duplicates))
    return dict(pairs)


def _refuse_non_json_number(token):
    raise ReportUnreadable(f"{token} is not a JSON number")


def load_report(path):
    data = path.read_bytes()
    if data.startswith(b"\xef\xbb\xbf"):
        raise ReportUnreadable("starts with a UTF-8 byte-order mark; a report has none")
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as error:
        raise ReportUnreadable(f"not UTF-8: byte {error.start} ({data[error.start]:#04x})") from None
    try:
        return json.loads(text, object_pairs_hook=_refuse_duplicate_names,
                          parse_constant=_refuse_non_json_number)
    except json.JSONDecodeError as error:
        raise ReportUnreadable(f"not JSON: {error}") from None


def _json_pointer(error):
    return "/" + "/".join(str(part) for part in error.absolute_path)


def schema_errors(validator, report):
    """Every way the report breaks the schema, one line each, ordered by where."""
    def where(error):  # array indexes in numeric order, before names
        return [(0, part, "") if isinstance(part, int) else (1, 0, part) for part in error.absolute_path]
    errors = sorted(validator.iter_errors(report), key=where)
    return [f"at {_json_pointer(e)}: {e.message}" for e in errors]


def report_files(argument):
    """The reports an argument names, or an error text when it names none."""
    path = Path(argument)
    if path.is_dir():
        files = sorted(p for p in path.rglob("*.json") if p.is_file())
        return files, None if files else f"{argument}: no report (*.json) in this folder"
    if path.is_file():
        return [path], None
    return [], f"{argument}: no such file or folder"


def load_validator():
    try:
        schema = json.loads(SCHEMA_PATH.read_text(encoding="utf-8"))
        Draft202012Validator.check_schema(schema)
    except Exception as error:  # any failure here means the schema, not a report, is broken
        sys.exit(f"validate-report.py: {SCHEMA_PATH} is not a usable schema: {error}")
    return Draft202012Validator(schema)


def main(arguments):
    if not arguments or arguments[0] in ("-h", "--help"):
        print("usage: python3 scripts/validate-report.py FILE_OR_DIR...", file=sys.stderr)
        return 2
    validator = load_validator()
    failed = 0
    checked = 0
    for argument in arguments:
        files, problem = report_files(argument)
        if problem:
            print(f"FAIL {problem}")
            failed += 1
        for path in files:
            checked += 1
            try:
                problems = schema_errors(validator, load_report(path))
            except (OSError, ReportUnreadable) as error:
                problems = [str(error)]
            if problems:
                failed += 1
                print(f"FAIL {path}")
                for line in problems:
                    print(f"     {line}")
    print(f"{checked} report(s) checked against {SCHEMA_PATH.name}: "
          + (f"{failed} failure(s)" if failed else "all valid"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
