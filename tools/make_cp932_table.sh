#!/usr/bin/env bash
# Writes the code page 932 table of text_codec/cp932.cpp: for every lead byte
# (0x81-0x9F, 0xE0-0xFC) and every trail byte (0x40-0x7E, 0x80-0xFC) the
# UTF-16 code unit that the platform's iconv CP932 (glibc's, which maps code
# page 932 as Windows does, NEC and IBM extensions included) gives the pair,
# or 0 where it maps none. Run once; the result is checked in as
# tools/cp932_table.inc, and cp932_table_test compares it with iconv again.
#
# Usage: bash tools/make_cp932_table.sh > tools/cp932_table.inc
set -euo pipefail

fail() {
  echo "make_cp932_table: FAILED: $*" >&2
  exit 1
}

command -v iconv >/dev/null || fail "iconv not found"
printf '\x81\x60' | iconv -f CP932 -t UTF-16BE >/dev/null 2>&1 ||
  fail "this iconv has no CP932"

leads=()
for ((lead = 0x81; lead <= 0x9F; ++lead)); do leads+=("$lead"); done
for ((lead = 0xE0; lead <= 0xFC; ++lead)); do leads+=("$lead"); done
trails=()
for ((trail = 0x40; trail <= 0x7E; ++trail)); do trails+=("$trail"); done
for ((trail = 0x80; trail <= 0xFC; ++trail)); do trails+=("$trail"); done

# The code unit of one pair, as 0xHHHH; 0x0000 when iconv refuses it or
# gives anything but one UTF-16 code unit.
decode() {
  local hex
  hex=$(printf "\\x$(printf %02x "$1")\\x$(printf %02x "$2")" |
    iconv -f CP932 -t UTF-16BE 2>/dev/null | od -An -tx1 | tr -d ' \n') || hex=""
  if [[ ${#hex} == 4 ]]; then
    printf '0x%s' "${hex^^}"
  else
    printf '0x0000'
  fi
}

echo "// Code page 932 as the platform's iconv CP932 maps it: one row per lead"
echo "// byte (0x81-0x9F, 0xE0-0xFC), one UTF-16 code unit per trail byte"
echo "// (0x40-0x7E, 0x80-0xFC), 0 where no character is mapped."
echo "// Generated; do not edit. Regenerate with:"
echo "//   bash tools/make_cp932_table.sh > tools/cp932_table.inc"
for lead in "${leads[@]}"; do
  printf '// lead 0x%02X\n' "$lead"
  line=""
  count=0
  for trail in "${trails[@]}"; do
    line+="$(decode "$lead" "$trail"),"
    count=$((count + 1))
    if ((count % 12 == 0)); then
      echo "$line"
      line=""
    else
      line+=" "
    fi
  done
  [[ -z $line ]] || echo "${line% }"
done
