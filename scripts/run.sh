#!/usr/bin/env bash
# Builds Toravel and starts the dialog. Without a display it says so and converts a generated
# sample map set with toravel-cli instead.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTORAVEL_BUILD_TESTS=OFF -DTORAVEL_BUILD_BENCH=OFF >/dev/null
cmake --build build --target Toravel toravel-cli toravel-mkmaps

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/toravel/Toravel
fi

sample="${TMPDIR:-/tmp}/toravel-sample"
echo "没有图形显示（DISPLAY 未设置），改用 toravel-cli 转换示例映射文件：$sample"
build/tools/toravel-mkmaps --lbas $((512 * 1024 * 1024)) "$sample"
build/toravel/toravel-cli "$sample/udma.bin" "$sample/velmar.Map" "$sample/task.Params"
