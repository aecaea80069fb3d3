#!/usr/bin/env bash
# Shared set-up: installs the Debian packages that are missing, configures
# build/ (or $KOLVANE_BUILD_DIR) with Ninja and builds. Idempotent and quick
# when nothing changed.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${KOLVANE_BUILD_DIR:-$ROOT/build}"

PACKAGES=(build-essential cmake ninja-build libgtest-dev libgmock-dev qt6-base-dev)
# Peer assemblers for the differential test; clang and its runtime for the fuzz target.
PACKAGES+=(64tass dasm clang libclang-rt-14-dev)
PACKAGES+=(${KOLVANE_EXTRA_PACKAGES:-})
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

CMAKE_ARGS=(-G Ninja -S "$ROOT" -B "$BUILD_DIR")
[[ "${KOLVANE_WERROR:-OFF}" == ON ]] && CMAKE_ARGS+=(-DKOLVANE_WERROR=ON)
[[ "${KOLVANE_SANITIZE:-OFF}" == ON ]] && CMAKE_ARGS+=(-DKOLVANE_SANITIZE=ON)
# Profile-guided optimisation (KOLVANE_PGO=OFF leaves it out; never with the
# sanitizers): before the build folder is configured, a build with counters in
# its train/ folder compiles a generated program, and the real build is
# optimised with the profile that left in profile/.
PGO="${KOLVANE_PGO:-ON}"
[[ "${KOLVANE_SANITIZE:-OFF}" == ON ]] && PGO=OFF
PROFILE_DIR="$BUILD_DIR/profile"
TRAIN_DIR="$BUILD_DIR/train"
# The profiled libraries' sources.
PROFILED=("$ROOT"/src/{alloc,core,defs,engine,app})
STALE=""
if [[ "$PGO" == ON && -f "$BUILD_DIR/CMakeCache.txt" ]] &&
  grep -q "^KOLVANE_PROFILE_USE:PATH=.\+" "$BUILD_DIR/CMakeCache.txt"; then
  # A source changed since the training: GCC then reports each function the
  # profile has no counts for, with no option to turn that off, so with
  # warnings as errors the build would fail. Train again.
  if [[ ! -f "$PROFILE_DIR/trained" ]] ||
    [[ -n "$(find "${PROFILED[@]}" -newer "$PROFILE_DIR/trained" -print -quit)" ]]; then
    STALE=1
  fi
fi
if [[ ! -f "$BUILD_DIR/build.ninja" ]] || [[ -n "${KOLVANE_RECONFIGURE:-}" ]] || [[ -n "$STALE" ]]; then
  if [[ "$PGO" == ON ]]; then
    rm -rf "$PROFILE_DIR" "$TRAIN_DIR/program"
    # Stamped before the training builds, so an edit made meanwhile counts.
    mkdir -p "$PROFILE_DIR"
    touch "$PROFILE_DIR/trained"
    cmake -G Ninja -S "$ROOT" -B "$TRAIN_DIR" -DKOLVANE_PROFILE_GENERATE="$PROFILE_DIR" >/dev/null
    cmake --build "$TRAIN_DIR" -j"$(nproc)" --target kolvane-headless write_program
    "$TRAIN_DIR/tests/trust/write_program" 5 20000 "$TRAIN_DIR/program"
    (cd "$TRAIN_DIR/program" && "$TRAIN_DIR/kolvane-headless" --dump main.asm out.bin >/dev/null)
    CMAKE_ARGS+=(-DKOLVANE_PROFILE_USE="$PROFILE_DIR")
  else
    CMAKE_ARGS+=(-DKOLVANE_PROFILE_USE=)
  fi
  cmake "${CMAKE_ARGS[@]}" >/dev/null
  # The objects do not know their profile changed.
  if [[ "$PGO" == ON ]]; then cmake --build "$BUILD_DIR" --target clean >/dev/null; fi
fi
cmake --build "$BUILD_DIR" -j"$(nproc)"
