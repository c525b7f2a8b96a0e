/*
 * Writes names to a stream for two views: JSON, where what does not decode becomes U+FFFD, and
 * text, which can show single bytes as \xNN. Each writer walks a NUL-terminated string by the
 * length its decoder reports, NextNameChar for disk names and NextUtf8 for UTF-8, and
 * IsEscapedCode settles which decoded characters are escaped. In the text writers `utf8` chooses
 * between decoded characters and stored bytes.
 */
#include "escape.h"

#include <cstring>

#include "cp932.h"
#include "utf8.h"

namespace {

constexpr uint32_t SPACE = 0x20;
constexpr uint32_t DEL = 0x7F;
constexpr uint32_t C1_FIRST = 0x80;
constexpr uint32_t NO_BREAK_SPACE = 0xA0;
constexpr uint32_t REPLACEMENT = 0xFFFD;

void PutByteEscape(FILE* out, uint32_t byte) {
  (void)std::fprintf(out, "\\x%02x", unsigned(byte));
}

// Callers pass only codes that IsEscapedCode accepts, at most U+00A0, so the escape has exactly
// the four digits JSON requires.
void PutCodeEscape(FILE* out, uint32_t code) {
  (void)std::fprintf(out, "\\u%04x", unsigned(code));
}

bool Decoded(const NameChar& got) {
  return got.kind == NameCharKind::ASCII || got.kind == NameCharKind::KANA ||
         got.kind == NameCharKind::DOUBLE;
}

// One ASCII character of a disk name in the text view.
void PutTextAscii(FILE* out, uint32_t byte) {
  if (IsEscapedCode(byte)) {
    PutByteEscape(out, byte);
    return;
  }
  if (byte == '"' || byte == '\\') {
    (void)std::fputc('\\', out);
  }
  (void)std::fputc(int(byte), out);
}

}  // namespace

bool IsEscapedCode(uint32_t code) {
  // The last range runs on from the C1 controls, since U+00A0 directly follows U+009F.
  return code < SPACE || code == DEL || (code >= C1_FIRST && code <= NO_BREAK_SPACE);
}

void PutJsonCode(FILE* out, uint32_t code) {
  if (code == '"' || code == '\\') {
    (void)std::fputc('\\', out);
    (void)std::fputc(int(code), out);
  } else if (IsEscapedCode(code)) {
    PutCodeEscape(out, code);
  } else {
    PutUtf8(out, code);
  }
}

void PutJsonText(FILE* out, const char* text) {
  const char* end = text + std::strlen(text);
  for (const char* at = text; at < end;) {
    uint32_t code = REPLACEMENT;
    const int32_t length = NextUtf8(at, end, &code);
    PutJsonCode(out, length > 0 ? code : REPLACEMENT);
    // An ill-formed sequence has length 0; stepping one byte keeps the loop moving and gives each
    // such byte its own U+FFFD.
    at += length > 0 ? length : 1;
  }
}

void PutJsonString(FILE* out, const char* text) {
  (void)std::fputc('"', out);
  PutJsonText(out, text);
  (void)std::fputc('"', out);
}

void PutJsonName(FILE* out, const char* name) {
  (void)std::fputc('"', out);
  const char* end = name + std::strlen(name);
  for (const char* at = name; at < end;) {
    const NameChar got = NextNameChar(at, end);
    // An unmapped pair steps two bytes but writes one U+FFFD.
    PutJsonCode(out, Decoded(got) ? got.code : REPLACEMENT);
    at += got.bytes;
  }
  (void)std::fputc('"', out);
}

void PutTextName(FILE* out, const char* name, bool utf8) {
  (void)std::fputc('"', out);
  const char* end = name + std::strlen(name);
  for (const char* at = name; at < end;) {
    const NameChar got = NextNameChar(at, end);
    switch (got.kind) {
      case NameCharKind::ASCII:
        PutTextAscii(out, got.code);
        break;
      case NameCharKind::KANA:
      case NameCharKind::DOUBLE:
        // The character goes out whole, so a trail byte 0x5C, as in 0x83 0x5C, is not taken for a
        // backslash and doubled.
        if (!utf8) {
          (void)std::fwrite(at, 1, size_t(got.bytes), out);
        } else if (IsEscapedCode(got.code)) {
          PutCodeEscape(out, got.code);
        } else {
          PutUtf8(out, got.code);
        }
        break;
      case NameCharKind::UNMAPPED:
        // Its bytes as they are for a Shift-JIS console, which may know it.
        if (!utf8) {
          (void)std::fwrite(at, 1, size_t(got.bytes), out);
          break;
        }
        // Both bytes exist: UNMAPPED is reported only for a complete pair.
        PutByteEscape(out, static_cast<unsigned char>(at[0]));
        PutByteEscape(out, static_cast<unsigned char>(at[1]));
        break;
      case NameCharKind::BAD_BYTE:
        PutByteEscape(out, static_cast<unsigned char>(at[0]));
        break;
    }
    at += got.bytes;
  }
  (void)std::fputc('"', out);
}

void PutTextFileName(FILE* out, const char* name, bool utf8) {
  const char* end = name + std::strlen(name);
  for (const char* at = name; at < end;) {
    const uint32_t byte = static_cast<unsigned char>(*at);
    uint32_t code = byte;
    // Without `utf8` nothing is decoded, and the branches below take every byte singly before
    // `length` is looked at.
    const int32_t length = utf8 ? NextUtf8(at, end, &code) : 1;
    if (byte == '\\') {
      (void)std::fputs("\\\\", out);
      at += 1;
    } else if (byte < SPACE || byte == DEL) {
      PutByteEscape(out, byte);
      at += 1;
    } else if (byte < C1_FIRST || !utf8) {
      (void)std::fputc(int(byte), out);
      at += 1;
    } else if (length == 0) {
      PutByteEscape(out, byte);
      at += 1;
    } else if (IsEscapedCode(code)) {
      PutCodeEscape(out, code);
      at += length;
    } else {
      (void)std::fwrite(at, 1, size_t(length), out);
      at += length;
    }
  }
}
