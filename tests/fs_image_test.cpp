// The writers' image in memory: a sector written is the one the reader
// then finds, byte for byte, and nothing else of the file changes; a sector
// that a record does not hold whole, or that no lookup finds, is refused.
#include "fs_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "d88_file.h"
#include "d88_writer.h"
#include "image_test.h"

namespace {

using d88test::BuildImage;
using d88test::Disk;
using d88test::Record;

FsImage image;  // static: it holds 16 MiB

class FsImageTest : public ImageTest {
 protected:
  // Saves the image to `name` and returns the file's bytes.
  std::vector<uint8_t> SaveAndRead(const std::string& name) {
    const std::string path = dir_.File(name);
    FILE* out = std::fopen(path.c_str(), "wb");
    EXPECT_NE(out, nullptr);
    EXPECT_TRUE(image.Save(out));
    EXPECT_EQ(std::fclose(out), 0);
    FILE* in = std::fopen(path.c_str(), "rb");
    std::vector<uint8_t> bytes;
    for (int byte = std::fgetc(in); byte != EOF; byte = std::fgetc(in)) {
      bytes.push_back(uint8_t(byte));
    }
    (void)std::fclose(in);
    return bytes;
  }
};

// Track 2 (C1 H0): R1 whole, R2 a duplicate of R1's ID (never found), R3
// short, then R4 whole; a second disk after it.
std::vector<uint8_t> Fixture() {
  Disk disk = OneTrackDisk(2, {MakeRecord(1, 0, 1, 1, 256, 10), MakeRecord(1, 0, 1, 1, 256, 20),
                               MakeRecord(1, 0, 3, 1, 200, 30), MakeRecord(1, 0, 4, 1, 256, 40)});
  Disk second = OneTrackDisk(2, {MakeRecord(1, 0, 1, 1, 256, 50)});
  return BuildImage({disk, second});
}

TEST_F(FsImageTest, WritesTheSectorTheReaderFindsAndNothingElse) {
  const std::vector<uint8_t> before = Fixture();
  OpenAndSelect(before);
  ASSERT_TRUE(image.Load(reader_));
  ASSERT_EQ(image.size(), int32_t(before.size()));
  const std::vector<uint8_t> data = d88test::Pattern(99, 256);
  ASSERT_TRUE(image.WriteSector({1, 0, 1, 1}, data.data()));
  uint8_t got[256] = {};
  ASSERT_EQ(image.ReadSector({1, 0, 1, 1}, got), FsSectorRead::WHOLE);
  EXPECT_EQ(std::vector<uint8_t>(got, got + 256), data);

  const std::vector<uint8_t> after = SaveAndRead("after.d88");
  ASSERT_EQ(after.size(), before.size());
  size_t changed = 0;
  for (size_t i = 0; i < after.size(); ++i) {
    changed += after[i] != before[i] ? 1 : 0;
  }
  // Only R1's data (the first record): the pattern seeds differ in every byte.
  EXPECT_EQ(changed, 256U);
  D88File reread;
  ASSERT_TRUE(reread.Open(dir_.File("after.d88").c_str()));
  ASSERT_TRUE(reread.SelectDisk(0));
  uint8_t read[256] = {};
  ASSERT_EQ(reread.ReadSector(2, 1, 0, 1, 1, read, 256), 256);
  EXPECT_EQ(std::vector<uint8_t>(read, read + 256), data);
}

TEST_F(FsImageTest, RefusesWhatNoRecordHoldsWhole) {
  OpenAndSelect(Fixture());
  ASSERT_TRUE(image.Load(reader_));
  const std::vector<uint8_t> data = d88test::Pattern(1, 512);
  struct Case {
    const char* label;
    FsSectorId id;
    FsSectorRead read;
  };
  const Case cases[] = {
      {"a short record", {1, 0, 3, 1}, FsSectorRead::SHORT},
      {"no such record", {1, 0, 2, 1}, FsSectorRead::MISSING},
      {"another N", {1, 0, 4, 2}, FsSectorRead::MISSING},
      {"an absent track", {5, 0, 1, 1}, FsSectorRead::MISSING},
      {"past the table", {82, 0, 1, 1}, FsSectorRead::MISSING},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(image.CanWrite(c.id)) << c.label;
    EXPECT_FALSE(image.WriteSector(c.id, data.data())) << c.label;
    uint8_t got[512] = {};
    EXPECT_EQ(image.ReadSector(c.id, got), c.read) << c.label;
  }
  EXPECT_TRUE(image.CanWrite({1, 0, 4, 1}));
  EXPECT_EQ(SaveAndRead("same.d88"), Fixture());
}

TEST_F(FsImageTest, FindsSectorsOnTheDiskSelected) {
  OpenAndSelect(Fixture());
  ASSERT_TRUE(image.Load(reader_));
  ASSERT_TRUE(reader_.SelectDisk(1));
  uint8_t got[256] = {};
  ASSERT_EQ(image.ReadSector({1, 0, 1, 1}, got), FsSectorRead::WHOLE);
  EXPECT_EQ(std::vector<uint8_t>(got, got + 256), d88test::Pattern(50, 256));
  EXPECT_EQ(image.ReadSector({1, 0, 4, 1}, got), FsSectorRead::MISSING);
}

// Saving streams the file a piece at a time: a sector written across the
// boundary of two pieces, and one written twice, land whole and once.
TEST_F(FsImageTest, SavesSectorsThatCrossThePiecesItStreams) {
  // 8 tracks of 40 records of 256 bytes: about 88 KiB, past one 64 KiB piece.
  Disk disk;
  for (int track = 0; track < 8; ++track) {
    for (int r = 1; r <= 40; ++r) {
      disk.tracks[track].push_back(MakeRecord(track / 2, track % 2, r, 1, 256, track * 40 + r));
    }
  }
  std::vector<uint8_t> expected = BuildImage({disk});
  OpenAndSelect(expected);
  ASSERT_TRUE(image.Load(reader_));
  // The record whose data holds offset 65536, and its ID.
  D88Record records[64];
  int64_t crossing = -1;
  FsSectorId id = {};
  for (int track = 0; track < 8 && crossing < 0; ++track) {
    const int32_t count = reader_.ReadSectorRecords(track, records, 64, nullptr);
    for (int32_t i = 0; i < count; ++i) {
      const int64_t data = records[i].offset + 16;
      if (data < 65536 && data + 256 > 65536) {
        crossing = data;
        id = {records[i].c, records[i].h, records[i].r, records[i].n};
      }
    }
  }
  ASSERT_GE(crossing, 0);
  const std::vector<uint8_t> first = d88test::Pattern(7, 256);
  const std::vector<uint8_t> last = d88test::Pattern(200, 256);
  ASSERT_TRUE(image.WriteSector(id, first.data()));
  ASSERT_TRUE(image.WriteSector(id, last.data()));
  ASSERT_TRUE(image.WriteSector({3, 1, 40, 1}, first.data()));  // the last record
  std::copy(last.begin(), last.end(), expected.begin() + crossing);
  std::copy(first.begin(), first.end(), expected.end() - 256);
  EXPECT_EQ(SaveAndRead("crossing.d88"), expected);
  std::vector<uint8_t> copied(expected.size());
  EXPECT_EQ(image.CopyBytes(0, copied.data(), int32_t(copied.size())), int32_t(copied.size()));
  EXPECT_EQ(copied, expected);
  uint8_t got[256] = {};
  ASSERT_EQ(image.ReadSector(id, got), FsSectorRead::WHOLE);
  EXPECT_EQ(std::vector<uint8_t>(got, got + 256), last);
}

}  // namespace
