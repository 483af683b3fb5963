#!/usr/bin/env bash
# Builds everything and starts Kelvadrome with the simulated camera.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
exec ./build/src/app/kelvadrome "$@"
