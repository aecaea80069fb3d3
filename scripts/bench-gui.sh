#!/usr/bin/env bash
# Compares an automatic compile of a large source in the compile dialog (off
# screen) with kolvane-headless on the same source.
# Usage: scripts/bench-gui.sh [LINES]   (default 100000)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${KOLVANE_BUILD_DIR:-$ROOT/build}"
LINES="${1:-100000}"
"$ROOT/scripts/setup.sh" >/dev/null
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

t0=$(date +%s.%N)
"$BUILD_DIR/kolvane-headless" "$WORK/big.asm" "$WORK/headless.prg" >/dev/null 2>&1 || true
t1=$(date +%s.%N)
headless=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
gui=$(QT_QPA_PLATFORM=offscreen "$BUILD_DIR/tests/gui/kolvane-gui-bench" "$WORK/big.asm" "$WORK/gui.prg" 2>/dev/null | tail -1)
cmp -s "$WORK/headless.prg" "$WORK/gui.prg" && same=yes || same=no
printf 'lines: %s\nkolvane-headless: %.2f s\ncompile dialog:   %.2f s\nratio: %.2f\nsame output: %s\n' \
  "$LINES" "$headless" "$gui" "$(awk -v g="$gui" -v h="$headless" 'BEGIN { print g / h }')" "$same"
