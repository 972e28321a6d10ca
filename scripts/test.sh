#!/usr/bin/env bash
# Builds everything and runs every test suite: the logic natively (with
# sanitizers), the logic, the Win32 adapters and the program end to end
# under Wine for x86_64 on this machine and for i686 in an emulated guest,
# runs README's run command in both forms, checks the deployment recipes
# and the report's schema (check-deploy.sh), checks that both Windows
# executables import only system DLLs, and tests the release archive.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
source scripts/build.sh

start=$SECONDS
echo "== native build and logic tests"
kav_build native
ctest --test-dir build/native --output-on-failure
status=0

# The deployment recipes and the report's schema: offline and quick.
echo "== deployment recipes and the report's schema"
bash scripts/check-deploy.sh || status=1

echo "== Windows x86_64 build and tests under Wine"
kav_build win64
source scripts/wine-session.sh "$PWD/build/win64"
# The end-to-end cases keep a copy of every report the program wrote (a
# Windows path for the Windows programs): each must hold to the published schema.
rm -rf build/win64/reports && mkdir -p build/win64/reports
export KAV_REPORTS_DIR="Z:${PWD//\//\\}\\build\\win64\\reports"
ctest --test-dir build/win64 --output-on-failure --timeout 300 || status=$?
unset KAV_REPORTS_DIR
wine_session_stop
echo "== the reports of the x86_64 runs against docs/report.schema.json"
/usr/bin/python3 scripts/validate-report.py build/win64/reports || status=1

# README's run command, exactly as written there, in both of its forms: a
# command that no longer works as documented fails the run. Both play the
# user headless on the build above (a DISPLAY of the caller's is left out).
echo "== README's run command: bash scripts/run.sh, without a DISPLAY and with --headless"
for form in "" --headless; do
  args=(); [ -n "$form" ] && args=("$form")
  log=build/run-smoke${form:+-headless}.log
  if env -u DISPLAY bash scripts/run.sh "${args[@]}" >"$log" 2>&1 && grep -q "INSTDLL.EXE was started with" "$log"; then
    echo "bash scripts/run.sh${form:+ $form}: ok ($(tail -1 "$log" | sed 's/^== //'))"
  else
    echo "bash scripts/run.sh${form:+ $form} failed; the end of $log:"; tail -20 "$log"; status=1
  fi
done

# ---- i686: the build users run, tested in an emulated 64-bit Debian guest ----
# The first run builds the guest image (about 10 minutes, cached outside the
# clone); scripts/test-i686.sh alone runs just these suites.
echo "== Windows i686 build and tests in the emulated guest"
bash scripts/test-i686.sh || status=1
kav_check_imports build/win64/KavUpdater.exe x86_64-w64-mingw32-objdump || status=1
kav_check_imports build/win32/KavUpdater.exe i686-w64-mingw32-objdump || status=1
# ---- end of the i686 block ----

# The release: its archive, a second build of it compared byte for byte, its
# Authenticode signatures, and its 32-bit updater in the guest (one short job).
echo "== the release archive"
bash scripts/test-release.sh || status=1

echo "== done in $((SECONDS - start)) s"
exit $status
