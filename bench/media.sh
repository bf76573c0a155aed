#!/usr/bin/env bash
# Photo carving on a quick-formatted card, side by side with PhotoRec and
# foremost on the same image (held in the page cache), and the cost of just
# reading the image.
#
#   bench/media.sh [SIZE_MIB] [BUILD_DIR]
#
# Makes (once, cached under out/bench/) a FAT32 card image of SIZE_MIB
# (default 1024) filled with the camera photos of ../shared/corpus/camera
# copied over and over, then quick-formatted with mkfs.fat: every sector of
# the data area belongs to a photo.
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-1024}
build=${2:-build}
cli="$build/cli/tarnwick-cli"
corpus=../shared/corpus/camera
[ -x "$cli" ] || { echo "build the tool first: ninja -C $build tarnwick-cli" >&2; exit 2; }

work=out/bench
mkdir -p "$work"
image="$work/card-$size.img"
if [ ! -f "$image" ]; then
  echo "making $image ..." >&2
  rm -f "$image.tmp"
  truncate -s "${size}M" "$image.tmp"
  mkfs.fat -F 32 -n CARD "$image.tmp" >/dev/null
  mmd -i "$image.tmp" ::/DCIM
  n=0
  # Copy the photos until the card is full (mcopy fails then), a folder per
  # batch as a camera does (DCIM/100CAMERA, ...): small folders keep mcopy fast.
  while :; do
    folder="::/DCIM/$((100 + n / 100))CAMERA"
    batch=()
    for f in "$corpus"/*.jpg; do
      n=$((n + 1))
      cp "$f" "$work/IMG_$(printf %05d $n).JPG"
      batch+=("$work/IMG_$(printf %05d $n).JPG")
    done
    mmd -i "$image.tmp" "$folder" 2>/dev/null || true
    if ! mcopy -i "$image.tmp" "${batch[@]}" "$folder/" 2>/dev/null; then rm -f "${batch[@]}"; break; fi
    rm -f "${batch[@]}"
  done
  mkfs.fat -F 32 -n CARD "$image.tmp" >/dev/null   # quick format
  mv "$image.tmp" "$image"
fi
cat "$image" >/dev/null

seconds() { /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >/dev/null 2>&1 || true; cat "$work/time.txt"; }

read -r tcat _ < <(seconds sh -c "cat '$image' > /dev/null")
rm -rf "$work/tw" "$work/pr" "$work/fm"
read -r tscan mscan < <(seconds "$cli" --quiet --log "$work/scan.log" scan --mode media "$image")
read -r trec mrec < <(seconds "$cli" --quiet --log /dev/null recover --mode media "$image" "$work/tw")
read -r tpr mpr < <(seconds photorec /d "$work/pr" /cmd "$image" partition_none,fileopt,everything,enable,search)
read -r tfm mfm < <(seconds foremost -Q -t jpg -i "$image" -o "$work/fm")
count() { find "$@" -type f -iname '*.jp*g' 2>/dev/null | wc -l; }
printf '%-44s %9s %10s %8s\n' "command (card: ${size} MiB)" seconds "peak MiB" "photos"
printf '%-44s %9s %10s %8s\n' "cat IMAGE > /dev/null" "$tcat" - -
printf '%-44s %9s %10.1f %8s\n' "tarnwick-cli scan --mode media" "$tscan" "$(echo "$mscan/1024" | bc -l)" -
printf '%-44s %9s %10.1f %8s\n' "tarnwick-cli recover --mode media" "$trec" "$(echo "$mrec/1024" | bc -l)" "$(count "$work/tw")"
printf '%-44s %9s %10.1f %8s\n' "photorec (everything)" "$tpr" "$(echo "$mpr/1024" | bc -l)" "$(count "$work/pr"*)"
printf '%-44s %9s %10.1f %8s\n' "foremost -t jpg" "$tfm" "$(echo "$mfm/1024" | bc -l)" "$(count "$work/fm")"
echo "$(grep -a "media scan:" "$work/scan.log" | tr -d '\r')"
