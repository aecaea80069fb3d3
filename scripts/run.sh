#!/usr/bin/env bash
# Builds Kolvane and starts the desktop program. Usage: scripts/run.sh
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${KOLVANE_BUILD_DIR:-$ROOT/build}"
"$ROOT/scripts/setup.sh"
exec "$BUILD_DIR/kolvane" "$@"
