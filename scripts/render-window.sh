#!/usr/bin/env bash
# Renders the window after a backup from the virtual calculator into
# docs/window.png. Usage: scripts/render-window.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build"
cmake --build "$build" -j"$(nproc)" --target render-window
mkdir -p docs
QT_QPA_PLATFORM=offscreen "$build/tools/render-window" docs/window.png
