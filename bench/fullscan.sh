#!/usr/bin/env bash
# The full scan (FAT, NTFS and signature controllers in one read) and the
# lost-partition search on the benchmark card, beside cat and foremost -w.
#
#   bench/fullscan.sh [SIZE_MIB] [BUILD_DIR] [RUNS]
#
# Uses the card of bench/media.sh (bench/lib/card.bash: made once, cached
# under out/bench/). Best of RUNS runs each (default 3), the card in the page
# cache:
#   - cat of the card (what reading it costs);
#   - tarnwick-cli scan --mode full (every category of file types, all three
#     controllers) and, for comparison, scan --mode media;
#   - foremost -w (all its types, lists what it finds and writes nothing);
#   - tarnwick-cli partitions --lost, with the number of sectors it read
#     (from its log).
# The full scan's log says how many sectors were read and how many of them
# a second time: the card must be read exactly once.
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-1024}
build=${2:-build}
runs=${3:-3}
cli="$build/cli/tarnwick-cli"
corpus=../shared/corpus/camera
[ -x "$cli" ] || { echo "build the tool first: ninja -C $build tarnwick-cli" >&2; exit 2; }
command -v foremost >/dev/null || { echo "foremost is needed" >&2; exit 2; }

work=out/bench
mkdir -p "$work"
# shellcheck source=lib/card.bash
. bench/lib/card.bash
image=$(make_card "$size" "$corpus" "$work")

# Seconds and peak KiB of one run, the output thrown away.
measure() {
  /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >/dev/null 2>&1 || true
  cat "$work/time.txt"
}
best() { printf '%s\n' "$@" | sort -g | head -1; }
cat "$image" >/dev/null

declare -A secs peak
for ((i = 0; i < runs; i++)); do
  for what in cat full media foremost lost; do
    case "$what" in
      cat) cmd=(cat "$image") ;;
      full) cmd=("$cli" --quiet --log "$work/full.log" scan --mode full "$image") ;;
      media) cmd=("$cli" --quiet --log /dev/null scan --mode media "$image") ;;
      foremost) rm -rf "$work/fs-fm"; cmd=(foremost -Q -w -i "$image" -o "$work/fs-fm") ;;
      lost) cmd=("$cli" --quiet --log "$work/lost.log" partitions --lost "$image") ;;
    esac
    rm -f "$work/$what.log"
    read -r s m < <(measure "${cmd[@]}")
    secs[$what]="${secs[$what]:-} $s"
    [ "${peak[$what]:-0}" -ge "$m" ] || peak[$what]=$m
  done
done

echo "card: $size MiB ($image), best of $runs runs, $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-52s %8s %10s %8s\n' command seconds "peak MiB" "x cat"
base=$(best ${secs[cat]})
for what in cat full media foremost lost; do
  case "$what" in
    cat) label="cat card.img" ;;
    full) label="tarnwick-cli scan --mode full" ;;
    media) label="tarnwick-cli scan --mode media" ;;
    foremost) label="foremost -w (all its types, lists only)" ;;
    lost) label="tarnwick-cli partitions --lost" ;;
  esac
  t=$(best ${secs[$what]})
  printf '%-52s %8.2f %10.1f %8.1f\n' "$label" "$t" "$(echo "${peak[$what]} / 1024" | bc -l)" \
    "$(echo "$t / $base" | bc -l)"
  if [ -n "${BENCH_TSV:-}" ]; then
    printf 'full scan\t%s\t%s\t%s\t%s\n' "$label" "$t" "${peak[$what]}" "$size MiB card" >>"$BENCH_TSV"
  fi
done
grep -h "full scan: .* sectors" "$work/full.log" 2>/dev/null || true
grep -h "lost-partition search:" "$work/lost.log" 2>/dev/null || true
