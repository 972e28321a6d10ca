#!/usr/bin/env bash
# Builds everything and runs every test suite: the logic natively (with
# sanitizers), the logic, the Win32 adapters and the program end to end
# under Wine for x86_64 on this machine and for i686 in an emulated guest,
# runs README's run command in both forms, checks the deployment recipes
# and the report's schema (check-deploy.sh), checks that both Windows
# executables import only system DLLs, and tests the release archive.
#
# Two stages run in the background from the start, at a lower priority, while
# the native and x86_64 suites run in the foreground: the test guest's image
# (network and disk, then one emulated boot; at once when it is built) and the
# i686 build. The foreground suites leave a core idle most of the time (Wine
# waits for windows, one case at a time); the i686 suites themselves run alone,
# as the guest's emulation takes both cores. A background stage's output goes
# to build/test-logs/NAME.log, whose end is shown when it fails; it is ended
# after a generous limit, and its failure fails the run. At the end the script
# prints each stage's seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
source scripts/build.sh

start=$SECONDS
status=0
logs=$PWD/build/test-logs
rm -rf "$logs" && mkdir -p "$logs"

# ---- stages: each one's seconds, printed at the end ----
stage_rows=()
stage_row() { stage_rows+=("$(printf '%-58s %6s  %s' "$1" "$2" "$3")"); }
# stage NAME COMMAND...: runs COMMAND (a function of this script, so that it
# can keep a Wine session) and records its seconds and outcome.
stage() {
  local name=$1; shift
  local t0=$SECONDS rc=0
  "$@" || rc=$?
  stage_row "$name" $((SECONDS - t0)) "$([ $rc -eq 0 ] && echo ok || echo "FAILED ($rc)")"
  return $rc
}

# bg_start NAME LIMIT COMMAND...: runs COMMAND in the background at a lower
# priority, its output in $logs/NAME.log, ended after LIMIT seconds (only a
# guard against a hang); $logs/NAME.status gets its exit code and seconds.
declare -A bg_pids=()
bg_start() {
  local name=$1 limit=$2; shift 2
  (
    t0=$SECONDS child=
    trap '[ -n "$child" ] && kill -TERM "$child" 2>/dev/null; wait; echo "143 $((SECONDS - t0))" >"$logs/$name.status"; exit 143' TERM
    timeout --kill-after=30 "$limit" nice -n 10 "$@" >"$logs/$name.log" 2>&1 </dev/null &
    child=$!
    rc=0; wait "$child" || rc=$?
    [ $rc -eq 124 ] && echo "ended after $limit s: the limit for this stage" >>"$logs/$name.log"
    echo "$rc $((SECONDS - t0))" >"$logs/$name.status"
    exit $rc
  ) &
  bg_pids[$name]=$!
}
# bg_wait NAME: waits for a background stage; on failure shows the end of its
# log. Returns its exit code.
bg_wait() {
  local name=$1 rc=0 seconds
  wait "${bg_pids[$name]}" || rc=$?
  unset "bg_pids[$name]"
  read -r rc seconds <"$logs/$name.status" || seconds=?
  stage_row "$name (background)" "$seconds" "$([ "$rc" -eq 0 ] && echo ok || echo "FAILED ($rc)")"
  if [ "$rc" -ne 0 ]; then
    echo "$name failed (exit code $rc); the end of $logs/$name.log:"
    tail -n 40 "$logs/$name.log" | sed 's/^/  | /'
  fi
  return "$rc"
}
bg_stop_all() {
  local name
  for name in "${!bg_pids[@]}"; do kill -TERM "${bg_pids[$name]}" 2>/dev/null || true; done
  for name in "${!bg_pids[@]}"; do wait "${bg_pids[$name]}" 2>/dev/null || true; done
  bg_pids=()
}
print_stages() {
  echo "== time by stage (seconds; background stages overlap the foreground)"
  printf '%s\n' "${stage_rows[@]}"
  printf '%-58s %6s\n' "total" $((SECONDS - start))
}
on_exit() {
  local rc=$?
  bg_stop_all
  if declare -F wine_session_stop >/dev/null; then wine_session_stop; fi
  print_stages
  exit $rc
}
trap on_exit EXIT
# wine-session.sh sets its own exit trap; this one stops its session too.
wine_session() { source scripts/wine-session.sh "$1"; trap on_exit EXIT; }

# ---- background: the guest image and the i686 build ----
# The limits only end a hang: the image's first boots have limits of their
# own (two of an hour at most), this one is above their sum.
bg_start guest-image 9000 bash scripts/guest-image.sh
bg_start i686-build 3600 bash -c 'source scripts/build.sh && kav_build win32'

# ---- foreground ----
# A stage's commands run where `set -e` does not reach (the stage checks its
# exit code), so each says what ends it.
native() {
  kav_build native || return
  ctest --test-dir build/native --output-on-failure
}
echo "== native build and logic tests"
stage "native build and logic tests" native

# The deployment recipes and the report's schema: offline and quick.
echo "== deployment recipes and the report's schema"
stage "deployment recipes and the report's schema" bash scripts/check-deploy.sh || status=1

echo "== Windows x86_64 build and tests under Wine"
stage "x86_64 build" kav_build win64
x86_64_suites() {
  local rc=0
  wine_session "$PWD/build/win64"
  # The end-to-end cases keep a copy of every report the program wrote (a
  # Windows path for the Windows programs): each must hold to the published schema.
  rm -rf build/win64/reports && mkdir -p build/win64/reports
  export KAV_REPORTS_DIR="Z:${PWD//\//\\}\\build\\win64\\reports"
  ctest --test-dir build/win64 --output-on-failure --timeout 300 || rc=$?
  unset KAV_REPORTS_DIR
  wine_session_stop
  echo "== the reports of the x86_64 runs against docs/report.schema.json"
  /usr/bin/python3 scripts/validate-report.py build/win64/reports || rc=1
  return $rc
}
stage "x86_64 suites under Wine, reports against the schema" x86_64_suites || status=1

# README's run command, exactly as written there, in both of its forms: a
# command that no longer works as documented fails the run. Both play the
# user headless on the build above (a DISPLAY of the caller's is left out).
run_command() {
  local form=$1 args=() log=build/run-smoke${1:+-headless}.log
  [ -n "$form" ] && args=("$form")
  if env -u DISPLAY bash scripts/run.sh "${args[@]}" >"$log" 2>&1 && grep -q "INSTDLL.EXE was started with" "$log"; then
    echo "bash scripts/run.sh${form:+ $form}: ok ($(tail -1 "$log" | sed 's/^== //'))"
  else
    echo "bash scripts/run.sh${form:+ $form} failed; the end of $log:"; tail -20 "$log"; return 1
  fi
}
echo "== README's run command: bash scripts/run.sh, without a DISPLAY and with --headless"
stage "bash scripts/run.sh" run_command "" || status=1
stage "bash scripts/run.sh --headless" run_command --headless || status=1

# ---- i686: the build users run, tested in an emulated 64-bit Debian guest ----
# The guest image and the build come from the background; scripts/test-i686.sh
# alone runs just these suites (and builds what they need).
echo "== Windows i686 build and tests in the emulated guest"
t0=$SECONDS
i686_ready=1
bg_wait guest-image || { status=1; i686_ready=; }
bg_wait i686-build || { status=1; i686_ready=; }
stage_row "waiting for the background stages" $((SECONDS - t0)) ""
if [ -n "$i686_ready" ]; then
  stage "i686 suites in the guest (scripts/test-i686.sh)" bash scripts/test-i686.sh || status=1
  kav_check_imports build/win32/KavUpdater.exe i686-w64-mingw32-objdump || status=1
else
  echo "the i686 suites cannot run: a background stage above failed"
  stage_row "i686 suites in the guest (scripts/test-i686.sh)" - "not run"
fi
kav_check_imports build/win64/KavUpdater.exe x86_64-w64-mingw32-objdump || status=1
# ---- end of the i686 block ----

# The release: its archive, a second build of it compared byte for byte, its
# Authenticode signatures, and its 32-bit updater in the guest (one short job).
echo "== the release archive"
stage "the release (scripts/test-release.sh)" bash scripts/test-release.sh || status=1

echo "== done in $((SECONDS - start)) s"
exit $status
