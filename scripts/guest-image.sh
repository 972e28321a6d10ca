#!/usr/bin/env bash
# Builds the guest that runs the i686 build's Windows suites, when it is not
# built yet, and prints the folder that holds it (vmlinuz, initrd.img,
# guest.img). This machine cannot execute 32-bit code; a 64-bit Debian guest
# under QEMU's software emulation can, and runs Wine's 32-bit loader.
#
# Everything comes from Debian's packages: debootstrap (bookworm, amd64,
# minbase) with the kernel, then Wine with its i386 half and Xvfb. The first
# boot keeps its writes: it finishes the package set-up and bakes a ready
# 64-bit Wine prefix into the image. The result is cached outside the clone in
# $KAV_GUEST_CACHE (default /var/cache/kav-guest), one folder per recipe
# (this script, guest/init, guest/prepare.sh and the host's Debian source):
# changing any of them builds a new image; the old one is removed.
set -euo pipefail
# Standard output carries one value, the folder; everything the tools below
# print (mkfs, debootstrap, apt, the first boot) goes to standard error.
exec 3>&1 1>&2
here=$(cd "$(dirname "$0")" && pwd)
cache=${KAV_GUEST_CACHE:-/var/cache/kav-guest}
log() { echo "guest image: $*" >&2; }
fail() { log "$*"; exit 1; }

# The host's Debian source goes into the guest as it is, so the guest gets the
# same mirror (and snapshot, if the host pins one).
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  apt_source=/etc/apt/sources.list.d/debian.sources
  mirror=$(awk '/^URIs:/ && $2 ~ /\/debian\/?$/ {print $2; exit}' "$apt_source")
elif [ -f /etc/apt/sources.list ]; then
  apt_source=/etc/apt/sources.list
  mirror=$(awk '$1 == "deb" && $0 ~ / bookworm / {for (i = 2; i <= NF; i++) if ($i ~ /^https?:/) {print $i; exit}}' "$apt_source")
else
  fail "no Debian apt source on this machine (/etc/apt/sources.list.d/debian.sources or /etc/apt/sources.list)"
fi
[ -n "$mirror" ] || fail "no Debian mirror found in $apt_source"

recipe=$(cat "$here/guest-image.sh" "$here/guest/init" "$here/guest/prepare.sh" "$apt_source" | sha256sum | cut -c1-16)
dir=$cache/$recipe
if [ -f "$dir/ready" ]; then echo "$dir" >&3; exit 0; fi

[ "$(id -u)" -eq 0 ] || fail "building the guest needs root (debootstrap, chroot); run as root once, later runs reuse $cache"
for tool in debootstrap:debootstrap mkfs.ext4:e2fsprogs qemu-system-x86_64:qemu-system-x86; do
  command -v "${tool%%:*}" >/dev/null || fail "${tool%%:*} is missing: apt-get install ${tool#*:} (scripts/setup.sh does)"
done

mkdir -p "$cache/debs"
exec 9>"$cache/.lock"
if ! flock -n 9; then log "another build of the guest is running; waiting for it"; flock 9; fi
if [ -f "$dir/ready" ]; then echo "$dir" >&3; exit 0; fi

start=$SECONDS
work=$cache/$recipe.build
rootfs=$work/rootfs
cleanup() {
  umount "$rootfs/proc" 2>/dev/null || true
}
trap cleanup EXIT
rm -rf "$work"
mkdir -p "$rootfs/etc/dpkg/dpkg.cfg.d" "$rootfs/etc/initramfs-tools/conf.d" "$rootfs/etc/initramfs-tools/hooks"

# Small: no documentation, manual pages or translations (written before the
# first package is unpacked, so dpkg never installs them).
cat >"$rootfs/etc/dpkg/dpkg.cfg.d/01-kav-small" <<'CFG'
path-exclude=/usr/share/doc/*
path-include=/usr/share/doc/*/copyright
path-exclude=/usr/share/man/*
path-exclude=/usr/share/info/*
path-exclude=/usr/share/locale/*
path-include=/usr/share/locale/locale.alias
CFG
# A small initrd: the guest's disk is virtio-blk with ext4, nothing else.
echo "MODULES=list" >"$rootfs/etc/initramfs-tools/conf.d/kav"
cat >"$rootfs/etc/initramfs-tools/hooks/kav" <<'HOOK'
#!/bin/sh
[ "$1" = prereqs ] && exit 0
. /usr/share/initramfs-tools/hook-functions
manual_add_modules virtio_pci virtio_blk ext4
HOOK
chmod +x "$rootfs/etc/initramfs-tools/hooks/kav"

log "debootstrap bookworm amd64 from $mirror (a few minutes)"
debootstrap --variant=minbase --arch=amd64 --cache-dir="$cache/debs" \
  --include=linux-image-amd64,initramfs-tools,kmod,procps \
  bookworm "$rootfs" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail -n 20 "$work/debootstrap.log" >&2; fail "debootstrap failed (log: $work/debootstrap.log)"; }

log "Wine (amd64 and i386) and Xvfb"
rm -f "$rootfs/etc/apt/sources.list"
cp "$apt_source" "$rootfs/etc/apt/sources.list.d/"
printf '#!/bin/sh\nexit 101\n' >"$rootfs/usr/sbin/policy-rc.d"; chmod +x "$rootfs/usr/sbin/policy-rc.d"
mount -t proc proc "$rootfs/proc"
in_root() { DEBIAN_FRONTEND=noninteractive chroot "$rootfs" "$@"; }
in_root dpkg --add-architecture i386
cp -n "$cache/debs/"*.deb "$rootfs/var/cache/apt/archives/" 2>/dev/null || true
{ in_root apt-get update -q &&
  # Two i386 helpers of glib's post-install step cannot run here (32-bit
  # code); apt goes on and the first boot runs them.
  in_root apt-get install -y -q --no-install-recommends wine wine32:i386 wine64 xvfb xauth
} >"$work/apt.log" 2>&1 || { tail -n 20 "$work/apt.log" >&2; fail "installing Wine failed (log: $work/apt.log)"; }
cp -n "$rootfs/var/cache/apt/archives/"*.deb "$cache/debs/" 2>/dev/null || true
in_root update-initramfs -u -k all >>"$work/apt.log" 2>&1 || fail "update-initramfs failed (log: $work/apt.log)"
in_root apt-get clean
umount "$rootfs/proc"
rm -rf "$rootfs/var/lib/apt/lists/"* "$rootfs/usr/sbin/policy-rc.d" \
       "$rootfs/usr/share/man" "$rootfs/usr/share/info"
find "$rootfs/usr/share/doc" -type f ! -name copyright -delete 2>/dev/null || true
find "$rootfs/usr/share/locale" -mindepth 1 -maxdepth 1 ! -name locale.alias -exec rm -rf {} + 2>/dev/null || true
install -m 755 "$here/guest/init" "$rootfs/usr/local/sbin/kav-init"

cp "$(ls "$rootfs"/boot/vmlinuz-* | sort -V | tail -n 1)" "$work/vmlinuz"
cp "$(ls "$rootfs"/boot/initrd.img-* | sort -V | tail -n 1)" "$work/initrd.img"
rm -f "$rootfs"/boot/vmlinuz-* "$rootfs"/boot/initrd.img-*

log "ext4 image ($(du -sh "$rootfs" | cut -f1) of files; sparse)"
mkfs.ext4 -q -F -L kav-guest -d "$rootfs" "$work/guest.img" 6G
rm -rf "$rootfs"

log "first boot: finishing the package set-up, making the 64-bit Wine prefix (5-10 minutes)"
source "$here/guest/boot.sh"
mkdir -p "$work/first-boot"
cp "$here/guest/prepare.sh" "$work/first-boot/job.sh"
boot_start=$SECONDS
# The first boot succeeds by itself (prepare.sh waits out Wine's own limit on
# the prefix's making). A second boot, which makes the prefix afresh, is only a
# guard; each boot's logs are kept (first-boot/attempt-N.*). The hour is only
# a guard against a hang: a first boot takes 5 to 10 minutes on an idle host,
# several times that on a busy one or beside test.sh's x86_64 suites.
for attempt in 1 2; do
  boot_status=0
  KAV_GUEST_QUIET=1 kav_guest_boot "$work" "$work/first-boot" "$work/first-boot" 3600 keep || boot_status=$?
  for f in job.log serial.log; do cp "$work/first-boot/$f" "$work/first-boot/attempt-$attempt.$f" 2>/dev/null || true; done
  [ $boot_status -eq 0 ] && break
  tail -n 20 "$work/first-boot/job.log" >&2
  [ "$attempt" = 2 ] && fail "the first boot failed (logs: $work/first-boot/)"
  log "the first boot failed; booting once more"
done
tail -n 1 "$work/first-boot/job.log" | sed 's/^/guest image: /' >&2
log "first boot done in $((SECONDS - boot_start)) s"

# Replace the older images: each takes a few GB.
for old in "$cache"/*/; do
  old=${old%/}
  case $(basename "$old") in debs|"$recipe.build") ;; *) rm -rf "$old" ;; esac
done
mv "$work" "$dir"
touch "$dir/ready"
log "built in $((SECONDS - start)) s: $dir ($(du -sh "$dir/guest.img" | cut -f1) used)"
echo "$dir" >&3
