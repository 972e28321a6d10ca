#!/usr/bin/env bash
# Every benchmark in one command: builds them (the x86_64 build), runs them
# one after another in one Wine session, and prints one table of their
# figures: each the program's work against a reference measured in the same
# run, the ratio (median of alternated rounds) with its spread and its goal
# (bench/figures.h). The machine's load is noted at the start and the end,
# so that figures taken on a busy machine say so. A missed goal is a figure,
# not a failure; a benchmark that fails (exit code, no figures) fails this.
#
#   bash scripts/bench.sh [--json FILE] [--smoke]
#     --json FILE  also writes the table as JSON, to compare two runs
#     --smoke      each benchmark once with its smallest settings (a few
#                  seconds; figures that mean nothing), as the tests run them
set -euo pipefail
cd "$(dirname "$0")/.."

json= smoke=0
while [ $# -gt 0 ]; do
  case $1 in
    --json) json=$(realpath -m -- "${2:?--json needs a file}"); shift 2 ;;
    --json=*) json=$(realpath -m -- "${1#--json=}"); shift ;;
    --smoke) smoke=1; shift ;;
    -h | --help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
done

source scripts/setup.sh
source scripts/build.sh
benches=(scan_bench update_bench dirlist_bench unpack_bench verify_bench)
echo "== building the benchmarks (build/win64)"
kav_build win64 --target "${benches[@]}" KavUpdater >/dev/null

if [ $smoke = 1 ]; then
  declare -A settings=([scan_bench]="1 1" [update_bench]="1" [dirlist_bench]="20 1" [unpack_bench]="1 1 1" [verify_bench]="1")
else
  # scan: rounds, deadline (s); update: rounds; dirlist: subdirectories,
  # rounds (the folder stays in the prefix's %TEMP% for the next run: making
  # it takes minutes under Wine); unpack: MiB, rounds, rounds of the byte loop;
  # verify: rounds.
  declare -A settings=([scan_bench]="30 3" [update_bench]="10" [dirlist_bench]="20000 5" [unpack_bench]="256 5 3" [verify_bench]="10")
fi

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
echo "== machine load at the start (1, 5, 15 min): $load_start on $(nproc) cores"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
source scripts/wine-session.sh "$PWD/build/win64"
trap 'wine_session_stop; rm -rf "$out"' EXIT
status=0
for bench in "${benches[@]}"; do
  # shellcheck disable=SC2086  # the settings are words
  echo "== $bench ${settings[$bench]}"
  started=$SECONDS
  if ! scripts/wine-run "build/win64/bench/$bench.exe" ${settings[$bench]} | tee "$out/$bench.txt"; then
    echo "== $bench failed"; status=1
  fi
  grep -q '^kav-bench ' "$out/$bench.txt" || { echo "== $bench printed no figures"; status=1; }
  echo "== $bench took $((SECONDS - started)) s"
done
wine_session_stop
load_end=$(cut -d' ' -f1-3 /proc/loadavg)

echo
echo "== the benchmarks' figures$([ $smoke = 1 ] && echo ' (smoke run: the smallest settings, the figures mean nothing)')"
outputs=()
for bench in "${benches[@]}"; do outputs+=("$out/$bench.txt"); done
note=
[ $smoke = 1 ] && note="smoke run: each benchmark once with its smallest settings"
/usr/bin/python3 scripts/bench-table.py --load-start "$load_start" --load-end "$load_end" --cores "$(nproc)" \
  ${note:+--note "$note"} ${json:+--json "$json"} \
  "${outputs[@]}" || status=1
[ -n "$json" ] && echo "== written: $json"
exit $status
