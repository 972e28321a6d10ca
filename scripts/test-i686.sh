#!/usr/bin/env bash
# Builds the i686 build and runs its Windows suites in the test guest, a
# 64-bit Debian under QEMU whose Wine runs 32-bit programs (this machine
# cannot). Arguments select tests as CTest's do, e.g. -R e2e_tests.
#   bash scripts/test-i686.sh [-R regex | -E regex ...]
# One guest boot runs every selected test's command under Wine, each with a
# limit of KAV_GUEST_LIMIT_FACTOR (default 8) times its CTest timeout (only
# a guard against a hang: the whole end-to-end suite is one command there,
# and a busy host slows the emulation well beyond its usual pace), and
# records what it printed and its exit code; then CTest judges the recorded
# runs (scripts/guest-replay), with the same rules as the x86_64 build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/setup.sh
source scripts/build.sh
start=$SECONDS
slowdown=${KAV_GUEST_SLOWDOWN:-4}        # the emulation's pace: the driver's waits stretch by it
limit_factor=${KAV_GUEST_LIMIT_FACTOR:-8}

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
  cat <<'RUN'
run() {
  local key=$1 limit=$2 dir=$3 name=$4; shift 4
  local t0=$SECONDS
  (cd "${dir:-.}" && timeout -k 10 "$limit" wine "$@") >"$results/$key.log" 2>&1
  echo $? >"$results/$key.exit-code"
  echo "$name: exit code $(cat "$results/$key.exit-code") after $((SECONDS - t0)) s"
}
RUN
} >"$script"
total=0
while IFS=$'\t' read -r name timeout dir program args; do
  IFS=$'\t' read -r -a words <<<"$args" || true
  key=$(scripts/guest-replay --key "$program" ${args:+"${words[@]}"})
  limit=$(awk -v t="$timeout" -v s="$limit_factor" 'BEGIN {printf "%d", t * s}')
  total=$((total + limit + 10))
  rm -f "$results/$key".*
  stat -c '%s %Y' "$program" >"$results/$key.stamp"
  printf 'run %q %q %q %q %q' "$key" "$limit" "$dir" "$name" "$program" >>"$script"
  [ -n "$args" ] && printf ' %q' "${words[@]}" >>"$script"
  echo >>"$script"
done <"$build/guest/plan.txt"

echo "== the i686 tests in the test guest ($(wc -l <"$build/guest/plan.txt") executables)"
guest_status=0
(cd "$build" && "$root/scripts/guest-run.sh" --name i686-tests --timeout $((total + 300)) "$script") || guest_status=$?
[ $guest_status -eq 0 ] || echo "the guest's job ended with exit code $guest_status"

echo "== CTest judges the recorded runs"
status=0
ctest --test-dir "$build" --output-on-failure "$@" || status=$?
echo "== i686 done in $((SECONDS - start)) s"
[ $guest_status -eq 0 ] || status=1
exit $status
