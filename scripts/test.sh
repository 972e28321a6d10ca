#!/usr/bin/env bash
# Builds everything and runs every test suite: the logic natively (with
# sanitizers), the logic, the Win32 adapters and the program end to end
# under Wine for x86_64 on this machine and for i686 in an emulated guest,
# runs README's run command in both forms, checks the deployment recipes
# and the report's schema (check-deploy.sh), checks that both Windows
# executables import only system DLLs, and tests the release archive.
#
# The stages overlap, as the machine's two cores are rarely both busy with
# one: from the start, in the background and at a lower priority, the test
# guest's image (network and disk, then one emulated boot; at once when it is
# built), the i686 build and the release's tests (mostly builds of their own;
# lowest priority); the i686 suites in the guest as soon as its image and the
# i686 build are there (the guest takes what the foreground leaves). The
# native and x86_64 suites run in the foreground (Wine waits for windows, one
# case at a time, which leaves a core idle most of the time). A background
# stage's output goes to build/test-logs/NAME.log; when it fails, its failed
# cases and the end of its log are shown; it is ended after a generous limit
# (only a guard against a hang), and its failure fails the run. At the end
# the script prints each stage's seconds.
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

# bg_start [--after NAME,...] [--nice N] NAME LIMIT COMMAND...: runs COMMAND
# in the background at a lower priority (nice 10 unless said), its output in
# $logs/NAME.log, ended after LIMIT seconds (only a guard against a hang);
# $logs/NAME.status gets its exit code and seconds. With --after it first
# waits for those background stages and does not run when one failed.
declare -A bg_pids=()
bg_start() {
  local after= niceness=10
  while :; do
    case $1 in
      --after) after=$2; shift 2 ;;
      --nice) niceness=$2; shift 2 ;;
      *) break ;;
    esac
  done
  local name=$1 limit=$2; shift 2
  (
    t0=$SECONDS child=
    trap '[ -n "$child" ] && kill -TERM "$child" 2>/dev/null; wait; echo "143 $((SECONDS - t0))" >"$logs/$name.status"; exit 143' TERM
    for first in ${after//,/ }; do
      until [ -s "$logs/$first.status" ]; do sleep 2; done
      read -r rc _ <"$logs/$first.status"
      if [ "$rc" -ne 0 ]; then
        echo "not run: the background stage $first failed" | tee "$logs/$name.not-run" >"$logs/$name.log"
        echo "125 0" >"$logs/$name.status"
        exit 125
      fi
    done
    t0=$SECONDS
    # A Wine session of the foreground is not the stage's.
    timeout --kill-after=30 "$limit" env -u DISPLAY -u WINEPREFIX -u KAV_REPORTS_DIR \
      nice -n "$niceness" "$@" >"$logs/$name.log" 2>&1 </dev/null &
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
  local outcome="FAILED ($rc)"
  [ "$rc" -eq 0 ] && outcome=ok
  [ -f "$logs/$name.not-run" ] && outcome=$(cat "$logs/$name.not-run")
  stage_row "$name (background)" "$seconds" "$outcome"
  if [ -f "$logs/$name.not-run" ]; then
    echo "$name: $outcome"
  elif [ "$rc" -ne 0 ]; then
    echo "$name failed (exit code $rc); its failed cases and the end of $logs/$name.log:"
    { grep -E '^\[  FAILED  \]|^FAILED' "$logs/$name.log" | sort -u; tail -n 40 "$logs/$name.log"; } | sed 's/^/  | /'
  else
    echo "$name: ok ($(tail -n 1 "$logs/$name.log" | sed 's/^== //'))"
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

# ---- background: the guest image, the i686 build and suites, the release ----
# The limits only end a hang: the image's first boots have limits of their
# own (two of an hour at most), this one is above their sum; the i686 suites'
# guest has one of its own too (each test's CTest timeout times 8); the
# release's guest job may first wait for the image.
bg_start guest-image 9000 bash scripts/guest-image.sh
bg_start i686-build 3600 bash -c 'source scripts/build.sh && kav_build win32'
# scripts/test-i686.sh alone runs just these suites (and builds what they need).
bg_start --after guest-image,i686-build i686-suites 12000 bash scripts/test-i686.sh
# The release: its archive, a second build of it compared byte for byte, its
# Authenticode signatures, and its 32-bit updater in the guest (one short job).
bg_start --nice 15 release 12000 bash scripts/test-release.sh

# ---- foreground ----
# A stage's commands run where `set -e` does not reach (the stage checks its
# exit code), so each says what ends it.
# The native cases are logic over fakes, each its own process: they run side
# by side (the layer checks, which build, one at a time).
native() {
  kav_build native || return
  ctest --test-dir build/native --output-on-failure -j"$(nproc)"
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

# ---- the background stages' results ----
echo "== the background stages: the i686 build and its suites in the emulated guest, the release"
t0=$SECONDS
for name in guest-image i686-build i686-suites release; do bg_wait "$name" || status=1; done
stage_row "waiting for the background stages" $((SECONDS - t0)) ""
[ -f build/win32/KavUpdater.exe ] && { kav_check_imports build/win32/KavUpdater.exe i686-w64-mingw32-objdump || status=1; }
kav_check_imports build/win64/KavUpdater.exe x86_64-w64-mingw32-objdump || status=1

echo "== done in $((SECONDS - start)) s"
exit $status
