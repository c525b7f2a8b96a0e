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
  if (handle == reinterpret_cast<iconv_t>(intptr_t(-1))) {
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
  std::string bytes;
  std::string utf8;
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

}  // namespace
