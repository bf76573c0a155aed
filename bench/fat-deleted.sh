#!/usr/bin/env bash
# Deleted-file scan of a large FAT32 volume, side by side with The Sleuth
# Kit's fls on the same image (held in the page cache).
#
#   bench/fat-deleted.sh [FILES] [BUILD_DIR]
#
# Makes (once, cached under ${XDG_CACHE_HOME:-~/.cache}/tarnwick-bench/,
# or $TARNWICK_BENCH_CACHE) a FAT32 image holding FILES files
# (default 50000) in 500 folders, written with mtools from a prepared folder
# tree, deletes every other file of every folder and five whole folders,
# then times `tarnwick-cli scan --mode deleted` and `fls -r -d -p` (best of
# 3 each) and reports their peak memory. Needs mkfs.fat and mtools; no
# root, nothing is mounted. When the tool does not read FAT volumes yet,
# only fls is timed.
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-50000}
build=${2:-build}
cli="$build/cli/tarnwick-cli"
folders=500

work=${TARNWICK_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tarnwick-bench}
mkdir -p "$work"
image="$work/fat32-$files.img"
if [ ! -f "$image" ]; then
  echo "making $image ..." >&2
  export LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null
  tree=$(mktemp -d)
  trap 'rm -rf "$tree"' EXIT
  python3 - "$tree" "$files" "$folders" <<'PY'
import os, sys
root, n, dirs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for d in range(dirs):
    os.mkdir(os.path.join(root, "dir%03d" % d))
for i in range(n):
    d, j = i % dirs, i // dirs
    with open(os.path.join(root, "dir%03d" % d, "file%05d.txt" % j), "wb") as f:
        f.write(b"x" * (100 + i % 2000))
PY
  # 512-byte clusters: about 3 per file, plus the folders.
  rm -f "$image.tmp"
  truncate -s $((files * 3 / 2 / 1024 + 64))M "$image.tmp"
  mkfs.fat -F 32 -s 1 "$image.tmp" >/dev/null
  mcopy -s -i "$image.tmp" "$tree"/* ::/
  for d in $(seq 0 $((folders - 1))); do
    mdel -i "$image.tmp" "$(printf '::/dir%03d/file????[02468].txt' "$d")"
  done
  for d in 0 100 200 300 400; do mdeltree -i "$image.tmp" "$(printf '::/dir%03d' "$d")"; done
  mv "$image.tmp" "$image"
fi
cat "$image" >/dev/null

measure() {  # best wall time of 3 runs, and the peak resident memory
  local best="" peak=0 t m
  for _ in 1 2 3; do
    /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >"$work/out.txt" 2>/dev/null || return 1
    read -r t m <"$work/time.txt"
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
    [ "$m" -gt "$peak" ] && peak=$m
  done
  echo "$best $peak $(wc -l <"$work/out.txt")"
}

printf '%-40s %10s %14s %10s\n' "command (image: $files files)" "seconds" "peak RSS MiB" "lines"
if [ -x "$cli" ] && result=$(measure "$cli" --quiet --log /dev/null scan --mode deleted "$image"); then
  read -r tw mw lw <<<"$result"
  printf '%-40s %10s %14.1f %10s\n' "tarnwick-cli scan --mode deleted" "$tw" "$(echo "$mw/1024" | bc -l)" "$lw"
  [ -z "${BENCH_TSV:-}" ] ||
    printf 'fat-deleted\t%s\t%s\t%s\t%s\n' "tarnwick-cli scan --mode deleted" "$tw" "$mw" "$lw lines" >>"$BENCH_TSV"
else
  printf '%-40s %s\n' "tarnwick-cli scan --mode deleted" "(not run: the tool is not built or does not read FAT yet)"
fi
read -r tf mf lf < <(measure fls -r -d -p "$image")
printf '%-40s %10s %14.1f %10s\n' "fls -r -d -p" "$tf" "$(echo "$mf/1024" | bc -l)" "$lf"
[ -z "${BENCH_TSV:-}" ] || printf 'fat-deleted\t%s\t%s\t%s\t%s\n' "fls -r -d -p" "$tf" "$mf" "$lf lines" >>"$BENCH_TSV"
