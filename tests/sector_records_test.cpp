// ReadSectorRecords, the whole-header listing of a track, and the calls that
// expose the disk header: disk offsets, size field, track table entries, the
// write-protect byte and the file size.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "d88_file.h"
#include "image_test.h"

namespace {

using d88test::BuildImage;
using d88test::Disk;
using d88test::Record;

// Bytes from a disk's start to its first record. File offsets below are sums of a disk base, this
// header and the records before the one in question.
constexpr size_t HEADER = D88File::DISK_HEADER_SIZE;
constexpr size_t RECORD_HEADER = D88File::SECTOR_HEADER_SIZE;

// Bytes a record takes in the file as the writer lays it out.
size_t Span(const Record& record) {
  // Uses the data really stored, not the size N suggests: 256 data bytes span 272, and the 10
  // bytes of a record with N = 3 span 26.
  return RECORD_HEADER + record.data.size();
}

// `count` records R1.. of `length` data bytes each.
std::vector<Record> Uniform(int count, int length) {
  std::vector<Record> records;
  records.reserve(size_t(count));
  for (int i = 0; i < count; ++i) {
    // Only R and the last argument change from record to record. N stays 2 whatever the length, so
    // a listing that worked out lengths from N would fail.
    records.push_back(MakeRecord(3, 1, i + 1, 2, length, i));
  }
  return records;
}

// A recognisable filler for output entries: an entry that still equals it after a call was not
// written to.
D88Record Sentinel() {
  D88Record record;
  std::memset(&record, 0xAA, sizeof(record));
  return record;
}

bool IsSentinel(const D88Record& record) {
  const D88Record sentinel = Sentinel();
  return std::memcmp(&record, &sentinel, sizeof(record)) == 0;
}

// The disk placed before the one under test, so that every file offset
// includes a disk base other than 0.
Disk FirstDisk() {
  Disk disk = OneTrackDisk(0, Uniform(2, 256));
  disk.name = "FIRST";
  return disk;
}

// One listing of a track: what is stored, how much of it the file keeps, how much room the caller
// offers, and the records and end reason expected back.
struct WalkCase {
  const char* label;
  std::vector<Record> records;  // track 2 of the second disk
  // Counted from the second disk's start, its header included. With no value the file stays whole.
  std::optional<size_t> keep;   // bytes of the second disk left in the file
  // Handed to the reader unchanged, so 0 and negative values reach it too.
  int32_t capacity;
  int32_t listed;
  D88WalkEnd end;
};

void PrintTo(const WalkCase& row, std::ostream* out) {
  *out << row.label;
}

class RecordWalkTest : public ImageTest, public ::testing::WithParamInterface<WalkCase> {};

// Every row also checks that ReadSectorIds, given room for as many IDs as
// the listing has records, lists the same IDs: the two walk alike.
TEST_P(RecordWalkTest, ListsWholeHeadersLikeTheIdListing) {
  const WalkCase& row = GetParam();
  const std::vector<uint8_t> full = BuildImage({FirstDisk(), OneTrackDisk(2, row.records)});
  // Disks lie one after another in the image, so the size of the first alone is the file offset of
  // the second.
  const size_t base = BuildImage({FirstDisk()}).size();
  std::vector<uint8_t> image = full;
  if (row.keep) {
    image.resize(base + *row.keep);
  }
  ASSERT_TRUE(reader_.Open(Write(image).c_str()));
  ASSERT_TRUE(reader_.SelectDisk(1));

  // Buffer sizes need a capacity that is not negative; the reader still gets the row's own value.
  const int32_t room = row.capacity > 0 ? row.capacity : 0;
  // Two entries beyond the capacity catch an overrun, and keep the vector from being empty when
  // the capacity is 0.
  std::vector<D88Record> records(size_t(room) + 2, Sentinel());
  // No row expects NO_TRACK, so a call that leaves the end reason unset fails the comparison.
  D88WalkEnd end = D88WalkEnd::NO_TRACK;
  const int32_t listed = reader_.ReadSectorRecords(2, records.data(), row.capacity, &end);
  ASSERT_EQ(listed, row.listed);
  EXPECT_EQ(int(end), int(row.end));

  // Track 2 is the only track on the second disk, so its first record follows that disk's header
  // directly.
  int64_t offset = int64_t(base + HEADER);
  for (int32_t i = 0; i < listed; ++i) {
    const Record& expected = row.records[size_t(i)];
    const D88Record& got = records[size_t(i)];
    SCOPED_TRACE("record " + std::to_string(i));
    EXPECT_EQ(got.c, expected.c);
    EXPECT_EQ(got.h, expected.h);
    EXPECT_EQ(got.r, expected.r);
    EXPECT_EQ(got.n, expected.n);
    // Unless a record sets its own count, the header holds the number of records on the track,
    // such as 16 for Sixteen().
    EXPECT_EQ(got.count, expected.count.value_or(uint16_t(row.records.size())));
    EXPECT_EQ(got.length, expected.data.size());
    EXPECT_EQ(got.offset, offset);
    offset += int64_t(Span(expected));
  }
  for (size_t i = size_t(listed); i < records.size(); ++i) {
    EXPECT_TRUE(IsSentinel(records[i])) << "entry " << i << " written past the listing";
  }

  // The 4 spare bytes keep the buffer from being empty when there is no room for an ID.
  std::vector<uint8_t> ids(4 * size_t(room) + 4, 0xAA);
  // The length here is in bytes where ReadSectorRecords takes entries, hence the factor of 4 on
  // both sides.
  ASSERT_EQ(reader_.ReadSectorIds(2, ids.data(), 4 * room), 4 * listed);
  for (int32_t i = 0; i < listed; ++i) {
    const D88Record& got = records[size_t(i)];
    const uint8_t* id = ids.data() + 4 * size_t(i);
    EXPECT_EQ(std::vector<uint8_t>(id, id + 4), std::vector<uint8_t>({got.c, got.h, got.r, got.n}))
        << "ID " << i;
  }
}

std::vector<Record> Sixteen() {
  return d88test::FormattedTrack(2);
}

// The index is zero-based. SixteenWithCount(3, 4) gives the fourth record a count of 4, which is
// met as soon as that record is listed, so the walk stops there. SixteenWithCount(15, 0) takes
// away the match on the last record, so the walk goes on to look for a seventeenth header and
// meets the end of the file.
std::vector<Record> SixteenWithCount(size_t at, uint16_t count) {
  std::vector<Record> records = Sixteen();
  records[at].count = count;
  return records;
}

// Records of 65536 bytes in all: the 16th ends exactly MAX_TRACK_WALK_BYTES
// into the track.
std::vector<Record> PastTheBound() {
  static_assert(D88File::MAX_TRACK_WALK_BYTES == 16 * 65536, "the rows assume a 1 MiB bound");
  // Each record has 65520 data bytes and a 16-byte header. Sixteen of them make 1048576 bytes, the
  // bound itself. There are 20 records, so the stored count of 20 is not met before the bound is.
  return Uniform(20, 65536 - int(RECORD_HEADER));
}

std::vector<Record> OneByteShortOfTheBound() {
  std::vector<Record> records = PastTheBound();
  // Sixteen records now span 1048575 bytes, one short of the bound, so the seventeenth header is
  // still listed before the walk stops.
  records[15].data.pop_back();
  return records;
}

std::vector<Record> BoundAndCountTogether() {
  std::vector<Record> records = PastTheBound();
  // The sixteenth record meets its count and the bound at the same time, which shows that the
  // count is reported first.
  records[15].count = 16;
  return records;
}

// Data longer than the walk reads through, up to the longest the 16-bit
// length field holds.
std::vector<Record> LongData() {
  // The count of 6 is met at the last record. One record has no data at all, and several have an N
  // that does not fit their length, so the walk has to go by the length field.
  return {MakeRecord(1, 0, 9, 1, 256),   MakeRecord(7, 1, 200, 3, 10),
          MakeRecord(1, 0, 1, 1, 0),     MakeRecord(2, 0, 2, 4, 2049),
          MakeRecord(0, 0, 5, 7, 65535), MakeRecord(0xFF, 0xFF, 0xFF, 0xFF, 256)};
}

// 16 + 256 = 272 bytes.
constexpr size_t SPAN_256 = RECORD_HEADER + 256;

// Where two reasons to stop coincide, the rows fix the order: count, then bound, then a full
// buffer. Sixteen() with a capacity of 16 therefore ends with COUNT, and FULL is left for a buffer
// that fills before either. In LongDataCutByEndOfFile the kept part is the header and 2495 bytes:
// four whole records take 2379, the fifth header 16, and 100 bytes of its data remain, so five
// records are listed.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordWalkTest,
    ::testing::Values(
        WalkCase{"SixteenRecords", Sixteen(), std::nullopt, 32, 16, D88WalkEnd::COUNT},
        // A count of 0 is listed and passed, as by the ID listing.
        WalkCase{"ZeroCountMidTrack", SixteenWithCount(5, 0), std::nullopt, 32, 16,
                 D88WalkEnd::COUNT},
        WalkCase{"ZeroCountOnLastRecordRunsIntoEndOfFile", SixteenWithCount(15, 0), std::nullopt,
                 32, 16, D88WalkEnd::CUT},
        WalkCase{"CountEndsTrackEarly", SixteenWithCount(3, 4), std::nullopt, 32, 4,
                 D88WalkEnd::COUNT},
        WalkCase{"HeaderCutByEndOfFile", Sixteen(), HEADER + 4 * SPAN_256 + 15, 32, 4,
                 D88WalkEnd::CUT},
        WalkCase{"TrackStartsAtEndOfFile", Sixteen(), HEADER, 32, 0, D88WalkEnd::CUT},
        WalkCase{"DataCutByEndOfFile", Sixteen(), HEADER + 4 * SPAN_256 + 16, 32, 5,
                 D88WalkEnd::CUT},
        // The count ends the walk before the cut data would be skipped.
        WalkCase{"LastRecordsDataCutEndsByCount", Sixteen(), HEADER + 16 * SPAN_256 - 1, 32, 16,
                 D88WalkEnd::COUNT},
        WalkCase{"LongDataSkippedBySeek", LongData(), std::nullopt, 32, 6, D88WalkEnd::COUNT},
        // Inside the data of 65535 bytes, which is skipped by a seek.
        WalkCase{"LongDataCutByEndOfFile", LongData(),
                 HEADER + SPAN_256 + (16 + 10) + 16 + (16 + 2049) + 16 + 100, 32, 5,
                 D88WalkEnd::CUT},
        WalkCase{"WalkBoundReachedExactly", PastTheBound(), std::nullopt, 32, 16,
                 D88WalkEnd::BOUND},
        WalkCase{"WalkBoundMissedByOneByte", OneByteShortOfTheBound(), std::nullopt, 32, 17,
                 D88WalkEnd::BOUND},
        WalkCase{"CountBeforeBound", BoundAndCountTogether(), std::nullopt, 32, 16,
                 D88WalkEnd::COUNT},
        WalkCase{"BoundBeforeFull", PastTheBound(), std::nullopt, 16, 16, D88WalkEnd::BOUND},
        WalkCase{"CountBeforeFull", Sixteen(), std::nullopt, 16, 16, D88WalkEnd::COUNT},
        WalkCase{"CapacityOfOne", Sixteen(), std::nullopt, 1, 1, D88WalkEnd::FULL},
        WalkCase{"CapacitySmallerThanTrack", Sixteen(), std::nullopt, 10, 10, D88WalkEnd::FULL},
        WalkCase{"CapacityZero", Sixteen(), std::nullopt, 0, 0, D88WalkEnd::FULL},
        WalkCase{"CapacityNegative", Sixteen(), std::nullopt, -1, 0, D88WalkEnd::FULL}),
    [](const auto& row) { return std::string(row.param.label); });

// Every field of the 16-byte header comes through as stored, the 16-bit
// ones little-endian, and each header's offset counts from the file's start.
TEST_F(ImageTest, RecordCarriesEveryHeaderFieldAndItsFileOffset) {
  Disk disk;
  disk.name = "SECOND";
  // Gives track 3 something to follow, so that its offset differs from that of a disk's first
  // track.
  disk.tracks[1] = Uniform(3, 128);
  std::vector<Record> track3 = {MakeRecord(0x12, 0x34, 0x56, 0x03, 0x0123, 1),
                                MakeRecord(0x9A, 0xBC, 0xDE, 0xF0, 7, 2),
                                MakeRecord(0x21, 0x01, 0x02, 0x01, 0, 3)};
  // 0x0102 has two different bytes: read in the wrong order it would come out as 0x0201.
  track3[0].count = 0x0102;  // neither count ends the walk
  track3[1].count = 0;
  disk.tracks[3] = track3;
  std::vector<uint8_t> image = BuildImage({FirstDisk(), disk});
  const size_t base = BuildImage({FirstDisk()}).size();
  // Three records of 16 + 128 bytes: 432.
  const size_t track1 = 3 * (RECORD_HEADER + 128);
  // File offsets of track 3's headers. The second lies 16 + 291 = 307 bytes after the first, the
  // third another 16 + 7 = 23 bytes on.
  const size_t at[3] = {base + HEADER + track1, base + HEADER + track1 + RECORD_HEADER + 0x0123,
                        base + HEADER + track1 + 2 * RECORD_HEADER + 0x0123 + 7};
  // Density, deleted-data mark, FDC status and the reserved bytes.
  const uint8_t tail[3][8] = {{0x40, 0x10, 0xB0, 1, 2, 3, 4, 5},
                              {0x00, 0x00, 0xA0, 0, 0, 0, 0, 0xFF},
                              {0x00, 0x01, 0x00, 9, 0, 0, 0, 0}};
  for (size_t i = 0; i < 3; ++i) {
    // Overwrites eight bytes of each header in the finished image: one each for density, deleted
    // mark and status, then five reserved ones.
    std::memcpy(image.data() + at[i] + D88File::DENSITY_OFFSET, tail[i], 8);
  }
  ASSERT_TRUE(reader_.Open(Write(image).c_str()));
  ASSERT_TRUE(reader_.SelectDisk(1));

  D88Record records[4];
  D88WalkEnd end = D88WalkEnd::NO_TRACK;
  ASSERT_EQ(reader_.ReadSectorRecords(3, records, 4, &end), 3);
  EXPECT_EQ(int(end), int(D88WalkEnd::COUNT));
  // The third record keeps the default count of 3 and so ends the walk, with one of the four
  // entries still free.
  const uint16_t counts[3] = {0x0102, 0, 3};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    const D88Record& got = records[i];
    EXPECT_EQ(got.c, track3[i].c);
    EXPECT_EQ(got.h, track3[i].h);
    EXPECT_EQ(got.r, track3[i].r);
    EXPECT_EQ(got.n, track3[i].n);
    EXPECT_EQ(got.count, counts[i]);
    EXPECT_EQ(got.density, tail[i][0]);
    EXPECT_EQ(got.deleted, tail[i][1]);
    EXPECT_EQ(got.status, tail[i][2]);
    EXPECT_EQ(std::vector<uint8_t>(got.reserved, got.reserved + D88File::RESERVED_SIZE),
              std::vector<uint8_t>(tail[i] + 3, tail[i] + 8));
    EXPECT_EQ(got.length, track3[i].data.size());
    EXPECT_EQ(got.offset, int64_t(at[i]));
  }
  // The first disk's track, at its own base of 0.
  ASSERT_TRUE(reader_.SelectDisk(0));
  // Selecting the other disk has to change the base that offsets are counted from as well as the
  // track table.
  ASSERT_EQ(reader_.ReadSectorRecords(0, records, 4, &end), 2);
  EXPECT_EQ(records[0].offset, int64_t(HEADER));
  EXPECT_EQ(records[1].offset, int64_t(HEADER + RECORD_HEADER + 256));
}

// Tracks that no read finds list nothing, touch nothing and say NO_TRACK.
TEST_F(ImageTest, TrackNoReadFindsListsNothing) {
  Disk disk = OneTrackDisk(2, Sixteen());
  // What the size field should hold: the disk header and sixteen records of 272 bytes. The offsets
  // below are chosen around this value.
  const int32_t size = int32_t(HEADER + 16 * SPAN_256);
  disk.track_offsets[4] = -16;
  // One past the disk size is the smallest offset refused for being too large; the size itself is
  // tried at the end of the test.
  disk.track_offsets[5] = size + 1;
  disk.track_offsets[6] = INT32_MAX;
  OpenAndSelect(BuildImage({disk}));
  ASSERT_EQ(reader_.GetDiskSize(), size);
  // Track 3 has no entry in the table, 4 to 6 have offsets that cannot be used, and the rest are
  // not track numbers, which run from 0 to 163.
  const int32_t tracks[] = {3, 4, 5, 6, -1, 164, INT32_MIN};
  for (int32_t track : tracks) {
    D88Record records[2] = {Sentinel(), Sentinel()};
    // Starts as a different reason, so NO_TRACK must have been written by the call.
    D88WalkEnd end = D88WalkEnd::COUNT;
    EXPECT_EQ(reader_.ReadSectorRecords(track, records, 2, &end), 0) << "track " << track;
    EXPECT_EQ(int(end), int(D88WalkEnd::NO_TRACK)) << "track " << track;
    EXPECT_TRUE(IsSentinel(records[0]) && IsSentinel(records[1])) << "track " << track;
  }
  // An offset equal to the disk size is read: here it meets the end of the file.
  Disk at_end = OneTrackDisk(2, Sixteen());
  at_end.track_offsets[7] = size;
  // Write runs before Open is entered, so the second name leaves alone the file that the reader
  // still holds open.
  ASSERT_TRUE(reader_.Open(Write(BuildImage({at_end}), "at_end.d88").c_str()));
  ASSERT_TRUE(reader_.SelectDisk(0));
  D88Record record = Sentinel();
  D88WalkEnd end = D88WalkEnd::NO_TRACK;
  EXPECT_EQ(reader_.ReadSectorRecords(7, &record, 1, &end), 0);
  // CUT, not NO_TRACK: the track was looked for, but the file has no header at that place.
  EXPECT_EQ(int(end), int(D88WalkEnd::CUT));
}

TEST_F(ImageTest, NoStreamListsNothing) {
  D88Record record = Sentinel();
  D88WalkEnd end = D88WalkEnd::COUNT;
  // Never opened, so it has neither a stream nor a selected disk.
  D88File fresh;
  EXPECT_EQ(fresh.ReadSectorRecords(2, &record, 1, &end), 0);
  EXPECT_EQ(int(end), int(D88WalkEnd::NO_TRACK));

  OpenAndSelect(BuildImage({OneTrackDisk(2, Sixteen())}));
  ASSERT_EQ(reader_.ReadSectorRecords(2, &record, 1, &end), 1);
  // Opening null succeeds and lets go of the file before it: the track listed one line up can no
  // longer be found.
  ASSERT_TRUE(reader_.Open(nullptr));
  // The successful listing filled both outputs, so they are set again before the check that
  // nothing is written.
  record = Sentinel();
  end = D88WalkEnd::COUNT;
  EXPECT_EQ(reader_.ReadSectorRecords(2, &record, 1, &end), 0);
  EXPECT_EQ(int(end), int(D88WalkEnd::NO_TRACK));
  EXPECT_TRUE(IsSentinel(record));
}

// The end reason is optional however the walk stops; the three calls end by count, by a full
// buffer and for want of a track.
TEST_F(ImageTest, EndMayBeNull) {
  OpenAndSelect(BuildImage({OneTrackDisk(2, Sixteen())}));
  D88Record records[16];
  EXPECT_EQ(reader_.ReadSectorRecords(2, records, 16, nullptr), 16);
  EXPECT_EQ(reader_.ReadSectorRecords(2, records, 3, nullptr), 3);
  EXPECT_EQ(reader_.ReadSectorRecords(9, records, 16, nullptr), 0);
  // Still the entry from the first call, since the second had room for three records and the third
  // listed none.
  EXPECT_EQ(records[15].r, 16);
}

TEST_F(ImageTest, DiskOffsetsAreWhereTheScanFoundEachHeader) {
  Disk second = OneTrackDisk(1, Uniform(5, 512));
  Disk third = OneTrackDisk(0, Uniform(1, 128));
  ASSERT_TRUE(reader_.Open(Write(BuildImage({FirstDisk(), second, third})).c_str()));
  ASSERT_EQ(reader_.GetDiskCount(), 3);
  // Two records of 272 bytes follow the first header, five of 528 the second. The third disk
  // starts at the sum of both sizes.
  const int32_t first_size = int32_t(HEADER + 2 * SPAN_256);
  const int32_t second_size = int32_t(HEADER + 5 * (RECORD_HEADER + 512));
  // No disk has been selected: the offsets are known once Open returns.
  EXPECT_EQ(reader_.GetDiskOffset(0), 0);
  EXPECT_EQ(reader_.GetDiskOffset(1), first_size);
  EXPECT_EQ(reader_.GetDiskOffset(2), first_size + second_size);
  // 3 is the first index past the disks in this file, and MAX_DISKS the first past what the reader
  // can hold.
  for (int32_t index : {-1, 3, D88File::MAX_DISKS, INT32_MAX}) {
    EXPECT_EQ(reader_.GetDiskOffset(index), -1) << "index " << index;
  }
  ASSERT_TRUE(reader_.Open(nullptr));
  EXPECT_EQ(reader_.GetDiskOffset(0), -1);
}

// The size field and track table as stored, whatever they say; 0 for both
// while no disk is selected.
TEST_F(ImageTest, DiskSizeAndTrackOffsetsAsStored) {
  Disk disk = OneTrackDisk(2, Uniform(2, 256));
  disk.tracks[0] = Uniform(1, 128);
  disk.tracks[5] = Uniform(1, 128);
  // These two tracks have no records; their entries only show that odd values, negative or huge,
  // come back unchanged.
  disk.track_offsets[9] = -16;
  disk.track_offsets[163] = 0x7FFFFFFF;
  // Far more than the disk really takes up, yet the disk can still be selected and the value is
  // reported as it is.
  disk.size_field = 0x00123456;
  ASSERT_TRUE(reader_.Open(Write(BuildImage({FirstDisk(), disk})).c_str()));
  EXPECT_EQ(reader_.GetDiskSize(), 0);
  EXPECT_EQ(reader_.GetTrackOffset(2), 0);
  ASSERT_TRUE(reader_.SelectDisk(1));
  EXPECT_EQ(reader_.GetDiskSize(), 0x00123456);
  // Runs one step past each end of the table, so -1 and 164 must give 0 like an absent track.
  for (int32_t track = -1; track <= D88File::MAX_TRACKS; ++track) {
    int32_t expected = 0;
    if (track == 0) {
      expected = int32_t(HEADER);
    } else if (track == 2) {
      // Tracks are laid out in order. Track 0 has one record of 144 bytes, so track 2 starts 144
      // bytes after the header; its two records add 544, which puts track 5 at 688.
      expected = int32_t(HEADER + RECORD_HEADER + 128);
    } else if (track == 5) {
      expected = int32_t(HEADER + RECORD_HEADER + 128 + 2 * SPAN_256);
    } else if (track == 9) {
      expected = -16;
    } else if (track == 163) {
      expected = 0x7FFFFFFF;
    }
    EXPECT_EQ(reader_.GetTrackOffset(track), expected) << "track " << track;
  }
  ASSERT_TRUE(reader_.SelectDisk(0));
  EXPECT_EQ(reader_.GetDiskSize(), int32_t(HEADER + 2 * SPAN_256));
  EXPECT_EQ(reader_.GetTrackOffset(0), int32_t(HEADER));
  // Track 2 had an entry on the other disk; the 0 shows that the table was replaced by the
  // selection.
  EXPECT_EQ(reader_.GetTrackOffset(2), 0);

  ASSERT_TRUE(reader_.SelectDisk(1));
  // A failed selection leaves no disk selected; it does not fall back to the one before.
  EXPECT_FALSE(reader_.SelectDisk(2));
  EXPECT_EQ(reader_.GetDiskSize(), 0);
  EXPECT_EQ(reader_.GetTrackOffset(2), 0);
  EXPECT_EQ(reader_.GetTrackOffset(163), 0);
  // Selects again so that the zeros after Open(nullptr) come from the closing and not from the
  // failed selection above.
  ASSERT_TRUE(reader_.SelectDisk(1));
  ASSERT_TRUE(reader_.Open(nullptr));
  EXPECT_EQ(reader_.GetDiskSize(), 0);
  EXPECT_EQ(reader_.GetTrackOffset(2), 0);
}

TEST_F(ImageTest, WriteProtectByteOfEachDisk) {
  const std::vector<Disk> disks = {FirstDisk(), OneTrackDisk(2, Sixteen()),
                                   OneTrackDisk(2, Uniform(1, 128))};
  std::vector<uint8_t> image = BuildImage(disks);
  const size_t second = BuildImage({disks[0]}).size();
  const size_t third = BuildImage({disks[0], disks[1]}).size();
  // The byte is returned as a number from 0 to 255, not as a yes or no. 0xFF has to come back as
  // 255, apart from the -1 that means no disk.
  image[second + D88File::WRITE_PROTECT_OFFSET] = 0x10;
  image[third + D88File::WRITE_PROTECT_OFFSET] = 0xFF;
  // Its neighbours stay out of it.
  image[0x19] = 0x77;
  image[third + D88File::MEDIA_TYPE_OFFSET] = 0x20;

  D88File none;
  // A reader without a file gives the same -1 as an open one without a selection.
  EXPECT_EQ(none.ReadWriteProtect(), -1);
  ASSERT_TRUE(reader_.Open(Write(image).c_str()));
  EXPECT_EQ(reader_.ReadWriteProtect(), -1) << "no disk selected yet";
  const int32_t expected[3] = {0x00, 0x10, 0xFF};
  D88Record records[16];
  for (int32_t disk = 0; disk < 3; ++disk) {
    ASSERT_TRUE(reader_.SelectDisk(disk));
    EXPECT_EQ(reader_.ReadWriteProtect(), expected[disk]) << "disk " << disk;
  }
  // Reading it moves the stream; the next listing seeks back to its track.
  ASSERT_TRUE(reader_.SelectDisk(1));
  ASSERT_EQ(reader_.ReadSectorRecords(2, records, 4, nullptr), 4);
  EXPECT_EQ(reader_.ReadWriteProtect(), 0x10);
  ASSERT_EQ(reader_.ReadSectorRecords(2, records, 16, nullptr), 16);
  EXPECT_EQ(records[15].r, 16);
  // The last of sixteen headers: fifteen records of 272 bytes, 4080 in all, come before it on the
  // track.
  EXPECT_EQ(records[15].offset, int64_t(second + HEADER + 15 * SPAN_256));

  EXPECT_FALSE(reader_.SelectDisk(3));
  // After the failed selection the answer is -1 again, not the byte of the disk selected before.
  EXPECT_EQ(reader_.ReadWriteProtect(), -1);
  ASSERT_TRUE(reader_.SelectDisk(1));
  ASSERT_TRUE(reader_.Open(nullptr));
  EXPECT_EQ(reader_.ReadWriteProtect(), -1);
}

TEST_F(ImageTest, FileSizeOfTheOpenFile) {
  D88File none;
  EXPECT_EQ(none.ReadFileSize(), -1);
  const std::vector<uint8_t> image = BuildImage({FirstDisk(), OneTrackDisk(2, Sixteen())});
  // The whole file, one that ends inside the last track, and one as long as a single disk header.
  // The result is the file's real length, whatever the size fields in it say, and needs no
  // selected disk.
  for (size_t size : {image.size(), image.size() - 301, size_t(HEADER)}) {
    ASSERT_TRUE(reader_.Open(Write(std::vector<uint8_t>(image.begin(), image.begin() + long(size)),
                                   "size" + std::to_string(size) + ".d88")
                                 .c_str()));
    EXPECT_EQ(reader_.ReadFileSize(), int64_t(size));
  }
  // Telling the size moves the stream; a listing afterwards is whole.
  ASSERT_TRUE(reader_.Open(Write(image).c_str()));
  ASSERT_TRUE(reader_.SelectDisk(1));
  D88Record records[16];
  ASSERT_EQ(reader_.ReadSectorRecords(2, records, 2, nullptr), 2);
  EXPECT_EQ(reader_.ReadFileSize(), int64_t(image.size()));
  EXPECT_EQ(reader_.ReadSectorRecords(2, records, 16, nullptr), 16);
  // A failed Open does not keep the earlier file, so the size is -1 afterwards.
  EXPECT_FALSE(reader_.Open(dir_.File("missing.d88").c_str()));
  EXPECT_EQ(reader_.ReadFileSize(), -1);
}

// The file's raw bytes, whatever they mean: as stored, fewer where the file
// ends, none outside it or without a stream; the selection stays, and a
// lookup afterwards seeks afresh.
TEST_F(ImageTest, RawBytesOfTheOpenFile) {
  const std::vector<uint8_t> image = BuildImage({FirstDisk(), OneTrackDisk(2, Sixteen())});
  uint8_t bytes[64] = {};
  D88File none;
  EXPECT_EQ(none.ReadBytes(0, bytes, 16), 0);
  OpenAndSelect(image);
  ASSERT_TRUE(reader_.SelectDisk(1));
  // 40 bytes before the end: a read of 16 fits, while one of 64 gets the 40 that are left.
  const int64_t at = int64_t(image.size()) - 40;
  ASSERT_EQ(reader_.ReadBytes(at, bytes, 16), 16);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 16),
            std::vector<uint8_t>(image.begin() + long(at), image.begin() + long(at) + 16));
  EXPECT_EQ(reader_.ReadBytes(at, bytes, 64), 40);  // the file ends
  // An offset equal to the file size is already outside and yields nothing, as do a negative
  // offset, a negative length and a null buffer.
  EXPECT_EQ(reader_.ReadBytes(int64_t(image.size()), bytes, 16), 0);
  EXPECT_EQ(reader_.ReadBytes(-1, bytes, 16), 0);
  EXPECT_EQ(reader_.ReadBytes(0, bytes, -1), 0);
  EXPECT_EQ(reader_.ReadBytes(0, nullptr, 16), 0);
  // Offsets count from the start of the file, so with the second disk selected 0 still means the
  // first disk's header.
  ASSERT_EQ(reader_.ReadBytes(0, bytes, 16), 16);
  EXPECT_EQ(std::memcmp(bytes, image.data(), 16), 0);
  EXPECT_EQ(reader_.GetCurrentDisk(), 1);
  D88Record records[16];
  // The raw reads left the stream elsewhere, so a whole listing shows that the walk finds its own
  // way back to the track.
  EXPECT_EQ(reader_.ReadSectorRecords(2, records, 16, nullptr), 16);
}

}  // namespace
