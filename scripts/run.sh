#!/usr/bin/env bash
# Builds Kolvane and starts the program. Usage: scripts/run.sh
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${KOLVANE_BUILD_DIR:-$ROOT/build}"
"$ROOT/scripts/setup.sh"
if [[ -x "$BUILD_DIR/kolvane" ]]; then
  exec "$BUILD_DIR/kolvane" "$@"
fi
echo "The desktop program is not built yet: the engine is still under construction." >&2
echo "Run scripts/test.sh to build and test what exists." >&2
exit 0
