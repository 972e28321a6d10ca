#!/usr/bin/env bash
# Runs a shell script in the test guest (see guest-image.sh) and returns its
# exit code; its output is shown as it runs.
#   scripts/guest-run.sh [--timeout SECONDS] [--name NAME] SCRIPT
# The guest mounts the clone at the same path as here, so a program built
# here keeps its compiled-in paths (Z:<path> is the same file inside). The
# script runs with bash in the current directory (which must be inside the
# clone), with a ready 64-bit Wine prefix that runs 32-bit programs under
# WOW64 ($WINEPREFIX, `wine X.exe`), Xvfb as $DISPLAY and a persistent
# wineserver. The guest discards its own writes:
# every run starts from the same image; what the script leaves in the clone
# stays. The job's files (script, output, console) are in build/guest/NAME/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
limit=1800 name=job
while [ $# -gt 0 ]; do
  case $1 in
    --timeout) limit=$2; shift 2 ;;
    --name) name=$2; shift 2 ;;
    -*) echo "guest-run: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -eq 1 ] && [ -f "$1" ] || { echo "usage: scripts/guest-run.sh [--timeout SECONDS] [--name NAME] SCRIPT" >&2; exit 2; }
script=$(realpath "$1")
case "$PWD/" in
  "$root"/*) ;;
  *) echo "guest-run: run it from inside the clone ($root); the guest sees only that" >&2; exit 2 ;;
esac

image=$("$here/guest-image.sh")
# guest-image.sh prints the image's folder and nothing else; anything more
# is a fault of that script, said here instead of as QEMU's "cannot open".
[ -f "$image/guest.img" ] || { echo "guest-run: guest-image.sh printed no image folder: '$image'" >&2; exit 1; }
job=$root/build/guest/$name
mkdir -p "$job"
cp "$script" "$job/script.sh"
cat >"$job/job.sh" <<JOB
# Written by scripts/guest-run.sh; run by the guest's init with sh.
export HOME=/root WINEPREFIX=/opt/kav/wineprefix WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko dialogs; a crash ends the program instead of waiting in
# the debugger.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
Xvfb :0 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
export DISPLAY=:0
i=0; while [ ! -e /tmp/.X11-unix/X0 ] && [ \$i -lt 100 ]; do sleep 0.1; i=\$((i + 1)); done
# One wineserver for the whole job; the first Wine start of a boot is slow,
# later ones are quick.
wineserver -p >/dev/null 2>&1 &
wine cmd /c exit >/dev/null 2>&1
cd "$PWD" || exit 1
bash "$job/script.sh"
status=\$?
wineserver -k >/dev/null 2>&1
exit \$status
JOB
source "$here/guest/boot.sh"
kav_guest_boot "$image" "$root" "$job" "$limit"
