#!/usr/bin/env python3
"""Runs the Ansible play's own decisions on the controller, with no Windows host:
which entries of a host's updater folder the mirror removes, whether it refuses a
folder that is not the updater's, the command lines of /check and the update run,
and the settings it refuses.

The play's tasks are taken from deploy/ansible/kav-update.yml by name, with their
own conditions and expressions; only what would reach a host changes: a Windows
module becomes a debug task that says what it would have done, and what win_stat
and win_find would have found is given. A syntax check cannot see a Jinja
expression that picks the wrong files; this does.
"""

import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

import yaml

PLAY = Path(__file__).resolve().parent.parent.parent / "deploy" / "ansible" / "kav-update.yml"
HOST_DIR = "C:\\Program Files\\Tarvex\\KAV Module Updater\\updater"
RELEASE = ["KavUpdater.exe", "x64/KavUpdater.exe", "SHA256SUMS", "SHA256SUMS.sig", "INSTDLL.EXE", "K71402.cab"]


def tasks_by_name(tasks):
    found = {}
    for task in tasks:
        found[task["name"]] = task
        for part in ("block", "always", "rescue"):
            found.update(tasks_by_name(task.get(part, [])))
    return found


def as_debug(task, msg, keep=("loop", "loop_control", "when")):
    """The task with its loop and condition, saying what it would do instead of doing it."""
    kept = {k: v for k, v in task.items() if k == "name" or k in keep}
    kept["ansible.builtin.debug"] = {"msg": msg}
    return kept


def command_line(task):
    """The command line the task would run, whatever the runs before it ended with."""
    return as_debug(task, task["ansible.windows.win_command"]["cmd"], keep=())


def scratch_play(play):
    """One host per case, so that a case that fails stops only its own host. The play's
    variables stay the play's; a case gives its inventory variables as host variables,
    and its values of the play's own as -e would (set_fact outweighs the play's)."""
    tasks = tasks_by_name(play["tasks"])
    overridden = sorted({name for case in CASES for name in case.get("play_vars", {})})
    return [{
        "name": "the play's decisions",
        "hosts": "cases",
        "gather_facts": False,
        "vars": play["vars"],
        "tasks": [
            {"name": "the case's values of the play's variables", "ansible.builtin.set_fact": {
                name: "{{ case_play_vars.%s | default(%s) }}" % (name, name) for name in overridden}},
            tasks["Refuse settings that would break the updater's command line"],
            tasks["List the release's updater folder on the controller"],
            tasks["Refuse a source folder that is not an updater folder"],
            {"name": "what the host's folder holds", "ansible.builtin.set_fact": {
                "kav_copy": {"stat": {"exists": "{{ case_exists }}"}},
                "kav_copy_files": {"files": "{{ case_files }}"},
                "kav_copy_dirs": {"files": "{{ case_dirs }}"}}},
            tasks["Refuse a folder that is not the updater's own"],
            as_debug(tasks["Remove from the host's copy the folders that the release does not have"],
                     "{{ item.path }}"),
            as_debug(tasks["Remove from the host's copy the files that the release does not have"],
                     "{{ item.path }}"),
            command_line(tasks["Ask whether an update would replace a module (/check changes nothing)"]),
            command_line(tasks["Update silently"]),
        ],
    }]


def entries(names):
    return [{"path": HOST_DIR + "\\" + name} for name in names]


CASES = [
    {
        "name": "the mirror removes what the release lacks, in any letter case, and keeps the rest",
        "play_vars": {"kav_updater_dir": HOST_DIR + "\\"},
        "vars": {"case_exists": True,
                 "case_files": entries(["kavupdater.EXE", "_SETUP.1", "K99999.cab", "k71402.CAB",
                                        "x64\\KavUpdater.exe", "x64\\old.dll", "old\\a.txt"]),
                 "case_dirs": entries(["X64", "old"])},
        "removed": {"old", "_SETUP.1", "K99999.cab", "x64\\old.dll", "old\\a.txt"},
        "check": '"' + HOST_DIR + '\\KavUpdater.exe" /check /dir="C:\\Program Files\\Tarvex\\KAV"'
                 ' /log="C:\\Windows\\Logs\\KavUpdater-check.log"'
                 ' /report="C:\\Windows\\Logs\\KavUpdater-check-report.json"',
        "update": '"' + HOST_DIR + '\\KavUpdater.exe" /silent /dir="C:\\Program Files\\Tarvex\\KAV"'
                  ' /log="C:\\Windows\\Logs\\KavUpdater.log"'
                  ' /report="C:\\Windows\\Logs\\KavUpdater-report.json" /inuse=fail',
    },
    {
        "name": "a first copy removes nothing, and the inventory's installation folder reaches both runs",
        "vars": {"kav_install_dir": "D:\\Apps\\Tarvex\\KAV", "case_exists": False,
                 "case_files": [], "case_dirs": []},
        "removed": set(),
        "check_has": '/check /dir="D:\\Apps\\Tarvex\\KAV" ',
        "update_has": '/silent /dir="D:\\Apps\\Tarvex\\KAV" ',
    },
    {
        "name": "kav_verify puts /verify on both runs",
        "play_vars": {"kav_verify": True},
        "vars": {"case_exists": False, "case_files": [], "case_dirs": []},
        "removed": set(),
        "check_has": '/check /verify /dir="C:\\Program Files\\Tarvex\\KAV" ',
        "update_has": '/silent /verify /dir="C:\\Program Files\\Tarvex\\KAV" ',
    },
    {
        "name": "a folder with files but no KavUpdater.exe is refused before anything is removed",
        "play_vars": {"kav_updater_dir": "C:\\Windows"},
        "vars": {"case_exists": True,
                 "case_files": [{"path": "C:\\Windows\\notepad.exe"}],
                 "case_dirs": [{"path": "C:\\Windows\\System32"}]},
        "refused_by": "Refuse a folder that is not the updater's own",
    },
    {
        "name": "an installation folder with a double quote is refused",
        "vars": {"kav_install_dir": 'C:\\Tarvex" /dir="D:\\KAV'},
        "refused_by": "Refuse settings that would break the updater's command line",
    },
    {
        "name": "/check and the update writing one report file is refused",
        "play_vars": {"kav_check_report_path": "C:\\Windows\\Logs\\KavUpdater-Report.json"},
        "vars": {},
        "refused_by": "Refuse settings that would break the updater's command line",
    },
]


def inventory(release):
    """Each case a host of its own on the controller."""
    common = {"case_exists": False, "case_files": [], "case_dirs": [], "case_play_vars": {},
              "ansible_connection": "local", "ansible_python_interpreter": sys.executable}
    hosts = {f"case{n}": dict(case["vars"], case_play_vars=case.get("play_vars", {}))
             for n, case in enumerate(CASES)}
    return {"all": {"vars": common, "children": {"cases": {"hosts": hosts}}}}


def run(scratch, inventory_file, release):
    env = dict(os.environ, ANSIBLE_STDOUT_CALLBACK="json", ANSIBLE_LOCALHOST_WARNING="false")
    extra = json.dumps({"kav_updater_source": str(release), "kav_update_switches": "/inuse=fail"})
    done = subprocess.run(["ansible-playbook", "-i", str(inventory_file), "-e", extra, str(scratch)],
                          capture_output=True, text=True, env=env, check=False)
    try:
        return json.loads(done.stdout[done.stdout.index("{"):])
    except ValueError:
        sys.exit("the scratch play did not run:\n" + done.stdout + done.stderr)


def outcome(result, host):
    """The task that failed (or None), the paths removed, and the two command lines."""
    failed, removed, lines = None, set(), {}
    for task in result["plays"][0]["tasks"]:
        name, outcome_here = task["task"]["name"], task["hosts"].get(host)
        if outcome_here is None:
            continue
        if outcome_here.get("failed"):
            failed = name
        for item in outcome_here.get("results", []):
            if not item.get("skipped") and "msg" in item:
                removed.add(item["msg"][len(HOST_DIR) + 1:] if item["msg"].startswith(HOST_DIR)
                            else item["msg"])
        if name.startswith("Ask whether"):
            lines["check"] = outcome_here.get("msg")
        if name == "Update silently":
            lines["update"] = outcome_here.get("msg")
    return failed, removed, lines


def main():
    play = yaml.safe_load(PLAY.read_text())[0]
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        release = tmp / "updater"
        for name in RELEASE:
            (release / name).parent.mkdir(parents=True, exist_ok=True)
            (release / name).write_text("x")
        scratch = tmp / "scratch.yml"
        scratch.write_text(yaml.safe_dump(scratch_play(play), sort_keys=False))
        inventory_file = tmp / "inventory.yml"
        inventory_file.write_text(yaml.safe_dump(inventory(release)))
        result = run(scratch, inventory_file, release)
        for n, case in enumerate(CASES):
            failed, removed, lines = outcome(result, f"case{n}")
            wrong = []
            if failed != case.get("refused_by"):
                wrong.append(f"failed at {failed!r}, expected {case.get('refused_by')!r}")
            if "refused_by" in case and removed:
                wrong.append(f"removed {sorted(removed)} although refused")
            if "removed" in case and removed != case["removed"]:
                wrong.append(f"removed {sorted(removed)}, expected {sorted(case['removed'])}")
            for which in ("check", "update"):
                if which in case and lines.get(which) != case[which]:
                    wrong.append(f"{which}: {lines.get(which)}\n   expected {case[which]}")
                if which + "_has" in case and case[which + "_has"] not in (lines.get(which) or ""):
                    wrong.append(f"{which}: {lines.get(which)} lacks {case[which + '_has']}")
            print(("ok      " if not wrong else "FAILED  ") + case["name"])
            problems += [f"  {case['name']}: {w}" for w in wrong]
    if problems:
        sys.exit("\n".join(problems))
    print(f"playbook: {len(CASES)} cases, each decided as expected")


if __name__ == "__main__":
    main()
