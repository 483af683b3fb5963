#!/usr/bin/env bash
# Builds everything and starts Kelvadrome with the simulated camera. The
# program runs in the directory the command was started from, where the
# camera's shots are saved.
set -euo pipefail
here="$(pwd)"
cd "$(dirname "$0")/.."
root="$(pwd)"
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
cd "$here"
exec "$root/build/src/app/kelvadrome" "$@"
