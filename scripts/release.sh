#!/usr/bin/env bash
# Builds a release and writes dist/KavUpdater-<version>.zip (with the
# publisher's keys) or dist/KavUpdater-<version>-development.zip (without):
# both updaters (i686, the one users run, and x86_64), the payload packer for
# Windows and Linux, the user's guide and the archive's own SHA256SUMS. The
# programs carry no debugging sections; their debugging information stays
# beside the build (<program>.debug, which the program names in a debug link).
#   bash scripts/release.sh
# The programs are built in release mode without the tests, in build folders
# of their own (build/release/, or $KAV_RELEASE_BUILD); the archive goes to
# dist/ (or $KAV_DIST). Two builds of one
# commit give byte-identical unsigned programs wherever and whenever they run;
# an Authenticode signature (which holds the time of signing) is added to
# copies in the archive only, so the build folder keeps the unsigned output.
#
# The publisher's environment (all optional; see README):
#   KAV_PUBLISHER_KEYS       public key file(s) of the content signature, ';'-separated,
#                            at most two, built into the updaters. Without it, a
#                            development key pair is made (once) in the build folder,
#                            and the release says everywhere that it is a development
#                            release: it cannot be signed with Authenticode.
#   KAV_SIGN_CERT, KAV_SIGN_KEY  the Authenticode certificate (chain) and its private
#                            key, PEM or DER; both or neither. Without them the
#                            programs carry no Authenticode signature.
#   KAV_SIGN_PASS_FILE       a file holding the private key's password, if it has one
#   KAV_SIGN_TIMESTAMP_URL   an RFC 3161 time-stamp server; without it the signature
#                            carries no time stamp and is valid only while the
#                            certificate is
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
[ $# -eq 0 ] || { echo "usage: bash scripts/release.sh (its settings come from the environment)" >&2; exit 2; }
source scripts/setup.sh
start=$SECONDS

out=${KAV_RELEASE_BUILD:-build/release}
case $out in /*) ;; *) out=$root/$out ;; esac
version=$(sed -n 's/^project(KavModuleUpdater VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "release: no version in CMakeLists.txt's project()" >&2; exit 1; }

if { [ -n "${KAV_SIGN_CERT:-}" ] && [ -z "${KAV_SIGN_KEY:-}" ]; } ||
   { [ -z "${KAV_SIGN_CERT:-}" ] && [ -n "${KAV_SIGN_KEY:-}" ]; }; then
  echo "release: KAV_SIGN_CERT and KAV_SIGN_KEY go together; give both or neither" >&2; exit 2
fi

# A development release trusts a key whose private half lies in the build
# folder: an Authenticode signature would make it look like the publisher's.
if [ -z "${KAV_PUBLISHER_KEYS:-}" ] && [ -n "${KAV_SIGN_CERT:-}" ]; then
  echo "release: KAV_SIGN_CERT is set but KAV_PUBLISHER_KEYS is not: a development release (its updaters trust a" \
       "key made in the build folder) is never signed with Authenticode; set KAV_PUBLISHER_KEYS to the publisher's" \
       "public key file(s) to make a release that can be signed" >&2
  exit 2
fi
development=; [ -z "${KAV_PUBLISHER_KEYS:-}" ] && development=1

# One configuration for every build of the release; ccache when present (it
# hands out what the compiler would make; CCACHE_DISABLE=1 turns it off).
configure() {
  local dir=$1; shift
  local args=(-DCMAKE_BUILD_TYPE=Release -DKAV_TESTS=OFF -DKAV_DEVELOPMENT_KEYS=$([ -n "$development" ] && echo ON || echo OFF))
  if command -v ccache >/dev/null; then
    export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$root")} CCACHE_NOHASHDIR=1
    args+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$root" -B "$dir" "${args[@]}" "$@" >/dev/null
}

echo "== Linux build: kav-pack and the guide's writer (${out#"$root"/}/native)"
configure "$out/native"
cmake --build "$out/native" -j"$(nproc)" --target kav-pack --target kav-guide

# The keys of the content signature. A development release makes a key pair
# of its own once and keeps it, so that building again gives the same programs.
keys=${KAV_PUBLISHER_KEYS:-}
key_note=
if [ -z "$keys" ]; then
  dev=$out/dev-keys
  if ! "$out/native/tools/kav-pack" --help 2>/dev/null | grep -q 'kav-pack keygen'; then
    echo "release: this kav-pack has no 'keygen' command, so no development key pair can be made" >&2; exit 1
  else
    if [ ! -f "$dev/publisher.pub" ] || [ ! -f "$dev/publisher.key" ]; then
      mkdir -p "$dev"
      rm -f "$dev/publisher.key" "$dev/publisher.pub"
      "$out/native/tools/kav-pack" keygen "$dev/publisher.key" "$dev/publisher.pub"
    fi
    keys=$dev/publisher.pub
    key_note="DEVELOPMENT release: the updaters trust only the key pair in ${dev#"$root"/}/ (sign payload sets with kav-pack sign ${dev#"$root"/}/publisher.key <folder>); its name, guide, usage and logs say so; not for shipping"
  fi
else
  IFS=';' read -r -a key_files <<<"$keys"
  [ ${#key_files[@]} -le 2 ] || { echo "release: KAV_PUBLISHER_KEYS names more than two keys" >&2; exit 2; }
  # Full paths for CMake, which reads them from the build folder.
  keys=
  for f in "${key_files[@]}"; do
    [ -f "$f" ] || { echo "release: KAV_PUBLISHER_KEYS: no file $f" >&2; exit 2; }
    keys+=${keys:+;}$(realpath "$f")
  done
  key_note="publisher key(s) built in: $keys"
fi
# Without keys, a choice cached by an earlier build of the folder goes too.
key_args=(-UKAV_PUBLISHER_KEYS); [ -n "$keys" ] && key_args=(-DKAV_PUBLISHER_KEYS="$keys")

for arch in win32 win64; do
  case $arch in win32) cpu=i686 ;; win64) cpu=x86_64 ;; esac
  targets=(--target KavUpdater); [ $arch = win64 ] && targets+=(--target kav-pack)
  echo "== Windows $cpu build: $([ $arch = win64 ] && echo "KavUpdater, kav-pack" || echo KavUpdater) (${out#"$root"/}/$arch)"
  configure "$out/$arch" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-$cpu.cmake" "${key_args[@]}"
  cmake --build "$out/$arch" -j"$(nproc)" "${targets[@]}"
done

# The programs without their debugging sections (DWARF) and symbol table,
# about half of each file. Both go into <program>.debug beside the build's
# output, which the stripped program names with its checksum in a
# .gnu_debuglink section, so that a debugger given both finds them.
echo "== debugging information kept beside the build, the archive's programs without it"
strip_debug() {
  local program=$1 objcopy=$2 stripped=$3
  mkdir -p "$(dirname "$stripped")"
  # objcopy writes a PE file's time stamp anew, the time of day unless
  # SOURCE_DATE_EPOCH says otherwise: none, as the linker wrote. The debug
  # file's bytes reach the program too, as the checksum in its link.
  SOURCE_DATE_EPOCH=0 "$objcopy" --only-keep-debug "$program" "$program.debug"
  # The link names the file without its folder: run beside it.
  (cd "$(dirname "$program")" && SOURCE_DATE_EPOCH=0 "$objcopy" --strip-all \
     --add-gnu-debuglink="$(basename "$program").debug" "$(basename "$program")" "$stripped")
  echo "$(realpath --relative-to="$root" "$stripped"): $(stat -c %s "$program") -> $(stat -c %s "$stripped") bytes"
}
strip_debug "$out/win32/KavUpdater.exe" i686-w64-mingw32-objcopy "$out/stripped/win32/KavUpdater.exe"
strip_debug "$out/win64/KavUpdater.exe" x86_64-w64-mingw32-objcopy "$out/stripped/win64/KavUpdater.exe"
strip_debug "$out/win64/tools/kav-pack.exe" x86_64-w64-mingw32-objcopy "$out/stripped/win64/kav-pack.exe"
strip_debug "$out/native/tools/kav-pack" objcopy "$out/stripped/native/kav-pack"

# The archive's layout. The checksum list lies in the top folder, away from
# the updater: beside the updater, SHA256SUMS is the payload set's own list.
name=KavUpdater-$version${development:+-development}
stage=$out/stage
rm -rf "$stage"
mkdir -p "$stage/$name/updater/x64" "$stage/$name/kav-pack"
top=$stage/$name
cp "$out/stripped/win32/KavUpdater.exe" "$top/updater/KavUpdater.exe"
cp "$out/stripped/win64/KavUpdater.exe" "$top/updater/x64/KavUpdater.exe"
cp "$out/stripped/win64/kav-pack.exe" "$top/kav-pack/kav-pack.exe"
cp "$out/stripped/native/kav-pack" "$top/kav-pack/kav-pack"
"$out/native/tools/kav-guide" docs/user-guide.md.in "$top/USER-GUIDE.md"

windows_programs=(updater/KavUpdater.exe updater/x64/KavUpdater.exe kav-pack/kav-pack.exe)
if [ -n "${KAV_SIGN_CERT:-}" ]; then
  echo "== Authenticode signatures"
  sign_args=(-certs "$KAV_SIGN_CERT" -key "$KAV_SIGN_KEY" -h sha256 -n "KAV Module Updater $version")
  [ -n "${KAV_SIGN_PASS_FILE:-}" ] && sign_args+=(-readpass "$KAV_SIGN_PASS_FILE")
  [ -n "${KAV_SIGN_TIMESTAMP_URL:-}" ] && sign_args+=(-ts "$KAV_SIGN_TIMESTAMP_URL")
  for f in "${windows_programs[@]}"; do
    osslsigncode sign "${sign_args[@]}" -in "$top/$f" -out "$top/$f.signed" >/dev/null
    mv "$top/$f.signed" "$top/$f"
    echo "signed $f"
  done
  if [ -n "${KAV_SIGN_TIMESTAMP_URL:-}" ]; then
    sign_note="Authenticode: signed with ${KAV_SIGN_CERT}, time stamp from $KAV_SIGN_TIMESTAMP_URL"
  else
    sign_note="Authenticode: signed with ${KAV_SIGN_CERT}, WITHOUT a time stamp (no KAV_SIGN_TIMESTAMP_URL): valid only while the certificate is"
  fi
else
  sign_note="NO Authenticode signature: the programs are unsigned (set KAV_SIGN_CERT and KAV_SIGN_KEY to sign them)"
fi

# Fixed modes, names in byte order, every time stamp the commit's, no extra
# fields: the archive of one commit is the same file each time (unless signed).
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 315532800)}
chmod 0755 "$top/updater/KavUpdater.exe" "$top/updater/x64/KavUpdater.exe" "$top/kav-pack/kav-pack.exe" "$top/kav-pack/kav-pack"
chmod 0644 "$top/USER-GUIDE.md"
(cd "$top" && find . -type f ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort | xargs -d '\n' sha256sum -- >SHA256SUMS)
chmod 0644 "$top/SHA256SUMS"
find "$stage" -exec touch -h -d "@$epoch" {} +
dist=${KAV_DIST:-dist}
case $dist in /*) ;; *) dist=$root/$dist ;; esac
mkdir -p "$dist"
zip_file=$dist/$name.zip
rm -f "$zip_file"
(cd "$stage" && find "$name" -type f | LC_ALL=C sort | TZ=UTC zip -X -D -q -9 "$zip_file" -@)

echo "== $(realpath --relative-to="$root" "$zip_file"): $(stat -c %s "$zip_file") bytes, sha256 $(sha256sum "$zip_file" | cut -c1-16)…"
(cd "$stage" && unzip -Z1 "$zip_file" | sed 's/^/  /')
echo "$key_note"
echo "$sign_note"
echo "== release $version done in $((SECONDS - start)) s"
