#!/usr/bin/env bash
# Deleted-file scan of a camera card: a FAT32 card full of camera photos,
# every other photo deleted, where each deleted photo's capture time is read
# from its first bytes. Side by side with The Sleuth Kit's fls on the same
# image (held in the page cache).
#
#   bench/fat-deleted-photos.sh [SIZE_MIB] [BUILD_DIR]
#
# Makes (once, cached under ${XDG_CACHE_HOME:-~/.cache}/tarnwick-bench/,
# or $TARNWICK_BENCH_CACHE) a FAT32 card of SIZE_MIB (default 1024) filled
# with the camera photos of ../shared/corpus/camera copied over and over in
# folders of 100 (DCIM/100CAMERA, ...), then deletes every other photo with
# mtools, and times `tarnwick-cli scan --mode deleted` and `fls -r -d -p`
# (best of 5 each). No root, nothing is mounted.
#
# TARNWICK_BENCH_BASELINE=BUILD_DIR: that build's deleted scan (an earlier
# version of the tool) against this one's on the same card, runs
# interleaved, best of 5 each.
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-1024}
build=${2:-build}
cli="$build/cli/tarnwick-cli"
corpus=../shared/corpus/camera

work=${TARNWICK_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tarnwick-bench}
mkdir -p "$work"
image="$work/deleted-photos-$size.img"
if [ ! -f "$image" ]; then
  echo "making $image ..." >&2
  export LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null
  tree=$(mktemp -d)
  trap 'rm -rf "$tree"' EXIT
  python3 - "$corpus" "$tree" "$size" <<'PY'
import glob, os, shutil, sys
corpus, tree, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
photos = sorted(glob.glob(os.path.join(corpus, "*.jpg")))
n = total = 0
# Somewhat less than the card holds: every photo fits.
while total < size * 1024 * 1024 * 9 // 10:
    for f in photos:
        n += 1
        folder = os.path.join(tree, "%dCAMERA" % (100 + n // 100))
        os.makedirs(folder, exist_ok=True)
        shutil.copyfile(f, os.path.join(folder, "IMG_%05d.JPG" % n))
        total += os.path.getsize(f)
PY
  rm -f "$image.tmp"
  truncate -s "${size}M" "$image.tmp"
  mkfs.fat -F 32 -n CARD "$image.tmp" >/dev/null
  mmd -i "$image.tmp" ::/DCIM
  mcopy -s -i "$image.tmp" "$tree"/* ::/DCIM/
  for d in "$tree"/*; do mdel -i "$image.tmp" "::/DCIM/$(basename "$d")/IMG_????[02468].JPG"; done
  mv "$image.tmp" "$image"
fi
cat "$image" >/dev/null

seconds() {  # wall time of one run, in milliseconds' precision (the scan takes tens of them)
  local start end
  start=$(date +%s%N)
  "$@" >"$work/out.txt" 2>/dev/null || return 1
  end=$(date +%s%N)
  printf '%.3f\n' "$(echo "($end - $start) / 1000000000" | bc -l)"
}
min() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc)" = 1 ]; then echo "$2"; else echo "$1"; fi; }

printf '%-52s %10s %10s\n' "command (card: $size MiB)" "seconds" "lines"
tw="" tf=""
for _ in 1 2 3 4 5; do
  read -r t _ < <(seconds "$cli" --quiet --log /dev/null scan --mode deleted "$image"); tw=$(min "$tw" "$t")
done
lines=$(wc -l <"$work/out.txt")
printf '%-52s %10s %10s\n' "tarnwick-cli scan --mode deleted" "$tw" "$lines"
"$cli" --quiet --log /dev/null scan --mode deleted --json "$image" >"$work/out.json"
printf '%-52s %10s\n' "  deleted photos with a capture time" "$(grep -c '"taken"' "$work/out.json" || true)"
for _ in 1 2 3 4 5; do
  read -r t _ < <(seconds fls -r -d -p "$image"); tf=$(min "$tf" "$t")
done
printf '%-52s %10s %10s\n' "fls -r -d -p" "$tf" "$(wc -l <"$work/out.txt")"
[ -z "${BENCH_TSV:-}" ] || {
  printf 'fat-deleted-photos\t%s\t%s\t%s\t%s\n' "tarnwick-cli scan --mode deleted" "$tw" "" "$lines lines"
  printf 'fat-deleted-photos\t%s\t%s\t%s\t%s\n' "fls -r -d -p" "$tf" "" ""
} >>"$BENCH_TSV"

if [ -n "${TARNWICK_BENCH_BASELINE:-}" ]; then
  base="$TARNWICK_BENCH_BASELINE/cli/tarnwick-cli"
  [ -x "$base" ] || { echo "no $base" >&2; exit 2; }
  bs="" ts=""
  for _ in 1 2 3 4 5; do
    read -r t _ < <(seconds "$base" --quiet --log /dev/null scan --mode deleted "$image"); bs=$(min "$bs" "$t")
    read -r t _ < <(seconds "$cli" --quiet --log /dev/null scan --mode deleted "$image"); ts=$(min "$ts" "$t")
  done
  printf '%-52s %10s %10s %8s\n' "baseline against this build (best of 5)" baseline this ratio
  printf '%-52s %10s %10s %8s\n' "tarnwick-cli scan --mode deleted" "$bs" "$ts" "$(printf %.3f "$(echo "$ts / $bs" | bc -l)")"
  # What a card reader would have to deliver: the bytes each scan reads
  # from the image (its pread calls, counted by strace).
  if command -v strace >/dev/null; then
    readBytes() {
      strace -f -e trace=pread64 -o "$work/strace.txt" "$@" >/dev/null 2>&1
      awk '/pread64/ && $NF ~ /^[0-9]+$/ {n++; b += $NF} END {printf "%.1f MiB in %d reads", b / 1048576, n}' \
        "$work/strace.txt"
    }
    printf '%-52s %s\n' "  read by the baseline" "$(readBytes "$base" --quiet --log /dev/null scan --mode deleted "$image")"
    printf '%-52s %s\n' "  read by this build" "$(readBytes "$cli" --quiet --log /dev/null scan --mode deleted "$image")"
  fi
fi
