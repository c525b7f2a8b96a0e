#!/usr/bin/env bash
# Checks the release files tools/package.sh wrote, the way users meet them:
#   - SHA256SUMS matches the three files;
#   - each archive lists what it must, and all three carry the same programs
#     (the zip one .exe and the deb one man page per installed tool);
#   - the tarball and the Debian package (dpkg-deb -x into a temporary root)
#     are each built against by tests/consumer (CMake and pkg-config), and
#     the package's d88extract prints the README's trace for the sample;
#   - lintian finds no error in the Debian package (its output is shown);
#   - all three carry the same d88view.html, the page in one file (the
#     Debian package as /usr/share/d88extract/d88view.html);
#   - the zip's programs import only DLLs every Windows has, and its
#     d88extract.exe, run under wine, writes the same PROG and trace as the
#     native tool.
# Missing Debian packages are installed first (run as root).
#
# Usage: bash tools/check_packages.sh DIST_DIR NATIVE_BUILD_DIR
# NATIVE_BUILD_DIR is a built native tree: its sample.d88 and d88extract are
# what the packaged tools are compared with.
set -euo pipefail

if [[ $# -ne 2 || ! -f $1/SHA256SUMS || ! -f $2/CMakeCache.txt ]]; then
  echo "usage: $0 DIST_DIR NATIVE_BUILD_DIR (as tools/package.sh and a native build leave them)" >&2
  exit 2
fi
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
dist=$(cd "$1" && pwd)
native=$(cd "$2" && pwd)
started=$SECONDS

source "$root/tools/common.sh"
with_wine=0
wine_runs_here && with_wine=1

make_work

fail() {
  echo "packages: FAILED: $*" >&2
  exit 1
}

packages=(lintian binutils-mingw-w64-x86-64 unzip)
((with_wine)) && packages+=(wine64)
install_missing packages "$work/apt.log" "${packages[@]}"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$native/CMakeCache.txt")
[[ -n $version ]] || fail "no project version in $native/CMakeCache.txt"
tar_name=d88extract-$version-linux-x86_64
deb=d88extract_${version}_amd64.deb
zip_name=d88extract-$version-win64
sample=$native/sample.d88
[[ -f $sample && -x $native/d88extract ]] || fail "$native has no sample.d88 or d88extract"

echo "== Checksums"
listed=$(awk '{ print $2 }' "$dist/SHA256SUMS" | sort | xargs)
wanted=$(printf '%s\n' "$tar_name.tar.gz" "$deb" "$zip_name.zip" | sort | xargs)
[[ $listed == "$wanted" ]] || fail "SHA256SUMS lists '$listed', not '$wanted'"
(cd "$dist" && sha256sum --check --strict SHA256SUMS) || fail "SHA256SUMS does not match"

# The native run everything is compared with, and the README's trace for
# the sample, which it must print.
mkdir -p "$work/native"
(cd "$work/native" && timeout 60 "$native/d88extract" "$sample" >out 2>err) ||
  fail "the native tool failed on the sample"
awk '/^```/ { if (inside) exit; next } /^cutting \.\.\. PROG$/ { inside = 1 } inside' \
  "$root/README.md" >"$work/readme-trace.txt"
[[ -s $work/readme-trace.txt ]] || fail "README.md shows no trace starting 'cutting ... PROG'"
diff -u "$work/readme-trace.txt" "$work/native/out" || fail "the native tool's trace is not the README's"

# require LIST NAME...: each NAME is a line of LIST.
require() {
  local list=$1 name
  shift
  for name in "$@"; do
    grep -qxF "$name" "$list" || fail "$(basename "$list" .list) lacks $name"
  done
}

echo "== Tarball $tar_name.tar.gz"
tar -tzf "$dist/$tar_name.tar.gz" | sed 's|/$||' >"$work/tarball.list"
require "$work/tarball.list" "$tar_name/LICENSE" "$tar_name/README.md" "$tar_name/bin/d88extract" \
  "$tar_name/share/man/man1/d88extract.1" "$tar_name/bin/d88info" \
  "$tar_name/share/man/man1/d88info.1" "$tar_name/include/disk_image/d88_file.h" \
  "$tar_name/bin/d88fix" "$tar_name/share/man/man1/d88fix.1" \
  "$tar_name/include/disk_image/d88_image_writer.h" \
  "$tar_name/lib/libd88file.a" "$tar_name/lib/pkgconfig/d88file.pc" \
  "$tar_name/lib/cmake/D88Extract/D88ExtractConfig.cmake" "$tar_name/d88view.html" \
  "$tar_name/bin/d88fs" "$tar_name/share/man/man1/d88fs.1" "$tar_name/include/disk_image/file_system.h" \
  "$tar_name/include/disk_image/fs_types.h" \
  "$tar_name/bin/d88conv" "$tar_name/share/man/man1/d88conv.1" \
  "$tar_name/include/disk_image/fs_image.h" "$tar_name/include/disk_image/fs_write.h"
! grep -v "^$tar_name\(/\|$\)" "$work/tarball.list" || fail "tarball members outside $tar_name/"
mkdir "$work/tar"
tar -C "$work/tar" -xzf "$dist/$tar_name.tar.gz"
bash "$root/tests/consumer/check.sh" --prefix "$work/tar/$tar_name" "$native"
tools=$(find "$work/tar/$tar_name/bin" -type f -printf '%f\n' | sort | xargs)
echo "packages: tarball holds the tools: $tools"

echo "== Debian package $deb"
dpkg-deb --info "$dist/$deb" >"$work/deb.info"
for field in Package Version Architecture Maintainer Section Depends Description; do
  value=$(sed -n "s/^ $field: //p" "$work/deb.info")
  [[ -n $value ]] || fail "$deb has no $field"
  [[ $field == Description ]] || echo "packages: $field: $value"
done
dpkg-deb --contents "$dist/$deb" | awk '{ print $NF }' | sed 's|^\./||; s|/$||' >"$work/deb.list"
require "$work/deb.list" usr/bin/d88extract usr/bin/d88info usr/share/doc/d88extract/copyright \
  usr/share/man/man1/d88extract.1.gz usr/share/man/man1/d88info.1.gz \
  usr/include/disk_image/d88_file.h usr/bin/d88fs usr/share/man/man1/d88fs.1.gz \
  usr/include/disk_image/file_system.h usr/include/disk_image/fs_types.h \
  usr/include/disk_image/fs_image.h usr/include/disk_image/fs_write.h \
  usr/share/d88extract/d88view.html \
  usr/bin/d88fix usr/share/man/man1/d88fix.1.gz \
  usr/bin/d88conv usr/share/man/man1/d88conv.1.gz
! grep '^usr/share/man/.*[^z]$' "$work/deb.list" | grep -v '/man[0-9]*$' ||
  fail "$deb holds man pages that are not gzipped"
deb_tools=$(sed -n 's|^usr/bin/\(.\)|\1|p' "$work/deb.list" | sort | xargs)
[[ $deb_tools == "$tools" ]] || fail "$deb holds the tools '$deb_tools', the tarball '$tools'"
for tool in $tools; do
  grep -q "^usr/share/man/man[0-9]/$tool\.[0-9]\.gz$" "$work/deb.list" ||
    fail "$deb has no man page for $tool"
done
mkdir "$work/deb-root"
dpkg-deb -x "$dist/$deb" "$work/deb-root"
bash "$root/tests/consumer/check.sh" --prefix "$work/deb-root/usr" "$native"
mkdir "$work/deb-run"
status=0
(cd "$work/deb-run" && timeout 60 "$work/deb-root/usr/bin/d88extract" "$sample" >out 2>err) ||
  status=$?
[[ $status == 0 && ! -s $work/deb-run/err ]] || fail "the package's d88extract: exit $status, $(cat "$work/deb-run/err")"
diff -u "$work/readme-trace.txt" "$work/deb-run/out" || fail "the package's d88extract prints another trace"
cmp "$work/native/PROG" "$work/deb-run/PROG" || fail "the package's d88extract writes another PROG"
echo "packages: the package's d88extract prints the README's trace"
# The sample has nothing to mend: the package's d88fix copies it byte for byte.
(cd "$work/deb-run" && timeout 60 "$work/deb-root/usr/bin/d88fix" "$sample" mended.d88 >fix.out 2>fix.err) ||
  fail "the package's d88fix: $(cat "$work/deb-run/fix.err")"
cmp "$sample" "$work/deb-run/mended.d88" || fail "the package's d88fix changes the sample"
echo "packages: the package's d88fix copies the sample as it is"
# The package's d88conv takes the sample to IMD and back, byte for byte but
# for the disk's name (its first 16 bytes), which IMD has no place for.
(cd "$work/deb-run" && timeout 60 "$work/deb-root/usr/bin/d88conv" "$sample" sample.imd >conv.out \
  2>conv.err && timeout 60 "$work/deb-root/usr/bin/d88conv" sample.imd back.d88 >>conv.out \
  2>>conv.err) || fail "the package's d88conv: $(cat "$work/deb-run/conv.err")"
cmp -i 16 "$sample" "$work/deb-run/back.d88" ||
  fail "the package's d88conv changes the sample on its way"
echo "packages: the package's d88conv takes the sample to IMD and back as it was, but its name"

echo "== lintian"
# Warnings are shown and left to the reader; an error fails the check.
lintian_status=0
lintian --fail-on error "$dist/$deb" >"$work/lintian.log" 2>&1 || lintian_status=$?
grep -v '^running with root privileges is not recommended!$' "$work/lintian.log" || true
((lintian_status == 0)) || fail "lintian reports errors on $deb"
echo "packages: lintian: no errors"

echo "== Windows zip $zip_name.zip"
unzip -Z1 "$dist/$zip_name.zip" | sed 's|/$||' >"$work/zip.list"
require "$work/zip.list" "$zip_name/LICENSE.txt" "$zip_name/README.md" "$zip_name/d88view.html"
for tool in $tools; do
  require "$work/zip.list" "$zip_name/$tool.exe" "$zip_name/$tool.html"
done
zip_tools=$(sed -n "s|^$zip_name/\(.*\)\.exe$|\1|p" "$work/zip.list" | sort | xargs)
[[ $zip_tools == "$tools" ]] || fail "the zip holds the programs '$zip_tools', the tarball '$tools'"
mkdir "$work/zip"
unzip -q "$dist/$zip_name.zip" -d "$work/zip"
for tool in $tools; do
  check_windows_imports packages "$work/zip/$zip_name/$tool.exe"
  grep -q '<html' "$work/zip/$zip_name/$tool.html" || fail "$tool.html is no HTML page"
done
# The page in one file: the same in both archives, its WebAssembly inside it
# and no script or style sheet loaded from beside it.
page=$work/zip/$zip_name/d88view.html
cmp "$page" "$work/tar/$tar_name/d88view.html" || fail "the zip and the tarball carry other d88view.html"
cmp "$page" "$work/deb-root/usr/share/d88extract/d88view.html" ||
  fail "the Debian package and the zip carry other d88view.html"
grep -q 'data:application/octet-stream;base64,' "$page" || fail "d88view.html holds no inlined WebAssembly"
! grep -qE '<script src=|<link rel="stylesheet"' "$page" || fail "d88view.html loads files from beside it"
echo "packages: d88view.html, $(wc -c <"$page") bytes, in the tarball, the Debian package and the zip"

if ((with_wine)); then
  start_wine "$work"
  mkdir "$work/wine-run"
  status=0
  (cd "$work/wine-run" &&
    timeout 120 "$wine" "$work/zip/$zip_name/d88extract.exe" "$sample" </dev/null >out 2>err) ||
    status=$?
  [[ $status == 0 && ! -s $work/wine-run/err ]] ||
    fail "d88extract.exe under wine: exit $status, $(cat "$work/wine-run/err")"
  # Windows writes the console trace with CRLF.
  sed 's/\r$//' "$work/wine-run/out" >"$work/wine-run/out.lf"
  diff -u "$work/native/out" "$work/wine-run/out.lf" || fail "d88extract.exe prints another trace"
  cmp "$work/native/PROG" "$work/wine-run/PROG" || fail "d88extract.exe writes another PROG"
  echo "packages: d88extract.exe under wine: the native trace and PROG ($(wc -c <"$work/native/PROG") bytes)"
else
  echo "packages: not an x86-64 host, so d88extract.exe is not run"
fi

echo "packages: OK: $tar_name.tar.gz, $deb and $zip_name.zip ($((SECONDS - started))s)"
