/*
 * Converts text both ways between code page 932 and Unicode, with one table indexed by lead-byte
 * row and trail-byte column. Decoding goes through NextChar, which classifies one character and
 * says how many bytes to step over, so bad input costs one replacement character and never stops
 * the loop. Encoding runs the table backwards by searching it, and gives up at the first character
 * it cannot write. The helpers that turn bytes into row and column and those that turn them back
 * must stay exact inverses.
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
// 31 + 29 lead bytes make 60 rows and 63 + 125 trail bytes make 188 columns, so the table must
// hold 11280 entries.
static_assert(std::size(TABLE) == size_t(LEADS) * size_t(TRAILS),
              "the table has one entry per lead and trail byte");

// The lead byte's row, or -1.
int32_t LeadRow(uint32_t byte) {
  if (byte >= LEAD_LOW_FIRST && byte <= LEAD_LOW_LAST) {
    return int32_t(byte - LEAD_LOW_FIRST);
  }
  if (byte >= LEAD_HIGH_FIRST && byte <= LEAD_HIGH_LAST) {
    // The high run continues after the 31 rows of the low one: 0xE0 gives row 31.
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
    // Column 63 is 0x80, because 0x7F is no trail byte and gets no column.
    return int32_t(TRAIL_LOW_LAST - TRAIL_LOW_FIRST + 1 + byte - TRAIL_HIGH_FIRST);
  }
  return -1;
}

NameChar NextChar(const uint8_t* at, const uint8_t* end) {
  const uint32_t byte = at[0];
  if (byte < ASCII_END) {
    return {NameCharKind::ASCII, 1, byte};
  }
  if (byte >= KANA_FIRST && byte <= KANA_LAST) {
    return {NameCharKind::KANA, 1, KANA_CODE + (byte - KANA_FIRST)};
  }
  const int32_t row = LeadRow(byte);
  // The length test comes first so that a lead byte at the very end never reads past the text.
  const int32_t column = end - at >= 2 ? TrailColumn(at[1]) : -1;
  if (row < 0 || column < 0) {
    // Only one byte is consumed even after a valid lead byte: 0x81 0x20 gives a bad byte, then a
    // space.
    return {NameCharKind::BAD_BYTE, 1, 0};
  }
  // For 0x82 0xA0, row 1 and column 95 give index 1 * 188 + 95 = 283.
  const uint32_t code = TABLE[row * TRAILS + column];
  if (code == 0) {
    return {NameCharKind::UNMAPPED, 2, 0};
  }
  return {NameCharKind::DOUBLE, 2, code};
}

}  // namespace

NameChar NextNameChar(const char* at, const char* end) {
  return NextChar(reinterpret_cast<const uint8_t*>(at), reinterpret_cast<const uint8_t*>(end));
}

int32_t DecodeCp932(const uint8_t* bytes, int32_t length, char* out, int32_t size) {
  if (out == nullptr || size < 1) {
    return 0;
  }
  int32_t written = 0;
  // Null or empty input makes `end` equal to `bytes`, so the loop never runs and only the NUL is
  // written.
  const uint8_t* end = bytes != nullptr && length > 0 ? bytes + length : bytes;
  for (const uint8_t* at = bytes; at != end;) {
    const NameChar got = NextChar(at, end);
    const bool decoded = got.kind == NameCharKind::ASCII || got.kind == NameCharKind::KANA ||
                         got.kind == NameCharKind::DOUBLE;
    char utf8[UTF8_MAX_BYTES];
    const int32_t bytes_of_char = EncodeUtf8(decoded ? got.code : REPLACEMENT, utf8);
    // One byte stays reserved for the NUL: with `size` 4, one three-byte character fits and a
    // second ends the output.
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

namespace {

// The lead and trail byte of table row `row`, column `column`.
uint32_t LeadOfRow(int32_t row) {
  const int32_t low_rows = int32_t(LEAD_LOW_LAST - LEAD_LOW_FIRST + 1);
  return row < low_rows ? LEAD_LOW_FIRST + uint32_t(row)
                        : LEAD_HIGH_FIRST + uint32_t(row - low_rows);
}

uint32_t TrailOfColumn(int32_t column) {
  const int32_t low_columns = int32_t(TRAIL_LOW_LAST - TRAIL_LOW_FIRST + 1);
  return column < low_columns ? TRAIL_LOW_FIRST + uint32_t(column)
                              : TRAIL_HIGH_FIRST + uint32_t(column - low_columns);
}

constexpr uint32_t BMP_LAST = 0xFFFF;
constexpr uint32_t BYTE_BITS = 8;
constexpr uint32_t BYTE_MASK = 0xFF;

// The NEC-selected IBM extensions: every character there has its code in
// the IBM rows 0xFA-0xFC too, which Windows writes instead.
constexpr uint32_t NEC_IBM_FIRST = 0xED;
constexpr uint32_t NEC_IBM_LAST = 0xEE;

// The double-byte code of `code` (lead << 8 | trail), 0 when none.
uint32_t DoubleByteCode(uint32_t code) {
  uint32_t fallback = 0;
  // Rows and columns both ascend, so the first match is the lowest code. `code` must not be 0,
  // which would match an unmapped entry. Each call may scan the whole table.
  for (int32_t index = 0; index < LEADS * TRAILS; ++index) {
    if (TABLE[index] != code) {
      continue;
    }
    const uint32_t lead = LeadOfRow(index / TRAILS);
    const uint32_t pair = lead << BYTE_BITS | TrailOfColumn(index % TRAILS);
    if (lead < NEC_IBM_FIRST || lead > NEC_IBM_LAST) {
      return pair;
    }
    // Keeps the first match in rows 0xED-0xEE, returned only if no other row holds the character.
    fallback = fallback != 0 ? fallback : pair;
  }
  return fallback;
}

}  // namespace

int32_t EncodeCp932(const char* text, int32_t length, uint8_t* out, int32_t size) {
  if ((text == nullptr && length != 0) || length < 0 || (out == nullptr && size != 0) || size < 0) {
    return -1;
  }
  int32_t written = 0;
  const char* end = text + length;
  for (const char* at = text; at != end;) {
    uint32_t code = 0;
    const int32_t taken = NextUtf8(at, end, &code);
    // Stopping at 0 also keeps the loop from standing still on an ill-formed sequence.
    if (taken == 0) {
      return -1;
    }
    at += taken;
    if (code < ASCII_END) {
      if (written >= size) {
        return -1;
      }
      out[written++] = uint8_t(code);
      continue;
    }
    if (code >= KANA_CODE && code <= KANA_CODE + (KANA_LAST - KANA_FIRST)) {
      if (written >= size) {
        return -1;
      }
      // U+FF71 lies 0x10 past the first katakana, so it becomes 0xB1.
      out[written++] = uint8_t(KANA_FIRST + (code - KANA_CODE));
      continue;
    }
    // No double-byte character lies outside the BMP, and none is U+0000.
    const uint32_t pair = code <= BMP_LAST ? DoubleByteCode(code) : 0;
    // Room for both bytes is checked before either is written, so a pair is never split.
    if (pair == 0 || size - written < 2) {
      return -1;
    }
    out[written++] = uint8_t(pair >> BYTE_BITS);
    out[written++] = uint8_t(pair & BYTE_MASK);
  }
  return written;
}

const char* NameDecoder() {
  return "d88extract's code page 932 table (tools/cp932_table.inc, from glibc iconv CP932)";
}
