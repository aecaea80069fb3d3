#!/usr/bin/env bash
# Builds the libFuzzer target into build-fuzz/ (or $KOLVANE_FUZZ_DIR) with
# clang and runs it for a bounded time (seconds: $1, default 180), seeded
# from the sources of tests/e2e and tests/fuzz/seeds. (The inputs it found,
# tests/fuzz/regressions, are slow by nature and are replayed by the tests.) Fails on a crash, a
# leak, undefined behaviour, a hang or memory beyond the limit; the failing
# input is left as build-fuzz/crash-* (or leak-*, timeout-*, oom-*).
# Skipped, with a note, where clang is not installed.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
FUZZ_DIR="${KOLVANE_FUZZ_DIR:-$ROOT/build-fuzz}"
SECONDS_LIMIT="${1:-180}"

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ not found, skipped"
  exit 0
fi
if [[ ! -f "$FUZZ_DIR/build.ninja" ]]; then
  CC=clang CXX=clang++ cmake -G Ninja -S "$ROOT" -B "$FUZZ_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKOLVANE_FUZZ=ON -DKOLVANE_TESTS=OFF >/dev/null
fi
cmake --build "$FUZZ_DIR" --target kolvane_fuzz -j"$(nproc)"

CORPUS="$FUZZ_DIR/corpus"
mkdir -p "$CORPUS"
n=0
while IFS= read -r -d '' f; do
  cp "$f" "$CORPUS/seed-$n.asm"
  n=$((n + 1))
done < <(find "$ROOT/tests/e2e/cases" "$ROOT/tests/fuzz/seeds" -type f -name '*.asm' -print0)

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd "$FUZZ_DIR"
./tests/fuzz/kolvane_fuzz -max_total_time="$SECONDS_LIMIT" -timeout=20 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
  -max_len=4096 -dict="$ROOT/tests/fuzz/kolvane.dict" -print_final_stats=1 "$CORPUS"
