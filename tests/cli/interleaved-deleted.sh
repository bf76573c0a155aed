#!/bin/bash
# Makes dir/card.img: a 2 MiB FAT12 volume of 1 KiB clusters holding six
# deleted files laid out as on the public FAT undelete test image of the
# tool-testing collection (a single-cluster file, two files in one piece,
# and three files written in turns: frag1 mixed into frag2, frag3 in two
# deleted folders mixed with frag2's last piece), plus one live file. The
# sizes are those of that image. Clusters, counted from the first after the
# scaffold folder:
#   0 sing.dat   1-4 mult1.dat   5 frag1.dat   6 frag2.dat   7 frag1.dat
#   8 frag2.dat  9 dir1  10-11 dir1/mult2.dat  12 dir1/dir2
#   13 dir1/dir2/frag3.dat  14 keep.dat (live)  15-16 frag2.dat
#   17 dir1/dir2/frag3.dat
# mtools gives a new file the lowest free clusters, so one-cluster
# placeholders fill the area first and are deleted just before the file
# that is to take their clusters is copied. The placeholders live in the
# folder PAD, whose entries are wiped at the end (only "." and ".." stay),
# so that the volume lists only the test's files. The originals are kept in
# dir/files, the volume before the deletions in dir/live.img. Then the six files and the two folders are deleted with mdel
# and mdeltree, which clear their chains.
set -euo pipefail
dir=$1
img=$dir/card.img
files=$dir/files
mkdir -p "$files"
rm -f "$img"
truncate -s 2M "$img"
mkfs.fat -F 12 -s 2 -n UNDEL "$img" >/dev/null
export MTOOLS_SKIP_CHECK=1
m() { "$@" -i "$img"; }
make_file() { head -c "$2" /dev/urandom >"$files/$1"; }
make_file sing.dat 780
make_file mult1.dat 3801
make_file frag1.dat 1584
make_file frag2.dat 3873
make_file mult2.dat 1715
make_file frag3.dat 2027
make_file keep.dat 1000

m mmd ::PAD
m mcopy "$files/sing.dat" ::sing.dat
m mcopy "$files/mult1.dat" ::mult1.dat
for c in $(seq 5 17); do
  head -c 1000 /dev/zero | tr '\0' 'p' >"$dir/p$c"
  m mcopy "$dir/p$c" "::PAD/p$c"
done
free() { for c in "$@"; do m mdel "::PAD/p$c"; done; }
free 5 7; m mcopy "$files/frag1.dat" ::frag1.dat
free 6 8 15 16; m mcopy "$files/frag2.dat" ::frag2.dat
free 9; m mmd ::dir1
free 10 11; m mcopy "$files/mult2.dat" ::dir1/mult2.dat
free 12; m mmd ::dir1/dir2
free 13 17; m mcopy "$files/frag3.dat" ::dir1/dir2/frag3.dat
free 14; m mcopy "$files/keep.dat" ::keep.dat
rm -f "$dir"/p[0-9]*

# Wipe the placeholders' entries: PAD is the first cluster of the data area.
pad=$(fls "$img" | awk '$NF == "PAD" {sub(":", "", $2); print $2}')
first=$(istat "$img" "$pad" | awk '/^Sectors:/ {getline; print $1}')
dd if=/dev/zero of="$img" bs=1 seek=$((first * 512 + 64)) count=960 conv=notrunc status=none

# The volume before the deletions, for the truth of the layout.
cp "$img" "$dir/live.img"
m mdel ::sing.dat ::mult1.dat ::frag1.dat ::frag2.dat
m mdeltree ::dir1
