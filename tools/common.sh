# Shell functions shared by tools/cross_check.sh, tools/package.sh and
# tools/check_packages.sh; sourced, not run. Each caller defines
# fail MESSAGE... (print and exit) and passes its own name for messages.

# install_missing NAME LOG PACKAGE...: installs with apt-get those of the
# Debian PACKAGEs that are not installed (run as root), output in LOG.
install_missing() {
  local name=$1 log=$2 package
  shift 2
  local missing=()
  for package in "$@"; do
    grep -q 'install ok installed' <<<"$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null)" ||
      missing+=("$package")
  done
  if ((${#missing[@]} == 0)); then
    echo "$name: nothing to install ($* present)"
    return
  fi
  echo "$name: installing ${missing[*]} with apt-get"
  { apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y \
    --no-install-recommends "${missing[@]}"; } >"$log" 2>&1 || {
    tail -n 20 "$log" >&2
    fail "installing ${missing[*]}"
  }
}

# make_work: sets work to a fresh temporary folder, removed on exit after
# the wine server of its prefix, if start_wine started one, is ended.
make_work() {
  work=$(mktemp -d)
  trap 'stop_wine "$work"; rm -rf "$work"' EXIT
}

# Wine runs x86-64 Windows programs only on an x86-64 host.
wine_runs_here() {
  [[ $(dpkg --print-architecture) == amd64 ]]
}

# start_wine DIR: a wine prefix of our own in DIR/wine, with one server for
# all runs; sets wine and wineserver. No display, no debug chatter, no Mono
# or Gecko installers: then a program's stderr is all that reaches stderr.
start_wine() {
  local dir=$1 candidate
  wine=""
  wineserver=""
  for candidate in wine64 /usr/lib/wine/wine64 wine /usr/lib/wine/wine; do
    if command -v "$candidate" >/dev/null; then
      wine=$(command -v "$candidate")
      break
    fi
  done
  for candidate in wineserver /usr/lib/wine/wineserver; do
    if command -v "$candidate" >/dev/null; then
      wineserver=$(command -v "$candidate")
      break
    fi
  done
  [[ -n $wine && -n $wineserver ]] || fail "wine64 is installed but wine cannot be found"
  export WINEPREFIX=$dir/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
  mkdir "$WINEPREFIX"
  "$wineserver" -p
  timeout 300 "$wine" wineboot.exe --init >"$dir/wineboot.log" 2>&1 || {
    cat "$dir/wineboot.log" >&2
    fail "setting up a wine prefix"
  }
}

# stop_wine DIR: ends the server of DIR/wine, if start_wine started one, and
# only that one.
stop_wine() {
  if [[ -n ${wineserver:-} ]]; then
    WINEPREFIX=$1/wine "$wineserver" -k 2>/dev/null || true
  fi
}

# check_windows_imports NAME EXE: fails unless EXE is a Windows program that
# imports only DLLs every Windows has (KERNEL32, msvcrt or the UCRT); a
# MinGW runtime DLL such as libstdc++-6.dll would be missing on the user's
# machine. Prints what it imports.
check_windows_imports() {
  local name=$1 exe=$2 dlls dll
  dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | xargs)
  [[ -n $dlls ]] || fail "$(basename "$exe") imports nothing, or is no Windows program"
  for dll in $dlls; do
    grep -qiE '^(kernel32|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+)\.dll$' <<<"$dll" ||
      fail "$(basename "$exe") imports $dll, which Windows does not have"
  done
  echo "$name: $(basename "$exe") imports $dlls"
}
