#!/usr/bin/env bash
# Compares an automatic compile of a large source in the compile dialog with
# kolvane-headless on the same source: the dialog off screen and on a real X
# display (Xvfb, the xcb platform). Prints the median of RUNS runs of each.
# Usage: scripts/bench-gui.sh [LINES] [RUNS]   (defaults 100000 and 3)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${KOLVANE_BUILD_DIR:-$ROOT/build}"
LINES="${1:-100000}"
RUNS="${2:-3}"
KOLVANE_EXTRA_PACKAGES="${KOLVANE_EXTRA_PACKAGES:-} xvfb xauth" "$ROOT/scripts/setup.sh" >/dev/null
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

# A forward jump, then LINES lines of loads, stores and labels.
{
  printf '\t* = $1000\n\tJMP done\n'
  for ((i = 0; i < LINES; i += 4)); do
    printf 'l%d\tLDA #%d\n\tSTA $D020\n\tLDX l%d\n\tINX\n' "$i" $((i % 256)) "$i"
  done
  printf 'done\tRTS\n'
} >"$WORK/big.asm"

BENCH="$BUILD_DIR/tests/gui/kolvane-gui-bench"
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
headless_run() {
  local t0 t1
  t0=$(date +%s.%N)
  "$BUILD_DIR/kolvane-headless" "$WORK/big.asm" "$WORK/headless.prg" >/dev/null 2>&1 || true
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'
}
offscreen_run() { QT_QPA_PLATFORM=offscreen "$BENCH" "$WORK/big.asm" "$WORK/offscreen.prg" 2>/dev/null | tail -1; }
# The dialog's own clock starts once the display is up.
xcb_run() {
  xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb "$BENCH" "$WORK/big.asm" "$WORK/xcb.prg" \
    2>/dev/null | tail -1
}

headless=$(for ((r = 0; r < RUNS; r++)); do headless_run; done | median)
offscreen=$(for ((r = 0; r < RUNS; r++)); do offscreen_run; done | median)
xcb=$(for ((r = 0; r < RUNS; r++)); do xcb_run; done | median)
same=yes
cmp -s "$WORK/headless.prg" "$WORK/offscreen.prg" || same=no
cmp -s "$WORK/headless.prg" "$WORK/xcb.prg" || same=no
ratio() { awk -v g="$1" -v h="$headless" 'BEGIN { printf "%.2f", g / h }'; }
printf 'lines: %s (median of %s runs)\n' "$LINES" "$RUNS"
printf 'kolvane-headless:           %.2f s\n' "$headless"
printf 'compile dialog, off screen: %.2f s  ratio %s\n' "$offscreen" "$(ratio "$offscreen")"
printf 'compile dialog, Xvfb (xcb): %.2f s  ratio %s\n' "$xcb" "$(ratio "$xcb")"
printf 'same output: %s\n' "$same"
