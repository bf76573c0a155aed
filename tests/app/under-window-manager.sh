#!/usr/bin/env bash
# Runs some of the desktop program's tests on a real X server with a window
# manager (Xvfb and openbox), where where a window opens and what stays
# above what are the manager's doing:
#   under-window-manager.sh APP_TESTS GTEST_FILTER
# Skips (77) when Xvfb, xvfb-run or openbox is missing.
set -euo pipefail
for tool in Xvfb xvfb-run openbox xprop; do
  command -v "$tool" >/dev/null || { echo "under-window-manager: no $tool, skipped"; exit 77; }
done
if [ -z "${TARNWICK_WM_READY:-}" ]; then
  exec env TARNWICK_WM_READY=1 xvfb-run -a -s "-screen 0 1280x900x24 -dpi 96" "$0" "$@"
fi
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
QT_QPA_PLATFORM=xcb "$1" --gtest_filter="$2"
