/*
 * Formats JSON keys and values: the functions that take a `char*` position write there without a
 * NUL and return the place after the last byte, so a key and its number can be chained. The key
 * and integer writers build their piece on the stack that way and send it with one fwrite.
 */
#include "json_out.h"

#include <cstring>

namespace {

constexpr uint64_t DECIMAL = 10;

}  // namespace

char* PutJsonDigitsAt(char* at, int64_t value) {
  char digits[JSON_INT64_DIGITS];
  char* first = digits + sizeof(digits);
  // Negating as unsigned also holds for the smallest int64_t, whose magnitude, 2^63, no int64_t
  // can hold.
  uint64_t magnitude = value < 0 ? 0 - uint64_t(value) : uint64_t(value);
  // Digits fill the buffer from its end, -42 as '2', '4', '-'; the body runs once even for 0.
  do {
    *--first = char('0' + magnitude % DECIMAL);
    magnitude /= DECIMAL;
  } while (magnitude != 0);
  if (value < 0) {
    *--first = '-';
  }
  const size_t length = size_t(digits + sizeof(digits) - first);
  std::memcpy(at, first, length);
  return at + length;
}

char* PutJsonKeyAt(char* at, const char* key, bool first) {
  if (!first) {
    *at++ = ',';
  }
  *at++ = '"';
  // A longer key is cut at JSON_KEY_BYTES. Characters are copied unescaped, so a key must hold no
  // quote or backslash.
  for (size_t i = 0; key[i] != '\0' && i < JSON_KEY_BYTES; ++i) {
    *at++ = key[i];
  }
  *at++ = '"';
  *at++ = ':';
  return at;
}

void PutJsonInt(FILE* out, int64_t value) {
  char digits[JSON_INT64_DIGITS];
  const char* end = PutJsonDigitsAt(digits, value);
  (void)std::fwrite(digits, 1, size_t(end - digits), out);
}

void PutJsonIndex(FILE* out, int64_t value) {
  if (value < 0) {
    (void)std::fputs("null", out);
  } else {
    PutJsonInt(out, value);
  }
}

void PutJsonBool(FILE* out, bool value) {
  (void)std::fputs(value ? "true" : "false", out);
}

void PutJsonKey(FILE* out, const char* key, bool first) {
  char piece[JSON_FIELD_BYTES];
  const char* end = PutJsonKeyAt(piece, key, first);
  (void)std::fwrite(piece, 1, size_t(end - piece), out);
}

void PutJsonIntField(FILE* out, const char* key, int64_t value, bool first) {
  char piece[JSON_FIELD_BYTES];
  char* at = PutJsonKeyAt(piece, key, first);
  at = PutJsonDigitsAt(at, value);
  (void)std::fwrite(piece, 1, size_t(at - piece), out);
}
