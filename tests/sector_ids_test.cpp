/*
 * Checks the 4-byte C, H, R, N entries that ReadSectorIds copies out for one track. Each test
 * builds a disk image in memory, opens it through the shared fixture's reader_ and compares the
 * listing with IDs taken from the same records the image was built from. A table of cases varies
 * the records, the track number and the buffer length; two separate tests cut the file short or
 * spoil the track's table entry.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "d88_file.h"
#include "image_test.h"

namespace {

using d88test::BuildImage;
using d88test::Disk;
using d88test::Record;

// The 4-byte ID entries of `records`, in order.
std::vector<uint8_t> Ids(const std::vector<Record>& records) {
  std::vector<uint8_t> ids;
  for (const Record& record : records) {
    ids.insert(ids.end(), {record.c, record.h, record.r, record.n});
  }
  return ids;
}

std::vector<Record> SixteenRecords() {
  return d88test::FormattedTrack(2);
}

// Records in file order that is not sector order, with IDs that do not
// match the track, and one whose data is longer than the walk reads through.
std::vector<Record> OddOrder() {
  return {MakeRecord(1, 0, 9, 1, 256), MakeRecord(7, 1, 200, 3, 10), MakeRecord(1, 0, 1, 1, 0),
          MakeRecord(2, 0, 2, 4, 2049), MakeRecord(0xFF, 0xFF, 0xFF, 0xFF, 256)};
}

std::vector<Record> ZeroCountInMiddle() {
  std::vector<Record> records = SixteenRecords();
  // Only the sixth header carries the 0; the other records keep the count the image builder gives
  // them.
  records[5].count = 0;
  return records;
}

struct IdsCase {
  const char* label;
  std::vector<Record> records;  // on track 2
  int32_t track;
  // Passed to ReadSectorIds as it stands, in bytes, negative values included.
  int32_t length;
  int32_t listed;  // records listed
};

void PrintTo(const IdsCase& row, std::ostream* out) {
  *out << row.label;
}

class SectorIdsTest : public ImageTest, public ::testing::WithParamInterface<IdsCase> {};

TEST_P(SectorIdsTest, ListsIdsInRecordOrder) {
  const IdsCase& row = GetParam();
  OpenAndSelect(BuildImage({OneTrackDisk(2, row.records)}));
  // 80 bytes is the largest length in the table, so the buffer holds what any row allows, and the
  // 0xAA fill shows up a write past the listing.
  std::vector<uint8_t> buffer(80, 0xAA);
  const int32_t result = reader_.ReadSectorIds(row.track, buffer.data(), row.length);
  ASSERT_EQ(result, 4 * row.listed);
  std::vector<uint8_t> expected = Ids(row.records);
  // A short buffer yields the first IDs only: length 43 has room for 43 / 4 = 10 entries, so 40
  // bytes are compared.
  expected.resize(size_t(result));
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + result), expected);
  for (size_t i = size_t(result); i < buffer.size(); ++i) {
    ASSERT_EQ(buffer[i], 0xAA) << "byte " << i << " written past the listing";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SectorIdsTest,
    ::testing::Values(IdsCase{"SixteenRecordsFill64Bytes", SixteenRecords(), 2, 64, 16},
                      IdsCase{"FortyBytesHoldTen", SixteenRecords(), 2, 40, 10},
                      IdsCase{"RoomIsRoundedDownToWholeEntries", SixteenRecords(), 2, 43, 10},
                      IdsCase{"RoomBeyondTrackStopsAtLastRecord", SixteenRecords(), 2, 80, 16},
                      IdsCase{"BufferShorterThanAnEntry", SixteenRecords(), 2, 3, 0},
                      IdsCase{"BufferOfOneEntry", SixteenRecords(), 2, 4, 1},
                      IdsCase{"NegativeLength", SixteenRecords(), 2, -4, 0},
                      IdsCase{"AbsentTrack", SixteenRecords(), 3, 64, 0},
                      IdsCase{"TrackOutOfRange", SixteenRecords(), 164, 64, 0},
                      IdsCase{"FileOrderNotSectorOrder", OddOrder(), 2, 64, 5},
                      // Unlike a lookup, a count of 0 does not end the listing.
                      IdsCase{"ZeroCountIsListedAndPassed", ZeroCountInMiddle(), 2, 64, 16}),
    [](const auto& row) { return std::string(row.param.label); });

TEST_F(ImageTest, ListingOfTruncatedTrackKeepsWhatWasStored) {
  const std::vector<uint8_t> full = BuildImage({OneTrackDisk(2, SixteenRecords())});
  // One record's span in the file: 16 header bytes and 256 data bytes, 272 in all.
  const size_t record = D88File::SECTOR_HEADER_SIZE + 256;
  const std::vector<Record> records = SixteenRecords();
  // Cuts count from the start of the image. With 4 * 272 + 15 bytes after the disk header, the
  // fifth header lacks its last byte and is not listed; one byte more and it is, though none of
  // its data is there.
  struct {
    size_t cut;
    int32_t listed;
  } rows[] = {
      {D88File::DISK_HEADER_SIZE + 4 * record + 15, 4},  // inside the 5th header
      {D88File::DISK_HEADER_SIZE + 4 * record + 16, 5},  // 5th header whole, data gone
      {D88File::DISK_HEADER_SIZE + 10, 0},
  };
  for (const auto& row : rows) {
    OpenAndSelect(std::vector<uint8_t>(full.begin(), full.begin() + long(row.cut)));
    uint8_t buffer[64];
    const int32_t listed_bytes = 4 * row.listed;
    ASSERT_EQ(reader_.ReadSectorIds(2, buffer, 64), listed_bytes) << "cut " << row.cut;
    std::vector<uint8_t> expected = Ids(records);
    expected.resize(size_t(listed_bytes));
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + listed_bytes), expected);
  }
}

TEST_F(ImageTest, ListingOfNegativeTrackOffsetIsEmpty) {
  Disk disk = OneTrackDisk(2, SixteenRecords());
  // The records are still given to the builder; only the track's table entry is replaced, so the
  // empty listing comes from the offset.
  disk.track_offsets[2] = -0x10;
  OpenAndSelect(BuildImage({disk}));
  uint8_t buffer[64];
  EXPECT_EQ(reader_.ReadSectorIds(2, buffer, 64), 0);
}

}  // namespace
