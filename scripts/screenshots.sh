#!/usr/bin/env bash
# Renders both windows off screen into docs/main-window.png and
# docs/compile-dialog.png (shown in the README). Usage: scripts/screenshots.sh
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${KOLVANE_BUILD_DIR:-$ROOT/build}"
"$ROOT/scripts/setup.sh"
QT_QPA_PLATFORM=offscreen "$BUILD_DIR/tests/gui/kolvane-shots" "$ROOT/docs"
echo "wrote $ROOT/docs/main-window.png and $ROOT/docs/compile-dialog.png"
