// Code page 932 (Shift-JIS as Windows extends it, NEC and IBM extensions
// included), decoded with one table of this project's own, so that every
// build (Linux, Windows, the WebAssembly page) gives the same characters for
// the same bytes. Disk names and file names on old Japanese disks are
// stored in it.
//
// A text is read one character at a time:
//   0x00-0x7F        one byte, ASCII (0x5C is the backslash, as Windows reads it);
//   0xA1-0xDF        one byte, a half-width katakana, U+FF61-U+FF9F;
//   0x81-0x9F, 0xE0-0xFC followed by 0x40-0x7E or 0x80-0xFC
//                    a double-byte character, looked up in the table;
//   anything else    a byte that starts no character: 0x80, 0xA0, 0xFD-0xFF,
//                    and a lead byte not followed by a trail byte (the byte
//                    after it is then read on its own).
#pragma once

#include <cstdint>

// What one character of a code page 932 text is.
enum class NameCharKind : uint8_t {
  ASCII,     // one byte 0x00-0x7F
  KANA,      // one byte 0xA1-0xDF, a half-width katakana
  DOUBLE,    // a lead and a trail byte that the table maps to `code`
  UNMAPPED,  // a lead and a trail byte that the table maps to nothing
  BAD_BYTE,  // a byte that starts no character
};

struct NameChar {
  NameCharKind kind;
  int32_t bytes;  // of the text it takes: 1, or 2 for DOUBLE and UNMAPPED
  uint32_t code;  // the Unicode code point for ASCII, KANA and DOUBLE, else 0
};

// The character that starts at `at`, which lies before `end`.
NameChar NextNameChar(const char* at, const char* end);

// Decodes `length` bytes of code page 932 at `bytes` into UTF-8 in `out`,
// which holds `size` bytes, and returns the number of bytes written before
// the terminating NUL. The output is always NUL-terminated when `size` is at
// least 1, and nothing is ever written at or past `out + size`; a character
// that does not fit whole ends the output before it. A byte that starts no
// character becomes U+FFFD (one per byte), and so does a lead and trail pair
// that the table maps to nothing (one for the pair); a NUL byte is U+0000
// like any ASCII byte, so a caller that wants a C string passes the text's
// length up to its first NUL. Null `bytes` or a negative `length` decode as
// an empty text; null `out` or `size` below 1 write nothing and return 0.
int32_t DecodeCp932(const uint8_t* bytes, int32_t length, char* out, int32_t size);

// Encodes `length` bytes of UTF-8 at `text` into code page 932 at `out`,
// which holds `size` bytes, and returns the number of bytes written (no NUL
// is added), or -1, with nothing to rely on in `out`, when the text is not
// well-formed UTF-8, holds a character that code page 932 has no code for,
// or does not fit. ASCII stays as it is (U+005C is 0x5C, as Windows writes
// it), U+FF61-U+FF9F become the one-byte katakana, and a character with
// several codes gets the one Windows writes: the lowest, but never one of
// the NEC-selected IBM rows 0xED and 0xEE, whose characters the IBM rows
// 0xFA-0xFC hold too. Decoding the result gives the text back.
int32_t EncodeCp932(const char* text, int32_t length, uint8_t* out, int32_t size);

// What decodes the double-byte characters, the same on every build.
const char* NameDecoder();
