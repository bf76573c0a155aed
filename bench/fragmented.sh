#!/usr/bin/env bash
# Photos written in pieces: recall and time of the media recovery beside
# PhotoRec, on FAT cards filled as a camera fills them.
#
#   bench/fragmented.sh [BUILD_DIR]
#
# Makes (once, cached under ${XDG_CACHE_HOME:-~/.cache}/tarnwick-bench/,
# or $TARNWICK_BENCH_CACHE) four cards with tests/cli/fragmented-card.sh:
# photos copied until the card is nine tenths full, every third deleted,
# larger photos copied until it is full (the allocator goes on into the
# gaps); on the fourth a second round of deletions and larger photos. istat
# then gives the truth (which photos are in pieces, and how many), and
# mkfs.fat formats the card again. On each card,
# `tarnwick-cli recover --mode media` (the best of three runs) and PhotoRec
# (everything, one run), the image in the page cache. Recall: the photos
# whose SHA-256 is among the files written, of all photos and of those in
# pieces.
#
# TARNWICK_BENCH_BASELINE=BUILD_DIR: that build's recovery of the same
# cards too (the best of three, in turns with ours), and the recovery of
# bench's 1 GiB card of unfragmented photos (bench/lib/card.bash) by that
# build against this one, runs interleaved, best of 3 each.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-${BENCH_BUILD:-build}}
cli="$build/cli/tarnwick-cli"
[ -x "$cli" ] || { echo "build the tool first: ninja -C $build tarnwick-cli" >&2; exit 2; }
base=""
if [ -n "${TARNWICK_BENCH_BASELINE:-}" ]; then
  base="$TARNWICK_BENCH_BASELINE/cli/tarnwick-cli"
  [ -x "$base" ] || { echo "no $base" >&2; exit 2; }
fi
work=${TARNWICK_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tarnwick-bench}
mkdir -p "$work"

seconds() { /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >/dev/null 2>&1 || true; cat "$work/time.txt"; }
row() { printf '%-44s %8s %9s %14s %18s\n' "$@"; }

# The pieces istat lists for a file: runs of consecutive sectors.
pieces() {
  istat "$1" "$2" | sed -n '/^Sectors:/,$p' | tail -n +2 |
    awk '{ for (i = 1; i <= NF; i++) if ($i > 0) { if ($i != prev + 1) n++; prev = $i } } END { print n + 0 }'
}

# make_fragmented_card SPC MIB SCALE FAT_BITS [ROUNDS]: prints the card's
# folder, holding card.img (formatted again) and truth.tsv (SHA-256, pieces,
# name).
make_fragmented_card() {
  local spc=$1 mib=$2 scale=$3 bits=$4 rounds=${5:-1}
  local dir="$work/fragmented-$spc-$mib-$scale-$bits"
  if [ "$rounds" -gt 1 ]; then dir="$dir-r$rounds"; fi
  if [ ! -f "$dir/truth.tsv" ]; then
    echo "making $dir/card.img ..." >&2
    rm -rf "$dir"
    mkdir -p "$dir"
    tests/cli/fragmented-card.sh "$spc" "$((mib * 1024))" "$dir" "$scale" "$bits" "$rounds"
    fls -u -F "$dir/card.img" | sed -n 's/^r\/r \([0-9]*\):[[:space:]]*\(.*\.JPG\)$/\1 \2/p' |
      while read -r inode name; do
        printf '%s\t%s\t%s\n' "$(sha256sum "$dir/photos/$name" | cut -d' ' -f1)" "$(pieces "$dir/card.img" "$inode")" \
          "$name"
      done >"$dir/truth.tmp"
    [ -s "$dir/truth.tmp" ] || { echo "no photos listed on $dir/card.img" >&2; exit 1; }
    fsstat "$dir/card.img" | sed -n 's/^File System Type: //p' >"$dir/type.txt"
    mkfs.fat -F "$bits" -s "$spc" -n CARD "$dir/card.img" >/dev/null
    rm -rf "$dir/photos"
    mv "$dir/truth.tmp" "$dir/truth.tsv"
  fi
  echo "$dir"
}

digests() { find "$@" -type f -exec sha256sum {} + 2>/dev/null | cut -d' ' -f1 | sort -u; }
# "BACK FRAGMENTED_BACK" of the photos in TRUTH whose digest is among stdin's.
recall() { awk -F'\t' 'NR == FNR { seen[$1] = 1; next } ($1 in seen) { n++; if ($2 > 1) f++ } END { print n + 0, f + 0 }' \
  - "$1"; }

started=$(date -u '+%Y-%m-%d %H:%M UTC')
loadBefore=$(cut -d' ' -f1-3 /proc/loadavg)
row "card / command" seconds "peak MiB" "photos whole" "in pieces whole"
tsv=()
# Cluster sectors, card MiB, photo scale, FAT bits, rounds: about 200 photos
# each; on the last, a second round of deleting and copying larger photos
# (4 to 8 pieces).
for card in "1 64 3 32" "8 128 4 16" "64 256 5 16" "8 128 4 16 2"; do
  read -r spc mib scale bits rounds <<<"$card"
  dir=$(make_fragmented_card "$spc" "$mib" "$scale" "$bits" "${rounds:-1}")
  img="$dir/card.img"
  total=$(wc -l <"$dir/truth.tsv")
  split=$(awk -F'\t' '$2 > 1' "$dir/truth.tsv" | wc -l)
  most=$(cut -f2 "$dir/truth.tsv" | sort -n | tail -1)
  cluster=$((spc * 512))
  key="fragmented-$cluster${rounds:+-r$rounds}"
  echo
  echo "$(cat "$dir/type.txt") card of $mib MiB, $cluster-byte clusters${rounds:+, $rounds rounds}: $total photos," \
    "$split in pieces (2 to $most pieces)"
  cat "$img" >/dev/null
  rm -rf "$dir/tw" "$dir/base" "$dir/pr"*
  # Ours and the baseline: the best of three runs, in turns (the output is
  # the same each time).
  t="" m="" tb="" mb=""
  for _ in 1 2 3; do
    rm -rf "$dir/tw" "$dir/base"
    read -r t1 m1 < <(seconds "$cli" --quiet --log "$dir/tw.log" recover --mode media "$img" "$dir/tw")
    if [ -z "$t" ] || [ "$(echo "$t1 < $t" | bc)" = 1 ]; then t=$t1 m=$m1; fi
    if [ -n "$base" ]; then
      read -r t1 m1 < <(seconds "$base" --quiet --log /dev/null recover --mode media "$img" "$dir/base")
      if [ -z "$tb" ] || [ "$(echo "$t1 < $tb" | bc)" = 1 ]; then tb=$t1 mb=$m1; fi
    fi
  done
  read -r n f < <(digests "$dir/tw" | recall "$dir/truth.tsv")
  row "tarnwick-cli recover --mode media" "$t" "$(printf %.1f "$(echo "$m/1024" | bc -l)")" "$n of $total" "$f of $split"
  tsv+=("$(printf '%s\t%s\t%s\t%s\t%s' "$key" "tarnwick-cli recover --mode media" "$t" "$m" \
    "$n of $total photos whole, $f of $split in pieces")")
  if [ -n "$base" ]; then
    read -r nb fb < <(digests "$dir/base" | recall "$dir/truth.tsv")
    row "baseline recover --mode media" "$tb" "$(printf %.1f "$(echo "$mb/1024" | bc -l)")" "$nb of $total" \
      "$fb of $split"
    tsv+=("$(printf '%s\t%s\t%s\t%s\t%s' "$key" "baseline recover --mode media" "$tb" "$mb" \
      "$nb of $total photos whole, $fb of $split in pieces")")
  fi
  # photorec writes its session file (photorec.ses) into its working folder.
  read -r tp mp < <(seconds sh -c "cd '$dir' && photorec /d '$dir/pr' /cmd '$img' partition_none,fileopt,everything,enable,search")
  read -r np fp < <(digests "$dir/pr"* | recall "$dir/truth.tsv")
  row "photorec (everything)" "$tp" "$(printf %.1f "$(echo "$mp/1024" | bc -l)")" "$np of $total" "$fp of $split"
  tsv+=("$(printf '%s\t%s\t%s\t%s\t%s' "$key" "photorec (everything)" "$tp" "$mp" \
    "$np of $total photos whole, $fp of $split in pieces")")
  grep -a "JPEG reassembly:" "$dir/tw.log" | tr -d '\r' | sed 's/^/  /' || true
  rm -rf "$dir/tw" "$dir/base" "$dir/pr"*
done

if [ -n "$base" ]; then
  # shellcheck source=lib/card.bash
  . bench/lib/card.bash
  image=$(make_card 1024 ../shared/corpus/camera "$work")
  cat "$image" >/dev/null
  min() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc)" = 1 ]; then echo "$2"; else echo "$1"; fi; }
  br="" tr=""
  for _ in 1 2 3; do
    rm -rf "$work/base-rec" "$work/this-rec"
    read -r t _ < <(seconds "$base" --quiet --log /dev/null recover --mode media "$image" "$work/base-rec"); br=$(min "$br" "$t")
    read -r t _ < <(seconds "$cli" --quiet --log /dev/null recover --mode media "$image" "$work/this-rec"); tr=$(min "$tr" "$t")
  done
  same=$(diff -q <(digests "$work/base-rec") <(digests "$work/this-rec") >/dev/null && echo same || echo different)
  rm -rf "$work/base-rec" "$work/this-rec"
  echo
  row "1 GiB card, unfragmented (best of 3)" baseline this ratio files
  row "tarnwick-cli recover --mode media" "$br" "$tr" "$(printf %.3f "$(echo "$tr / $br" | bc -l)")" "$same"
fi
echo
echo "started $started, load average $loadBefore at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end" \
  "($(nproc) cores)"
if [ -n "${BENCH_TSV:-}" ]; then printf '%s\n' "${tsv[@]}" >>"$BENCH_TSV"; fi
