#!/usr/bin/env bash
# Thumbnails of camera-sized photos: the browser's decoder (thumbnail_bench)
# against ImageMagick's `convert -thumbnail 157x118`, one file after
# another, on the same files.
#   bench/thumbnails.sh [BUILD_DIR] [COUNT]     (defaults: build, 24)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
count=${2:-24}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/photos" "$work/convert"
# Photos of 4000 x 3000 with detail (noise over a gradient), quality 90.
for i in $(seq "$count"); do
  convert -size 4000x3000 "gradient:#$(printf '%06x' $((i * 614889 % 16777215)))-#203040" \
    -attenuate 0.4 +noise Gaussian -quality 90 "$work/photos/photo$i.jpg"
done
# Carving gives these files back byte for byte (tests/app/BrowserTest.cpp
# checks that on a card image), so both sides read the photos as files.
mapfile -t files < <(find "$work/photos" -type f -name '*.jpg' | sort)
echo "photos: ${#files[@]}, $(du -ch "${files[@]}" | tail -1 | cut -f1)"
echo "== thumbnail_bench"
"$build/bench/thumbnail_bench" "${files[@]}" | tail -1
echo "== convert -thumbnail 157x118, one after another"
start=$(date +%s.%N)
for f in "${files[@]}"; do convert "$f" -thumbnail 157x118 "$work/convert/$(basename "$f").png"; done
end=$(date +%s.%N)
python3 -c "print('total\t%d thumbnails\t%.1f ms' % (${#files[@]}, ($end - $start) * 1000))"
