#!/bin/bash
# Makes a FAT card whose photos were written in pieces, as a camera does when
# photos are deleted and shooting goes on: photos (ImageMagick crops of one
# noisy picture, varied sizes) are copied until the card is nine tenths full,
# every third is deleted, then larger photos are copied until the card is
# full (the allocator goes on into the gaps).
#   fragmented-card.sh SECTORS_PER_CLUSTER SIZE_KIB DIR [SCALE [FAT_BITS [ROUNDS [FOLDER [PREVIEWS]]]]]
# SCALE (default 1) multiplies the picture's and the photos' sides (3 gives
# photos of about 350 KB); FAT_BITS (12, 16 or 32) is passed to mkfs.fat -F,
# for cards too large for the type mkfs.fat picks at that cluster size
# (empty: the type mkfs.fat picks). ROUNDS (default 1): rounds after the
# first, each deleting every second of the first photos still there and
# copying photos larger still until the card is full, so that they fill
# several gaps each (4 to 8 pieces). FOLDER (default the root folder) is
# where the photos go, made with its parents first, as a camera makes
# DCIM/100CANON; PREVIEWS "previews" appends a small JPEG preview to each
# larger photo (as cameras append theirs after the picture's end marker).
# leaves DIR/card.img (not formatted again) and DIR/photos/ (the photos the
# card holds, under their names on the card).
set -euo pipefail
spc=$1
kib=$2
dir=$3
scale=${4:-1}
fat=()
if [ -n "${5:-}" ]; then fat=(-F "$5"); fi
rounds=${6:-1}
folder=${7:-}
previews=${8:-}
img="$dir/card.img"
small="$dir/small"
photos="$dir/photos"
mkdir -p "$small" "$photos"
source "$(dirname "$0")/card-photos.bash"
base_picture "$dir/base.ppm"
truncate -s "${kib}K" "$img"
mkfs.fat "${fat[@]}" -s "$spc" -n CARD "$img" >/dev/null
made=
for part in ${folder//\// }; do
  made="$made/$part"
  mmd -i "$img" "::$made"
done
to="::$made/"
free=$(mdir -i "$img" ::/ | sed -n 's/ bytes free//p' | tr -d ' ')
i=0
used=0
while :; do
  i=$((i + 1))
  f="$small/P$(printf %03d $i).JPG"
  small_photo "$i" "$f"
  used=$((used + $(stat -c %s "$f") + spc * 512))
  if [ $used -gt $((free * 9 / 10)) ]; then rm "$f"; break; fi
done
mcopy -i "$img" "$small"/*.JPG "$to"
deleted=()
for f in "$small"/*.JPG; do
  n=$(basename "$f" .JPG)
  n=$((10#${n#P}))
  if [ $((n % 3)) -eq 0 ]; then deleted+=("$to$(basename "$f")"); rm "$f"; fi
done
mdel -i "$img" "${deleted[@]}"
mv "$small"/*.JPG "$photos"/
# copy_until_full NAME MAKE: photos NAME001.JPG, NAME002.JPG, ... (MAKE N FILE
# makes the Nth) copied until the card is full; the one that did not fit is
# removed.
copy_until_full() {
  local j=0 f
  while :; do
    j=$((j + 1))
    f="$photos/$1$(printf %03d $j).JPG"
    "$2" "$j" "$f"
    if [ "$previews" = previews ]; then
      convert "$f" -resize 160x120 "$f.preview.jpg"
      cat "$f.preview.jpg" >>"$f"
      rm "$f.preview.jpg"
    fi
    if ! mcopy -i "$img" "$f" "$to" 2>/dev/null; then
      rm -f "$f"
      mdel -i "$img" "$to$(basename "$f")" 2>/dev/null || true
      break
    fi
  done
}
largest_photo() {
  local j=$1
  convert "$base" -crop "$(((640 + j * 37 % 360) * scale))x$(((480 + j * 23 % 320) * scale))+$((j * 19 % 100 * scale))+$((j * 13 % 100 * scale))" \
    +repage -quality 90 "$2"
}
copy_until_full L large_photo
for ((round = 2; round <= rounds; round++)); do
  deleted=()
  k=0
  for f in "$photos"/P*.JPG; do
    k=$((k + 1))
    if [ $((k % 2)) -eq 0 ]; then deleted+=("$to$(basename "$f")"); rm "$f"; fi
  done
  if [ ${#deleted[@]} -gt 0 ]; then mdel -i "$img" "${deleted[@]}"; fi
  copy_until_full "M$round" largest_photo
done
rm -rf "$small" "$dir/base.ppm"
