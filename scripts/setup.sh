#!/usr/bin/env bash
# Installs the Debian packages that the build, the program and the tests need, when missing,
# then configures a build folder.
# Safe to run again: it only installs what dpkg does not report as installed.
#
#   scripts/setup.sh [BUILD_FOLDER [CMAKE_OPTION...]]     (default: build/release, RelWithDebInfo)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

PACKAGES=(
  cmake ninja-build g++ pkg-config clang-format
  libsqlite3-dev nlohmann-json3-dev libbrotli-dev brotli
  libglib2.0-dev libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libx11-dev libxi-dev libxtst-dev libxrandr-dev libxres-dev libxkbcommon-dev libatspi2.0-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb x11-xkb-utils x11-utils x11-xserver-utils xterm dbus dbus-bin dbus-x11 at-spi2-core openbox
  webkit2gtk-driver imagemagick
  weston xwayland
)
# Node and npm: Debian's packages where no node is installed (a Node.js build that bundles npm
# conflicts with Debian's npm package).
if ! command -v node >/dev/null 2>&1; then PACKAGES+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then PACKAGES+=(npm); fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "setup: all packages present"
fi

# The pages' build tools, fonts, icons and test libraries, pinned by the committed lockfile.
# node_modules/.vorn-lock holds the lockfile it was installed from.
if ! cmp -s "$here/package-lock.json" "$here/node_modules/.vorn-lock"; then
  echo "setup: npm ci"
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error && cp package-lock.json node_modules/.vorn-lock)
fi

build="${1:-build/release}"
shift || true
if [ $# -eq 0 ]; then set -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_TESTS=OFF; fi
cmake -S "$here" -B "$here/$build" -G Ninja "$@"
