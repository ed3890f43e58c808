#!/usr/bin/env bash
# Remakes the screenshots of the README and the manual, in docs/images/: the dialog's
# (toravel-qt.png, toravel-win32.png) and the map view's (mapview-qt.png, mapview-win32.png),
# from the window tests, in an X server of their own: the Qt window from the native build, the
# Win32 window under Wine from the Windows build, in the font of the metrics of Chinese Windows'
# dialog font (AR PL UMing CN). Both builds must exist (scripts/test.sh makes them).
#   screenshots.sh [native build folder] [Windows build folder] [folder to keep every capture in]
set -euo pipefail
cd "$(dirname "$0")/.."
native=${1:-build}
windows=${2:-build-win}
if [ -n "${3:-}" ]; then
  shots=$(realpath "$3")
  mkdir -p "$shots"
else
  shots=$(mktemp -d)
  trap 'rm -rf "$shots"' EXIT
fi

TORAVEL_SCREENSHOT_DIR=$shots QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$native/tests/toravel_ui_tests" labelsShowTheirWholeTextAndPathsTheirEnd >/dev/null
TORAVEL_SCREENSHOT_DIR=$shots TORAVEL_WINE_GRAPHICS=x11 TORAVEL_WINE_DIALOG_FONT="AR PL UMing CN" \
  xvfb-run -a -s "-screen 0 1280x1024x24" "$windows/wine-run.sh" wine \
  "$windows/tests/toravel_win32_tests.exe" --gtest_filter='*Drawn*' >/dev/null
TORAVEL_SCREENSHOT_DIR=$shots QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$native/tests/toravel_view_ui_tests" screenshotWhenAsked >/dev/null

# The Win32 capture is a 32-bit top-down BMP: rewritten as an 8-bit RGB PNG.
python3 - "$shots" <<'PYTHON'
import os, struct, sys, zlib
folder = sys.argv[1]
for name in os.listdir(folder):
    if not name.endswith(".bmp"):
        continue
    data = open(os.path.join(folder, name), "rb").read()
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height = struct.unpack_from("<ii", data, 18)
    height = abs(height)
    rows = b"".join(
        b"\0" + bytes(v for x in range(width)
                      for v in data[offset + (y * width + x) * 4:offset + (y * width + x) * 4 + 3][::-1])
        for y in range(height))
    chunk = lambda kind, body: (struct.pack(">I", len(body)) + kind + body +
                                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))
    open(os.path.join(folder, name[:-4] + ".png"), "wb").write(png)
PYTHON
cp "$shots/toravel-qt.png" "$shots/toravel-win32.png" "$shots/mapview-qt.png" \
  "$shots/mapview-win32.png" docs/images/
echo "docs/images/: toravel-qt.png, toravel-win32.png, mapview-qt.png and mapview-win32.png remade"
