# Installs what the build and the tests need, when it is missing. Sourced by
# run.sh and test.sh; quick when everything is there.
_kav_packages=(cmake make g++ googletest
               g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
               binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
               wine wine64 fonts-wine xvfb xauth x11-apps imagemagick ccache
               libssl-dev openssl  # libcrypto for kav-pack and the tests; the tests' key pairs
               nlohmann-json3-dev                     # the run report's JSON (header-only)
               osslsigncode zip unzip                 # the release archive (scripts/release.sh)
               ansible ansible-lint python3-jsonschema  # the deployment recipes and the report's schema (check-deploy.sh)
               qemu-system-x86 qemu-utils debootstrap e2fsprogs zstd)  # the guest for the i686 tests
_kav_missing=()
for p in "${_kav_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || _kav_missing+=("$p")
done
if [ ${#_kav_missing[@]} -gt 0 ]; then
  echo "Installing: ${_kav_missing[*]}"
  SUDO=; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${_kav_missing[@]}" >/dev/null
fi
unset _kav_packages _kav_missing
