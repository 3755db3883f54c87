#!/usr/bin/env bash
# Installs, builds and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=OFF
cmake --build build -j"$(nproc)" --target quillmark-cli
# The main job: a flash backup from the built-in virtual calculator, checked.
./build/src/cli/quillmark-cli backup-flash backup.fls --sim "$@"
