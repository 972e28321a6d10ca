#!/usr/bin/env bash
# Builds the i686 build and runs its Windows suites in the test guest, a
# 64-bit Debian under QEMU whose Wine runs 32-bit programs (this machine
# cannot). Arguments select tests as CTest's do, e.g. -R e2e_tests; a
# GTEST_FILTER in the environment goes to the guest and selects cases within
# them (one suite is one command there).
#   [GTEST_FILTER=Suite.*] bash scripts/test-i686.sh [-R regex | -E regex ...]
# One guest boot runs every selected test's command under Wine, each with a
# limit of KAV_GUEST_LIMIT_FACTOR (default 8) times its CTest timeout (only
# a guard against a hang: the whole end-to-end suite is one command there,
# and a busy host slows the emulation well beyond its usual pace), and
# records what it printed and its exit code; then CTest judges the recorded
# runs (scripts/guest-replay), with the same rules as the x86_64 build.
# The guest has two processors and one suite's cases keep about one busy, so
# the guest runs KAV_GUEST_LANES (default 2) lanes side by side, each with a
# Wine of its own (prefix, server, screen: the program's machine-wide lock and
# registry keys are a Wine server's); lane K runs GoogleTest's shard K of every
# executable. A test's record is its shards' output one after the other, and a
# shard that ended without GoogleTest's summary adds a failure naming itself.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/setup.sh
source scripts/build.sh
start=$SECONDS
slowdown=${KAV_GUEST_SLOWDOWN:-4}        # the emulation's pace: the driver's waits stretch by it
limit_factor=${KAV_GUEST_LIMIT_FACTOR:-8}
lanes=${KAV_GUEST_LANES:-2}

kav_build win32
build=$root/build/win32
results=$build/guest/results
mkdir -p "$results"

# The commands CTest would run, from CTest itself.
ctest --test-dir "$build" --show-only=json-v1 "$@" >"$build/guest/tests.json"
cmake -DJSON="$build/guest/tests.json" -DOUT="$build/guest/plan.txt" -P scripts/guest/ctest-plan.cmake
if [ ! -s "$build/guest/plan.txt" ]; then echo "no i686 test matches: $*"; exit 1; fi

script=$build/guest/run-tests.sh
{
  echo "# Written by scripts/test-i686.sh: runs the i686 tests under the guest's Wine."
  echo "results=$(printf '%q' "$results")"
  # The end-to-end driver's deadlines, stretched for the emulation's pace.
  echo "export KAV_WAIT_SCALE=${KAV_WAIT_SCALE:-$slowdown}"
  # Wine names Unix files in the locale's character set: a UTF-8 locale, as
  # here, so that a folder of any name can be made (in the guest's bare C
  # locale such names fail).
  echo "export LANG=C.UTF-8"
  [ -n "${GTEST_FILTER:-}" ] && echo "export GTEST_FILTER=$(printf '%q' "$GTEST_FILTER")"
  echo "lanes=$lanes"
  cat <<'RUN'
# run KEY LIMIT DIR NAME PROGRAM [ARG...]: this lane's shard of one test.
run() {
  local key=$1 limit=$2 dir=$3 name=$4; shift 4
  local t0=$SECONDS record=$results/$key.$lane
  (cd "${dir:-.}" && GTEST_TOTAL_SHARDS=$lanes GTEST_SHARD_INDEX=$lane timeout -k 10 "$limit" wine "$@") >"$record.log" 2>&1
  echo $? >"$record.exit-code"
  echo "$name, part $((lane + 1)) of $lanes: exit code $(cat "$record.exit-code") after $((SECONDS - t0)) s"
}
# A lane after the first gets a Wine of its own: the guest's prefix seen
# through an overlay (its writes apart; a copy if the overlay cannot be
# mounted), its own server and its own screen.
own_wine() {
  local base=/opt/kav/lane-$lane
  mkdir -p "$base/upper" "$base/work" "$base/prefix"
  mount -t overlay overlay -o "lowerdir=$WINEPREFIX,upperdir=$base/upper,workdir=$base/work" "$base/prefix" ||
    cp -a "$WINEPREFIX/." "$base/prefix" || return 1
  export WINEPREFIX=$base/prefix DISPLAY=:$lane
  Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  local i=0; while [ ! -e "/tmp/.X11-unix/X$lane" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
  wineserver -p >/dev/null 2>&1 &
  wine cmd /c exit >/dev/null 2>&1
}
RUN
} >"$script"
total=0 keys=()
echo "run_lane() {" >>"$script"
while IFS=$'\t' read -r name timeout dir program args; do
  IFS=$'\t' read -r -a words <<<"$args" || true
  key=$(scripts/guest-replay --key "$program" ${args:+"${words[@]}"})
  keys+=("$key")
  limit=$(awk -v t="$timeout" -v s="$limit_factor" 'BEGIN {printf "%d", t * s}')
  total=$((total + limit + 10))
  rm -f "$results/$key".*
  stat -c '%s %Y' "$program" >"$results/$key.stamp"
  printf '  run %q %q %q %q %q' "$key" "$limit" "$dir" "$name" "$program" >>"$script"
  [ -n "$args" ] && printf ' %q' "${words[@]}" >>"$script"
  echo >>"$script"
done <"$build/guest/plan.txt"
cat >>"$script" <<'LANES'
}
for ((lane = 1; lane < lanes; lane++)); do
  ( own_wine || { echo "lane $lane: no Wine of its own"; exit 1; }; run_lane; wineserver -k >/dev/null 2>&1 ) &
done
lane=0
run_lane
wait
echo "the guest's memory at the end (MB): $(free -m | awk '/^Mem:/ {print "total " $2 ", used " $3 ", available " $7}')"
LANES

echo "== the i686 tests in the test guest ($(wc -l <"$build/guest/plan.txt") executables)"
guest_status=0
(cd "$build" && "$root/scripts/guest-run.sh" --name i686-tests --timeout $((total + 300)) "$script") || guest_status=$?
[ $guest_status -eq 0 ] || echo "the guest's job ended with exit code $guest_status"

# One record per test: its shards' output in order and the first failing exit
# code. CTest passes a test on GoogleTest's summary, which one shard's output
# would carry for the whole record: a shard without its own adds a failure.
record_of_parts() {
  local key=$1 lane part part_code code=0
  for ((lane = 0; lane < lanes; lane++)); do
    part=$results/$key.$lane
    if [ "$lanes" -gt 1 ]; then echo "== part $((lane + 1)) of $lanes (GoogleTest's shard $lane), run in the guest's lane $lane"; fi
    cat "$part.log" 2>/dev/null || true
    part_code=$(cat "$part.exit-code" 2>/dev/null || echo "none (not run)")
    if ! grep -q '\[  PASSED  \]' "$part.log" 2>/dev/null; then
      echo "[  FAILED  ] part $((lane + 1)) of $lanes ended without GoogleTest's summary (exit code $part_code)"
    fi
    if [ "$code" = 0 ] && [ "$part_code" != 0 ]; then code=${part_code%% *}; fi
  done >"$results/$key.log"
  if [ "$code" = none ]; then code=1; fi
  echo "$code" >"$results/$key.exit-code"
}
for key in "${keys[@]}"; do
  # Nothing recorded at all (the guest did not get to it): the replay says so.
  if ls "$results/$key".*.exit-code >/dev/null 2>&1; then record_of_parts "$key"; fi
done

echo "== CTest judges the recorded runs"
status=0
ctest --test-dir "$build" --output-on-failure "$@" || status=$?
echo "== i686 done in $((SECONDS - start)) s"
[ $guest_status -eq 0 ] || status=1
exit $status
