# The first boot of a new guest image, the one boot whose writes are kept:
# finishes what the image build could not do on the host and bakes a ready
# Wine prefix into the image, so that every later job starts with it.
set -e
# The i386 glib helpers of the post-install step are 32-bit programs, which the
# host that built the image cannot run; apt went on without them.
dpkg --configure -a
for helpers in /usr/lib/*-linux-gnu/glib-2.0; do
  lib=${helpers%/glib-2.0}
  [ -x "$helpers/gio-querymodules" ] && [ -d "$lib/gio/modules" ] && "$helpers/gio-querymodules" "$lib/gio/modules"
  [ -x "$helpers/glib-compile-schemas" ] && "$helpers/glib-compile-schemas" /usr/share/glib-2.0/schemas
done

# A 64-bit prefix that also runs 32-bit code: the 32-bit updater meets what
# it meets on 64-bit Windows (WOW64, with HKLM\SOFTWARE redirected for it).
# It takes about five times as long to make as a 32-bit-only one, once.
export HOME=/root WINEPREFIX=/opt/kav/wineprefix WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="   # no Mono or Gecko install dialogs
Xvfb :0 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
export DISPLAY=:0
mkdir -p /opt/kav
rm -rf "$WINEPREFIX"   # what a failed earlier boot left
# The first Wine start in a new prefix has it made (wineboot --init) and waits
# for that at most 5 minutes, a limit of Wine's own; then it goes on without
# the prefix's system files and fails, "could not load kernel32.dll", while the
# making goes on. Under the emulation the 64-bit prefix takes about 5 minutes,
# more on a busy host or in this boot, which also initialises the new file
# system. So that start's exit code is no verdict: wait until the making has
# ended (the server ends with its last process); a start after it must work.
wine wineboot -i ||
  echo "the first Wine start stopped waiting for the prefix to be made (Wine waits 5 minutes); waiting for the making to end"
wineserver -w
wine wineboot -i
# Without a window manager Wine waits 2 s for every window it destroys to be
# withdrawn; an unmanaged X11 driver does not wait.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f
wineserver -w
test -f "$WINEPREFIX/system.reg"
test -f "$WINEPREFIX/drive_c/windows/system32/kernel32.dll"
echo "prefix ready: $(du -sh "$WINEPREFIX" | cut -f1)"
