#!/usr/bin/env bash
# Installs what building and testing Toravel needs on Debian, without recommended extras (they
# would pull in a desktop theme that swaps Qt's file dialog for a native one).
#   install-deps.sh          everything: the program, its tests (Clang for the sanitizer builds),
#                            benchmarks and the Windows build
#   install-deps.sh native   what building and testing the native program needs (the test command
#                            installs the rest while that builds)
#   install-deps.sh run      only what building and running the program needs
set -euo pipefail

run_packages=(
  build-essential cmake ninja-build pkg-config
  libcli11-dev nlohmann-json3-dev libstb-dev
  qt6-base-dev qt6-translations-l10n fonts-wqy-microhei
)
native_packages=(libgtest-dev libbenchmark-dev xvfb xauth gddrescue help2man man-db dpkg-dev file)
other_packages=(
  fonts-arphic-uming g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64
  clang libclang-rt-dev
  zip unzip lintian appstream
)
case "${1:-}" in
  run) packages=("${run_packages[@]}") ;;
  native) packages=("${run_packages[@]}" "${native_packages[@]}") ;;
  *) packages=("${run_packages[@]}" "${native_packages[@]}" "${other_packages[@]}") ;;
esac

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi
