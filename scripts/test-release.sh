#!/usr/bin/env bash
# Tests the release (scripts/release.sh): the archive's files and its
# SHA256SUMS, that a second build of the programs in another folder, without
# ccache, gives the same bytes and the same archive, that a development
# release says what it is (name, guide, usage and log) and cannot be signed,
# that the programs carry no debugging sections, that the Authenticode
# signatures verify, and that the archive's i686 updater updates the demo's
# installation in the test guest. Work folders: build/release-test/.
#   bash scripts/test-release.sh [--no-guest]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
guest=1
case "${1:-}" in
  "") ;;
  --no-guest) guest= ;;
  *) echo "usage: bash scripts/test-release.sh [--no-guest]" >&2; exit 2 ;;
esac
source scripts/setup.sh
source scripts/build.sh
start=$SECONDS
work=$root/build/release-test
rm -rf "$work"
mkdir -p "$work"
version=$(sed -n 's/^project(KavModuleUpdater VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
name=KavUpdater-$version
dev_name=KavUpdater-$version-development
dev_text="development build: trusts a key that is not the publisher's"
status=0
fail() { echo "FAILED: $*"; status=1; }

# A development release built twice: in the release's own folder through
# ccache, and in another one without it, with the first one's development
# key pair (two development releases in two folders make two key pairs, and
# their updaters differ in the key), so that the only thing that could
# differ is where and when they were built.
echo "== two builds of a development release, one without ccache"
KAV_DIST="$work/first" bash scripts/release.sh >"$work/first.log" 2>&1 || { tail -20 "$work/first.log"; exit 1; }
mkdir -p "$work/again"
cp -r build/release/dev-keys "$work/again/dev-keys"
CCACHE_DISABLE=1 KAV_RELEASE_BUILD=build/release-test/again KAV_DIST="$work/again" \
  bash scripts/release.sh >"$work/again.log" 2>&1 || { tail -20 "$work/again.log"; exit 1; }
for program in win32/KavUpdater.exe win64/KavUpdater.exe win64/tools/kav-pack.exe native/tools/kav-pack \
               stripped/win32/KavUpdater.exe stripped/win64/KavUpdater.exe stripped/win64/kav-pack.exe \
               stripped/native/kav-pack; do
  if cmp "build/release/$program" "$work/again/$program"; then
    echo "same bytes: $program"
  else
    fail "$program differs between the two builds"
  fi
done
cmp "$work/first/$dev_name.zip" "$work/again/$dev_name.zip" && echo "same archive: $dev_name.zip" ||
  fail "the archives of the two builds differ"
grep -q '^NO Authenticode signature' "$work/first.log" || fail "an unsigned release does not say so"

# A development release says so wherever it can be met: its archive's name,
# its guide's top, its updaters' usage and every log's first line.
echo "== a development release says what it is"
[ -f "$work/first/$dev_name.zip" ] && echo "named $dev_name.zip" || fail "no $dev_name.zip: $(ls "$work/first")"
[ -f "$work/first/$name.zip" ] && fail "a development release is named as a shipped one: $name.zip"
grep -q '^DEVELOPMENT release' "$work/first.log" || fail "the development release's script does not say so"
dev_unpacked=$work/dev-unpacked
mkdir -p "$dev_unpacked"
(cd "$dev_unpacked" && unzip -q "$work/first/$dev_name.zip")
dev_top=$dev_unpacked/$dev_name
head -5 "$dev_top/USER-GUIDE.md" | grep -qF "$dev_text" && echo "the guide says it at the top" ||
  fail "the development guide does not say so at its top: $(head -5 "$dev_top/USER-GUIDE.md")"
source scripts/wine-session.sh "$work"
dev_log=$work/dev-refused.log
/usr/lib/wine/wine64 "$dev_top/updater/x64/KavUpdater.exe" /silent /bogus "/log=Z:${dev_log//\//\\}" \
  >/dev/null 2>"$work/dev-usage.txt" && true
grep -qF "KAV Module Updater $version ($dev_text)" "$work/dev-usage.txt" && echo "its usage says it" ||
  fail "the development updater's usage does not say so: $(head -3 "$work/dev-usage.txt")"
head -1 "$dev_log" 2>/dev/null | grep -qF "KAV Module Updater $version ($dev_text), bad line: /silent /bogus" &&
  echo "its log's first line says it" || fail "the development updater's log does not begin so: $(head -1 "$dev_log" 2>/dev/null)"
wine_session_stop

# A development release is never signed: its updaters trust a key whose
# private half lies in the build folder.
echo "== a development release with a certificate is refused"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=KAV Module Updater test signing" \
  -keyout "$work/sign.key" -out "$work/sign.crt" 2>/dev/null
if KAV_SIGN_CERT=$work/sign.crt KAV_SIGN_KEY=$work/sign.key KAV_DIST="$work/refused" \
     bash scripts/release.sh >"$work/refused.log" 2>&1; then
  fail "a development release was signed"
else
  grep -q 'KAV_PUBLISHER_KEYS' "$work/refused.log" && echo "refused: $(grep KAV_PUBLISHER_KEYS "$work/refused.log" | head -1)" ||
    fail "the refusal does not name KAV_PUBLISHER_KEYS: $(tail -3 "$work/refused.log")"
fi

# The signed release, with a certificate made here for the purpose and the
# development key given as if it were the publisher's: a shipped release.
echo "== a release with the publisher's key, signed with a certificate made for the test"
KAV_PUBLISHER_KEYS=$root/build/release/dev-keys/publisher.pub KAV_SIGN_CERT=$work/sign.crt \
  KAV_SIGN_KEY=$work/sign.key KAV_DIST="$work/signed" bash scripts/release.sh >"$work/signed.log" 2>&1 || { tail -20 "$work/signed.log"; exit 1; }
unpacked=$work/unpacked
mkdir -p "$unpacked"
(cd "$unpacked" && unzip -q "$work/signed/$name.zip")
top=$unpacked/$name
expected="SHA256SUMS USER-GUIDE.md kav-pack/kav-pack kav-pack/kav-pack.exe updater/KavUpdater.exe updater/x64/KavUpdater.exe"
found=$(cd "$top" && find . -type f -printf '%P\n' | LC_ALL=C sort | xargs)
[ "$found" = "$expected" ] && echo "the archive holds: $found" || fail "the archive holds: $found; expected: $expected"
(cd "$top" && sha256sum --strict -c SHA256SUMS) || fail "the archive's SHA256SUMS does not check"
for program in updater/KavUpdater.exe updater/x64/KavUpdater.exe kav-pack/kav-pack.exe; do
  if osslsigncode verify -CAfile "$work/sign.crt" -in "$top/$program" >"$work/verify.log" 2>&1 &&
     grep -q "Signature verification: ok" "$work/verify.log"; then
    echo "Authenticode signature verifies: $program"
  else
    fail "the Authenticode signature of $program does not verify"; cat "$work/verify.log"
  fi
done
# Each architecture where the archive says it is.
file "$top/updater/KavUpdater.exe" | grep -q 'PE32 executable.*Intel 80386' || fail "updater/KavUpdater.exe is not the i686 build"
file "$top/updater/x64/KavUpdater.exe" | grep -q 'PE32+ executable.*x86-64' || fail "updater/x64/KavUpdater.exe is not the x86_64 build"
kav_check_imports "$top/updater/KavUpdater.exe" i686-w64-mingw32-objdump || fail "the i686 updater imports more than system DLLs"
kav_check_imports "$top/updater/x64/KavUpdater.exe" x86_64-w64-mingw32-objdump || fail "the x86_64 updater imports more than system DLLs"
# The version of CMakeLists.txt is the resource's (UTF-16 text), the guide's.
for program in updater/KavUpdater.exe updater/x64/KavUpdater.exe; do
  strings -el "$top/$program" | grep -qx "$version.0" || fail "$program's version resource does not say $version.0"
done
grep -q "^# KAV Module Updater $version" "$top/USER-GUIDE.md" || fail "the guide does not name version $version"
grep -q '@[A-Z_]*@' "$top/USER-GUIDE.md" && fail "the guide has a mark left over"
# What a release with the publisher's key says of itself: no development notice.
grep -qF "$dev_text" "$top/USER-GUIDE.md" && fail "the guide of a release with the publisher's key calls it a development release"
source scripts/wine-session.sh "$work"
/usr/lib/wine/wine64 "$top/updater/x64/KavUpdater.exe" /silent /bogus >/dev/null 2>"$work/usage.txt" && true
grep -qF "KAV Module Updater $version" "$work/usage.txt" || fail "the signed updater's usage does not name it: $(head -3 "$work/usage.txt")"
grep -qF "$dev_text" "$work/usage.txt" && fail "a release with the publisher's key calls itself a development build"
wine_session_stop
# No debugging sections in the archive; each program names its debugging
# information, kept beside the build.
for program in updater/KavUpdater.exe:i686-w64-mingw32-objdump updater/x64/KavUpdater.exe:x86_64-w64-mingw32-objdump \
               kav-pack/kav-pack.exe:x86_64-w64-mingw32-objdump kav-pack/kav-pack:objdump; do
  sections=$("${program#*:}" -h "$top/${program%%:*}")
  if grep -q '\.debug_' <<<"$sections"; then
    fail "${program%%:*} carries debugging sections"
  elif ! grep -q '\.gnu_debuglink' <<<"$sections"; then
    fail "${program%%:*} has no debug link"
  else
    echo "no debugging sections, a debug link: ${program%%:*} ($(stat -c %s "$top/${program%%:*}") bytes)"
  fi
done
"$top/kav-pack/kav-pack" --help | grep -q 'kav-pack pack' || fail "the Linux kav-pack does not run"

# The archive's i686 updater, the one users run, updates the demo's
# installation in the test guest: payloads made by the archive's Linux
# packer, the i686 fixtures of the test build.
if [ -n "$guest" ]; then
  echo "== the archive's i686 updater in the test guest"
  kav_build win32 --target kav_fixtures >/dev/null
  fixtures=$root/build/win32/fixtures
  demo=$work/guest-demo
  mkdir -p "$demo"/{updater,KAV,targets}
  cp "$top/updater/KavUpdater.exe" "$fixtures/INSTDLL.EXE" "$demo/updater/"
  touch "$demo"/KAV/{bcbsmp50.bpl,borlndmm.dll,cc3250mt.dll,vcl50.bpl,vclx50.bpl,tee50.bpl}
  for code in GRT HVQ ZOL; do cp "$fixtures/fixture_${code}_older.dll" "$demo/KAV/${code}60.dll"; done
  cp "$fixtures/fixture_BXN_current.dll" "$demo/KAV/BXN60.dll"
  for code in GRT BXN HVQ WKE ZOL DUV VUQ XOD QEB; do
    cp "$fixtures/fixture_${code}_current.dll" "$demo/targets/${code}60.dll"
    "$top/kav-pack/kav-pack" pack "$code" "$demo/targets/${code}60.dll" "$demo/updater" >/dev/null
  done
  printf '[KAV setup]\nrelease=%s\n' "$version" >"$demo/targets/_SETUP.1"
  "$top/kav-pack/kav-pack" pack core "$demo/targets/_SETUP.1" "$demo/updater" >/dev/null
  if [ -f build/release/dev-keys/publisher.key ]; then
    "$top/kav-pack/kav-pack" sign build/release/dev-keys/publisher.key "$demo/updater" >/dev/null
  fi
  winpath() { local p=${1//\//\\}; echo "Z:$p"; }
  cat >"$work/guest-job.sh" <<JOB
cd $(printf '%q' "$demo/updater")
wine KavUpdater.exe /silent $(printf '%q' "/dir=$(winpath "$demo/KAV")") $(printf '%q' "/log=$(winpath "$demo/update.log")") >/dev/null 2>&1
echo \$? >$(printf '%q' "$demo/exit-code")
# The installer stub records its arguments as it starts; give it a moment.
i=0; while [ ! -f installer-args.txt ] && [ \$i -lt 50 ]; do sleep 0.2; i=\$((i + 1)); done
JOB
  (cd "$work" && flock /tmp/kav-guest.lock "$root/scripts/guest-run.sh" --name release --timeout 600 "$work/guest-job.sh") \
    >"$work/guest.log" 2>&1 || { fail "the guest's job failed"; tail -20 "$work/guest.log"; }
  code=$(cat "$demo/exit-code" 2>/dev/null || echo none)
  [ "$code" = 0 ] && echo "the i686 updater's silent run ended with 0" || fail "the i686 updater's silent run ended with $code"
  for code in GRT HVQ ZOL BXN; do
    cmp -s "$demo/KAV/${code}60.dll" "$demo/targets/${code}60.dll" || fail "${code}60.dll was not updated"
  done
  [ -f "$demo/updater/installer-args.txt" ] || fail "the installer was not started"
  head -1 "$demo/update.log" 2>/dev/null | grep -q "KAV Module Updater $version, silent run" ||
    fail "the log does not begin with the version: $(head -1 "$demo/update.log" 2>/dev/null)"
fi

echo "== release tests done in $((SECONDS - start)) s"
exit $status
