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
    local tree="$work/DCIM" n=0 total=0 f folder
    rm -rf "$tree"
    while [ "$total" -lt $((size * 1024 * 1024)) ]; do
      for f in "$corpus"/*.jpg; do
        n=$((n + 1))
        folder="$tree/$((100 + n / 100))CAMERA"
        mkdir -p "$folder"
        cp "$f" "$folder/IMG_$(printf %05d $n).JPG"
        total=$((total + $(stat -c %s "$f")))
      done
    done
    mcopy -s -i "$image.tmp" "$tree"/* ::/DCIM/ 2>/dev/null || true
    rm -rf "$tree"
    mkfs.fat -F 32 -n CARD "$image.tmp" >/dev/null   # quick format
    mv "$image.tmp" "$image"
  fi
  echo "$image"
}
