#!/usr/bin/env bash
# Deleted-file scan of an exFAT volume, side by side with The Sleuth Kit's
# fls on the same image (held in the page cache).
#
#   bench/exfat-deleted.sh [FILES] [BUILD_DIR]
#
# Makes (once, cached under ${XDG_CACHE_HOME:-~/.cache}/tarnwick-bench/, or
# $TARNWICK_BENCH_CACHE) an exFAT image (mkfs.exfat, 4 KiB clusters) holding
# FILES files (default 20000) in 100 folders, written through exfat-fuse on
# a loop device, deletes every other file and four whole folders, then
# times `tarnwick-cli scan --mode deleted` and `fls -r -d -p` (best of 3
# each) and reports their peak memory. Needs root for the loop device and
# the FUSE mount.
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-20000}
build=${2:-build}
cli="$build/cli/tarnwick-cli"
[ -x "$cli" ] || { echo "build the tool first: ninja -C $build tarnwick-cli" >&2; exit 2; }

work=${TARNWICK_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tarnwick-bench}
mkdir -p "$work"
image="$work/exfat-$files.img"
if [ ! -f "$image" ]; then
  echo "making $image ..." >&2
  rm -f "$image.tmp"
  # a 4 KiB cluster per file, and room to spare
  truncate -s $((files * 8 / 1024 + 64))M "$image.tmp"
  mkfs.exfat -c 4K -L BENCH "$image.tmp" >/dev/null
  loop=$(losetup -f --show "$image.tmp")
  mnt=$(mktemp -d)
  trap 'mountpoint -q "$mnt" && umount "$mnt"; losetup -d "$loop" 2>/dev/null; rmdir "$mnt" 2>/dev/null' EXIT
  mount.exfat-fuse "$loop" "$mnt"
  python3 - "$mnt" "$files" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
dirs = 100
for d in range(dirs):
    os.mkdir(os.path.join(root, "dir%03d" % d))
for i in range(n):
    with open(os.path.join(root, "dir%03d" % (i % dirs), "file%06d.txt" % i), "wb") as f:
        f.write(b"x" * (100 + i % 2000))
for i in range(0, n, 2):
    os.unlink(os.path.join(root, "dir%03d" % (i % dirs), "file%06d.txt" % i))
for d in range(0, dirs, 25):
    p = os.path.join(root, "dir%03d" % d)
    for name in os.listdir(p):
        os.unlink(os.path.join(p, name))
    os.rmdir(p)
PY
  sync
  umount "$mnt"
  losetup -d "$loop"
  rmdir "$mnt"
  trap - EXIT
  mv "$image.tmp" "$image"
fi
cat "$image" >/dev/null

measure() {  # best wall time of 3 runs, and the peak resident memory
  local best="" peak=0 t m
  for _ in 1 2 3; do
    /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >"$work/out.txt" 2>/dev/null
    read -r t m <"$work/time.txt"
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
    [ "$m" -gt "$peak" ] && peak=$m
  done
  echo "$best $peak $(wc -l <"$work/out.txt")"
}

read -r tw mw lw < <(measure "$cli" --quiet --log /dev/null scan --mode deleted "$image")
read -r tf mf lf < <(measure fls -r -d -p "$image")
printf '%-40s %10s %14s %10s\n' "command (image: $files files)" "seconds" "peak RSS MiB" "lines"
printf '%-40s %10s %14.1f %10s\n' "tarnwick-cli scan --mode deleted" "$tw" "$(echo "$mw/1024" | bc -l)" "$lw"
printf '%-40s %10s %14.1f %10s\n' "fls -r -d -p" "$tf" "$(echo "$mf/1024" | bc -l)" "$lf"
# Rows for bench/run: GROUP, COMMAND, SECONDS, PEAK KiB, NOTE.
if [ -n "${BENCH_TSV:-}" ]; then
  printf 'exfat-deleted\t%s\t%s\t%s\t%s\n' "tarnwick-cli scan --mode deleted" "$tw" "$mw" "$lw lines" \
    "fls -r -d -p" "$tf" "$mf" "$lf lines" >>"$BENCH_TSV"
fi
