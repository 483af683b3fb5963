#!/usr/bin/env bash
# Installs the Debian packages the build needs, only when some are missing.
# One query of the package database tells which are installed, so on a
# machine that has them all this takes a moment.
# (locales: the locale sources from which a test builds a comma-decimal locale;
# desktop-file-utils: the install test validates the desktop entry with it.)
# Packages named as arguments are wanted too (the CI's fuzzing asks for clang).
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libgl-dev
  libsqlite3-dev libturbojpeg0-dev libexif-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  locales desktop-file-utils
  "$@"
)

# "<name> <status>" for each package of the list the database knows (it
# exits 1 when it knows some not at all: those are missing too).
declare -A installed=()
while read -r name status; do
  if [ "$status" = "install ok installed" ]; then
    installed["$name"]=1
  fi
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)

missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
