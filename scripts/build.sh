# Configures and builds one of the three builds: native | win64 | win32.
#   kav_build <name> [cmake --build args, e.g. --target X]
kav_build() {
  local name=$1; shift
  local root; root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  local dir=$root/build/$name
  local args=(-DCMAKE_BUILD_TYPE=Release)
  case $name in
    native) args=(-DCMAKE_BUILD_TYPE=Debug -DKAV_SANITIZE=ON) ;;
    # Tests on explicitly: a folder configured without them keeps its cached
    # choice otherwise, and the demo's player and fixtures come with them.
    win64)  args+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-x86_64.cmake" -DKAV_TESTS=ON) ;;
    win32)  args+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DKAV_TESTS=ON) ;;
  esac
  # ccache, when present, makes rebuilds in other clones and worktrees of the
  # same tree cheap: paths are hashed relative to the folder above the clone.
  if command -v ccache >/dev/null; then
    export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$root")} CCACHE_NOHASHDIR=1
    args+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  # One build of a folder at a time: test.sh's background stages build the
  # i686 folder from more than one place (the suites, the release's fixtures).
  mkdir -p "$dir"
  (
    flock 9
    cmake -S "$root" -B "$dir" "${args[@]}" >/dev/null || exit 1
    cmake --build "$dir" -j"$(nproc)" "$@" || exit 1
  ) 9>"$dir/.kav-build.lock" || return 1
}

# Fails when an executable imports anything but the system's known DLLs
# (which Windows takes from the system folder whatever lies beside the
# program) and comctl32 (which the manifest routes through side-by-side).
# Any other DLL, MPR or VERSION say, is loaded from the program's own folder
# first: load it lazily from the system folder instead (Library::LoadFromSystemFolder in src/platform/win32/handles/library.h).
kav_check_imports() {
  local exe=$1 objdump=$2 bad
  bad=$("$objdump" -p "$exe" | awk '/DLL Name:/ {print $3}' |
        grep -viE '^(kernel32|user32|gdi32|comctl32|comdlg32|advapi32|shell32|shlwapi|ole32|oleaut32|msvcrt|ntdll)\.dll$')
  if [ -n "$bad" ]; then echo "$exe imports DLLs that are not known DLLs: $bad"; return 1; fi
  echo "$(basename "$exe") ($(stat -c %s "$exe") bytes) imports: $("$objdump" -p "$exe" | awk '/DLL Name:/ {printf "%s ", $3}')"
}
