#!/usr/bin/env bash
# Thumbnails of camera-sized photos: the browser's decoder (thumbnail_bench)
# against ImageMagick's `convert -thumbnail 157x118`, one file after
# another, on the same files. Then the photos, raws and clips of today's
# phones and cameras (HEIC, AVIF, CR2, DNG, MP4, MOV), each on one core
# (taskset), best of three runs, beside ImageMagick (HEIF), exiftool and
# ImageMagick (a raw's preview) and ffmpeg (a clip's first frame).
#   bench/thumbnails.sh [BUILD_DIR] [COUNT]     (defaults: build, 24)
# PARTS=media skips the JPEG photos.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
count=${2:-24}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/photos" "$work/convert" "$work/media"
parts=${PARTS:-photos media}
if [[ $parts == *photos* ]]; then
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
fi

[[ $parts == *media* ]] || exit 0
cpu=$(( $(nproc) - 1 ))
m=$work/media
F="ffmpeg -hide_banner -loglevel error -y"
# A phone's 12 MP photo (4032 x 3024, a plasma fractal with a little noise),
# as HEIC by x265 without and with the 320-pixel thumbnail phones store
# beside it, and as AVIF by aom.
convert -seed 7 -size 4032x3024 plasma:fractal -blur 0x1 -attenuate 0.05 +noise Gaussian -depth 8 \
  "PNG24:$work/plasma.png"
heif-enc -q 50 -o "$m/phone-12mp.heic" "$work/plasma.png"
heif-enc -q 50 -t 320 -o "$m/phone-12mp-thumb.heic" "$work/plasma.png"
heif-enc -A -q 50 -p speed=8 -o "$m/phone-12mp.avif" "$work/plasma.png"
# The same photo as phones lay it out: a grid of 8 x 6 tiles of 512 x 512
# (heif-enc writes no grids: each tile by heif-enc, joined by heif_grid.py).
convert "$work/plasma.png" -background gray -gravity northwest -extent 4096x3072 -crop 512x512 +repage \
  "PNG24:$work/tile-%02d.png"
printf '%s\n' "$work"/tile-*.png | xargs -P 4 -I{} sh -c 'heif-enc -q 50 -o "${1%.png}.heic" "$1"' _ {}
python3 tests/fixtures/heif/heif_grid.py "$m/phone-12mp-grid.heic" 6 8 4032 3024 "$work"/tile-*.heic
# Camera raws: the camera samples of the fixtures, given the pictures a
# 20 MP camera stores (a 5472 x 3648 preview and a 160 x 107 thumbnail in the
# CR2, a 1024 x 683 preview in the DNG), and 20 MiB of sensor data.
convert "$work/plasma.png" -resize 5472x3648! -quality 90 "$work/preview.jpg"
convert "$work/plasma.png" -resize 160x107! -quality 80 "$work/thumb.jpg"
convert "$work/plasma.png" -resize 1024x683! -quality 85 "$work/dng-preview.jpg"
cp tests/fixtures/pictures/canon.cr2 "$m/camera-20mp.cr2"
exiftool -q -overwrite_original "-PreviewImage<=$work/preview.jpg" "-ThumbnailImage<=$work/thumb.jpg" \
  "$m/camera-20mp.cr2"
cp tests/fixtures/pictures/canon.cr2 "$m/camera-20mp-no-thumb.cr2"
exiftool -q -overwrite_original "-PreviewImage<=$work/preview.jpg" "$m/camera-20mp-no-thumb.cr2"
cp tests/fixtures/pictures/sample.dng "$m/camera.dng"
exiftool -q -overwrite_original "-PreviewImage<=$work/dng-preview.jpg" "$m/camera.dng"
for f in "$m"/*.cr2 "$m"/*.dng; do head -c $((20 << 20)) /dev/zero >> "$f"; done
# Ten seconds of 1080p at 30 frames a second, 12 Mbit/s H.264, the index
# (moov) after the data as cameras write it; MP4 and QuickTime MOV.
for ext in mp4 mov; do
  $F -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=10 -c:v libx264 -preset veryfast -b:v 12M \
    -pix_fmt yuv420p "$m/clip-1080p.$ext"
done
mapfile -t media < <(find "$m" -type f | sort)
echo
echo "== photos, raws and clips on CPU $cpu alone (of $(nproc)): best of 3 runs, ms per thumbnail"
for f in "${media[@]}"; do ls -l "$f" | awk '{printf "%s\t%d bytes\n", $NF, $5}'; done
best() {  # command... -> the shortest of three wall-clock times, in ms
  local b=""
  for _ in 1 2 3; do
    local s e
    s=$(date +%s%N)
    "$@" >/dev/null 2>&1
    e=$(date +%s%N)
    local t=$(( (e - s) / 1000 ))
    if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; fi
  done
  python3 -c "print('%.1f' % ($b / 1000))"
}
printf 'file\tthumbnail_bench\tbytes read\tpeer\tpeer ms\n'
for f in "${media[@]}"; do
  ours=$(for _ in 1 2 3; do taskset -c "$cpu" "$build/bench/thumbnail_bench" "$f" | head -1; done |
    sort -t$'\t' -k3 -g | head -1)
  ms=$(cut -f3 <<<"$ours" | cut -d' ' -f1)
  read_bytes=$(cut -f4 <<<"$ours" | cut -d' ' -f1)
  case "$f" in
    *.heic|*.avif) peer="convert -thumbnail"
      t=$(best taskset -c "$cpu" convert "$f" -thumbnail 157x118 "$work/peer.png") ;;
    *.cr2|*.dng) peer="exiftool -b -PreviewImage | convert -thumbnail"
      t=$(best taskset -c "$cpu" sh -c "exiftool -b -PreviewImage '$f' | convert - -thumbnail 157x118 '$work/peer.png'") ;;
    *) peer="ffmpeg -threads 1 -frames:v 1"
      t=$(best taskset -c "$cpu" $F -threads 1 -i "$f" -frames:v 1 -vf scale=157:-2 "$work/peer.png") ;;
  esac
  printf '%s\t%s\t%s\t%s\t%s\n' "$(basename "$f")" "$ms" "$read_bytes" "$peer" "$t"
done
