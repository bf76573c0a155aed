#!/usr/bin/env bash
# Photo carving on a quick-formatted card, side by side with PhotoRec and
# foremost on the same image (held in the page cache), and the cost of just
# reading the image.
#
#   bench/media.sh [SIZE_MIB] [BUILD_DIR]
#
# Makes (once, cached under ${XDG_CACHE_HOME:-~/.cache}/tarnwick-bench/,
# or $TARNWICK_BENCH_CACHE) a FAT32 card image of SIZE_MIB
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

work=${TARNWICK_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tarnwick-bench}
mkdir -p "$work"
# shellcheck source=lib/card.bash
. bench/lib/card.bash
# shellcheck source=lib/camera-files.bash
. bench/lib/camera-files.bash
image=$(make_card "$size" "$corpus" "$work")
cameraCard=$(make_camera_files_card "$corpus" "$work")
cat "$image" >/dev/null

seconds() { /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >/dev/null 2>&1 || true; cat "$work/time.txt"; }

read -r tcat _ < <(seconds sh -c "cat '$image' > /dev/null")
# Every type the tool knows, from its own list of them.
all=$({ "$cli" --log /dev/null scan --types '?' /dev/null 2>&1 || true; } | sed -n 's/.*(known: \(.*\))$/\1/p')
[ -n "$all" ] || { echo "cannot read the list of types" >&2; exit 2; }
rm -rf "$work/tw" "$work/tw-all" "$work/pr"* "$work/fm" "$work/fm-w"
read -r tscan mscan < <(seconds "$cli" --quiet --log "$work/scan.log" scan --mode media "$image")
read -r tscana mscana < <(seconds "$cli" --quiet --log /dev/null scan --mode media --types "$all" "$image")
read -r trec mrec < <(seconds "$cli" --quiet --log /dev/null recover --mode media "$image" "$work/tw")
read -r treca mreca < <(seconds "$cli" --quiet --log /dev/null recover --mode media --types "$all" "$image" "$work/tw-all")
# photorec writes its session file (photorec.ses) into its working folder.
read -r tpr mpr < <(seconds sh -c "cd '$work' && photorec /d '$work/pr' /cmd '$image' partition_none,fileopt,everything,enable,search")
read -r tfm mfm < <(seconds foremost -Q -t jpg -i "$image" -o "$work/fm")
read -r tfmw mfmw < <(seconds foremost -Q -w -i "$image" -o "$work/fm-w")
count() { find "$@" -type f -iname '*.jp*g' 2>/dev/null | wc -l; }
files() { find "$@" -type f 2>/dev/null | wc -l; }
mib() { echo "$1/1024" | bc -l; }
row() { printf '%-50s %8s %9s %7s %7s\n' "$@"; }
row "command (card: ${size} MiB)" seconds "peak MiB" photos files
row "cat IMAGE > /dev/null" "$tcat" - - -
row "tarnwick-cli scan --mode media (photo types)" "$tscan" "$(printf %.1f "$(mib "$mscan")")" - -
row "tarnwick-cli scan --mode media --types (all)" "$tscana" "$(printf %.1f "$(mib "$mscana")")" - -
row "tarnwick-cli recover --mode media (photo types)" "$trec" "$(printf %.1f "$(mib "$mrec")")" \
  "$(count "$work/tw")" "$(files "$work/tw")"
row "tarnwick-cli recover --mode media --types (all)" "$treca" "$(printf %.1f "$(mib "$mreca")")" \
  "$(count "$work/tw-all")" "$(files "$work/tw-all")"
row "photorec (everything)" "$tpr" "$(printf %.1f "$(mib "$mpr")")" "$(count "$work/pr"*)" "$(files "$work/pr"*)"
row "foremost -t jpg" "$tfm" "$(printf %.1f "$(mib "$mfm")")" "$(count "$work/fm")" "$(files "$work/fm")"
row "foremost -w (all its types, lists only)" "$tfmw" "$(printf %.1f "$(mib "$mfmw")")" - -
grep -a "media scan:" "$work/scan.log" | tr -d '\r'

# Recall on the camera-files card: planted files whose bytes come back whole.
rm -rf "$work/cf-tw" "$work/cf-pr"*
cat "$cameraCard" >/dev/null
read -r tcf mcf < <(seconds "$cli" --quiet --log /dev/null recover --mode media "$cameraCard" "$work/cf-tw")
read -r tcfpr mcfpr < <(seconds sh -c "cd '$work' && photorec /d '$work/cf-pr' /cmd '$cameraCard' partition_none,fileopt,everything,enable,search")
planted=$(wc -l <"$work/camera-files.sha256")
digests() { find "$@" -type f -exec sha256sum {} + 2>/dev/null | cut -d' ' -f1 | sort -u; }
# The names of the planted files whose digest is (-v: is not) among stdin's.
planted_among() { awk -v keep="$1" 'NR == FNR { seen[$1] = 1; next } (($1 in seen) == keep) { print $2 }' - \
  "$work/camera-files.sha256"; }
rcf=$(digests "$work/cf-tw" | planted_among 1 | wc -l)
rcfpr=$(digests "$work/cf-pr"* | planted_among 1 | wc -l)
missed=$(digests "$work/cf-tw" | planted_among 0 | tr '\n' ' ')
missedpr=$(digests "$work/cf-pr"* | planted_among 0 | tr '\n' ' ')
echo
row "camera-files card ($planted files planted)" seconds "peak MiB" whole files
row "tarnwick-cli recover --mode media" "$tcf" "$(printf %.1f "$(mib "$mcf")")" "$rcf" "$(files "$work/cf-tw")"
row "photorec (everything)" "$tcfpr" "$(printf %.1f "$(mib "$mcfpr")")" "$rcfpr" "$(files "$work/cf-pr"*)"
echo "not whole by tarnwick-cli: ${missed:-none}"
echo "not whole by photorec: ${missedpr:-none}"
# TARNWICK_BENCH_BASELINE=BUILD_DIR: the media scan and recovery of that
# build (an earlier version of the tool) against this one's on the same
# card, runs interleaved, best of 3 each.
if [ -n "${TARNWICK_BENCH_BASELINE:-}" ]; then
  base="$TARNWICK_BENCH_BASELINE/cli/tarnwick-cli"
  [ -x "$base" ] || { echo "no $base" >&2; exit 2; }
  min() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc)" = 1 ]; then echo "$2"; else echo "$1"; fi; }
  bs="" ts="" br="" tr=""
  for _ in 1 2 3; do
    read -r t _ < <(seconds "$base" --quiet --log /dev/null scan --mode media "$image"); bs=$(min "$bs" "$t")
    read -r t _ < <(seconds "$cli" --quiet --log /dev/null scan --mode media "$image"); ts=$(min "$ts" "$t")
    rm -rf "$work/base-rec" "$work/this-rec"
    read -r t _ < <(seconds "$base" --quiet --log /dev/null recover --mode media "$image" "$work/base-rec"); br=$(min "$br" "$t")
    read -r t _ < <(seconds "$cli" --quiet --log /dev/null recover --mode media "$image" "$work/this-rec"); tr=$(min "$tr" "$t")
  done
  row "baseline against this build (best of 3)" baseline this ratio -
  row "tarnwick-cli scan --mode media (photo types)" "$bs" "$ts" "$(printf %.3f "$(echo "$ts / $bs" | bc -l)")" -
  row "tarnwick-cli recover --mode media (photo types)" "$br" "$tr" "$(printf %.3f "$(echo "$tr / $br" | bc -l)")" -
fi
# Rows for bench/run: GROUP, COMMAND, SECONDS, PEAK KiB, NOTE.
if [ -n "${BENCH_TSV:-}" ]; then
  {
    printf 'media\t%s\t%s\t%s\t%s\n' "tarnwick-cli scan --mode media (photo types)" "$tscan" "$mscan" ""
    printf 'media\t%s\t%s\t%s\t%s\n' "tarnwick-cli scan --mode media --types (all)" "$tscana" "$mscana" ""
    printf 'media\t%s\t%s\t%s\t%s\n' "cat IMAGE > /dev/null" "$tcat" "" ""
    printf 'media\t%s\t%s\t%s\t%s\n' "photorec (everything, writes its files)" "$tpr" "$mpr" \
      "$(count "$work/pr"*) photos, $(files "$work/pr"*) files"
    printf 'media\t%s\t%s\t%s\t%s\n' "foremost -t jpg (writes its files)" "$tfm" "$mfm" \
      "$(count "$work/fm") photos"
    printf 'media\t%s\t%s\t%s\t%s\n' "foremost -w (all its types, lists only)" "$tfmw" "$mfmw" ""
    printf 'media-recover\t%s\t%s\t%s\t%s\n' "tarnwick-cli recover --mode media (photo types)" "$trec" "$mrec" \
      "$(count "$work/tw") photos, $(du -sm "$work/tw" | cut -f1) MiB"
    printf 'media-recover\t%s\t%s\t%s\t%s\n' "photorec (everything)" "$tpr" "$mpr" "$(count "$work/pr"*) photos"
    printf 'media-recover\t%s\t%s\t%s\t%s\n' "foremost -t jpg" "$tfm" "$mfm" "$(count "$work/fm") photos"
    printf 'media-camera-files\t%s\t%s\t%s\t%s\n' "tarnwick-cli recover --mode media" "$tcf" "$mcf" \
      "$rcf of $planted files whole"
    printf 'media-camera-files\t%s\t%s\t%s\t%s\n' "photorec (everything)" "$tcfpr" "$mcfpr" \
      "$rcfpr of $planted files whole"
  } >>"$BENCH_TSV"
fi
