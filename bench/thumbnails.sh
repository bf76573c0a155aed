#!/usr/bin/env bash
# Thumbnails of camera-sized photos: the browser's decoder (thumbnail_bench)
# against ImageMagick's `convert -thumbnail 157x118` on the same files, one
# after another. The photos are carved from a card image first, so both
# work on the bytes recovery would write.
#   bench/thumbnails.sh [BUILD_DIR] [COUNT]     (defaults: build, 24)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
count=${2:-24}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/photos" "$work/carved" "$work/convert"
# Photos of 4000 x 3000 with detail (noise over a gradient), quality 90.
for i in $(seq "$count"); do
  convert -size 4000x3000 "gradient:#$(printf '%06x' $((i * 614889 % 16777215)))-#203040" \
    -attenuate 0.4 +noise Gaussian -quality 90 "$work/photos/photo$i.jpg"
done
# A card: the photos one after another at 64 KiB boundaries.
python3 - "$work" <<'PY'
import os, sys
work = sys.argv[1]
with open(os.path.join(work, "card.img"), "wb") as card:
    card.write(bytes(65536))
    for name in sorted(os.listdir(os.path.join(work, "photos"))):
        data = open(os.path.join(work, "photos", name), "rb").read()
        card.write(data + bytes(-len(data) % 65536))
    card.write(bytes(65536))
PY
"$build/cli/tarnwick-cli" recover --mode media "$work/card.img" "$work/carved" >/dev/null
mapfile -t files < <(find "$work/carved" -type f -name '*.JPG' -o -type f -name '*.jpg' | sort)
echo "photos carved: ${#files[@]}, $(du -ch "${files[@]}" | tail -1 | cut -f1)"
echo "== thumbnail_bench"
"$build/bench/thumbnail_bench" "${files[@]}" | tail -1
echo "== convert -thumbnail 157x118, one after another"
start=$(date +%s.%N)
for f in "${files[@]}"; do convert "$f" -thumbnail 157x118 "$work/convert/$(basename "$f").png"; done
end=$(date +%s.%N)
python3 -c "print('total\t%d thumbnails\t%.1f ms' % (${#files[@]}, ($end - $start) * 1000))"
