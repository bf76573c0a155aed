#!/bin/bash
# Makes dir/card.img: a 4 MiB FAT12 volume of 4 KiB clusters holding three
# deleted photographs (ImageMagick crops of one noisy picture, so that they
# share their tables) that a placement by structure alone gets wrong:
#   IMG_0001.JPG (A) and IMG_0002.JPG (B) written in turns, two clusters
#   each (A A B B A A B B ...);
#   IMG_0003.JPG (C) in two pieces around two clusters of a fourth file
#   whose entry is gone (the middle of another photograph of the same
#   picture).
# mtools gives a new file the lowest free clusters, so one-cluster
# placeholders fill the area first and are deleted just before the file
# that is to take their clusters is copied (as interleaved-deleted.sh does);
# the placeholders live in the folder PAD, whose entries are wiped at the
# end. The fourth file is copied into PAD last and deleted, so that its
# clusters are free and no entry names them. The originals are kept in
# dir/files, the volume before the deletions in dir/live.img.
# With a second argument "formatted" the photos are in the folder DCIM, and
# the volume is formatted again after the deletions (mkfs.fat, the same
# geometry): only the folders' clusters tell where the files were.
set -euo pipefail
dir=$1
formatted=${2:-}
folder=::
if [ "$formatted" = formatted ]; then folder=::DCIM/; fi
img=$dir/card.img
files=$dir/files
mkdir -p "$files"
rm -f "$img"
convert -seed 11 -size 640x480 plasma:fractal -attenuate 0.4 +noise Gaussian "$dir/base.ppm"
crop() { convert "$dir/base.ppm" -crop "$2" +repage -quality 90 "$files/$1"; }
crop IMG_0001.JPG 400x300+10+20
crop IMG_0002.JPG 400x300+200+150
crop IMG_0003.JPG 380x320+100+60
crop X.JPG 260x200+300+250
rm -f "$dir/base.ppm"
cluster=4096
clusters() { echo $((($(stat -c %s "$1") + cluster - 1) / cluster)); }
a=$(clusters "$files/IMG_0001.JPG")
b=$(clusters "$files/IMG_0002.JPG")
c=$(clusters "$files/IMG_0003.JPG")

# The layout, as positions counted from the first cluster after PAD.
pos=0
A=()
B=()
ia=0
ib=0
while [ $ia -lt "$a" ] || [ $ib -lt "$b" ]; do
  for _ in 1 2; do
    if [ $ia -lt "$a" ]; then A+=($pos); pos=$((pos + 1)); ia=$((ia + 1)); fi
  done
  for _ in 1 2; do
    if [ $ib -lt "$b" ]; then B+=($pos); pos=$((pos + 1)); ib=$((ib + 1)); fi
  done
done
C=()
X=()
for i in $(seq 1 "$c"); do
  C+=($pos); pos=$((pos + 1))
  if [ "$i" -eq 3 ]; then X=($pos $((pos + 1))); pos=$((pos + 2)); fi
done

truncate -s 4M "$img"
mkfs.fat -F 12 -s 8 -n PHOTOS "$img" >/dev/null
export MTOOLS_SKIP_CHECK=1
m() { "$@" -i "$img"; }
m mmd ::PAD
if [ "$formatted" = formatted ]; then m mmd ::DCIM; fi
head -c $cluster /dev/zero | tr '\0' 'p' >"$dir/p"
for p in $(seq 0 $((pos - 1))); do m mcopy "$dir/p" "::PAD/p$p"; done
rm -f "$dir/p"
free() { for p in "$@"; do m mdel "::PAD/p$p"; done; }
free "${A[@]}"; m mcopy "$files/IMG_0001.JPG" "${folder}IMG_0001.JPG"
free "${B[@]}"; m mcopy "$files/IMG_0002.JPG" "${folder}IMG_0002.JPG"
free "${C[@]}"; m mcopy "$files/IMG_0003.JPG" "${folder}IMG_0003.JPG"
free "${X[@]}"
tail -c +$((2 * cluster + 1)) "$files/X.JPG" | head -c $((2 * cluster)) >"$dir/x"
m mcopy "$dir/x" ::PAD/x
m mdel ::PAD/x
rm -f "$dir/x" "$files/X.JPG"

# Wipe the entries of PAD (the first cluster of the data area) after "." and "..".
pad=$(fls "$img" | awk '$NF == "PAD" {sub(":", "", $2); print $2}')
first=$(istat "$img" "$pad" | awk '/^Sectors:/ {getline; print $1}')
dd if=/dev/zero of="$img" bs=1 seek=$((first * 512 + 64)) count=$((cluster - 64)) conv=notrunc status=none

cp "$img" "$dir/live.img"
m mdel "${folder}IMG_0001.JPG" "${folder}IMG_0002.JPG" "${folder}IMG_0003.JPG"
if [ "$formatted" = formatted ]; then mkfs.fat -F 12 -s 8 -n PHOTOS "$img" >/dev/null; fi
