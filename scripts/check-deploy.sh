#!/usr/bin/env bash
# Checks the deployment side offline: the Ansible playbook parses against the
# collections Debian's ansible package ships and passes ansible-lint's production
# profile, and its decisions (what the mirror removes, the command lines, the
# settings it refuses) come out right on the controller; every recipe's call of
# the updater names the installation folder; the report's schema is a valid JSON
# Schema that accepts the example reports and rejects broken ones for the right
# reason; and every report named on the command line (files or folders) validates.
#
#   bash scripts/check-deploy.sh [REPORT_OR_DIR...]
#
# Needs the packages scripts/setup.sh installs (ansible, ansible-lint,
# python3-jsonschema); uses Debian's python3, whose jsonschema those are.
set -uo pipefail
cd "$(dirname "$0")/.."

python=/usr/bin/python3
[ -x "$python" ] || python=python3
status=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

step() { echo "-- $*"; }
fail() { echo "FAILED: $*"; status=1; }

# Nothing here may reach the network: no Galaxy, no version check, no schema
# downloads. Ansible's own state goes to the scratch folder, not $HOME.
export ANSIBLE_LOCAL_TEMP="$scratch/ansible-tmp" ANSIBLE_HOME="$scratch/ansible-home"
export ANSIBLE_NOCOLOR=1 NO_COLOR=1

# The syntax check resolves every module, so it also proves that the
# ansible.windows collection is there.
step "ansible-playbook --syntax-check deploy/ansible/kav-update.yml"
printf '[kav_hosts]\nwin-host ansible_connection=winrm\n' >"$scratch/inventory.ini"
ansible-playbook -i "$scratch/inventory.ini" --syntax-check deploy/ansible/kav-update.yml \
  >"$scratch/syntax.log" 2>&1 || { cat "$scratch/syntax.log"; fail "the playbook does not parse"; }

step "ansible-lint --offline (production profile) deploy/ansible"
(cd deploy/ansible && timeout 300 ansible-lint --offline -c .ansible-lint --nocolor kav-update.yml) \
  >"$scratch/lint.log" 2>&1 || { cat "$scratch/lint.log"; fail "ansible-lint found problems"; }
grep -q "production" "$scratch/lint.log" || { cat "$scratch/lint.log"; fail "ansible-lint did not use the production profile"; }

step "the play's decisions run on the controller (tests/deploy/playbook_cases.py)"
"$python" tests/deploy/playbook_cases.py || fail "the playbook's cases"

# An engine runs the updater as SYSTEM, whose HKCU has no "Run Directory":
# a call without /dir ends 1605 on every machine.
step "every recipe's call of the updater names the installation folder (/dir)"
calls=$(grep -rnE '(KavUpdater\.exe"?|kav_exe \}\}") +/(silent|check)' deploy)
for recipe in ansible configmgr gpo intune; do
  grep -q "^deploy/$recipe/" <<<"$calls" || fail "no call of the updater found in deploy/$recipe"
done
without=$(grep -vE '/dir=|kav_dir_switch' <<<"$calls")
[ -z "$without" ] || { echo "$without"; fail "calls of the updater without /dir"; }

# Engines detect a release with "greater than or equal", so that an older
# release still assigned never undoes a newer one's update; and they retry what
# README's table of exit codes calls retry. One line per recipe and rule.
step "every recipe detects this release or a newer one and retries 1618 and 32"
while IFS='|' read -r file pattern; do
  grep -qE -- "$pattern" "$file" || fail "$file does not hold: $pattern"
done <<'RULES'
deploy/intune/detect.ps1|\$version -ge \[version\]\$Release
deploy/intune/README.md|Version comparison\*\*, operator \*\*Greater than or equal to
deploy/configmgr/new-deployment-type.ps1|-PropertyType Version -Value -ExpressionOperator GreaterEquals
deploy/configmgr/README.md|Data type \*\*Version\*\*.*\*\*Greater
deploy/gpo/kav-update-startup.cmd|\[version\]\$env:KAV_RELEASE -ge \[version\]\$env:KAV_VERSION
deploy/gpo/kav-update-startup.cmd|if not "%KAV_RC%"=="1618" if not "%KAV_RC%"=="32" goto :ran
deploy/ansible/kav-update.yml|until: kav_update.rc not in \[1618, 32\]
deploy/ansible/kav-update.yml|failed_when: kav_update.rc not in \[0, 3010\]
RULES

# Each return code a recipe's table names is a code of README's one table, with
# the engine's type for its class (Success: success, Soft reboot: restart, Retry
# or Fast Retry: retry).
step "the recipes' return codes are README's, each with its class"
codes=$(grep -oE '^\| [0-9]+ \| (success|action needed|restart|retry|failure) \|' README.md |
        sed -E 's/^\| ([0-9]+) \| ([a-z ]+) \|/\1 \2/')
[ -n "$codes" ] || fail "README has no table of exit codes with classes"
for readme in deploy/intune/README.md deploy/configmgr/README.md; do
  rows=$(grep -E '^\| [0-9]+ \| ' "$readme" | sed -E 's/^\| ([0-9]+) \| ([^|]*) \|.*/\1 \2/')
  [ -n "$rows" ] || fail "$readme has no table of return codes"
  while read -r code type; do
    case $type in
      Success*) class=success ;;
      "Soft Reboot"|"Soft reboot") class=restart ;;
      Retry|"Fast Retry") class=retry ;;
      *) class="(an engine type for $type)" ;;
    esac
    grep -qx "$code $class" <<<"$codes" || fail "$readme: return code $code as $type is not README's $code $class"
  done <<<"$rows"
done

step "docs/report.schema.json is a JSON Schema (draft 2020-12)"
"$python" - <<'EOF' || fail "docs/report.schema.json is not a valid schema"
import json
from jsonschema import Draft202012Validator
with open("docs/report.schema.json", encoding="utf-8") as f:
    Draft202012Validator.check_schema(json.load(f))
EOF

step "the schema accepts the example reports and rejects broken ones (tests/deploy)"
"$python" tests/deploy/report_schema_cases.py || fail "the report schema cases"

if [ $# -gt 0 ]; then
  step "the reports given: $*"
  "$python" scripts/validate-report.py "$@" || fail "reports that do not validate"
fi

[ $status -eq 0 ] && echo "deployment checks: ok" || echo "deployment checks: FAILED"
exit $status
