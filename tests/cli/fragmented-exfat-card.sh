#!/bin/bash
# Makes an exFAT card whose photos were written in pieces, as a camera does
# when photos are deleted and shooting goes on: mkfs.exfat, then through
# exfat-fuse on a loop device photos (ImageMagick crops of one noisy picture,
# varied sizes) are copied into DCIM/100CANON until the card is nine tenths
# full, every third is deleted, then larger photos are copied until the card
# is full (the allocator goes on into the gaps, and those photos get FAT
# chains; the others are stored without one).
#   fragmented-exfat-card.sh CLUSTER_KIB SIZE_KIB DIR [SCALE]
# SCALE (default 1) multiplies the picture's and the photos' sides. Leaves
# DIR/card.img (not formatted again) and DIR/photos/ (the photos the card
# holds, under their names on the card). Needs root (losetup, mount).
set -euo pipefail
cluster=$1
kib=$2
dir=$(cd "$3" && pwd)
scale=${4:-1}
img="$dir/card.img"
photos="$dir/photos"
mnt=$(mktemp -d)
loop=
cleanup() {
  mountpoint -q "$mnt" && umount "$mnt"
  [ -z "$loop" ] || losetup -d "$loop"
  rmdir "$mnt"
}
trap cleanup EXIT
mkdir -p "$photos"
source "$(dirname "$0")/card-photos.bash"
base_picture "$dir/base.ppm"
rm -f "$img"
truncate -s "${kib}K" "$img"
mkfs.exfat -c "${cluster}K" -L CARD "$img" >/dev/null
loop=$(losetup -f --show "$img")
mount.exfat-fuse "$loop" "$mnt"
to="$mnt/DCIM/100CANON"
mkdir -p "$to"
free=$(df -B1 --output=avail "$mnt" | tail -1 | tr -d ' ')
i=0
used=0
while :; do
  i=$((i + 1))
  f="$photos/P$(printf %03d $i).JPG"
  small_photo "$i" "$f"
  used=$((used + $(stat -c %s "$f") + cluster * 1024))
  if [ $used -gt $((free * 9 / 10)) ]; then rm "$f"; break; fi
  cp "$f" "$to/"
done
sync
for f in "$photos"/P*.JPG; do
  n=$(basename "$f" .JPG)
  n=$((10#${n#P}))
  if [ $((n % 3)) -eq 0 ]; then rm "$f" "$to/$(basename "$f")"; fi
done
umount "$mnt"
mount.exfat-fuse "$loop" "$mnt"
j=0
while :; do
  j=$((j + 1))
  f="$photos/L$(printf %03d $j).JPG"
  large_photo "$j" "$f"
  if ! cp "$f" "$to/" 2>/dev/null || ! sync; then
    rm -f "$f" "$to/$(basename "$f")"
    break
  fi
done
umount "$mnt"
losetup -d "$loop"
loop=
rm -f "$dir/base.ppm"
