#!/usr/bin/env bash
# Builds the updater and shows it at work on a demo installation under Wine.
#   bash scripts/run.sh              with a DISPLAY: you press Update yourself
#   bash scripts/run.sh --headless   (or without a DISPLAY): KavDemo plays the
#                                    user in Xvfb and saves screenshots
# Everything lands in build/demo/, made afresh on every run. KAV_DEMO_BUILD
# names another, already configured x86_64 build folder under build/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
headless=
case $# in
  0) ;;
  1) [ "$1" = --headless ] || { echo "usage: bash scripts/run.sh [--headless]" >&2; exit 2; }; headless=1 ;;
  *) echo "usage: bash scripts/run.sh [--headless]" >&2; exit 2 ;;
esac
[ -z "${DISPLAY:-}" ] && headless=1

source scripts/setup.sh
source scripts/build.sh
start=$SECONDS

echo "== build"
build=$root/build/${KAV_DEMO_BUILD:-win64}
# Only what the demo runs, not the test suites: the updater, the player, the
# module library fixtures and the installer stub, and the packer.
targets=(--target KavUpdater --target KavDemo --target kav_fixtures --target kav-pack)
if [ -z "${KAV_DEMO_BUILD:-}" ]; then kav_build win64 "${targets[@]}"; else cmake --build "$build" -j"$(nproc)" "${targets[@]}" >/dev/null; fi
fixtures=$build/fixtures
if [ -n "$headless" ] && [ ! -f "$build/demo/KavDemo.exe" ]; then
  echo "no $build/demo/KavDemo.exe: it is built with the end-to-end driver (tests/driver)"; exit 1
fi

echo "== demo folders in build/demo"
demo=$root/build/demo
rm -rf "$demo"
mkdir -p "$demo"/{updater,KAV,targets,screenshots}
updater=$demo/updater install=$demo/KAV targets=$demo/targets
cp "$build/KavUpdater.exe" "$fixtures/INSTDLL.EXE" "$updater/"
# A version-6 installation: the runtime set, three modules a release behind,
# one up to date, one whose version query crashes, and the probe-only tool.
touch "$install"/{bcbsmp50.bpl,borlndmm.dll,cc3250mt.dll,vcl50.bpl,vclx50.bpl,tee50.bpl}
for code in GRT HVQ ZOL; do cp "$fixtures/fixture_${code}_older.dll" "$install/${code}60.dll"; done
cp "$fixtures/fixture_BXN_current.dll" "$install/BXN60.dll"
cp "$fixtures/fixture_GRT_fault_null_deref.dll" "$install/WKE60.dll"
cp "$fixtures/fixture_Ktool_current.dll" "$install/KWZAM60.dll"
# What this release delivers: every module's current library and the
# installer's set-up data.
for code in GRT BXN HVQ WKE ZOL DUV VUQ XOD QEB; do
  cp "$fixtures/fixture_${code}_current.dll" "$targets/${code}60.dll"
done
printf '[KAV setup]\nrelease=6.8\nmade by scripts/run.sh\n' >"$targets/_SETUP.1"

echo "== Wine prefix build/demo/wineprefix, drive K: = build/demo"
[ -n "$headless" ] && unset DISPLAY
export WINEPREFIX=$demo/wineprefix
source scripts/wine-session.sh "$demo"
ln -sfn "$demo" "$WINEPREFIX/dosdevices/k:"
reg() { scripts/wine-run reg "$@" 2>/dev/null | tr -d '\r' | sed '/^$/d'; }
reg add 'HKCU\Software\Tarvex\KAV' /v 'Run Directory' /t REG_SZ /d 'K:\KAV' /f >/dev/null
# An old uninstall entry, for the repair to remove.
orvanel='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Orvanel GRT'
reg add "$orvanel" /v DisplayName /d 'Orvanel GRT 6.7' /f >/dev/null
# Wine says so for every drive list that meets Z: (the host's /); harmless.
quiet() { "$@" 2> >(grep -v 'FS volume label and serial are not available' >&2); }
winpath() { local p=${1//\//\\}; echo "Z:$p"; }

echo "== payloads, made with kav-pack.exe"
(cd "$demo" && for code in GRT BXN HVQ WKE ZOL DUV VUQ XOD QEB; do
   "$root/scripts/wine-run" "$build/tools/kav-pack.exe" pack $code targets/${code}60.dll updater | tr -d '\r'
 done
 "$root/scripts/wine-run" "$build/tools/kav-pack.exe" pack core targets/_SETUP.1 updater | tr -d '\r')

(cd "$install" && sha1sum -- *) >"$demo/before.sha1"
status=0
if [ -n "$headless" ]; then
  echo "== KavDemo plays the user (display $DISPLAY)"
  quiet scripts/wine-run "$build/demo/KavDemo.exe" "$(winpath "$updater/KavUpdater.exe")" \
    "$(winpath "$demo/screenshots")" | tr -d '\r' || status=$?
  for shot in "$demo"/screenshots/*.bmp; do
    [ -e "$shot" ] && /usr/bin/convert "$shot" "${shot%.bmp}.png" && rm "$shot"
  done
else
  echo "== the updater is on your display: press Update, answer the boxes, close it"
  (cd "$updater" && quiet "$root/scripts/wine-run" KavUpdater.exe) || status=$?
fi
# An update run that wrote _SETUP.1 goes on to start the installer stub,
# which records its arguments as it starts; give it a moment.
if [ -f "$updater/_SETUP.1" ]; then
  for _ in $(seq 50); do [ -f "$updater/installer-args.txt" ] && break; sleep 0.2; done
fi

echo "== what changed"
echo "installation build/demo/KAV (sha1 before -> after):"
(cd "$install" && for f in *; do
   old=$(awk -v f="$f" '$2 == f {print $1}' "$demo/before.sha1"); new=$(sha1sum <"$f" | cut -c1-40)
   if [ "$old" = "$new" ]; then note=unchanged; else note="changed ${old:0:10} -> ${new:0:10}"; fi
   [ -f "$targets/$f" ] && cmp -s "$f" "$targets/$f" && note="$note (the delivered library)"
   printf '  %-14s %s\n' "$f" "$note"
 done)
if [ -f "$updater/_SETUP.1" ]; then
  cmp -s "$updater/_SETUP.1" "$targets/_SETUP.1" && same="equal to" || same="DIFFERENT from"
  echo "build/demo/updater/_SETUP.1: $(stat -c %s "$updater/_SETUP.1") bytes, $same the set-up data packed"
else
  echo "build/demo/updater/_SETUP.1: not written"
fi
if [ -f "$updater/installer-args.txt" ]; then
  echo "INSTDLL.EXE was started with (command line, then argv):"
  sed 's/^/  /' "$updater/installer-args.txt" | tr -d '\r'
else
  echo "INSTDLL.EXE was not started"
fi
echo "registry:"
for key in 'HKLM\SYSTEM\CurrentControlSet\Services\zntport' 'HKCU\Software\Tarvex\KAV'; do
  if values=$(reg query "$key" /s); then echo "$values" | sed 's/^/  /'; else echo "  $key: absent"; fi
done
if reg query "$orvanel" >/dev/null; then echo "  $orvanel: still there"; else echo "  $orvanel: removed"; fi
wine_session_stop

[ -n "$headless" ] && echo "screenshots: $(ls "$demo"/screenshots/*.png 2>/dev/null | sed "s|$root/||" | tr '\n' ' ')"
echo "== done in $((SECONDS - start)) s"
exit $status
