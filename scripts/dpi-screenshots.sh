#!/usr/bin/env bash
# Screenshots of the main window on screens of several DPIs, as PNG files in
# build/screenshots/ (window-<dpi>dpi.png), to look at the text by eye.
#   bash scripts/dpi-screenshots.sh [DPI ...]      (default: 96 144)
# Uses a Wine prefix of its own (build/screenshots/wineprefix), so the screen
# DPI set there never reaches the test suites' prefix.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$root/build/screenshots
exe=$root/build/win64/KavUpdater.exe
[ -f "$exe" ] || { echo "build the x86_64 program first (kav_build win64)" >&2; exit 1; }
command -v import >/dev/null && command -v xwininfo >/dev/null ||
  { echo "needs ImageMagick's import and xwininfo (x11-utils)" >&2; exit 1; }
mkdir -p "$out/updater"
cp "$exe" "$out/updater/"
export WINEPREFIX=$out/wineprefix
# shellcheck source=wine-session.sh
source "$root/scripts/wine-session.sh" "$out"
reg() { "$root/scripts/wine-run" reg "$@" >/dev/null; }
# Opened on its own folder, as recorded, the window scans nothing and shows no box.
reg add 'HKCU\Software\Tarvex\KAV' /v 'Run Directory' /d "Z:${out//\//\\}\\updater" /f

dpis=("$@"); [ ${#dpis[@]} -gt 0 ] || dpis=(96 144)
for dpi in "${dpis[@]}"; do
  reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f
  (cd "$out/updater" && exec "$root/scripts/wine-run" KavUpdater.exe) 2>/dev/null &
  app=$!
  window=
  for _ in $(seq 100); do
    window=$(xwininfo -root -tree | awk '/"KAV Module Updater"/ {print $1; exit}')
    [ -n "$window" ] && break
    sleep 0.2
  done
  [ -n "$window" ] || { echo "no window at $dpi DPI" >&2; kill "$app"; exit 1; }
  sleep 1  # painted
  import -window "$window" "$out/window-${dpi}dpi.png"
  # Wine leaves the frame to the window manager: the X window is the client area.
  echo "$out/window-${dpi}dpi.png: client area $(xwininfo -id "$window" | awk '/Width:/ {w=$2} /Height:/ {print w "x" $2}')"
  kill "$app"; wait "$app" 2>/dev/null || true
done
