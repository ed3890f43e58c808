#!/usr/bin/env bash
# Makes the Debian package and the Windows zip from two finished builds and checks that each
# installs and runs, the way a user gets them:
# - the package is installed with apt-get; the installed toravel-cli converts a sample set written
#   by the installed toravel-mkmaps to the expected bytes, its manual page renders, and the
#   package is removed again, with whatever apt-get installed along with it (also on failure);
# - the zip is unpacked into a fresh folder, from which toravel-mkmaps.exe and toravel-cli.exe do
#   the same under Wine.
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
# apt reads a local package as its own unprivileged user.
chmod 755 "$work" "$work/deb"
chmod 644 "$deb"

# Whatever else apt-get would install comes out again at the end; an upgrade could not be undone.
plan=$(apt_get -s install --no-install-recommends "$deb")
if grep -q '^Inst [^ ]* \[' <<<"$plan"; then
  fail "installing the package would upgrade packages of this machine:"$'\n'"$plan"
fi
mapfile -t added < <(awk '$1 == "Inst" { print $2 }' <<<"$plan")
# A machine set up to leave manual pages out still takes this one.
apt_get install -y --no-install-recommends \
  -o DPkg::Options::=--path-include='/usr/share/man/man1/toravel*' "$deb" >/dev/null
installed toravel || fail "apt-get did not install the package"

files=(/usr/bin/toravel-cli /usr/bin/toravel-mkmaps /usr/share/man/man1/toravel-cli.1.gz
  /usr/share/man/man1/toravel-mkmaps.1.gz)
if grep -q '^TORAVEL_BUILD_GUI:BOOL=ON$' "$native/CMakeCache.txt"; then
  files+=(/usr/bin/Toravel /usr/share/applications/toravel.desktop
    /usr/share/icons/hicolor/scalable/apps/toravel.svg)
  for size in 16 32 48; do
    files+=("/usr/share/icons/hicolor/${size}x$size/apps/toravel.png")
  done
fi
for file in "${files[@]}"; do
  dpkg -S "$file" >/dev/null 2>&1 && [ -s "$file" ] || fail "the package did not install $file"
done
for program in /usr/bin/Toravel /usr/bin/toravel-cli /usr/bin/toravel-mkmaps; do
  [ -e "$program" ] || continue
  if ldd "$program" | grep 'not found'; then
    fail "$program misses libraries"
  fi
done

[ "$(/usr/bin/toravel-cli --version)" = "toravel-cli $version" ] ||
  fail "toravel-cli --version does not name the package's version $version"
/usr/bin/toravel-mkmaps --lbas 3000000 --heads 5 --expect "$work/native"
convert_and_compare "$work/native" /usr/bin/toravel-cli

# The manual page is the program's own help: its summary, options and exit statuses.
page=$(LC_ALL=C.UTF-8 MANWIDTH=100 man -P cat toravel-cli 2>/dev/null)
for text in 'toravel-cli - ' '--json' '退出状态' "toravel-cli $version"; do
  grep -qF -- "$text" <<<"$page" || fail "man toravel-cli shows no '$text':"$'\n'"$page"
done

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

# The programs and README.txt, nothing else; the dialog when the Windows build has one.
expected=(README.txt toravel-cli.exe toravel-mkmaps.exe)
if find "$windows" -name Toravel.exe -print -quit | grep -q .; then
  expected+=(Toravel.exe)
fi
[ "$(ls "$folder" | sort)" = "$(printf '%s\n' "${expected[@]}" | sort)" ] ||
  fail "the zip holds $(ls "$folder" | tr '\n' ' ')instead of ${expected[*]}"
# README.txt: UTF-8 with a byte order mark, Windows line ends, and a word on each program.
readme=$folder/README.txt
[ "$(head -c 3 "$readme" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "README.txt has no BOM"
if grep -nv $'\r$' "$readme"; then
  fail "README.txt has lines without Windows line ends"
fi
for program in Toravel.exe toravel-cli.exe toravel-mkmaps.exe; do
  if [ -e "$folder/$program" ]; then
    grep -q "^  $program " "$readme" || fail "README.txt says nothing of $program"
  else
    ! grep -q "$program" "$readme" || fail "README.txt speaks of $program, which is not there"
  fi
done

# Run from the unpacked folder, in the Windows build's own Wine prefix.
wine=("$windows/wine-run.sh" wine)
cd "$folder"
[ "$("${wine[@]}" toravel-cli.exe --version | tr -d '\r')" = "toravel-cli $version" ] ||
  fail "toravel-cli.exe --version does not name the package's version $version"
"${wine[@]}" toravel-mkmaps.exe --lbas 3000000 --heads 5 --expect "$work/windows"
convert_and_compare "$work/windows" "${wine[@]}" toravel-cli.exe
cd - >/dev/null

echo "安装包测试通过。"
