#!/usr/bin/env python3
"""Proves that docs/report.schema.json rejects what admins' scripts would trip on,
through the validator's own command line (scripts/validate-report.py), which is
what the Windows suites' reports are checked with.

Each case breaks one thing in a valid example report (tests/deploy/valid/) and
names the words the validator must say about it: a case that fails for another
reason than its own (a typo in the case, a schema that rejects everything) fails
here too. All cases run in one call of the validator over one folder.
"""

import copy
import json
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
VALIDATOR = HERE.parent.parent / "scripts" / "validate-report.py"
VALID = HERE / "valid"


def drop(path):
    def change(report):
        *parents, last = path
        target = report
        for key in parents:
            target = target[key]
        del target[last]
    return change


def rename(path, new_name):
    def change(report):
        *parents, last = path
        target = report
        for key in parents:
            target = target[key]
        target[new_name] = target.pop(last)
    return change


def put(path, value):
    def change(report):
        *parents, last = path
        target = report
        for key in parents:
            target = target[key]
        target[last] = value
    return change


def both(*changes):
    def change(report):
        for one in changes:
            one(report)
    return change


# (case name, example it starts from, change, words the validator must print)
SCHEMA_CASES = [
    ("missing-exitCode", "silent-restart", drop(["exitCode"]), "'exitCode' is a required property"),
    ("missing-module-reason", "silent-restart", drop(["modules", 0, "reason"]), "'reason' is a required property"),
    ("renamed-exitCode", "silent-restart", rename(["exitCode"], "exit_code"), "'exit_code' was unexpected"),
    ("renamed-installedError", "check-behind", rename(["modules", 1, "installedError"], "installError"),
     "'installError' was unexpected"),
    ("renamed-architecture", "silent-restart", rename(["updater", "architecture"], "arch"), "'arch' was unexpected"),
    ("renamed-repair-outcome", "silent-restart", rename(["repairs", 0, "outcome"], "result"), "'result' was unexpected"),
    ("extra-field", "check-behind", put(["hostname"], "PC-1"), "'hostname' was unexpected"),
    ("mode-enum", "silent-restart", put(["mode"], "quiet"), "'quiet' is not one of"),
    ("outcome-enum", "silent-restart", put(["modules", 0, "outcome"], "updated"), "'updated' is not one of"),
    ("repair-outcome-enum", "silent-restart", put(["repairs", 0, "outcome"], "skipped"), "'skipped' is not one of"),
    ("repair-name-enum", "silent-restart", put(["repairs", 0, "name"], "driver"), "'driver' is not one of"),
    ("architecture-enum", "silent-restart", put(["updater", "architecture"], "x86_64"), "'x86_64' is not one of"),
    ("exitCode-unknown", "silent-restart", put(["exitCode"], 10), "10 is not one of"),
    ("exitCode-as-text", "silent-restart", put(["exitCode"], "0"), "'0' is not one of"),
    ("schemaVersion-2", "silent-restart", put(["schemaVersion"], 2), "3 was expected"),
    ("missing-installerExitCode", "silent-installer-failed", drop(["installerExitCode"]),
     "'installerExitCode' is a required property"),
    ("installerExitCode-as-text", "silent-installer-failed", put(["installerExitCode"], "1603"),
     "'1603' is not of type 'integer', 'null'"),
    ("installerExitCode-negative", "silent-installer-failed", put(["installerExitCode"], -1),
     "-1 is less than the minimum of 0"),
    ("installerExitCode-not-started", "silent-installer-failed", put(["installerStarted"], False),
     "True was expected"),
    ("check-with-installerError", "check-behind", put(["installerError"], "not started"),
     "'not started' is not of type 'null'"),
    ("time-with-fraction", "silent-restart", put(["startedUtc"], "2026-12-17T20:36:23.120Z"), "does not match"),
    ("time-local", "silent-restart", put(["endedUtc"], "2026-12-17T20:36:41+01:00"), "does not match"),
    ("time-blank-separator", "silent-restart", put(["endedUtc"], "2026-12-17 20:36:41Z"), "does not match"),
    ("time-month-13", "silent-restart", put(["endedUtc"], "2026-13-17T20:36:41Z"), "does not match"),
    ("version-not-dotted", "silent-restart", put(["updater", "version"], "v1"), "does not match"),
    ("machine-null", "silent-restart", put(["machine"], None), "None is not of type 'string'"),
    ("ticked-as-text", "silent-restart", put(["modules", 0, "ticked"], "true"), "'true' is not of type 'boolean'"),
    ("installed-null-without-why", "silent-restart", put(["modules", 1, "installed"], None),
     "None is not of type 'string'"),
    ("installed-and-error", "silent-restart", put(["modules", 1, "installedError"], "not installed"),
     "'not installed' is not of type 'null'"),
    ("after-and-error", "silent-restart", put(["modules", 0, "afterError"], "query failed"),
     "'query failed' is not of type 'null'"),
    ("failed-without-reason", "window-failed-package", put(["modules", 5, "reason"], None),
     "None is not of type 'string'"),
    ("check-with-repairs", "check-behind", put(["repairs"], [{"name": "NTPort driver", "outcome": "done"}]),
     "at /repairs:"),
    ("check-started-installer", "check-behind", put(["installerStarted"], True), "False was expected"),
    ("check-with-rescan", "check-behind", put(["modules", 0, "after"], "GRT : 6.8.0.1"),
     "'GRT : 6.8.0.1' is not of type 'null'"),
    ("check-exit-1603", "check-behind", put(["exitCode"], 1603), "1603 is not one of"),
    ("old-exit-code", "silent-restart", put(["exitCode"], 2), "2 is not one of"),
    ("missing-exitClass", "silent-restart", drop(["exitClass"]), "'exitClass' is a required property"),
    ("exitClass-unknown", "silent-restart", put(["exitClass"], "soft reboot"), "'soft reboot' is not one of"),
    ("3010-without-restart", "silent-restart", put(["restartRequired"], False), "True was expected"),
    ("modules-not-array", "silent-no-installation", put(["modules"], {}), "{} is not of type 'array'"),
    # What a dashboard groups and counts by: closed sets, a code beside each sentence.
    ("missing-account", "silent-restart", drop(["account"]), "'account' is a required property"),
    ("runId-in-braces", "silent-restart", put(["runId"], "{3f2504e0-4f89-41d3-9a0c-0305e82c3301}"), "does not match"),
    ("switches-as-one-text", "silent-restart", put(["switches"], "/silent /log"), "is not of type 'array'"),
    ("installedVersion-as-caption", "silent-restart", put(["modules", 0, "installedVersion"], "GRT : 6.7.7.2"),
     "is not valid under any of the given schemas"),
    ("os-architecture-enum", "silent-restart", put(["os", "architecture"], "amd64"), "'amd64' is not one of"),
    ("account-system-as-text", "check-behind", put(["account", "system"], "yes"), "'yes' is not of type 'boolean'"),
    ("reasonCode-enum", "window-failed-package", put(["modules", 5, "reasonCode"], "checksum"),
     "'checksum' is not one of"),
    ("reason-without-code", "window-failed-package", put(["modules", 5, "reasonCode"], None),
     "None is not of type 'string'"),
    ("code-without-reason", "silent-restart", put(["modules", 0, "reasonCode"], "packageFailed"),
     "'packageFailed' is not of type 'null'"),
    ("stop-without-reason", "silent-no-installation", put(["stopReason"], None), "None is not of type 'string'"),
    ("reason-without-stop", "silent-restart", put(["stopReason"], "stopped"), "'stopped' is not of type 'null'"),
    ("stopReasonCode-enum", "silent-no-installation", put(["stopReasonCode"], "noInstallation"),
     "'noInstallation' is not one of"),
    ("badLine-with-a-success-code", "silent-bad-line", put(["exitCode"], 0), "0 is not one of"),
    ("sha256-upper-case", "silent-restart", put(["modules", 0, "sha256"], "AB" * 32),
     "is not valid under any of the given schemas"),
    ("asDelivered-without-sha256", "silent-restart", put(["modules", 8, "asDelivered"], True),
     "True is not of type 'null'"),
    ("size-as-text", "silent-restart", put(["modules", 0, "size"], "180736"), "'180736' is not of type 'integer', 'null'"),
    ("modified-without-reason", "check-behind", put(["modules", 2, "outcome"], "modified"),
     "None is not of type 'string'"),
    ("installerErrorCode-enum", "silent-installer-failed", put(["installerErrorCode"], "1603"), "'1603' is not one of"),
    ("two-faults-both-named", "silent-restart",
     both(drop(["machine"]), put(["modules", 2, "outcome"], "skipped")), "'machine' is a required property"),
]

# Files that are no JSON report at all: (case name, bytes, words).
VALID_TEXT = (VALID / "silent-no-installation.json").read_bytes()
UNREADABLE_CASES = [
    ("byte-order-mark", b"\xef\xbb\xbf" + VALID_TEXT, "byte-order mark"),
    ("not-utf8", VALID_TEXT.replace(b'"PC-043"', b'"PC-\xe9"'), "not UTF-8"),
    ("duplicate-name", VALID_TEXT.replace(b'"machine": "PC-043"', b'"machine": "PC-043", "machine": "PC-044"'),
     "a name appears twice in one object: machine"),
    ("nan", VALID_TEXT.replace(b'"exitCode": 1605', b'"exitCode": NaN'), "NaN is not a JSON number"),
    ("cut-short", VALID_TEXT[: len(VALID_TEXT) // 2], "not JSON"),
    ("empty", b"", "not JSON"),
]


def run_validator(*arguments):
    done = subprocess.run([sys.executable, str(VALIDATOR), *map(str, arguments)],
                          capture_output=True, text=True, check=False)
    return done.returncode, done.stdout + done.stderr


def failures_by_file(output):
    """The validator's output, grouped: file name -> the lines that follow its FAIL."""
    groups, current = {}, None
    for line in output.splitlines():
        if line.startswith("FAIL "):
            current = Path(line[5:].strip()).stem
            groups[current] = []
        elif current and line.startswith("     "):
            groups[current].append(line.strip())
        else:
            current = None
    return groups


def main():
    faults = []

    def expect(condition, what):
        if not condition:
            faults.append(what)

    status, output = run_validator(VALID)
    expect(status == 0, f"the valid examples must validate:\n{output}")
    modes = {json.loads(p.read_text(encoding="utf-8"))["mode"] for p in VALID.glob("*.json")}
    expect(modes == {"window", "silent", "check"}, f"the valid examples must cover every mode, have {sorted(modes)}")

    with tempfile.TemporaryDirectory() as scratch:
        scratch = Path(scratch)
        cases = scratch / "cases"
        cases.mkdir()
        for name, example, change, _ in SCHEMA_CASES:
            report = copy.deepcopy(json.loads((VALID / f"{example}.json").read_text(encoding="utf-8")))
            change(report)
            (cases / f"{name}.json").write_text(json.dumps(report, ensure_ascii=False, indent=1), encoding="utf-8")
        for name, data, _ in UNREADABLE_CASES:
            (cases / f"{name}.json").write_bytes(data)

        status, output = run_validator(cases)
        expect(status == 1, f"a folder of broken reports must fail with status 1, got {status}")
        failed = failures_by_file(output)
        for name, _, _, words in SCHEMA_CASES + [(n, None, None, w) for n, _, w in UNREADABLE_CASES]:
            said = "\n".join(failed.get(name, []))
            expect(name in failed, f"{name}: not rejected")
            expect(name not in failed or words in said, f"{name}: rejected, but not for '{words}':\n{said}")
        expect("'skipped' is not one of" in "\n".join(failed.get("two-faults-both-named", [])),
               "two-faults-both-named: every fault of a file must be named, not only the first")

        empty = scratch / "empty"
        empty.mkdir()
        (empty / "run.log").write_text("a log is no report\n", encoding="utf-8")
        for arguments, words in [((empty,), "no report (*.json) in this folder"),
                                 ((scratch / "missing.json",), "no such file or folder"),
                                 ((VALID, empty), "no report (*.json) in this folder"),
                                 ((), "FILE_OR_DIR")]:
            status, output = run_validator(*arguments)
            expect(status != 0 and words in output,
                   f"validate-report.py {' '.join(map(str, arguments))}: must fail saying '{words}', "
                   f"got status {status}:\n{output}")

    for fault in faults:
        print(f"FAIL {fault}")
    print("report schema: " + ("every broken report rejected for its own reason" if not faults else "FAILED"))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
