#!/usr/bin/env bash
# Installs the Debian packages the build needs, only when some are missing.
# (locales: the locale sources from which a test builds a comma-decimal locale;
# desktop-file-utils: the install test validates the desktop entry with it.)
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libgl-dev
  libsqlite3-dev libturbojpeg0-dev libexif-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  locales desktop-file-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
