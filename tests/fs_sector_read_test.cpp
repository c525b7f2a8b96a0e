// The layer's sector lookups, answered from a copy of the track last looked
// up, against the reader's own ReadSector: the same record (the first with
// the ID among those a walk reaches), the same bytes, on tracks that the
// copy cannot hold whole as on ordinary ones; and a reader opened on another
// image between two calls is never answered from the old one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "d88_file.h"
#include "d88_writer.h"
#include "file_system.h"
#include "file_system_parts.h"
#include "fs_images.h"
#include "image_test.h"

namespace {

using d88test::BuildImage;
using d88test::Disk;
using d88test::Record;

constexpr int32_t TRACK = 2;  // C1 H0

// Records R1.. of size code `n`, `length` data bytes each, on C1 H0.
std::vector<Record> RecordRun(int count, int n, int length, int seed = 0) {
  std::vector<Record> records;
  records.reserve(size_t(count));
  for (int i = 0; i < count; ++i) {
    records.push_back(MakeRecord(1, 0, (i % 255) + 1, n, length, seed + i));
  }
  return records;
}

struct LookupCase {
  const char* label;
  std::vector<Record> records;  // track 2 of the only disk
  std::optional<size_t> cut;    // bytes taken off the file's end
};

void PrintTo(const LookupCase& row, std::ostream* out) {
  *out << row.label;
}

std::vector<LookupCase> Cases() {
  std::vector<LookupCase> cases;
  cases.push_back({"ordinary", RecordRun(16, 1, 256), std::nullopt});
  {
    // The same ID twice: the first record is the sector.
    std::vector<Record> records = RecordRun(4, 1, 256);
    records.push_back(MakeRecord(1, 0, 2, 1, 256, 99));
    cases.push_back({"repeated ID", records, std::nullopt});
  }
  {
    // A record whose count is 0 ends every lookup there.
    std::vector<Record> records = RecordRun(6, 1, 256);
    records[2].count = 0;
    cases.push_back({"count of 0", records, std::nullopt});
  }
  {
    // The first record's count ends the walk after two records.
    std::vector<Record> records = RecordRun(6, 1, 256);
    records[0].count = 6;
    records[1].count = 2;
    cases.push_back({"count ends early", records, std::nullopt});
  }
  {
    // A data length field short of 128 << N, and one of 0.
    std::vector<Record> records = RecordRun(4, 1, 256);
    records[1].data.resize(100);
    records[2].data.clear();
    cases.push_back({"short data", records, std::nullopt});
  }
  // More bytes than the copy holds: five 8 KiB sectors.
  cases.push_back({"track of 40 KiB", RecordRun(5, 6, 8192), std::nullopt});
  // More records than the copy lists.
  cases.push_back({"300 records", RecordRun(300, 0, 128), std::nullopt});
  // The file ends inside the last record's data, and inside the one before.
  cases.push_back({"cut in the last sector", RecordRun(8, 1, 256), size_t(100)});
  cases.push_back({"cut before the last header", RecordRun(8, 1, 256), size_t(256 + 16 + 10)});
  {
    // A record of another track's ID, and records of every size code.
    std::vector<Record> records = RecordRun(3, 1, 256);
    records.push_back(MakeRecord(5, 1, 4, 1, 256, 7));
    for (int n = 0; n <= 6; ++n) {
      records.push_back(MakeRecord(1, 0, 10 + n, n, 128 << n, 20 + n));
    }
    cases.push_back({"mixed IDs", records, std::nullopt});
  }
  return cases;
}

class SectorLookupTest : public ImageTest, public ::testing::WithParamInterface<LookupCase> {};

// Every ID on the track, and a few that are not, looked up in an order that
// goes back and forth, the first lookup of each by the layer.
TEST_P(SectorLookupTest, GivesWhatTheReaderGives) {
  const LookupCase& row = GetParam();
  Disk disk = OneTrackDisk(TRACK, row.records);
  disk.tracks[0] = RecordRun(2, 1, 256, 50);  // another track to switch to
  for (Record& record : disk.tracks[0]) {
    record.c = 0;
  }
  std::vector<uint8_t> image = BuildImage({disk});
  if (row.cut) {
    image.resize(image.size() - *row.cut);
  }
  OpenAndSelect(image);
  // Lookups belong to a call into the layer, which drops the copy of the
  // track last read when it begins.
  static FsVolume volume;
  DetectFileSystem(reader_, volume);
  std::vector<FsSectorId> ids;
  for (const Record& record : row.records) {
    ids.push_back({record.c, record.h, record.r, record.n});
  }
  ids.push_back({1, 0, 200, 1});  // no such record
  ids.push_back({1, 0, 1, 2});    // the size code differs
  ids.push_back({0, 0, 1, 1});    // track 0
  const int32_t count = int32_t(ids.size());
  int32_t whole = 0;
  for (int32_t step = 0; step < 2 * count; ++step) {
    // Forward, then backward, with track 0 in between.
    const FsSectorId& id = ids[size_t(step < count ? step : 2 * count - 1 - step)];
    static uint8_t got[FS_MAX_SECTOR_SIZE];
    static uint8_t want[FS_MAX_SECTOR_SIZE];
    std::memset(want, 0, sizeof want);
    const int32_t length = D88File::SECTOR_LENGTH_BASE << id.n;
    const FsSectorRead how = ReadFsSector(reader_, id, got);
    const int32_t read = reader_.ReadSector(id.c * 2 + id.h, id.c, id.h, id.r, id.n, want, length);
    const FsSectorRead expected = read == length ? FsSectorRead::WHOLE
                                  : read > 0     ? FsSectorRead::SHORT
                                                 : FsSectorRead::MISSING;
    ASSERT_EQ(how, expected) << "C" << id.c << " H" << id.h << " R" << id.r << " N" << id.n;
    ASSERT_EQ(std::memcmp(got, want, size_t(length)), 0)
        << "C" << id.c << " H" << id.h << " R" << id.r << " N" << id.n;
    whole += how == FsSectorRead::WHOLE ? 1 : 0;
  }
  EXPECT_GT(whole, 0);  // the rows hold sectors the lookups find
}

INSTANTIATE_TEST_SUITE_P(Tracks, SectorLookupTest, ::testing::ValuesIn(Cases()));

class SectorCopyTest : public ImageTest {};

// The first records of a 300-record track are found in the copy, the rest
// through the reader: each is its own sector.
TEST_F(SectorCopyTest, LookupsPastTheCopysRoomFindTheirOwnRecords) {
  OpenAndSelect(BuildImage({OneTrackDisk(TRACK, RecordRun(300, 0, 128))}));
  static FsVolume volume;
  DetectFileSystem(reader_, volume);
  static uint8_t sector[FS_MAX_SECTOR_SIZE];
  for (const int i : {0, 1, 127, 128, 254, 255, 299}) {
    const FsSectorId id = {1, 0, (i % 255) + 1, 0};
    ASSERT_EQ(ReadFsSector(reader_, id, sector), FsSectorRead::WHOLE) << i;
    // A repeated R (past 255) finds its first record, the one of i % 255.
    EXPECT_EQ(std::vector<uint8_t>(sector, sector + 128), d88test::Pattern(i % 255, 128)) << i;
  }
}

// Two images of one layout that differ in a file's bytes: after the reader
// is opened on the second, the layer reads the second's.
TEST_F(SectorCopyTest, ReaderOpenedOnAnotherImageIsReadAnew) {
  static FsVolume volume;
  std::vector<std::string> paths;
  for (int seed : {1, 2}) {
    d88test::Fat12Volume v(d88test::Geometry360K());
    v.WriteBootSector();
    v.WriteChain({2}, d88test::Pattern(seed, 700));
    v.PutEntry({}, 0, d88test::DirEntry("A", "BIN", 0x20, 2, 700));
    paths.push_back(Write(BuildImage({v.ToDisk()}), "image" + std::to_string(seed) + ".d88"));
  }
  ASSERT_TRUE(reader_.Open(paths[0].c_str()));
  ASSERT_TRUE(reader_.SelectDisk(0));
  ASSERT_EQ(DetectFileSystem(reader_, volume), FsKind::FAT12);
  ListFileSystem(reader_, volume);
  ASSERT_EQ(volume.file_count, 1);
  static uint8_t bytes[1024];
  FsReadResult result =
      ReadFsFileToBuffer(reader_, volume, volume.files[0], -1, bytes, int32_t(sizeof bytes));
  ASSERT_TRUE(result.whole);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 700), d88test::Pattern(1, 700));
  ASSERT_TRUE(reader_.Open(paths[1].c_str()));
  ASSERT_TRUE(reader_.SelectDisk(0));
  result = ReadFsFileToBuffer(reader_, volume, volume.files[0], -1, bytes, int32_t(sizeof bytes));
  ASSERT_TRUE(result.whole);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 700), d88test::Pattern(2, 700));
}

}  // namespace
