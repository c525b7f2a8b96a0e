# shellcheck shell=bash
# Shell functions for bench/fs_get.sh and bench/fs_write.sh, which source it.

# The folders to time in, into the array `folders`: TMPDIR, and /dev/shm
# too when it is a tmpfs and TMPDIR is not, so that a disk's sync and a
# memory file system's speed both show.
bench_folders() {
  folders=("${TMPDIR:-/tmp}")
  if [[ $(stat -f -c %T /dev/shm 2>/dev/null) == tmpfs && $(stat -f -c %T "${folders[0]}") != tmpfs ]]; then
    folders+=(/dev/shm)
  fi
}

# The file system type of a folder: findmnt's name (ext4, not stat's
# ext2/ext3 for every ext).
fs_type() {
  local type
  type=$(findmnt -n -o FSTYPE --target "$1" 2>/dev/null | head -n 1)
  echo "${type:-$(stat -f -c %T "$1")}"
}

# The median of the arguments, and a / b to two places.
median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
