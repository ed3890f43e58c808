#!/usr/bin/env bash
# Builds Toravel and converts a generated sample map set with toravel-cli.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target toravel-cli toravel-mkmaps

sample="${TMPDIR:-/tmp}/toravel-sample"
echo "生成示例映射文件：$sample"
build/tools/toravel-mkmaps --lbas $((512 * 1024 * 1024)) "$sample"
build/toravel/toravel-cli "$sample/udma.bin" "$sample/velmar.Map" "$sample/task.Params"
