#!/usr/bin/env bash
# Builds Kolvane and runs every test. Usage: scripts/test.sh
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${KOLVANE_BUILD_DIR:-$ROOT/build}"
"$ROOT/scripts/setup.sh"
ctest --test-dir "$BUILD_DIR" --no-tests=error --output-on-failure -j"$(nproc)"
