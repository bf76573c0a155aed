# The benchmark card, shared by the scripts of bench/ (sourced, not run):
#
#   make_card SIZE_MIB CORPUS WORK   prints the path of the card image
#
# Makes (once, cached as WORK/card-SIZE_MIB.img) a FAT32 card image of
# SIZE_MIB filled with the camera photos of CORPUS copied over and over,
# then quick-formatted with mkfs.fat: every sector of the data area belongs
# to a photo.
make_card() {
  local size=$1 corpus=$2 work=$3
  local image="$work/card-$size.img"
  mkdir -p "$work"
  if [ ! -f "$image" ]; then
    echo "making $image ..." >&2
    rm -f "$image.tmp"
    truncate -s "${size}M" "$image.tmp"
    mkfs.fat -F 32 -n CARD "$image.tmp" >/dev/null
    mmd -i "$image.tmp" ::/DCIM
    # The photos over and over in folders of 100, as a camera writes them
    # (DCIM/100CAMERA, ...), a little more than the card holds, copied in one
    # mcopy call, which stops when the card is full (a call per file or per
    # folder reads the allocation table again each time: hours for 1 GiB).
    # The tree is laid out by one python3 call (the photos in the order the
    # shell's glob gives them): a cp, stat and mkdir process per photo (8,400
    # of them) took most of an hour on a loaded machine.
    local tree="$work/DCIM"
    rm -rf "$tree"
    python3 - "$corpus" "$tree" "$size" <<'PY'
import glob, locale, os, shutil, sys
corpus, tree, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
try:
    locale.setlocale(locale.LC_COLLATE, "")
except locale.Error:
    pass
photos = sorted(glob.glob(os.path.join(corpus, "*.jpg")), key=locale.strxfrm)
n = total = 0
while total < size * 1024 * 1024:
    for f in photos:
        n += 1
        folder = os.path.join(tree, "%dCAMERA" % (100 + n // 100))
        os.makedirs(folder, exist_ok=True)
        target = os.path.join(folder, "IMG_%05d.JPG" % n)
        shutil.copyfile(f, target)
        total += os.path.getsize(f)
PY
    mcopy -s -i "$image.tmp" "$tree"/* ::/DCIM/ 2>/dev/null || true
    rm -rf "$tree"
    mkfs.fat -F 32 -n CARD "$image.tmp" >/dev/null   # quick format
    mv "$image.tmp" "$image"
  fi
  echo "$image"
}
