// The JSON view of a Report: one object per image on one line (JSON Lines),
// every string valid UTF-8. It only prints the report, to any FILE*, and
// uses nothing but standard C++ and the platform's name decoder, so that the
// browser page can link it with the report.
//
// The disk names are read here too, for the text views as well: a name is
// bytes in code page 932 (Shift-JIS as Windows extends it), read one
// character at a time with NextNameChar.
#pragma once

#include <cstdint>
#include <cstdio>

#include "disk_report.h"

// What one character of a disk name is.
enum class NameCharKind : uint8_t {
  ASCII,     // one byte 0x00-0x7F; 0x5C is the backslash, as Windows reads it
  KANA,      // one byte 0xA1-0xDF, a half-width katakana
  DOUBLE,    // a lead and a trail byte that decode to `code`
  UNMAPPED,  // a well-formed lead and trail byte that the decoder does not map
  BAD_BYTE,  // a byte that starts no character: 0x80, 0xA0, 0xFD-0xFF, a lead byte
             // without a trail byte
};

struct NameChar {
  NameCharKind kind;
  int32_t bytes;  // of the name it takes: 1, or 2 for DOUBLE and UNMAPPED
  uint32_t code;  // the Unicode code point for ASCII, KANA and DOUBLE
};

// The character that starts at `at`, which lies before `end`.
NameChar NextNameChar(const char* at, const char* end);

// How this build decodes double-byte characters: "iconv CP932", "iconv
// SHIFT_JIS" (a C library without CP932, such as Emscripten's, which lacks
// the NEC and IBM extensions), "Windows code page 932", or "none" (they are
// UNMAPPED).
const char* NameDecoder();

// Writes `code` to `out` in UTF-8.
void PutUtf8(FILE* out, uint32_t code);

// The length of the well-formed UTF-8 sequence at `at` (before `end`), its
// code point in `code`; 0 for a byte that starts none (overlong forms and
// surrogates included).
int32_t NextUtf8(const char* at, const char* end, uint32_t* code);

// The media type byte's usual name ("2D", "2DD", "2HD", "1D", "1DD"), or
// "unknown".
const char* MediaName(int32_t media_type);

// The whole report of `image`: disks with all their tracks and records, the
// chain, the faults.
void WriteJsonReport(FILE* out, const char* image, const Report& report);

// Only the image's totals and faults, for --check --json.
void WriteJsonCheck(FILE* out, const char* image, const Report& report);

// An image that could not be opened, with the reason.
void WriteJsonCannotOpen(FILE* out, const char* image, const char* reason);
