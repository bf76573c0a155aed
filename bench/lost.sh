#!/usr/bin/env bash
# The lost-partition search (partitions --lost) beside TestDisk's analysis
# of the same images:
#
#   bench/lost.sh [BUILD_DIR] [RUNS] [BASE_CLI]
#
#   - the benchmark card of bench/media.sh (bench/lib/card.bash: 1 GiB,
#     cached under out/bench/), in the page cache;
#   - a sparse disk of 256 GiB holding the volumes of the lost-partition
#     fixture at its start (tests/fixtures/partition/lost-wiped.img.xz):
#     the search visits every MiB and cylinder boundary of it.
# Best of RUNS runs each (default 3). With BASE_CLI (a tarnwick-cli built
# from another commit) its search is timed beside, to compare the two:
# since 0.6 each candidate is read with the eight sectors before it and the
# fifteen after it, for the backup boot sectors.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-${BENCH_BUILD:-build}}
runs=${2:-3}
base_cli=${3:-}
cli="$build/cli/tarnwick-cli"
[ -x "$cli" ] || { echo "build the tool first: ninja -C $build tarnwick-cli" >&2; exit 2; }

work=out/bench
mkdir -p "$work"
# shellcheck source=lib/card.bash
. bench/lib/card.bash
card=$(make_card 1024 ../shared/corpus/camera "$work")
disk=$work/lost-256g.img
if [ ! -f "$disk" ]; then
  rm -f "$disk"
  xz -dc tests/fixtures/partition/lost-wiped.img.xz >"$disk"
  truncate -s 256G "$disk"
fi

now() { date +%s.%N; }
# Seconds of one run, the output thrown away.
measure() {
  local t0 t1
  t0=$(now)
  "$@" >/dev/null 2>&1 || true
  t1=$(now)
  echo "$t1 - $t0" | bc -l
}
best() { printf '%s\n' "$@" | sort -g | head -1; }

printf '%-44s %-16s %10s\n' command image seconds
for image in "$card" "$disk"; do
  name=$(basename "$image")
  cat "$card" >/dev/null
  declare -A secs=()
  for ((i = 0; i < runs; i++)); do
    secs[new]="${secs[new]:-} $(measure "$cli" --quiet --log "$work/lost.log" partitions --lost "$image")"
    if [ -n "$base_cli" ]; then
      secs[base]="${secs[base]:-} $(measure "$base_cli" --quiet --log /dev/null partitions --lost "$image")"
    fi
    secs[testdisk]="${secs[testdisk]:-} $(cd "$work" && measure testdisk /log /cmd "$OLDPWD/$image" analyze)"
  done
  for what in new base testdisk; do
    [ -n "${secs[$what]:-}" ] || continue
    case "$what" in
      new) label="tarnwick-cli partitions --lost" ;;
      base) label="tarnwick-cli partitions --lost (BASE_CLI)" ;;
      testdisk) label="testdisk /cmd IMAGE analyze" ;;
    esac
    t=$(best ${secs[$what]})
    printf '%-44s %-16s %10.3f\n' "$label" "$name" "$t"
    if [ -n "${BENCH_TSV:-}" ]; then
      printf 'lost partitions\t%s\t%s\t\t%s\n' "$label" "$t" "$name" >>"$BENCH_TSV"
    fi
  done
  grep -h "lost-partition search:" "$work/lost.log" 2>/dev/null || true
  unset secs
done
