#!/usr/bin/env bash
# Builds Toravel and runs every test: the normal build, an AddressSanitizer + UndefinedBehavior-
# Sanitizer build of all tests, and a ThreadSanitizer build of the core tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
build() { # folder, extra cmake arguments...
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DTORAVEL_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" --parallel "$jobs"
}

build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build --output-on-failure --parallel "$jobs"

build build-asan -DCMAKE_BUILD_TYPE=Debug -DTORAVEL_SANITIZE=address,undefined -DTORAVEL_BUILD_BENCH=OFF
ctest --test-dir build-asan --output-on-failure --parallel "$jobs"

build build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORAVEL_SANITIZE=thread -DTORAVEL_BUILD_BENCH=OFF
ctest --test-dir build-tsan --output-on-failure --parallel "$jobs" 
echo "所有测试通过。"
