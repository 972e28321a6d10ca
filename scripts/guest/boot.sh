# Boots the test guest once to run one job. Sourced by guest-image.sh and
# guest-run.sh.
#   kav_guest_boot IMAGE_DIR SHARE JOB_DIR SECONDS [keep]
# IMAGE_DIR holds vmlinuz, initrd.img and guest.img; SHARE is a host folder
# that the guest mounts at the same path; JOB_DIR, inside SHARE, holds job.sh.
# The job's output is shown as it runs and left in JOB_DIR/job.log, the
# console in JOB_DIR/serial.log. Returns the job's exit code. Without `keep`
# the guest's writes to its own disk are discarded, so every job starts from
# the same image.

# The emulated CPU without SMAP: with it, this QEMU's software emulation gets
# `iret` wrong under the guest kernel and every Wine process dies.
KAV_GUEST_CPU="max,-smap"
# How the guest mounts the share. cache=loose: with the uncached modes
# (none, mmap) Wine's mappings of larger executables read wrong pages and the
# programs fault at once. Only the guest writes to the share while a job runs,
# so its cache cannot go stale; the writes reach the host by the time the guest
# has unmounted the share. msize: larger messages read files quicker.
KAV_GUEST_9P="trans=virtio,version=9p2000.L,msize=512000,cache=loose"

kav_guest_boot() {
  local image=$1 share=$2 job=$3 limit=$4 keep=${5:-}
  local drive="file=$image/guest.img,format=raw,if=virtio"
  if [ "$keep" = keep ]; then drive+=",cache=writeback"; else drive+=",cache=unsafe,snapshot=on"; fi
  case "$share$job" in
    *[[:space:],]*) echo "guest: the shared path must not contain blanks or commas: $share" >&2; return 2 ;;
  esac
  case "$job/" in
    "$share"/*) ;;
    *) echo "guest: the job folder $job is not inside the share $share" >&2; return 2 ;;
  esac
  rm -f "$job/exit-code" "$job/job.log" "$job/serial.log"
  : >"$job/job.log"

  # --foreground: QEMU stays in its caller's process group, so that a signal
  # to that group (test.sh ending a background stage) ends it too, instead of
  # leaving it running to its own limit.
  timeout --foreground --kill-after=10 "$limit" qemu-system-x86_64 \
    -accel tcg,thread=multi -cpu "$KAV_GUEST_CPU" -m 2G -smp 2 -machine q35 \
    -nodefaults -no-user-config -display none -monitor none -no-reboot \
    -kernel "$image/vmlinuz" -initrd "$image/initrd.img" \
    -append "console=ttyS0 root=/dev/vda rw init=/usr/local/sbin/kav-init quiet panic=-1 mitigations=off kav_share=$share kav_job=$job kav_9p=$KAV_GUEST_9P" \
    -drive "$drive" \
    -virtfs "local,path=$share,mount_tag=host,security_model=none" \
    -serial "file:$job/serial.log" </dev/null &
  local qemu=$!
  local follower=
  if [ -z "${KAV_GUEST_QUIET:-}" ]; then
    tail -n +1 -f --pid=$qemu "$job/job.log" | sed -u 's/\r$//' &
    follower=$!
  fi
  local qemu_status=0
  wait $qemu || qemu_status=$?
  [ -n "$follower" ] && { wait "$follower" 2>/dev/null || true; }   # ends with qemu

  if [ ! -f "$job/exit-code" ]; then
    if [ $qemu_status -eq 124 ] || [ $qemu_status -eq 137 ]; then
      echo "guest: the job did not finish within $limit s; the guest was stopped" >&2
    else
      echo "guest: the job did not report an exit code (qemu exited with $qemu_status)" >&2
    fi
    echo "guest: last lines of the console ($job/serial.log):" >&2
    tail -n 25 "$job/serial.log" 2>/dev/null | tr -d '\r' | sed 's/^/  | /' >&2
    return 1
  fi
  return "$(cat "$job/exit-code")"
}
