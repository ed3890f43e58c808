#!/usr/bin/env bash
# Installs what building and testing Toravel needs on Debian, without recommended extras (they
# would pull in a desktop theme that swaps Qt's file dialog for a native one).
#   install-deps.sh        everything: the program, its tests, benchmarks and the Windows build
#   install-deps.sh run    only what building and running the program needs
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libcli11-dev nlohmann-json3-dev libstb-dev
  qt6-base-dev qt6-translations-l10n fonts-wqy-microhei
)
if [ "${1:-}" != run ]; then
  packages+=(
    libgtest-dev libbenchmark-dev
    xvfb xauth fonts-arphic-uming
    g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64
    gddrescue help2man man-db dpkg-dev file zip unzip lintian appstream
  )
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
