#!/usr/bin/env bash
# Builds Toravel and runs every test: the normal build, an AddressSanitizer + UndefinedBehavior-
# Sanitizer build, a ThreadSanitizer build (without the Qt window, whose Qt it cannot see into), and
# a Windows build cross-compiled with MinGW-w64 (the core, toravel-cli and the Win32 dialog) whose
# tests run under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
# What the native build needs comes first; the Windows cross tools, Wine and the package checkers are
# installed while it compiles.
scripts/install-deps.sh native
mkdir -p build
scripts/install-deps.sh >build/install-deps.log 2>&1 &
deps_pid=$!

jobs=$(nproc)
# Debug information is file and line only (enough for sanitizer reports and backtraces): full
# debug information would cost a third more compile time.
configure() { # folder, extra cmake arguments...
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DTORAVEL_WERROR=ON -DTORAVEL_LINE_TABLES=ON "$@" >/dev/null
}
build() { # folder, extra cmake arguments...
  configure "$@"
  cmake --build "$1" --parallel "$jobs"
}
# The sanitizer builds compile with Debian's Clang (14 on Debian 12): in about four fifths of
# GCC's time for AddressSanitizer + UndefinedBehaviorSanitizer, and Clang's ThreadSanitizer runs
# the tests in about half the time of GCC's. The native and Windows builds keep GCC, so the code
# meets both compilers' warnings.
sanitizer_compiler=-DCMAKE_CXX_COMPILER=clang++
# The native build compiles each source as a unit of its own, which checks that each includes what
# it uses; the other three join the libraries' sources into a few units, in about half the time.
unity=-DTORAVEL_UNITY_BUILD=ON

# Most tests wait on the disk, on a child program, on Wine or on a signal rather than compute, so
# each build's tests run in the background while the next build compiles. Their output goes to a
# log that is shown when they end.
declare -A test_pids
start_tests() { # folder, extra ctest arguments...
  local dir=$1
  shift
  ctest --test-dir "$dir" --output-on-failure --parallel "${parallel:-$jobs}" "$@" >"$dir/ctest.log" 2>&1 &
  test_pids[$dir]=$!
}
finish_tests() { # folder
  local dir=$1 status=0
  wait "${test_pids[$dir]}" || status=$?
  echo "== Tests of $dir"
  if ((status)); then
    cat "$dir/ctest.log"
    echo "Tests of $dir failed." >&2
    exit "$status"
  fi
  sed -n '/tests passed/,$p' "$dir/ctest.log"
}
wine_running=false
cleanup() {
  local pid
  for pid in "${test_pids[@]}" "$deps_pid"; do kill "$pid" 2>/dev/null || true; done
  if $wine_running; then build-win/wine-run.sh wineserver --kill 2>/dev/null || true; fi
  if [ -n "${sample:-}" ]; then rm -rf "$sample"; fi
}
trap cleanup EXIT

build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORAVEL_BUILD_TESTS=ON -DTORAVEL_BUILD_BENCH=ON
start_tests build

status=0
wait "$deps_pid" || status=$?
if ((status)); then
  cat build/install-deps.log
  exit "$status"
fi
configure build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTORAVEL_BUILD_BENCH=OFF "$unity"
# Wine makes a prefix on its first start in it, in some seconds of waiting: the three prefixes of
# the Windows tests (the default, the one with the Chinese Windows dialog font, and the one that
# draws in an X server) are made while the Windows build compiles, and the first program of a
# session starts Wine's own processes, also outside any test's time limit.
wine_running=true
(
  build-win/wine-run.sh wineserver --persistent || true
  build-win/wine-run.sh wine cmd /c exit || true
  TORAVEL_WINE_DIALOG_FONT="AR PL UMing CN" build-win/wine-run.sh wine cmd /c exit || true
  TORAVEL_WINE_GRAPHICS=x11 xvfb-run -a build-win/wine-run.sh wine cmd /c exit || true
) >/dev/null 2>&1 &
wine_prefix_pid=$!
cmake --build build-win --parallel "$jobs"
finish_tests build
wait "$wine_prefix_pid"
start_tests build-win

# The sanitizer builds leave out the one test that writes a 4 GiB map. The Windows tests, which
# mostly wait on Wine, go on beside them and are collected at the end.
build build-asan -DCMAKE_BUILD_TYPE=Debug -DTORAVEL_SANITIZE=address,undefined -DTORAVEL_BUILD_BENCH=OFF \
  "$sanitizer_compiler" "$unity"
start_tests build-asan --exclude-regex LargeMap

# ThreadSanitizer runs the tests whose code starts threads: the conversion job, the dialog, the
# command line programs and the map scans. Those of code that runs on one thread (the byte rule, the
# params record, the file mapping, the progress arithmetic, counting, PNG, text, the mapfile parser,
# the map maker, and the plan's runs, stretches, texts and folder) would only be slower there. The Qt window is left out: ThreadSanitizer cannot
# see into Debian's uninstrumented Qt.
single_threaded='^(ByteCounts|ByteRule|TaskParams|FileMapping|Progress|PngFile|FormatText|Mkmaps|RescueMapReader|CliConsole|PlanRuns|StretchLengths|PlanText|PlanFolder)\.'
build build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORAVEL_SANITIZE=thread -DTORAVEL_BUILD_BENCH=OFF \
  -DTORAVEL_BUILD_GUI=OFF "$sanitizer_compiler" "$unity"
# One more at a time than there are processors: these tests end the run, and a third of their time
# is spent waiting on children and the disk.
parallel=$((jobs + 1)) start_tests build-tsan --exclude-regex "LargeMap|$single_threaded"
finish_tests build-asan

# The Windows programs need no DLL beyond those that ship with Windows.
for exe in build-win/toravel/Toravel.exe build-win/toravel/ToravelView.exe build-win/toravel/toravel-cli.exe; do
  if x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' |
    grep -viE '^(kernel32|user32|gdi32|comctl32|comdlg32|advapi32|shell32|msvcrt)\.dll$'; then
    echo "$exe needs a DLL that Windows does not have" >&2
    exit 1
  fi
done

# The Windows program converts to the same bytes as the native one.
sample=$(mktemp -d)
build/tools/toravel-mkmaps --lbas 3000000 --heads 7 "$sample/native"
cp -r "$sample/native" "$sample/windows"
build/toravel/toravel-cli --quiet "$sample/native/udma.bin" "$sample/native/velmar.Map" "$sample/native/task.Params"
build-win/wine-run.sh wine build-win/toravel/toravel-cli.exe --quiet "$sample/windows/udma.bin" \
  "$sample/windows/velmar.Map" "$sample/windows/task.Params"
cmp "$sample/native/velmar.Map" "$sample/windows/velmar.Map"
cmp "$sample/native/task.Params" "$sample/windows/task.Params"

# The Windows program writes the same imaging plan as the native one, byte for byte: each run from
# a folder of its own with the same relative paths, at the same recorded time.
build/tools/toravel-mkmaps --lbas 3000000 --heads 4 --dead-head 2 --weak-head 1 "$sample/plan-native"
cp -r "$sample/plan-native" "$sample/plan-windows"
(cd "$sample/plan-native" && SOURCE_DATE_EPOCH=1700000000 "$OLDPWD/build/toravel/toravel-cli" \
  plan -q udma.bin -o plan >/dev/null)
(cd "$sample/plan-windows" && SOURCE_DATE_EPOCH=1700000000 "$OLDPWD/build-win/wine-run.sh" wine \
  "$OLDPWD/build-win/toravel/toravel-cli.exe" plan -q udma.bin -o plan >/dev/null)
diff -r "$sample/plan-native/plan" "$sample/plan-windows/plan"

# The Debian package and the Windows zip install and run (beside the ThreadSanitizer tests).
scripts/test-packages.sh build build-win
finish_tests build-win
finish_tests build-tsan
echo "所有测试通过。"
