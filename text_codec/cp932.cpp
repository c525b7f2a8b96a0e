/*
 * Reads code page 932 text one character at a time: NextChar classifies the bytes at a position,
 * turns a lead and trail byte into a row and column of one flat table, and reports how many bytes
 * to step over. DecodeCp932 loops on it to fill a caller's buffer with UTF-8, while NextNameChar
 * offers the same step for char pointers, so both agree on where characters begin. Nothing is kept
 * between calls.
 */
#include "cp932.h"

#include <cstring>
#include <iterator>

#include "utf8.h"

namespace {

constexpr uint32_t ASCII_END = 0x80;
constexpr uint32_t KANA_FIRST = 0xA1;
constexpr uint32_t KANA_LAST = 0xDF;
constexpr uint32_t KANA_CODE = 0xFF61;
constexpr uint32_t REPLACEMENT = 0xFFFD;

// The lead bytes in two runs, and the trail bytes in two runs around 0x7F.
constexpr uint32_t LEAD_LOW_FIRST = 0x81;
constexpr uint32_t LEAD_LOW_LAST = 0x9F;
constexpr uint32_t LEAD_HIGH_FIRST = 0xE0;
constexpr uint32_t LEAD_HIGH_LAST = 0xFC;
constexpr uint32_t TRAIL_LOW_FIRST = 0x40;
constexpr uint32_t TRAIL_LOW_LAST = 0x7E;
constexpr uint32_t TRAIL_HIGH_FIRST = 0x80;
constexpr uint32_t TRAIL_HIGH_LAST = 0xFC;
// 31 + 29 = 60 lead bytes; with 63 + 125 = 188 trail bytes the table has 11,280 entries.
constexpr int32_t LEADS =
    int32_t(LEAD_LOW_LAST - LEAD_LOW_FIRST + 1 + LEAD_HIGH_LAST - LEAD_HIGH_FIRST + 1);
constexpr int32_t TRAILS =
    int32_t(TRAIL_LOW_LAST - TRAIL_LOW_FIRST + 1 + TRAIL_HIGH_LAST - TRAIL_HIGH_FIRST + 1);

// One row per lead byte, one UTF-16 code unit per trail byte, 0 for none:
// code page 932 has no double-byte character outside the BMP, and none
// that is U+0000.
constexpr uint16_t TABLE[] = {
#include "cp932_table.inc"
};
static_assert(std::size(TABLE) == size_t(LEADS) * size_t(TRAILS),
              "the table has one entry per lead and trail byte");

// The lead byte's row, or -1.
int32_t LeadRow(uint32_t byte) {
  if (byte >= LEAD_LOW_FIRST && byte <= LEAD_LOW_LAST) {
    return int32_t(byte - LEAD_LOW_FIRST);
  }
  if (byte >= LEAD_HIGH_FIRST && byte <= LEAD_HIGH_LAST) {
    // The second run follows the first without a gap: 0x9F is row 30 and 0xE0 row 31.
    return int32_t(LEAD_LOW_LAST - LEAD_LOW_FIRST + 1 + byte - LEAD_HIGH_FIRST);
  }
  return -1;
}

// The trail byte's column, or -1.
int32_t TrailColumn(uint32_t byte) {
  if (byte >= TRAIL_LOW_FIRST && byte <= TRAIL_LOW_LAST) {
    return int32_t(byte - TRAIL_LOW_FIRST);
  }
  if (byte >= TRAIL_HIGH_FIRST && byte <= TRAIL_HIGH_LAST) {
    return int32_t(TRAIL_LOW_LAST - TRAIL_LOW_FIRST + 1 + byte - TRAIL_HIGH_FIRST);
  }
  return -1;
}

// Reads at[0] unchecked, so `at` must lie before `end`.
NameChar NextChar(const uint8_t* at, const uint8_t* end) {
  const uint32_t byte = at[0];
  if (byte < ASCII_END) {
    return {NameCharKind::ASCII, 1, byte};
  }
  if (byte >= KANA_FIRST && byte <= KANA_LAST) {
    return {NameCharKind::KANA, 1, KANA_CODE + (byte - KANA_FIRST)};
  }
  const int32_t row = LeadRow(byte);
  // The length test comes first, so that a lead byte at the very end does not read past the text.
  const int32_t column = end - at >= 2 ? TrailColumn(at[1]) : -1;
  if (row < 0 || column < 0) {
    return {NameCharKind::BAD_BYTE, 1, 0};
  }
  // For 0x83 0x51 the row is 2 and the column 17, so the index is 2 * 188 + 17 = 393.
  const uint32_t code = TABLE[row * TRAILS + column];
  if (code == 0) {
    return {NameCharKind::UNMAPPED, 2, 0};
  }
  return {NameCharKind::DOUBLE, 2, code};
}

}  // namespace

// The bytes must be read as unsigned: where char is signed, 0x81 would be negative and miss every
// range.
NameChar NextNameChar(const char* at, const char* end) {
  return NextChar(reinterpret_cast<const uint8_t*>(at), reinterpret_cast<const uint8_t*>(end));
}

int32_t DecodeCp932(const uint8_t* bytes, int32_t length, char* out, int32_t size) {
  if (out == nullptr || size < 1) {
    return 0;
  }
  int32_t written = 0;
  const uint8_t* end = bytes != nullptr && length > 0 ? bytes + length : bytes;
  // Testing for equality is enough, since NextChar takes two bytes only when two are left; an
  // empty text starts at its end.
  for (const uint8_t* at = bytes; at != end;) {
    const NameChar got = NextChar(at, end);
    const bool decoded = got.kind == NameCharKind::ASCII || got.kind == NameCharKind::KANA ||
                         got.kind == NameCharKind::DOUBLE;
    char utf8[UTF8_MAX_BYTES];
    const int32_t bytes_of_char = EncodeUtf8(decoded ? got.code : REPLACEMENT, utf8);
    // One byte stays reserved for the NUL: with `size` 4, one three-byte katakana fits and nothing
    // after it.
    if (bytes_of_char > size - 1 - written) {
      break;
    }
    std::memcpy(out + written, utf8, size_t(bytes_of_char));
    written += bytes_of_char;
    at += got.bytes;
  }
  out[written] = '\0';
  return written;
}

const char* NameDecoder() {
  return "d88extract's code page 932 table (tools/cp932_table.inc, from glibc iconv CP932)";
}
