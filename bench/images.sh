#!/usr/bin/env bash
# The media scan of the benchmark card read through container images, and
# what a checkpoint costs a scan.
#
#   bench/images.sh [SIZE_MIB] [BUILD_DIR] [RUNS]
#
# Uses the card of bench/media.sh (bench/lib/card.bash: made once, cached
# under out/bench/) and stores it as E01 (ewfacquire, EnCase 6, fast
# deflate, one segment) and as QCOW2 (qemu-img convert), cached beside it.
# Then, best of RUNS runs each (default 3), the image in the page cache:
#   - tarnwick-cli scan --mode media of the raw card, of the E01, of the QCOW2;
#   - ewfexport and qemu-img convert of the same files back to raw, and the
#     scan of what they wrote (the way round through a raw copy);
#   - the scan of the raw card with --checkpoint (every 5 s, the default,
#     and after every block) against the scan without, interleaved.
# Every listing is compared with the raw card's: a container that gave
# other bytes would show here.
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-1024}
build=${2:-build}
runs=${3:-3}
cli="$build/cli/tarnwick-cli"
corpus=../shared/corpus/camera
[ -x "$cli" ] || { echo "build the tool first: ninja -C $build tarnwick-cli" >&2; exit 2; }
for tool in ewfacquire ewfexport qemu-img; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 2; }
done

work=out/bench
mkdir -p "$work"
# shellcheck source=lib/card.bash
. bench/lib/card.bash
image=$(make_card "$size" "$corpus" "$work")
e01="$work/card-$size.E01"
qcow="$work/card-$size.qcow2"
if [ ! -f "$e01" ]; then
  echo "making $e01 ..." >&2
  rm -f "$work/card-$size.tmp.E01"
  ewfacquire -u -q -t "$work/card-$size.tmp" -f encase6 -c deflate:fast -S 4GiB "$image" >/dev/null
  mv "$work/card-$size.tmp.E01" "$e01"
fi
if [ ! -f "$qcow" ]; then
  echo "making $qcow ..." >&2
  qemu-img convert -f raw -O qcow2 "$image" "$qcow.tmp"
  mv "$qcow.tmp" "$qcow"
fi

# Seconds of one run ("%e"), the output thrown away.
seconds() { /usr/bin/time -f '%e' -o "$work/time.txt" "$@" >/dev/null 2>&1 || true; cat "$work/time.txt"; }
best() { printf '%s\n' "$@" | sort -g | head -1; }
scan=("$cli" --quiet --log /dev/null scan --mode media)
scan() { "${scan[@]}" "$@"; }
warm() { cat "$@" >/dev/null; }

warm "$image" "$e01" "$qcow"
scan "$image" >"$work/list-raw.txt"
scan "$e01" >"$work/list-e01.txt"
scan "$qcow" >"$work/list-qcow2.txt"
same() { cmp -s "$work/list-raw.txt" "$1" && echo same || echo DIFFERENT; }

declare -a traw te01 tqcow texp tqexp tsexp tsqexp tcp0 tcp5 tnone
exported="$work/card-export"
for ((i = 0; i < runs; i++)); do
  warm "$image" "$e01" "$qcow"
  traw+=("$(seconds "${scan[@]}" "$image")")
  te01+=("$(seconds "${scan[@]}" "$e01")")
  tqcow+=("$(seconds "${scan[@]}" "$qcow")")
  rm -f "$exported".raw "$exported".raw.* "$work/card-qexport.raw"
  texp+=("$(seconds ewfexport -u -q -f raw -t "$exported" "$e01")")
  tqexp+=("$(seconds qemu-img convert -f qcow2 -O raw "$qcow" "$work/card-qexport.raw")")
  raw_export=$(ls "$exported".raw* | head -1)
  tsexp+=("$(seconds "${scan[@]}" "$raw_export")")
  tsqexp+=("$(seconds "${scan[@]}" "$work/card-qexport.raw")")
done
scan "$raw_export" >"$work/list-export.txt"
scan "$work/card-qexport.raw" >"$work/list-qexport.txt"
rm -f "$exported".raw* "$work/card-qexport.raw"

# The checkpoint's cost, runs interleaved so that the load of the machine
# falls on all three alike.
checkpoint="$work/bench.checkpoint"
for ((i = 0; i < runs + 2; i++)); do
  warm "$image"
  tnone+=("$(seconds "${scan[@]}" "$image")")
  rm -f "$checkpoint"
  tcp5+=("$(seconds "${scan[@]}" --checkpoint "$checkpoint" "$image")")
  rm -f "$checkpoint"
  tcp0+=("$(seconds "${scan[@]}" --checkpoint "$checkpoint" --checkpoint-interval 0 "$image")")
done
rm -f "$checkpoint"
scan --checkpoint "$checkpoint" "$image" >"$work/list-cp.txt"

row() { printf '%-62s %8s %9s\n' "$@"; }
bytes() { stat -c %s "$1"; }
row "command (card: ${size} MiB, best of $runs)" seconds listing
row "scan --mode media card.img (raw, $(bytes "$image") bytes)" "$(best "${traw[@]}")" reference
row "scan --mode media card.E01 ($(bytes "$e01") bytes)" "$(best "${te01[@]}")" "$(same "$work/list-e01.txt")"
row "scan --mode media card.qcow2 ($(bytes "$qcow") bytes)" "$(best "${tqcow[@]}")" "$(same "$work/list-qcow2.txt")"
row "ewfexport -f raw card.E01" "$(best "${texp[@]}")" -
row "scan --mode media (ewfexport's raw copy)" "$(best "${tsexp[@]}")" "$(same "$work/list-export.txt")"
row "qemu-img convert -O raw card.qcow2" "$(best "${tqexp[@]}")" -
row "scan --mode media (qemu-img's raw copy)" "$(best "${tsqexp[@]}")" "$(same "$work/list-qexport.txt")"
echo
row "checkpoint cost (raw card, best of $((runs + 2)), interleaved)" seconds listing
row "scan --mode media card.img" "$(best "${tnone[@]}")" reference
row "scan --mode media --checkpoint FILE card.img (every 5 s)" "$(best "${tcp5[@]}")" "$(same "$work/list-cp.txt")"
row "scan --mode media --checkpoint FILE --checkpoint-interval 0" "$(best "${tcp0[@]}")" -
echo "all runs, seconds: none ${tnone[*]} | every 5 s ${tcp5[*]} | every block ${tcp0[*]}"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
