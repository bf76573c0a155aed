#!/bin/bash
# Makes dir/card.img: an 8 MiB exFAT volume of 4 KiB clusters (mkfs.exfat)
# filled through exfat-fuse on a loop device, whose deleted files were
# stored in FAT chains that the deletion cleared:
#   IMG_0001.JPG and IMG_0002.JPG (ImageMagick crops of one noisy picture)
#   written in turns, two clusters at a time, both deleted;
#   data.bin (random bytes) written in turns with keep.bin, which stays;
#   one.bin, stored in one run (the no-FAT-chain flag), deleted.
# exfat-fuse clears the FAT entries and the bitmap bits of a file it
# deletes, and keeps the no-FAT-chain flag of its stream entry as it was.
# The originals are kept in dir/files, the volume before the deletions in
# dir/live.img. Needs root, mkfs.exfat, exfat-fuse, losetup, ImageMagick;
# exits with 77 when no loop device or FUSE mount can be had.
set -euo pipefail
dir=$(cd "$1" && pwd)
img=$dir/card.img
files=$dir/files
mnt=$dir/mnt
mkdir -p "$files" "$mnt"
loop=
cleanup() {
  mountpoint -q "$mnt" && umount "$mnt"
  [ -z "$loop" ] || losetup -d "$loop"
  rmdir "$mnt"
}
trap cleanup EXIT
convert -seed 11 -size 640x480 plasma:fractal -attenuate 0.4 +noise Gaussian "$dir/base.ppm"
crop() { convert "$dir/base.ppm" -crop "$2" +repage -quality 90 "$files/$1"; }
crop IMG_0001.JPG 400x300+10+20
crop IMG_0002.JPG 400x300+200+150
rm -f "$dir/base.ppm"
head -c 30000 /dev/urandom >"$files/data.bin"
head -c 30000 /dev/urandom >"$dir/keep.bin"
head -c 20000 /dev/urandom >"$files/one.bin"

rm -f "$img"
truncate -s 8M "$img"
mkfs.exfat -c 4K -L CARD "$img" >/dev/null
loop=$(losetup -f --show "$img") || { echo "no loop device" >&2; exit 77; }
mount.exfat-fuse "$loop" "$mnt" || { echo "no exfat-fuse mount" >&2; exit 77; }
cp "$files/one.bin" "$mnt/one.bin"
# append FROM TO PIECE N: the N-th piece of PIECE bytes of FROM appended to TO.
append() { dd if="$1" bs="$3" skip="$4" count=1 status=none >>"$2"; sync; }
size() { stat -c %s "$1"; }
pieces() { echo $((($(size "$1") + $2 - 1) / $2)); }
n=$(($(pieces "$files/IMG_0001.JPG" 8192) > $(pieces "$files/IMG_0002.JPG" 8192) ? $(pieces "$files/IMG_0001.JPG" 8192) : $(pieces "$files/IMG_0002.JPG" 8192)))
for i in $(seq 0 $((n - 1))); do
  append "$files/IMG_0001.JPG" "$mnt/IMG_0001.JPG" 8192 "$i"
  append "$files/IMG_0002.JPG" "$mnt/IMG_0002.JPG" 8192 "$i"
done
for i in $(seq 0 4); do
  append "$files/data.bin" "$mnt/data.bin" 6000 "$i"
  append "$dir/keep.bin" "$mnt/keep.bin" 6000 "$i"
done
for f in IMG_0001.JPG IMG_0002.JPG data.bin one.bin; do cmp "$files/$f" "$mnt/$f"; done
sync
umount "$mnt"
cp "$img" "$dir/live.img"
mount.exfat-fuse "$loop" "$mnt"
rm "$mnt/IMG_0001.JPG" "$mnt/IMG_0002.JPG" "$mnt/data.bin" "$mnt/one.bin"
sync
umount "$mnt"
rm -f "$dir/keep.bin"
