// The code page 932 decoder against the platform's iconv CP932 over every
// double-byte code, the edges of the lead and trail ranges, and the output
// bound of DecodeCp932.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <string>

#include "cp932.h"
#include "utf8.h"

namespace {

// The code point iconv CP932 gives the pair, or 0 when it maps none.
uint32_t IconvPair(iconv_t handle, uint32_t lead, uint32_t trail) {
  char in_bytes[2] = {char(lead), char(trail)};
  unsigned char out_bytes[4] = {};
  char* in = in_bytes;
  size_t in_left = sizeof(in_bytes);
  char* out = reinterpret_cast<char*>(out_bytes);
  size_t out_left = sizeof(out_bytes);
  const size_t done = iconv(handle, &in, &in_left, &out, &out_left);
  (void)iconv(handle, nullptr, nullptr, nullptr, nullptr);
  if (done == size_t(-1) || in_left != 0 || out_left != 0) {
    return 0;
  }
  return uint32_t(out_bytes[0]) << 24 | uint32_t(out_bytes[1]) << 16 | uint32_t(out_bytes[2]) << 8 |
         uint32_t(out_bytes[3]);
}

bool IsLead(uint32_t byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

bool IsTrail(uint32_t byte) {
  return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFC);
}

// Every lead byte with every trail byte: the table maps exactly the pairs
// iconv maps, to the same character.
TEST(Cp932Table, EqualsIconvCp932OnEveryDoubleByteCode) {
  const iconv_t handle = iconv_open("UTF-32BE", "CP932");
  // iconv_open's failure value, (iconv_t)-1 by its definition.
  if (handle == reinterpret_cast<iconv_t>(intptr_t(-1))) {  // NOLINT(performance-no-int-to-ptr)
    GTEST_SKIP() << "this C library's iconv has no CP932";
  }
  int32_t pairs = 0;
  int32_t mapped = 0;
  for (uint32_t lead = 0; lead <= 0xFF; ++lead) {
    for (uint32_t trail = 0; trail <= 0xFF; ++trail) {
      if (!IsLead(lead) || !IsTrail(trail)) {
        continue;
      }
      pairs += 1;
      const char bytes[2] = {char(lead), char(trail)};
      const NameChar got = NextNameChar(bytes, bytes + 2);
      const uint32_t expected = IconvPair(handle, lead, trail);
      SCOPED_TRACE(testing::Message() << std::hex << "pair " << lead << " " << trail);
      EXPECT_EQ(got.bytes, 2);
      if (expected == 0) {
        EXPECT_EQ(got.kind, NameCharKind::UNMAPPED);
      } else {
        mapped += 1;
        EXPECT_EQ(got.kind, NameCharKind::DOUBLE);
        EXPECT_EQ(got.code, expected);
      }
    }
  }
  (void)iconv_close(handle);
  EXPECT_EQ(pairs, 60 * 188);
  // JIS X 0208 with the NEC and IBM extensions and the user-defined rows.
  EXPECT_GT(mapped, 9000);
}

std::string Decode(const std::string& bytes, int32_t size = 64) {
  char out[64];
  std::memset(out, 'Z', sizeof(out));
  const int32_t written =
      DecodeCp932(reinterpret_cast<const uint8_t*>(bytes.data()), int32_t(bytes.size()), out, size);
  EXPECT_EQ(written, int32_t(std::strlen(out)));
  return std::string(out, size_t(written));
}

struct EdgeCase {
  const char* name;
  const char* bytes;
  const char* utf8;
};

void PrintTo(const EdgeCase& row, std::ostream* out) {
  *out << row.name;
}

// The first and last byte of each lead and trail range, and the bytes just
// outside them.
class Cp932Edges : public testing::TestWithParam<EdgeCase> {};

TEST_P(Cp932Edges, DecodeAsWindowsDoes) {
  EXPECT_EQ(Decode(GetParam().bytes), GetParam().utf8);
}

const EdgeCase EDGE_CASES[] = {
    {"FirstLeadFirstTrail", "\x81\x40", "\u3000"},
    {"TrailBelowRange", "\x81\x3f", "\ufffd?"},
    {"LastLowTrail", "\x81\x7e", "\u00d7"},
    {"TrailDelIsNoTrail", "\x81\x7f", "\ufffd\x7f"},
    {"FirstHighTrail", "\x81\x80", "\u00f7"},
    {"LastTrail", "\x81\xfc", "\u25ef"},
    {"TrailAboveRange", "\x81\xfd", "\ufffd\ufffd"},
    {"ByteBelowLeads", "\x80\x40", "\ufffd@"},
    {"LastLowLead", "\x9f\xfc", "\u6ecc"},
    {"KanaFirst", "\xa1", "\uff61"},
    {"KanaLast", "\xdf", "\uff9f"},
    {"ByteBeforeKana", "\xa0\x40", "\ufffd@"},
    {"FirstHighLead", "\xe0\x40", "\u6f3e"},
    {"FirstHighLeadLastTrail", "\xe0\xfc", "\u73f1"},
    {"LastLeadFirstTrail", "\xfc\x40", "\u9adc"},
    {"LastMappedCode", "\xfc\x4b", "\u9ed1"},
    {"LastLeadUnmapped", "\xfc\x4c", "\ufffd"},
    {"ByteAboveLeads", "\xfd\x40", "\ufffd@"},
    {"LeadAtTheEnd", "A\x81", "A\ufffd"},
    {"UnmappedPairIsOneReplacement", "\x85\x40", "\ufffd"},
    {"UserDefinedRow", "\xf0\x40", "\ue000"},
    {"NecRow", "\x87\x40", "\u2460"},
    {"NecSelectedIbmRow", "\xed\x40", "\u7e8a"},
    {"IbmRow", "\xfa\x40", "\u2170"},
    {"WaveDash", "\x81\x60", "\uff5e"},
    {"Backslash", "\x5c", "\\"},
    {"LeadWithoutTrailLeavesTheNextByte", "\x81 \x81\x40", "\ufffd \u3000"},
};

INSTANTIATE_TEST_SUITE_P(Rows, Cp932Edges, testing::ValuesIn(EDGE_CASES),
                         [](const testing::TestParamInfo<EdgeCase>& row) {
                           return std::string(row.param.name);
                         });

// A character that does not fit whole ends the output before it, and
// nothing is written past `size`.
TEST(DecodeCp932, StopsBeforeACharacterThatDoesNotFit) {
  const std::string text = "A\x81\x40";  // 'A', then U+3000 (3 bytes in UTF-8)
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.data());
  for (int32_t size = 0; size <= 8; ++size) {
    SCOPED_TRACE(size);
    char out[9];
    std::memset(out, 'Z', sizeof(out));
    const int32_t written = DecodeCp932(bytes, int32_t(text.size()), out, size);
    const int32_t expected = size >= 5 ? 4 : size >= 2 ? 1 : 0;
    EXPECT_EQ(written, expected);
    if (size >= 1) {
      EXPECT_EQ(out[written], '\0');
      EXPECT_EQ(std::string(out, size_t(written)), std::string("A\u3000").substr(0, expected));
    }
    for (int32_t i = size; i < int32_t(sizeof(out)); ++i) {
      EXPECT_EQ(out[i], 'Z') << "byte " << i;
    }
  }
}

// Every text of two bytes (three with a byte after it that could be a
// trail), into every small output: the output is whole characters of the
// full decoding, NUL-terminated, and nothing lies past `size`.
TEST(DecodeCp932, EveryShortTextIntoEverySmallOutput) {
  for (uint32_t first = 0; first <= 0xFF; ++first) {
    for (uint32_t second = 0; second <= 0xFF; ++second) {
      const uint8_t bytes[] = {uint8_t(first), uint8_t(second), 0x40};
      char full[16];
      const int32_t whole = DecodeCp932(bytes, 3, full, sizeof(full));
      ASSERT_LE(whole, 3 * 3);
      SCOPED_TRACE(testing::Message() << std::hex << first << " " << second);
      for (int32_t size = 0; size <= whole + 1; ++size) {
        char out[16];
        std::memset(out, 'Z', sizeof(out));
        const int32_t written = DecodeCp932(bytes, 3, out, size);
        ASSERT_LE(written, size > 0 ? size - 1 : 0);
        ASSERT_EQ(std::memcmp(out, full, size_t(written)), 0);
        if (size > 0) {
          ASSERT_EQ(out[written], '\0');
          // Only a character that does not fit ends the output early.
          uint32_t code = 0;
          ASSERT_TRUE(written == whole ||
                      NextUtf8(full + written, full + whole, &code) > size - 1 - written);
        }
        for (int32_t i = size; i < int32_t(sizeof(out)); ++i) {
          ASSERT_EQ(out[i], 'Z') << "size " << size << " byte " << i;
        }
      }
    }
  }
}

// The text ends where `length` says, whatever byte lies after it: a lead
// byte at its end starts no character.
TEST(DecodeCp932, ReadsNoByteAfterTheLength) {
  const uint8_t bytes[] = {'A', 0x81, 0x40};
  char out[16];
  EXPECT_EQ(DecodeCp932(bytes, 2, out, sizeof(out)), 4);
  EXPECT_EQ(std::string(out), "A\ufffd");
  EXPECT_EQ(DecodeCp932(bytes, 3, out, sizeof(out)), 4);
  EXPECT_EQ(std::string(out), "A\u3000");
}

TEST(DecodeCp932, NullAndNegativeInputsDecodeAsEmpty) {
  char out[4] = {'Z', 'Z', 'Z', 'Z'};
  EXPECT_EQ(DecodeCp932(nullptr, 5, out, 4), 0);
  EXPECT_EQ(out[0], '\0');
  out[0] = 'Z';
  const uint8_t bytes[] = {'A'};
  EXPECT_EQ(DecodeCp932(bytes, -1, out, 4), 0);
  EXPECT_EQ(out[0], '\0');
  EXPECT_EQ(DecodeCp932(bytes, 1, nullptr, 4), 0);
  out[0] = 'Z';
  EXPECT_EQ(DecodeCp932(bytes, 1, out, -3), 0);
  EXPECT_EQ(out[0], 'Z');
}

// Every character the table maps, encoded: the code iconv's CP932 encoder
// writes for it (for a character of several codes, the one Windows writes),
// and decoding that gives the character back.
TEST(EncodeCp932, EveryMappedCharacterAsIconvWritesIt) {
  const iconv_t handle = iconv_open("CP932", "UTF-8");
  if (handle == reinterpret_cast<iconv_t>(intptr_t(-1))) {  // NOLINT(performance-no-int-to-ptr)
    GTEST_SKIP() << "this C library's iconv has no CP932";
  }
  int32_t characters = 0;
  int32_t differing = 0;
  for (uint32_t lead = 0x81; lead <= 0xFC; ++lead) {
    for (uint32_t trail = 0x40; trail <= 0xFC; ++trail) {
      const char pair[2] = {char(lead), char(trail)};
      const NameChar got = IsLead(lead) && IsTrail(trail) ? NextNameChar(pair, pair + 2)
                                                          : NameChar{NameCharKind::BAD_BYTE, 1, 0};
      if (got.kind != NameCharKind::DOUBLE) {
        continue;
      }
      char utf8[UTF8_MAX_BYTES];
      const int32_t length = EncodeUtf8(got.code, utf8);
      char expected[4] = {};
      char* in = utf8;
      size_t in_left = size_t(length);
      char* out = expected;
      size_t out_left = sizeof(expected);
      ASSERT_NE(iconv(handle, &in, &in_left, &out, &out_left), size_t(-1));
      (void)iconv(handle, nullptr, nullptr, nullptr, nullptr);
      uint8_t encoded[4] = {};
      const int32_t written = EncodeCp932(utf8, length, encoded, int32_t(sizeof(encoded)));
      characters += 1;
      if (written != int32_t(sizeof(expected) - out_left) ||
          std::memcmp(encoded, expected, size_t(written)) != 0) {
        differing += 1;
        ADD_FAILURE() << std::hex << "U+" << got.code << " from " << lead << " " << trail;
      }
      char back[8] = {};
      ASSERT_GT(DecodeCp932(encoded, written, back, int32_t(sizeof(back))), 0);
      EXPECT_EQ(std::string(back), std::string(utf8, size_t(length)));
    }
  }
  iconv_close(handle);
  EXPECT_GT(characters, 7000);
  EXPECT_EQ(differing, 0);
}

struct EncodeCase {
  const char* label;
  std::string text;
  int32_t size;
  int32_t expected;  // bytes written, -1 refused
  std::string bytes;
};

class EncodeCp932Edges : public testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeCp932Edges, WritesOrRefuses) {
  const EncodeCase& c = GetParam();
  uint8_t out[16] = {};
  ASSERT_LE(c.size, int32_t(sizeof(out)));
  const int32_t written = EncodeCp932(c.text.data(), int32_t(c.text.size()), out, c.size);
  ASSERT_EQ(written, c.expected);
  if (written >= 0) {
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), size_t(written)), c.bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, EncodeCp932Edges,
    testing::Values(EncodeCase{"Ascii", "GAME.BAS", 16, 8, "GAME.BAS"},
                    EncodeCase{"BackslashStays", "A\\B", 16, 3, "A\\B"},
                    EncodeCase{"HalfWidthKana", "\xef\xbd\xb1\xef\xbe\x9f", 16, 2, "\xb1\xdf"},
                    EncodeCase{"Kanji", "\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0", 16, 6,
                               "\x83\x51\x81\x5b\x83\x80"},
                    EncodeCase{"NoCodeForTheYenSign", "\xc2\xa5", 16, -1, ""},
                    EncodeCase{"NoCodeOutsideTheBmp", "\xf0\x9f\x98\x80", 16, -1, ""},
                    EncodeCase{"NotUtf8", "\xff", 16, -1, ""},
                    EncodeCase{"OverlongForm", "\xc0\xaf", 16, -1, ""},
                    EncodeCase{"ADoubleByteThatDoesNotFit", "A\xe3\x82\xb2", 2, -1, ""},
                    EncodeCase{"JustFits", "A\xe3\x82\xb2", 3, 3, "A\x83\x51"},
                    EncodeCase{"Empty", "", 0, 0, ""}),
    [](const testing::TestParamInfo<EncodeCase>& row) { return std::string(row.param.label); });

}  // namespace
