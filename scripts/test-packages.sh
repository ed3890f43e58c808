#!/usr/bin/env bash
# Makes the Debian package and the Windows zip from two finished builds and checks that each
# installs and runs, the way a user gets them:
# - lintian finds no error and no warning in the package, which is then installed with apt-get;
#   the installed toravel-cli converts a sample set written by the installed toravel-mkmaps to the
#   expected bytes, every program's --version and manual page name the version and the licence,
#   the copyright file, the changelog and the AppStream metadata are there and valid, and the
#   package is removed again, with whatever apt-get installed along with it (also on failure);
# - the zip is unpacked into a fresh folder, from which toravel-mkmaps.exe and toravel-cli.exe do
#   the same under Wine; it holds the licence and the third-party notices, and each program's
#   version resource names the licence.
# Everything else it writes stands in one temporary folder, removed at the end.
#   test-packages.sh [native build folder] [Windows build folder]    (default: build build-win)
set -euo pipefail
cd "$(dirname "$0")/.."
native=$(cd "${1:-build}" && pwd)
windows=$(cd "${2:-build-win}" && pwd)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
apt_get() {
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -qq "$@"
}
installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}
fail() {
  echo "test-packages: $*" >&2
  exit 1
}

work=$(mktemp -d)
added=() # packages that this script installed and must remove
cleanup() {
  local status=$?
  if ((${#added[@]})); then
    apt_get purge -y "${added[@]}" >/dev/null || status=1
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Converts the sample set in a folder with the given command and compares the results with the
# expected files byte for byte.
convert_and_compare() { # folder, command...
  local folder=$1
  shift
  "$@" --quiet "$folder/udma.bin" "$folder/velmar.Map" "$folder/task.Params"
  cmp "$folder/expected.Map" "$folder/velmar.Map"
  cmp "$folder/expected.Params" "$folder/task.Params"
}

echo "== Debian package"
# The test installs and removes a package named toravel: it must not replace one the machine has.
if installed toravel; then
  fail "toravel is installed on this machine; remove it (apt-get purge toravel) and run again"
fi
mkdir "$work/deb"
cpack --config "$native/CPackConfig.cmake" -G DEB -B "$work/deb" >/dev/null
debs=("$work"/deb/toravel_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no toravel_*.deb"
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
# Dependencies come from dpkg-shlibdeps, with the versions it reads from the libraries.
dpkg-deb -f "$deb" Depends | grep -q 'libc6 (>= ' || fail "no computed dependencies"
# Debian's own checks: no error and no warning (lintian refuses to run as root unless told).
lintian_root=()
[ "$(id -u)" -ne 0 ] || lintian_root=(--allow-root)
lintian "${lintian_root[@]}" --fail-on error,warning "$deb" || fail "lintian finds fault with the package"
# apt reads a local package as its own unprivileged user.
chmod 755 "$work" "$work/deb"
chmod 644 "$deb"

# Whatever else apt-get would install comes out again at the end; an upgrade could not be undone.
plan=$(apt_get -s install --no-install-recommends "$deb")
if grep -q '^Inst [^ ]* \[' <<<"$plan"; then
  fail "installing the package would upgrade packages of this machine:"$'\n'"$plan"
fi
mapfile -t added < <(awk '$1 == "Inst" { print $2 }' <<<"$plan")
# A machine set up to leave manual pages and documentation out still takes this package's.
apt_get install -y --no-install-recommends \
  -o DPkg::Options::=--path-include='/usr/share/man/man1/[Tt]oravel*' \
  -o DPkg::Options::=--path-include='/usr/share/doc/toravel/*' "$deb" >/dev/null
installed toravel || fail "apt-get did not install the package"

programs=(toravel-cli toravel-mkmaps)
files=(/usr/share/doc/toravel/copyright /usr/share/doc/toravel/changelog.gz)
metainfo=/usr/share/metainfo/io.github.toravel.toravel.metainfo.xml
if grep -q '^TORAVEL_BUILD_GUI:BOOL=ON$' "$native/CMakeCache.txt"; then
  programs+=(Toravel toravel-view)
  files+=(/usr/share/applications/io.github.toravel.toravel.desktop
    /usr/share/applications/io.github.toravel.toravel.view.desktop "$metainfo"
    /usr/share/icons/hicolor/scalable/apps/toravel.svg)
  for size in 16 32 48; do
    files+=("/usr/share/icons/hicolor/${size}x$size/apps/toravel.png")
  done
fi
for program in "${programs[@]}"; do
  files+=("/usr/bin/$program" "/usr/share/man/man1/$program.1.gz")
done
for file in "${files[@]}"; do
  dpkg -S "$file" >/dev/null 2>&1 && [ -s "$file" ] || fail "the package did not install $file"
done
# Each program: its libraries, no test framework compiled in, a --version with the version, the
# copyright and the licence, and a manual page made of its help with the same.
for program in "${programs[@]}"; do
  if ldd "/usr/bin/$program" | grep 'not found'; then
    fail "$program misses libraries"
  fi
  if grep -qaE 'gtest_|testing::|benchmark_filter' "/usr/bin/$program"; then
    fail "$program carries a test framework"
  fi
  if [ "$program" != Toravel ] && [ "$program" != toravel-view ]; then # the windows read no options
    text=$("/usr/bin/$program" --version)
    [ "$(head -n 1 <<<"$text")" = "$program $version" ] ||
      fail "$program --version does not name the package's version $version: $text"
    grep -q '^Copyright (c) 20[0-9][0-9] ' <<<"$text" && grep -q 'MIT' <<<"$text" ||
      fail "$program --version names no copyright and licence: $text"
  fi
  page=$(LC_ALL=C.UTF-8 MANWIDTH=100 man -P cat "$program" 2>/dev/null)
  for text in "$program - " "$program $version" 'COPYRIGHT' 'MIT' 'SEE ALSO'; do
    grep -qF -- "$text" <<<"$page" || fail "man $program shows no '$text':"$'\n'"$page"
  done
done
page=$(LC_ALL=C.UTF-8 MANWIDTH=100 man -P cat toravel-cli 2>/dev/null)
for text in '--json' '退出状态'; do
  grep -qF -- "$text" <<<"$page" || fail "man toravel-cli shows no '$text':"$'\n'"$page"
done
if [[ " ${programs[*]} " == *" Toravel "* ]]; then
  page=$(LC_ALL=C.UTF-8 MANWIDTH=100 man -P cat Toravel 2>/dev/null)
  for text in 'FILES' '*.Params' 'toravel-view(1)'; do
    grep -qF -- "$text" <<<"$page" || fail "man Toravel shows no '$text':"$'\n'"$page"
  done
  page=$(LC_ALL=C.UTF-8 MANWIDTH=100 man -P cat toravel-view 2>/dev/null)
  for text in 'ddrescue' 'CSV'; do
    grep -qF -- "$text" <<<"$page" || fail "man toravel-view shows no '$text':"$'\n'"$page"
  done
  # Software centres list the dialog: its metadata is valid and names the desktop entry.
  appstreamcli validate --no-net "$metainfo" || fail "$metainfo is not valid AppStream metadata"
  grep -qF '<launchable type="desktop-id">io.github.toravel.toravel.desktop</launchable>' \
    "$metainfo" || fail "$metainfo does not name the desktop entry"
fi

# The copyright file: the project's licence and those of the libraries compiled in; the
# changelog: this version first.
copyright=/usr/share/doc/toravel/copyright
head -n 1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
  fail "$copyright is not in the machine-readable format"
for text in 'Files: *' 'Files: CLI/*' 'Files: nlohmann/*' 'Files: stb/stb_image_write.h' \
  'License: Expat' 'License: BSD-3-clause' 'License: public-domain'; do
  grep -qxF -- "$text" "$copyright" || fail "$copyright has no '$text'"
done
zcat /usr/share/doc/toravel/changelog.gz | head -n 1 | grep -qF "toravel ($version) " ||
  fail "the changelog does not begin with $version"

/usr/bin/toravel-mkmaps --lbas 3000000 --heads 5 --expect "$work/native"
convert_and_compare "$work/native" /usr/bin/toravel-cli

apt_get purge -y "${added[@]}" >/dev/null
added=()
for file in "${files[@]}"; do
  [ ! -e "$file" ] || fail "$file is still there after the package was removed"
done

echo "== Windows zip"
mkdir "$work/zip" "$work/unpacked"
cpack --config "$windows/CPackConfig.cmake" -G ZIP -B "$work/zip" >/dev/null
zips=("$work"/zip/Toravel-"$version"-win64.zip)
[ -f "${zips[0]}" ] || fail "cpack made no Toravel-$version-win64.zip"
(cd "$work/unpacked" && cmake -E tar xf "${zips[0]}")
folder=$work/unpacked/Toravel-$version-win64

# The programs, README.txt, the licence and the notices, nothing else; the dialog when the
# Windows build has one.
expected=(LICENSE.txt README.txt THIRD-PARTY-NOTICES.txt toravel-cli.exe toravel-mkmaps.exe)
if find "$windows" -name Toravel.exe -print -quit | grep -q .; then
  expected+=(Toravel.exe ToravelView.exe)
fi
[ "$(ls "$folder" | sort)" = "$(printf '%s\n' "${expected[@]}" | sort)" ] ||
  fail "the zip holds $(ls "$folder" | tr '\n' ' ')instead of ${expected[*]}"
# README.txt: UTF-8 with a byte order mark, the version, and a word on each program and on the
# licence. The text files have Windows line ends.
readme=$folder/README.txt
[ "$(head -c 3 "$readme" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "README.txt has no BOM"
[ "$(head -n 1 "$readme" | tail -c +4 | tr -d '\r')" = "Toravel $version" ] ||
  fail "README.txt does not begin with Toravel $version"
for text in LICENSE.txt THIRD-PARTY-NOTICES.txt; do
  grep -q "$text" "$readme" || fail "README.txt says nothing of $text"
done
for file in "$folder"/*.txt; do
  if grep -nv $'\r$' "$file"; then
    fail "$(basename "$file") has lines without Windows line ends"
  fi
done
grep -q '^MIT License' "$folder/LICENSE.txt" || fail "LICENSE.txt is not the MIT licence"
for text in CLI11 nlohmann stb_image_write MinGW-w64; do
  grep -q "$text" "$folder/THIRD-PARTY-NOTICES.txt" || fail "THIRD-PARTY-NOTICES.txt says nothing of $text"
done
for program in Toravel.exe ToravelView.exe toravel-cli.exe toravel-mkmaps.exe; do
  if [ -e "$folder/$program" ]; then
    grep -q "^  $program " "$readme" || fail "README.txt says nothing of $program"
  else
    ! grep -q "$program" "$readme" || fail "README.txt speaks of $program, which is not there"
    continue
  fi
  # The version resource's copyright field, read from its UTF-16 strings.
  legal=$(iconv -f UTF-16LE -t UTF-8 -c "$folder/$program" 2>/dev/null | tr '\0' '\n' |
    grep -a -A 1 'LegalCopyright$' | tail -n 1)
  grep -q '^Copyright (c) 20[0-9][0-9] .*MIT' <<<"$legal" ||
    fail "the version resource of $program names no copyright and licence: '$legal'"
done

# Run from the unpacked folder, in the Windows build's own Wine prefix.
wine=("$windows/wine-run.sh" wine)
cd "$folder"
text=$("${wine[@]}" toravel-cli.exe --version | tr -d '\r')
[ "$(head -n 1 <<<"$text")" = "toravel-cli $version" ] && grep -q 'MIT' <<<"$text" ||
  fail "toravel-cli.exe --version does not name the package's version $version and the licence"
"${wine[@]}" toravel-mkmaps.exe --lbas 3000000 --heads 5 --expect "$work/windows"
convert_and_compare "$work/windows" "${wine[@]}" toravel-cli.exe
cd - >/dev/null

echo "安装包测试通过。"
