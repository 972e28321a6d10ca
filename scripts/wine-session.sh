# Source this to run Windows programs under Wine for the length of a shell:
# a dedicated prefix under the build tree, Xvfb when there is no display, and
# a persistent wineserver. `wine_session_stop` (also run on exit) ends both.
#   source scripts/wine-session.sh BUILD_DIR
# The prefix is BUILD_DIR/wineprefix unless WINEPREFIX is set. The folder is
# required: a script sourced without arguments sees its caller's, so a caller
# must say which folder it means rather than pass its own options on.
case ${1:-} in
  '' | -*) echo "usage: source scripts/wine-session.sh BUILD_DIR (got '${1:-}')" >&2; return 2 ;;
esac
_kav_build=$(realpath -m -- "$1")
export WINEPREFIX=${WINEPREFIX:-$_kav_build/wineprefix}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"  # a crash must end the program, not wait in the debugger
export WINEARCH=win64
_kav_xvfb_pid=
if [ -z "${DISPLAY:-}" ]; then
  # Another session may take the same free number at the same moment (test.sh
  # runs some beside each other): then our Xvfb ends at once, and the next
  # number is tried.
  for n in $(seq 90 120); do
    if [ ! -e /tmp/.X11-unix/X$n ] && [ ! -e /tmp/.X$n-lock ]; then
      Xvfb :$n -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
      _kav_xvfb_pid=$!
      for _ in $(seq 50); do
        [ -e /tmp/.X11-unix/X$n ] && kill -0 "$_kav_xvfb_pid" 2>/dev/null && break
        kill -0 "$_kav_xvfb_pid" 2>/dev/null || break
        sleep 0.1
      done
      if kill -0 "$_kav_xvfb_pid" 2>/dev/null; then export DISPLAY=:$n; break; fi
      wait "$_kav_xvfb_pid" 2>/dev/null || true; _kav_xvfb_pid=
    fi
  done
fi
mkdir -p "$WINEPREFIX"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
  # wineboot's own server must be gone first: a persistent one started
  # beside it just exits, and every program would then start a server anew.
  /usr/lib/wine/wineserver -w >/dev/null 2>&1
fi
/usr/lib/wine/wineserver -p >/dev/null 2>&1 &
/usr/lib/wine/wine64 cmd /c exit >/dev/null 2>&1

wine_session_stop() {
  /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  /usr/lib/wine/wineserver -w >/dev/null 2>&1 || true
  if [ -n "$_kav_xvfb_pid" ]; then
    kill "$_kav_xvfb_pid" 2>/dev/null || true; wait "$_kav_xvfb_pid" 2>/dev/null || true
    unset DISPLAY  # it named our Xvfb: what runs next must not take it for a screen
  fi
  _kav_xvfb_pid=
}
trap wine_session_stop EXIT
