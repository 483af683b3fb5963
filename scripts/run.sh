#!/usr/bin/env bash
# Builds Kelvadrome (the program and the libraries it links, not the tests
# and benchmarks, which the test command builds) and starts it with the
# simulated camera. The program runs in the directory the command was
# started from, where the camera's shots are saved.
#
# With the packages there and the build folder configured, this only checks
# that the program is up to date before starting it: the build reruns CMake
# by itself when a CMakeLists.txt changed.
set -euo pipefail
here="$(pwd)"
cd "$(dirname "$0")/.."
root="$(pwd)"
bash scripts/deps.sh
if [ ! -f build/CMakeCache.txt ] || { [ ! -f build/build.ninja ] && [ ! -f build/Makefile ]; }; then
  echo "Configuring the build in $root/build"
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
echo "Building Kelvadrome"
cmake --build build --target kelvadrome
cd "$here"
exec "$root/build/src/app/kelvadrome" "$@"
