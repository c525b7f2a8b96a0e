#!/usr/bin/env bash
# Makes the release files in dist/, from a checkout alone:
#   d88extract-VERSION-linux-x86_64.tar.gz  what cmake --install puts in a
#       prefix (tools, man pages, libd88file, headers, CMake and pkg-config
#       files), with LICENSE and README.md, under d88extract-VERSION-linux-x86_64/
#   d88extract_VERSION_amd64.deb  the same under /usr, made by cpack -G DEB
#       (cmake/Packaging.cmake), the library in the multiarch lib folder
#   Both install the page as share/d88extract/d88view.html, the package's
#       own data, where Debian keeps that.
#   d88extract-VERSION-win64.zip  every installed program of the MinGW-w64
#       build, each importing only DLLs every Windows has, with LICENSE.txt,
#       README.md and each installed man page as HTML, under d88extract-VERSION-win64/
#   The tarball and the zip carry d88view.html as well: the page that reads
#       an image in the browser, in one file (tools/build_web.sh, in
#       build-pkg-web, or in D88_PAGE_BUILD when set: a page build made
#       already, then only brought up to date).
#   SHA256SUMS  over the three
# VERSION is the project's, from CMakeLists.txt. The builds go to build-pkg and
# build-pkg-mingw in the repository's root (D88_MINGW_BUILD names another
# folder for the second: a MinGW-w64 build of this tree with the same
# options, such as tools/cross_check.sh leaves in build-mingw). Missing
# Debian packages are installed first (run as root). Files are dated
# SOURCE_DATE_EPOCH, by default the last commit's time, so that the same
# commit gives the same tarball and zip.
#
# Usage: bash tools/package.sh
set -euo pipefail

if [[ $# -ne 0 ]]; then
  echo "usage: $0" >&2
  exit 2
fi
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
started=$SECONDS

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "package: FAILED: $*" >&2
  exit 1
}

# run LOG COMMAND...: runs COMMAND with its output in LOG, shown on failure.
run() {
  local log=$work/$1
  shift
  "$@" >"$log" 2>&1 || {
    tail -n 40 "$log" >&2
    fail "$*"
  }
}

source "$root/tools/common.sh"
install_missing package "$work/apt.log" dpkg-dev zip mandoc g++-mingw-w64-x86-64 emscripten

if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH

native=$root/build-pkg
mingw=${D88_MINGW_BUILD:-$root/build-pkg-mingw}
dist=$root/dist
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

web_build=${D88_PAGE_BUILD:-$root/build-pkg-web}
echo "== The page, with Emscripten, in $web_build"
run web-build.log bash "$root/tools/build_web.sh" "$web_build"
web_page=$web_build/d88view.html
[[ -s $web_page ]] || fail "tools/build_web.sh wrote no $web_page"

echo "== Native build in $native"
# Debian's hardening flags (stack protector, fortified calls, full RELRO),
# as a Debian package build would use them; file paths relative to the
# checkout. No -g: the packages ship no debug information, and cmake
# --install --strip leaves static libraries as they are.
flags() {
  (cd "$root" && DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CXXFLAGS_MAINT_STRIP=-g \
    dpkg-buildflags --get "$1")
}
cxx_flags="$(flags CPPFLAGS) $(flags CXXFLAGS)"
ld_flags=$(flags LDFLAGS)
# The tarball's library goes to lib/, the Debian package's to the multiarch
# folder: only the install paths differ, so the second configure rebuilds
# nothing.
configure_native() {
  run native-configure.log cmake -S "$root" -B "$native" -DCMAKE_BUILD_TYPE=Release \
    -DD88_WERROR=ON -DD88_BUILD_TESTS=OFF -DD88_BUILD_FUZZERS=OFF -DD88_BUILD_BENCHMARKS=OFF \
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_CXX_FLAGS="$cxx_flags" -DCMAKE_EXE_LINKER_FLAGS="$ld_flags" \
    -DCMAKE_INSTALL_LIBDIR="$1" -DD88_PAGE_FILE="$web_page"
}
configure_native lib
run native-build.log cmake --build "$native" -j "$jobs"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$native/CMakeCache.txt")
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "no project version in $native/CMakeCache.txt"
echo "package: version $version"

rm -rf "$dist"
mkdir -p "$dist"

# Archive members get the same owner, order and time on every run.
touch_tree() {
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

echo "== Tarball"
tar_name=d88extract-$version-linux-x86_64
tree=$work/tar/$tar_name
run tar-install.log cmake --install "$native" --strip --prefix "$tree"
cp "$root/LICENSE" "$root/README.md" "$web_page" "$tree/"
touch_tree "$tree"
tar -C "$work/tar" --sort=name --owner=0 --group=0 --numeric-owner -cf - "$tar_name" |
  gzip -9n >"$dist/$tar_name.tar.gz"

echo "== Debian package"
configure_native "lib/$multiarch"
# cpack installs the build again into its own staging tree.
run cpack.log cpack --config "$native/CPackConfig.cmake" -G DEB -B "$work/deb"
deb=d88extract_${version}_amd64.deb
[[ -f $work/deb/$deb ]] || fail "cpack wrote no $deb"
cp "$work/deb/$deb" "$dist/"
configure_native lib

echo "== Windows build in $mingw (MinGW-w64)"
run mingw-configure.log cmake -S "$root" -B "$mingw" \
  -DCMAKE_TOOLCHAIN_FILE="$root/tools/toolchains/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DD88_WERROR=ON -DD88_BUILD_TESTS=OFF -DD88_BUILD_FUZZERS=OFF \
  -DD88_BUILD_BENCHMARKS=OFF -DBUILD_SHARED_LIBS=OFF
run mingw-build.log cmake --build "$mingw" -j "$jobs"
run mingw-install.log cmake --install "$mingw" --strip --prefix "$work/mingw"

zip_name=d88extract-$version-win64
zip_tree=$work/zip/$zip_name
mkdir -p "$zip_tree"
shopt -s nullglob
programs=("$work/mingw/bin/"*.exe)
((${#programs[@]} > 0)) || fail "the MinGW install holds no program"
for program in "${programs[@]}"; do
  check_windows_imports package "$program"
  cp "$program" "$zip_tree/"
done
pages=("$work/mingw/share/man/man"*/*)
((${#pages[@]} > 0)) || fail "the MinGW install holds no man page"
for page in "${pages[@]}"; do
  name=$(basename "$page")
  mandoc -Thtml "$page" >"$zip_tree/${name%.*}.html" || fail "mandoc -Thtml $page"
done
cp "$root/LICENSE" "$zip_tree/LICENSE.txt"
cp "$root/README.md" "$web_page" "$zip_tree/"
touch_tree "$zip_tree"
(cd "$work/zip" && find "$zip_name" | sort | zip -X -q -9 "$dist/$zip_name.zip" -@)

(cd "$dist" && sha256sum "$tar_name.tar.gz" "$deb" "$zip_name.zip" >SHA256SUMS)
echo "== dist/ ($((SECONDS - started))s)"
(cd "$dist" && cat SHA256SUMS)
