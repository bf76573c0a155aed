#!/usr/bin/env bash
# The full scan of a large formatted exFAT card: time and peak memory.
#
#   bench/exfat-full.sh [SIZE_GIB] [FILES] [BUILD_DIR]
#
# Makes (once, cached under ${XDG_CACHE_HOME:-~/.cache}/tarnwick-bench/, or
# $TARNWICK_BENCH_CACHE) a sparse image of SIZE_GIB GiB (default 64) with an
# exFAT volume made by mkfs.exfat (its default clusters for that size),
# FILES photos (default 3000, ImageMagick JPEGs of ~50 KB) in folders of 100
# under DCIM, written through exfat-fuse on a loop device, then quick-formats
# it with mkfs.exfat. Times `tarnwick-cli scan --mode full` on it (best of
# RUNS=2 runs, the image's data in the page cache), with its peak resident
# memory and how many of the photos it lists by name. Needs root for the
# loop device and the FUSE mount.
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-64}
files=${2:-3000}
build=${3:-build}
runs=${RUNS:-2}
cli="$build/cli/tarnwick-cli"
[ -x "$cli" ] || { echo "build the tool first: ninja -C $build tarnwick-cli" >&2; exit 2; }

work=${TARNWICK_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tarnwick-bench}
mkdir -p "$work"
image="$work/exfat-full-${size}g-$files.img"
if [ ! -f "$image" ]; then
  echo "making $image ..." >&2
  rm -f "$image.tmp"
  truncate -s "${size}G" "$image.tmp"
  mkfs.exfat -L BENCH "$image.tmp" >/dev/null
  loop=$(losetup -f --show "$image.tmp")
  mnt=$(mktemp -d)
  trap 'mountpoint -q "$mnt" && umount "$mnt"; losetup -d "$loop" 2>/dev/null; rmdir "$mnt" 2>/dev/null' EXIT
  mount.exfat-fuse "$loop" "$mnt"
  photos=$(mktemp -d)
  for i in $(seq 1 50); do
    convert -size 320x240 "xc:rgb($((i * 37 % 256)),$((i * 91 % 256)),$((i * 53 % 256)))" -seed "$i" \
      -attenuate 0.6 +noise Gaussian -quality 90 "$photos/$i.jpg"
  done
  for ((n = 0; n < files; n++)); do
    dir="$mnt/DCIM/$((100 + n / 100))CANON"
    [ -d "$dir" ] || mkdir -p "$dir"
    cp "$photos/$((n % 50 + 1)).jpg" "$dir/IMG_$(printf %05d "$n").JPG"
  done
  rm -rf "$photos"
  sync
  umount "$mnt"
  losetup -d "$loop"
  rmdir "$mnt"
  trap - EXIT
  mkfs.exfat -L BENCH "$image.tmp" >/dev/null  # the quick format
  mv "$image.tmp" "$image"
fi
cat "$image" >/dev/null

best="" peak=0
for ((i = 0; i < runs; i++)); do
  /usr/bin/time -f '%e %M' -o "$work/time.txt" "$cli" --quiet --log /dev/null scan --mode full "$image" \
    >"$work/out.txt" 2>/dev/null
  read -r t m <"$work/time.txt"
  if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
  [ "$m" -gt "$peak" ] && peak=$m
done
named=$(grep -c 'CANON/IMG_[0-9]*\.JPG$' "$work/out.txt" || true)
printf '%-48s %10s %14s %12s\n' "command (image: $size GiB, $files photos)" "seconds" "peak RSS MiB" "by name"
printf '%-48s %10s %14.1f %12s\n' "tarnwick-cli scan --mode full" "$best" "$(echo "$peak/1024" | bc -l)" "$named"
# Rows for bench/run: GROUP, COMMAND, SECONDS, PEAK KiB, NOTE.
if [ -n "${BENCH_TSV:-}" ]; then
  printf 'exfat-full\t%s\t%s\t%s\t%s\n' "tarnwick-cli scan --mode full ($size GiB exFAT, formatted)" "$best" "$peak" \
    "$named of $files photos by name" >>"$BENCH_TSV"
fi
