#include "utf8.h"

namespace {

constexpr uint32_t ASCII_END = 0x80;

// Each form by its lead bytes, with its length, the lead's payload bits and
// the range of its second byte (no overlong form, no surrogate, nothing past
// U+10FFFF).
struct Utf8Form {
  uint32_t lead_first;
  uint32_t lead_last;
  int32_t length;
  uint32_t payload;
  uint32_t second_low;
  uint32_t second_high;
};
constexpr Utf8Form UTF8_FORMS[] = {
    {0xC2, 0xDF, 2, 0x1F, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0x0F, 0xA0, 0xBF},
    {0xE1, 0xEC, 3, 0x0F, 0x80, 0xBF}, {0xED, 0xED, 3, 0x0F, 0x80, 0x9F},
    {0xEE, 0xEF, 3, 0x0F, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x07, 0x90, 0xBF},
    {0xF1, 0xF3, 4, 0x07, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x07, 0x80, 0x8F},
};
constexpr uint32_t CONTINUATION_FIRST = 0x80;
constexpr uint32_t CONTINUATION_LAST = 0xBF;
constexpr uint32_t CONTINUATION_PAYLOAD = 0x3F;
constexpr uint32_t CONTINUATION_MARK = 0x80;
constexpr int32_t CONTINUATION_BITS = 6;
// Encoding: the code points below `limit` take this many bytes after a lead
// byte marked `mark`.
struct Utf8Length {
  uint32_t limit;
  uint32_t mark;
};
constexpr Utf8Length UTF8_LENGTHS[] = {
    {0x80, 0x00}, {0x800, 0xC0}, {0x10000, 0xE0}, {0x110000, 0xF0}};

}  // namespace

int32_t NextUtf8(const char* at, const char* end, uint32_t* code) {
  const auto byte = [at](int32_t i) { return uint32_t(static_cast<unsigned char>(at[i])); };
  const uint32_t lead = byte(0);
  if (lead < ASCII_END) {
    *code = lead;
    return 1;
  }
  for (const Utf8Form& form : UTF8_FORMS) {
    if (lead < form.lead_first || lead > form.lead_last) {
      continue;
    }
    if (end - at < form.length) {
      return 0;
    }
    uint32_t value = lead & form.payload;
    for (int32_t i = 1; i < form.length; ++i) {
      const uint32_t next = byte(i);
      const uint32_t low = i == 1 ? form.second_low : CONTINUATION_FIRST;
      const uint32_t high = i == 1 ? form.second_high : CONTINUATION_LAST;
      if (next < low || next > high) {
        return 0;
      }
      value = (value << CONTINUATION_BITS) | (next & CONTINUATION_PAYLOAD);
    }
    *code = value;
    return form.length;
  }
  return 0;
}

int32_t EncodeUtf8(uint32_t code, char (&out)[UTF8_MAX_BYTES]) {
  int32_t more = 0;  // continuation bytes after the lead byte
  while (more < UTF8_MAX_BYTES - 1 && code >= UTF8_LENGTHS[more].limit) {
    more += 1;
  }
  out[0] = char(UTF8_LENGTHS[more].mark | (code >> (CONTINUATION_BITS * more)));
  for (int32_t i = 1; i <= more; ++i) {
    const int32_t shift = CONTINUATION_BITS * (more - i);
    out[i] = char(CONTINUATION_MARK | ((code >> shift) & CONTINUATION_PAYLOAD));
  }
  return more + 1;
}

void PutUtf8(FILE* out, uint32_t code) {
  char bytes[UTF8_MAX_BYTES];
  (void)std::fwrite(bytes, 1, size_t(EncodeUtf8(code, bytes)), out);
}
