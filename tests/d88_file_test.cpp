#include "d88_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "image_test.h"
#include "little_endian.h"

namespace {

using d88test::BuildImage;
using d88test::Disk;
using d88test::Pattern;
using d88test::Record;

Disk NamedDisk(const std::string& name, uint8_t media = 0) {
  Disk disk = OneTrackDisk(2, {MakeRecord(1, 0, 1, 1, 256, int(name.size()))});
  disk.name = name;
  disk.media_type = media;
  return disk;
}

// ---- Byte order and ownership ------------------------------------------------

TEST(LittleEndian, AssemblesFieldsLowByteFirst) {
  const struct {
    uint8_t bytes[4];
    int32_t le16;
    int32_t le32;
  } rows[] = {
      {{0x78, 0x56, 0x34, 0x12}, 0x5678, 0x12345678}, {{0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFF, -1},
      {{0x00, 0x00, 0x00, 0x80}, 0, INT32_MIN},       {{0xFF, 0xFF, 0xFF, 0x7F}, 0xFFFF, INT32_MAX},
      {{0x00, 0x80, 0x00, 0x00}, 0x8000, 0x8000},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ReadLe16(row.bytes), row.le16);
    EXPECT_EQ(ReadLe32(row.bytes), row.le32);
  }
}

// The reader owns its stream: a copy would close it twice.
static_assert(!std::is_copy_constructible_v<D88File> && !std::is_copy_assignable_v<D88File>);

// ---- Disk scan --------------------------------------------------------------

struct ScanCase {
  const char* label;
  std::vector<uint8_t> image;
  int32_t disks;
};

std::vector<uint8_t> DisksWithSizes(const std::vector<int32_t>& sizes) {
  std::vector<Disk> disks;
  for (int32_t size : sizes) {
    Disk disk = NamedDisk("D" + std::to_string(disks.size()));
    if (size != -1) {
      disk.size_field = size;
    }
    disks.push_back(disk);
  }
  return BuildImage(disks);
}

void PrintTo(const ScanCase& row, std::ostream* out) {
  *out << row.label;
}

class DiskScanTest : public ImageTest, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(DiskScanTest, FindsDisks) {
  ASSERT_TRUE(reader_.Open(Write(GetParam().image).c_str()));
  EXPECT_EQ(reader_.GetDiskCount(), GetParam().disks);
  EXPECT_EQ(reader_.GetCurrentDisk(), -1) << "opening selects no disk";
  EXPECT_FALSE(reader_.SelectDisk(GetParam().disks));
}

INSTANTIATE_TEST_SUITE_P(
    Images, DiskScanTest,
    ::testing::Values(
        ScanCase{"Empty", {}, 0}, ScanCase{"ShorterThanHeader", std::vector<uint8_t>(687, 0), 0},
        ScanCase{"One", DisksWithSizes({-1}), 1}, ScanCase{"Two", DisksWithSizes({-1, -1}), 2},
        ScanCase{"SixtyFiveKeepsSixtyFour", DisksWithSizes(std::vector<int32_t>(65, -1)), 64},
        // A size of 0 finds the same header again until the table is full.
        ScanCase{"ZeroSizeRepeats", DisksWithSizes({-1, 0}), 64},
        // A size that would step before the file ends the scan after its disk.
        ScanCase{"NegativeSizeEndsScan", DisksWithSizes({-1, INT32_MIN, -1}), 2},
        // So does one that would step past the int32 range.
        ScanCase{"OverflowingSizeEndsScan", DisksWithSizes({-1, INT32_MAX, -1}), 2}),
    [](const auto& row) { return std::string(row.param.label); });

TEST_F(ImageTest, DiskHeaderAtTheLastInt32OffsetEndsTheScan) {
  // Disk 0's size leads to offset INT32_MAX, where disk 1 stands, whole and
  // readable; any step past it leaves the int32 range. A sparse file of
  // just over 2 GiB that stores a few blocks.
  Disk first = NamedDisk("FIRST");
  first.size_field = INT32_MAX;
  Disk last = OneTrackDisk(5, {MakeRecord(2, 1, 3, 1, 256, 77)});
  last.name = "LAST";
  const std::vector<uint8_t> tail = BuildImage({last, NamedDisk("BEYOND")});
  const std::string path = dir_.File("sparse.d88");
  ASSERT_TRUE(d88test::WriteSparseFile(path, int64_t(INT32_MAX) + int64_t(tail.size()),
                                       {{0, BuildImage({first})}, {int64_t(INT32_MAX), tail}}));
  ASSERT_TRUE(reader_.Open(path.c_str()));
  EXPECT_EQ(reader_.GetDiskCount(), 2);
  ASSERT_TRUE(reader_.SelectDisk(1));
  EXPECT_STREQ(reader_.GetDiskName(), "LAST");
  uint8_t buffer[256] = {};
  ASSERT_EQ(reader_.ReadSector(5, 2, 1, 3, 1, buffer, 256), 256);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 256), Pattern(77, 256));
}

TEST_F(ImageTest, ZeroSizeDiskIsFoundAtEveryFurtherStep) {
  Disk zero = NamedDisk("ZERO", 0x20);
  zero.size_field = 0;
  ASSERT_TRUE(reader_.Open(Write(BuildImage({NamedDisk("FIRST"), zero})).c_str()));
  ASSERT_EQ(reader_.GetDiskCount(), 64);
  for (int32_t index : {1, 2, 63}) {
    ASSERT_TRUE(reader_.SelectDisk(index));
    EXPECT_STREQ(reader_.GetDiskName(), "ZERO");
    EXPECT_EQ(reader_.GetMediaType(), 0x20);
  }
}

TEST_F(ImageTest, SecondDiskIsFoundAtFirstDiskSize) {
  Disk first = NamedDisk("FIRST");
  Disk second = OneTrackDisk(5, {MakeRecord(2, 1, 3, 1, 256, 77)});
  second.name = "SECOND";
  ASSERT_TRUE(reader_.Open(Write(BuildImage({first, second})).c_str()));
  ASSERT_TRUE(reader_.SelectDisk(1));
  EXPECT_EQ(reader_.GetCurrentDisk(), 1);
  EXPECT_STREQ(reader_.GetDiskName(), "SECOND");
  uint8_t buffer[256] = {};
  ASSERT_EQ(reader_.ReadSector(5, 2, 1, 3, 1, buffer, 256), 256);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 256), Pattern(77, 256));
  EXPECT_EQ(reader_.ReadSector(2, 1, 0, 1, 1, buffer, 256), 0) << "disk 0's track";
}

// ---- Opening and closing ----------------------------------------------------

TEST_F(ImageTest, PathsThatCannotBeOpenedFail) {
  const std::string file = Write(BuildImage({NamedDisk("A")}));
  symlink((dir_.path() + "/nowhere").c_str(), dir_.File("dangling").c_str());
  mkdir(dir_.File("folder").c_str(), 0755);
  for (const std::string& path :
       {dir_.File("missing.d88"), dir_.File("dangling"), file + "/inside", dir_.File("folder")}) {
    EXPECT_FALSE(reader_.Open(path.c_str())) << path;
    EXPECT_EQ(reader_.GetDiskCount(), 0) << path;
    uint8_t buffer[16];
    EXPECT_EQ(reader_.ReadSectorIds(2, buffer, 16), 0) << "no stream is held after " << path;
  }
}

TEST_F(ImageTest, NullPathCloses) {
  OpenAndSelect(BuildImage({NamedDisk("KEPT", 0x10)}));
  EXPECT_TRUE(reader_.Open(nullptr));
  EXPECT_EQ(reader_.GetDiskCount(), 0);
  EXPECT_EQ(reader_.GetCurrentDisk(), -1);
  EXPECT_EQ(reader_.GetMediaType(), -1);
  EXPECT_STREQ(reader_.GetDiskName(), "KEPT") << "the name is left as it was";
  uint8_t buffer[256];
  EXPECT_EQ(reader_.ReadSector(2, 1, 0, 1, 1, buffer, 256), 0);
  EXPECT_FALSE(reader_.SelectDisk(0)) << "no stream";
  EXPECT_STREQ(reader_.GetDiskName(), "KEPT") << "SelectDisk without a stream changes nothing";
  EXPECT_TRUE(reader_.Open(nullptr)) << "closing twice is harmless";
}

TEST_F(ImageTest, ReopeningClosesTheEarlierStream) {
  const std::string one = Write(BuildImage({NamedDisk("ONE")}), "one.d88");
  const std::string two = Write(BuildImage({NamedDisk("A"), NamedDisk("B")}), "two.d88");
  // Far more opens than a process has descriptors: each must close the last.
  for (int i = 0; i < 3000; ++i) {
    ASSERT_TRUE(reader_.Open((i % 2 == 0 ? one : two).c_str())) << "open " << i;
  }
  EXPECT_EQ(reader_.GetDiskCount(), 2);
  ASSERT_TRUE(reader_.SelectDisk(1));
  EXPECT_STREQ(reader_.GetDiskName(), "B");
}

TEST_F(ImageTest, OpeningLeavesAnEarlierSelectionAsItWas) {
  const std::string a = Write(BuildImage({NamedDisk("A0", 0x10), NamedDisk("A1", 0x20)}), "a.d88");
  const std::string b = Write(BuildImage({NamedDisk("B0", 0x30)}), "b.d88");
  ASSERT_TRUE(reader_.Open(a.c_str()));
  ASSERT_TRUE(reader_.SelectDisk(0));
  ASSERT_TRUE(reader_.Open(b.c_str()));
  EXPECT_EQ(reader_.GetDiskCount(), 1) << "a new scan counts from 0";
  EXPECT_EQ(reader_.GetCurrentDisk(), 0);
  EXPECT_EQ(reader_.GetMediaType(), 0x10);
  EXPECT_STREQ(reader_.GetDiskName(), "A0");
}

TEST_F(ImageTest, FailedOpenLeavesCountAndSelection) {
  // A good image in the pipe and the FIFO: were they read as files, its disk
  // would be found (or, as the first seek fails, none at all) and Open
  // succeed.
  const std::vector<uint8_t> image = BuildImage({NamedDisk("P0")});
  ASSERT_LT(image.size(), size_t(4096));
  const d88test::UnseekableImages unseekable(dir_.path(), image);
  ASSERT_TRUE(unseekable.ready());
  ASSERT_EQ(mkdir(dir_.File("folder").c_str(), 0755), 0);
  // A FIFO that no one writes: an open that waited for a writer would wait
  // for ever, so it must be refused without waiting. A device is no image
  // either, though it reads and seeks.
  ASSERT_EQ(mkfifo(dir_.File("no-writer").c_str(), 0600), 0);
  const std::string two = Write(BuildImage({NamedDisk("A0", 0x10), NamedDisk("A1", 0x20)}));
  for (const std::string& path :
       {dir_.File("no-such-file"), dir_.File("folder"), unseekable.PipePath(),
        unseekable.FifoPath(), dir_.File("no-writer"), std::string("/dev/zero")}) {
    ASSERT_TRUE(reader_.Open(two.c_str()));
    ASSERT_TRUE(reader_.SelectDisk(1));
    EXPECT_FALSE(reader_.Open(path.c_str())) << path;
    EXPECT_EQ(reader_.GetDiskCount(), 2) << path;
    EXPECT_EQ(reader_.GetCurrentDisk(), 1) << path;
    EXPECT_EQ(reader_.GetMediaType(), 0x20) << path;
    EXPECT_STREQ(reader_.GetDiskName(), "A1") << path;
    // No stream is held: selecting changes nothing and every read gives 0.
    EXPECT_FALSE(reader_.SelectDisk(0)) << path;
    EXPECT_EQ(reader_.GetCurrentDisk(), 1) << path;
    EXPECT_STREQ(reader_.GetDiskName(), "A1") << path;
    uint8_t buffer[256];
    EXPECT_EQ(reader_.ReadSector(2, 1, 0, 1, 1, buffer, 256), 0) << path;
    EXPECT_EQ(reader_.ReadSectors(2, 1, 0, 1, 1, buffer, 256), 0) << path;
    EXPECT_EQ(reader_.ReadSectorIds(2, buffer, 256), 0) << path;
  }
}

TEST_F(ImageTest, StreamsAreClosedUnderALowDescriptorLimit) {
  const std::string path = Write(BuildImage({NamedDisk("ONE")}));
  // The lowest free descriptor tells how many are taken: a few more are
  // allowed, so that a single stream left open per open soon fails.
  const int probe = open("/dev/null", O_RDONLY);
  ASSERT_GE(probe, 0);
  close(probe);
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  const rlimit low = {rlim_t(probe) + 4, saved.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  int destroyed = 0;
  int reopened = 0;
  for (int i = 0; i < 32; ++i) {
    D88File reader;
    destroyed += reader.Open(path.c_str()) ? 1 : 0;
  }
  for (int i = 0; i < 32; ++i) {
    reopened += reader_.Open(path.c_str()) ? 1 : 0;
  }
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(destroyed, 32) << "a destroyed reader closes its stream";
  EXPECT_EQ(reopened, 32) << "an open closes the stream before it";
}

// ---- Disk selection ---------------------------------------------------------

TEST_F(ImageTest, SelectDiskLoadsNameAndMediaType) {
  ASSERT_TRUE(reader_.Open(
      Write(BuildImage({NamedDisk("SIXTEEN-BYTES-XY", 0x10), NamedDisk("AB", 0xFF)})).c_str()));
  ASSERT_TRUE(reader_.SelectDisk(0));
  EXPECT_STREQ(reader_.GetDiskName(), "SIXTEEN-BYTES-XY");
  EXPECT_EQ(reader_.GetMediaType(), 0x10);
  ASSERT_TRUE(reader_.SelectDisk(1));
  EXPECT_EQ(std::string(reader_.GetDiskName(), 17),
            std::string("AB\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 17))
      << "a short name is NUL-filled";
  EXPECT_EQ(reader_.GetMediaType(), 0xFF);
}

TEST_F(ImageTest, DiskNameEndsAtItsFirstNulOrAfterSixteenBytes) {
  const struct {
    const char* label;
    std::string field;  // the 16 bytes at 0x00
    uint8_t next;       // the byte at 0x10, just past the field
    std::string name;   // all 17 bytes of the name
  } rows[] = {
      {"BytesAfterTheFirstNulAreIgnored", std::string("AB\0CDEFGHIJKLMNO", 16), 0,
       std::string("AB\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 17)},
      {"NulFirstIsAnEmptyName", std::string("\0BCDEFGHIJKLMNOP", 16), 0, std::string(17, '\0')},
      {"SixteenBytesBeforeANonNul", "SIXTEEN-BYTES-XY", 'Z', std::string("SIXTEEN-BYTES-XY\0", 17)},
  };
  for (const auto& row : rows) {
    // Selected after a disk whose name fills the field, so that nothing of
    // it may show through.
    std::vector<uint8_t> image = BuildImage({NamedDisk("0123456789ABCDEF"), NamedDisk(row.field)});
    const size_t second = image.size() / 2;
    image[second + D88File::DISK_NAME_SIZE] = row.next;
    OpenAndSelect(image);
    ASSERT_TRUE(reader_.SelectDisk(1)) << row.label;
    EXPECT_EQ(std::string(reader_.GetDiskName(), 17), row.name) << row.label;
  }
}

TEST_F(ImageTest, BadIndexClearsSelection) {
  OpenAndSelect(BuildImage({NamedDisk("GOOD", 0x20), NamedDisk("TWO")}));
  uint8_t buffer[256];
  ASSERT_EQ(reader_.ReadSector(2, 1, 0, 1, 1, buffer, 256), 256);
  for (int32_t index : {-1, 2, INT32_MIN, INT32_MAX}) {
    ASSERT_TRUE(reader_.SelectDisk(0));
    EXPECT_FALSE(reader_.SelectDisk(index)) << index;
    EXPECT_EQ(reader_.GetCurrentDisk(), -1) << index;
    EXPECT_EQ(reader_.GetMediaType(), -1) << index;
    EXPECT_STREQ(reader_.GetDiskName(), "") << index;
    EXPECT_EQ(reader_.ReadSector(2, 1, 0, 1, 1, buffer, 256), 0) << "reads fail, " << index;
    EXPECT_EQ(reader_.ReadSectors(2, 1, 0, 1, 1, buffer, 256), 0) << index;
    EXPECT_EQ(reader_.ReadSectorIds(2, buffer, 256), 0) << index;
  }
}

TEST_F(ImageTest, FailedSelectLeavesNoTrackOfTheDiskBefore) {
  // Track 2's offset of 1 stays in the table after a failed selection: with
  // the disk's base and size cleared, it must not reach the header bytes at
  // file offset 0 or 1.
  Disk disk;
  disk.name = std::string(
      "X\x01\x00\x05\x01\x01\x00"
      "ABCDEFGH\x04",
      16);
  disk.track_offsets[2] = 1;
  OpenAndSelect(BuildImage({disk}));
  uint8_t buffer[256];
  ASSERT_EQ(reader_.ReadSectorIds(2, buffer, 256), 4) << "the offset reads while selected";
  EXPECT_FALSE(reader_.SelectDisk(1));
  EXPECT_EQ(reader_.ReadSectorIds(2, buffer, 256), 0);
  EXPECT_EQ(reader_.ReadSector(2, 1, 0, 5, 1, buffer, 256), 0);
  EXPECT_EQ(reader_.ReadSectors(2, 1, 0, 5, 1, buffer, 256), 0);
}

TEST_F(ImageTest, SelectDiskOfAFileCutShortSinceOpening) {
  // Disks of the tool's layout are far larger than the stream's buffer, so
  // the selection must read the file as it is now.
  const std::vector<uint8_t> image = BuildImage({d88test::ClusterDisk(), d88test::ClusterDisk()});
  const std::string path = Write(image);
  ASSERT_TRUE(reader_.Open(path.c_str()));
  ASSERT_EQ(reader_.GetDiskCount(), 2);
  ASSERT_TRUE(reader_.SelectDisk(0));
  const size_t second = image.size() / 2;
  ASSERT_GT(second, size_t(D88File::STREAM_BUFFER_SIZE));
  ASSERT_EQ(truncate(path.c_str(), off_t(second + 100)), 0);
  EXPECT_FALSE(reader_.SelectDisk(1)) << "disk 1's header is cut short";
  EXPECT_EQ(reader_.GetCurrentDisk(), -1);
  EXPECT_EQ(reader_.GetMediaType(), -1);
  EXPECT_STREQ(reader_.GetDiskName(), "");
  uint8_t buffer[256];
  EXPECT_EQ(reader_.ReadSector(2, 1, 0, 1, 1, buffer, 256), 0) << "no disk is selected";
}

TEST(FreshReader, HasConstructionStateAndReadsNothing) {
  D88File reader;
  EXPECT_EQ(reader.GetDiskCount(), 0);
  EXPECT_EQ(reader.GetCurrentDisk(), -1);
  EXPECT_EQ(reader.GetMediaType(), -1);
  EXPECT_STREQ(reader.GetDiskName(), "");
  EXPECT_FALSE(reader.SelectDisk(0));
  uint8_t buffer[256];
  EXPECT_EQ(reader.ReadSector(2, 1, 0, 1, 1, buffer, 256), 0);
  EXPECT_EQ(reader.ReadSectors(2, 1, 0, 1, 1, buffer, 256), 0);
  EXPECT_EQ(reader.ReadSectorIds(2, buffer, 256), 0);
}

// ---- ReadSector ---------------------------------------------------------------

// Track 2 holds records in an odd order with odd numbering, and ahead of the
// last two one whose data is longer than the walk reads through (2049 bytes,
// skipped by a seek) and one of the longest it reads through together with
// the next header (2048 bytes); track 4 is there only to follow it in the
// file.
Disk LookupDisk() {
  Disk disk = OneTrackDisk(2, {MakeRecord(1, 0, 9, 1, 256, 9), MakeRecord(7, 1, 200, 2, 512, 2),
                               MakeRecord(1, 0, 5, 4, 2049, 5), MakeRecord(1, 0, 6, 4, 2048, 6),
                               MakeRecord(1, 0, 3, 1, 100, 3), MakeRecord(1, 0, 1, 1, 256, 1)});
  disk.tracks[4] = {MakeRecord(2, 0, 1, 1, 256, 41)};
  return disk;
}

struct LookupCase {
  const char* label;
  int32_t track, c, h, r, n, length;
  int32_t result;  // bytes delivered
  int32_t seed;    // pattern of the record found
};

void PrintTo(const LookupCase& row, std::ostream* out) {
  *out << row.label;
}

class LookupTest : public ImageTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(LookupTest, FindsByIdAndBoundsTheCopy) {
  const LookupCase& row = GetParam();
  OpenAndSelect(BuildImage({LookupDisk()}));
  uint8_t buffer[1024 + 1];
  std::memset(buffer, 0xAA, sizeof(buffer));
  EXPECT_EQ(reader_.ReadSector(row.track, row.c, row.h, row.r, row.n, buffer, row.length),
            row.result);
  const std::vector<uint8_t> expected = Pattern(row.seed, row.result);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + row.result), expected);
  const int32_t room = row.length > 0 ? row.length : 0;
  for (int32_t i = row.result; i < room + 1 && i < int32_t(sizeof(buffer)); ++i) {
    ASSERT_EQ(buffer[i], 0xAA) << "byte " << i << " written past the result";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LookupTest,
    ::testing::Values(LookupCase{"FirstRecord", 2, 1, 0, 9, 1, 256, 256, 9},
                      LookupCase{"LastRecord", 2, 1, 0, 1, 1, 256, 256, 1},
                      LookupCase{"IdNeedNotMatchTrack", 2, 7, 1, 200, 2, 1024, 512, 2},
                      LookupCase{"LongerDataDeliversLength", 2, 7, 1, 200, 2, 300, 300, 2},
                      LookupCase{"LongRecord", 2, 1, 0, 5, 4, 1024, 1024, 5},
                      LookupCase{"PastLongRecord", 2, 1, 0, 3, 1, 256, 100, 3},
                      LookupCase{"ShorterDataDeliversDataLength", 2, 1, 0, 3, 1, 256, 100, 3},
                      LookupCase{"LongestReadThroughRecord", 2, 1, 0, 6, 4, 1024, 1024, 6},
                      LookupCase{"NMismatchIsNotFound", 2, 1, 0, 9, 2, 256, 0, 0},
                      // All four ID bytes must match: C7 H1 R200 N2 is found
                      // by no lookup with one of them larger or smaller.
                      LookupCase{"CSmallerIsNotFound", 2, 1, 1, 200, 2, 1024, 0, 0},
                      LookupCase{"CLargerIsNotFound", 2, 8, 1, 200, 2, 1024, 0, 0},
                      LookupCase{"HSmallerIsNotFound", 2, 7, 0, 200, 2, 1024, 0, 0},
                      LookupCase{"HLargerIsNotFound", 2, 7, 2, 200, 2, 1024, 0, 0},
                      LookupCase{"RSmallerIsNotFound", 2, 7, 1, 199, 2, 1024, 0, 0},
                      LookupCase{"RLargerIsNotFound", 2, 7, 1, 201, 2, 1024, 0, 0},
                      LookupCase{"NSmallerIsNotFound", 2, 7, 1, 200, 1, 1024, 0, 0},
                      LookupCase{"NLargerIsNotFound", 2, 7, 1, 200, 3, 1024, 0, 0},
                      LookupCase{"AbsentId", 2, 1, 0, 2, 1, 256, 0, 0},
                      LookupCase{"RecordOfNextTrackIsNotOnThisOne", 2, 2, 0, 1, 1, 256, 0, 0},
                      LookupCase{"ArgumentOutsideByteMatchesNothing", 2, 1 + 256, 0, 9, 1, 256, 0,
                                 0},
                      LookupCase{"AbsentTrack", 3, 1, 0, 9, 1, 256, 0, 0},
                      LookupCase{"TrackBelowRange", -1, 1, 0, 9, 1, 256, 0, 0},
                      LookupCase{"TrackAboveRange", 164, 1, 0, 9, 1, 256, 0, 0},
                      LookupCase{"LengthZero", 2, 1, 0, 9, 1, 0, 0, 0},
                      LookupCase{"NegativeLengthIsZero", 2, 1, 0, 9, 1, -5, 0, 0},
                      LookupCase{"MostNegativeLength", 2, 1, 0, 9, 1, INT32_MIN, 0, 0}),
    [](const auto& row) { return std::string(row.param.label); });

// A null buffer is one with no room, whatever length comes with it: each of
// the four reads returns 0 and writes nowhere, and the reader is as it was.
TEST_F(ImageTest, NullBufferReadsNothing) {
  OpenAndSelect(BuildImage({LookupDisk()}));
  D88WalkEnd end = D88WalkEnd::COUNT;
  EXPECT_EQ(reader_.ReadSector(2, 1, 0, 9, 1, nullptr, 256), 0);
  EXPECT_EQ(reader_.ReadSectors(2, 1, 0, 9, 1, nullptr, 256), 0);
  EXPECT_EQ(reader_.ReadSectorIds(2, nullptr, 64), 0);
  EXPECT_EQ(reader_.ReadSectorRecords(2, nullptr, 16, &end), 0);
  EXPECT_EQ(end, D88WalkEnd::FULL) << "no room, as with a capacity of 0";
  EXPECT_EQ(reader_.GetCurrentDisk(), 0);
  uint8_t buffer[256];
  EXPECT_EQ(reader_.ReadSector(2, 1, 0, 9, 1, buffer, 256), 256);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 256), Pattern(9, 256));
}

TEST_F(ImageTest, TrackIndicesOutsideTheTableReadNothing) {
  // The reader's fields next to the track table would read as offsets that
  // reach records: the media type 0x10 and the name "0" (0x30) point into
  // disk 0's header, and disk 1's base (the size of disk 0) leads, counted
  // from disk 1, into disk 1's records.
  Disk first = NamedDisk("0", 0x10);
  Disk second = OneTrackDisk(2, {MakeRecord(1, 0, 1, 1, 256, 1), MakeRecord(1, 0, 2, 1, 256, 2),
                                 MakeRecord(1, 0, 3, 1, 256, 3), MakeRecord(1, 0, 4, 1, 256, 4)});
  OpenAndSelect(BuildImage({first, second}));
  for (int32_t disk : {0, 1}) {
    ASSERT_TRUE(reader_.SelectDisk(disk));
    for (int32_t track : {164, 165, 1000, 1 << 20, INT32_MAX, -1, -2, INT32_MIN}) {
      uint8_t buffer[256];
      EXPECT_EQ(reader_.ReadSectorIds(track, buffer, 256), 0) << disk << ", " << track;
      EXPECT_EQ(reader_.ReadSector(track, 1, 0, 1, 1, buffer, 256), 0) << disk << ", " << track;
      EXPECT_EQ(reader_.ReadSectors(track, 1, 0, 1, 1, buffer, 256), 0) << disk << ", " << track;
    }
  }
}

TEST_F(ImageTest, RecordCountEndsTheWalk) {
  // Counts are taken from each record: the walk ends after the record whose
  // position is one less than its own count, and at once at a count of 0.
  std::vector<Record> records;
  for (int r = 1; r <= 6; ++r) {
    records.push_back(MakeRecord(1, 0, r, 1, 256, r));
  }
  records[2].count = 3;  // position 2: the walk ends here
  records[1].count = 9;  // position 1: no effect
  Disk ended = OneTrackDisk(2, records);
  records[2].count = 6;
  records[3].count = 0;  // position 3: every lookup reaching it fails
  Disk zero = OneTrackDisk(2, records);
  records[3].count = 6;
  records[0].count = 0;
  Disk first_zero = OneTrackDisk(2, records);

  struct {
    const char* label;
    Disk disk;
    std::vector<int> found;
  } rows[] = {{"CountThreeAtPositionTwo", ended, {1, 2, 3}},
              {"CountZeroInTheMiddle", zero, {1, 2, 3}},
              {"CountZeroFirst", first_zero, {}}};
  for (const auto& row : rows) {
    OpenAndSelect(BuildImage({row.disk}));
    for (int r = 1; r <= 6; ++r) {
      const bool found = std::find(row.found.begin(), row.found.end(), r) != row.found.end();
      uint8_t buffer[256];
      EXPECT_EQ(reader_.ReadSector(2, 1, 0, r, 1, buffer, 256), found ? 256 : 0)
          << row.label << ", R " << r;
    }
  }
}

TEST_F(ImageTest, WalkStopsAtItsBound) {
  // Records of 16 bytes whose counts never end the walk (record i counts i,
  // or 5 where i is 0 or past what a count can say):
  // only the counts' bound or the walk's bound can stop it. The record
  // starting at the bound's last 16 bytes is looked at; the next is not.
  const int32_t last_inside = D88File::MAX_TRACK_WALK_BYTES / 16 - 1;
  std::vector<Record> records;
  for (int32_t i = 0; i <= last_inside + 1; ++i) {
    Record record = MakeRecord(0xEE, 0, 0, 0, 0);
    record.count = uint16_t(i == 0 || i > 0xFFFF ? 5 : i);
    records.push_back(record);
  }
  records[size_t(last_inside)].r = 1;
  records[size_t(last_inside)].data = {0x11};
  records[size_t(last_inside) + 1].r = 2;
  records[size_t(last_inside) + 1].data = {0x22};
  OpenAndSelect(BuildImage({OneTrackDisk(2, records)}));
  uint8_t byte = 0;
  EXPECT_EQ(reader_.ReadSector(2, 0xEE, 0, 1, 0, &byte, 1), 1);
  EXPECT_EQ(byte, 0x11);
  EXPECT_EQ(reader_.ReadSector(2, 0xEE, 0, 2, 0, &byte, 1), 0);
  std::vector<uint8_t> ids(4 * records.size() + 4);
  EXPECT_EQ(reader_.ReadSectorIds(2, ids.data(), int32_t(ids.size())), 4 * (last_inside + 1));
}

TEST_F(ImageTest, WalkBoundEdge) {
  // 16-byte records whose counts never end the walk lead up to a record with
  // one data byte, starting `start` bytes past the track's start.
  // The first filler carries start % 16 data bytes, so that the record can
  // start at any byte.
  const struct {
    int32_t start;
    bool reached;
  } rows[] = {{D88File::MAX_TRACK_WALK_BYTES - 16, true},
              {D88File::MAX_TRACK_WALK_BYTES - 1, true},
              {D88File::MAX_TRACK_WALK_BYTES, false}};
  for (const auto& row : rows) {
    const int32_t fillers = row.start / 16;
    std::vector<Record> records;
    for (int32_t i = 0; i < fillers; ++i) {
      Record record = MakeRecord(0xEE, 0, 0, 0, i == 0 ? row.start % 16 : 0);
      record.count = uint16_t(i == 0 || i > 0xFFFF ? 5 : i);
      records.push_back(record);
    }
    Record target = MakeRecord(0xEE, 0, 1, 0, 0);
    target.data = {0x11};
    target.count = 5;
    records.push_back(target);
    OpenAndSelect(BuildImage({OneTrackDisk(2, records)}));
    uint8_t byte = 0;
    EXPECT_EQ(reader_.ReadSector(2, 0xEE, 0, 1, 0, &byte, 1), row.reached ? 1 : 0) << row.start;
    std::vector<uint8_t> ids(4 * records.size() + 4);
    EXPECT_EQ(reader_.ReadSectorIds(2, ids.data(), int32_t(ids.size())),
              4 * (fillers + (row.reached ? 1 : 0)))
        << row.start;
  }
}

TEST_F(ImageTest, TrackOffsetOfOneIsPresent) {
  // Offset 1 points into the disk header: bytes 1..16 read as a record
  // header, C1 H0 R5 N1, count 1 (bytes 5 and 6), data length 4 (byte 15).
  Disk disk;
  disk.name = std::string(
      "X\x01\x00\x05\x01\x01\x00"
      "ABCDEFGH\x04",
      16);
  disk.track_offsets[2] = 1;
  OpenAndSelect(BuildImage({disk}));
  uint8_t ids[8] = {};
  ASSERT_EQ(reader_.ReadSectorIds(2, ids, 8), 4);
  EXPECT_EQ(std::vector<uint8_t>(ids, ids + 4), std::vector<uint8_t>({1, 0, 5, 1}));
  uint8_t buffer[16];
  EXPECT_EQ(reader_.ReadSector(2, 1, 0, 5, 1, buffer, 16), 4);
}

TEST_F(ImageTest, TrackOffsetIsCheckedAgainstDiskSize) {
  Disk disk = LookupDisk();
  const std::vector<uint8_t> plain = BuildImage({disk});
  const int32_t track2 = int32_t(plain[0x20 + 8] | plain[0x20 + 9] << 8);
  uint8_t buffer[256];

  disk.size_field = track2;  // an offset equal to the disk size passes
  OpenAndSelect(BuildImage({disk}));
  EXPECT_EQ(reader_.ReadSector(2, 1, 0, 9, 1, buffer, 256), 256);

  disk.size_field = track2 - 1;  // one beyond does not
  OpenAndSelect(BuildImage({disk}));
  EXPECT_EQ(reader_.ReadSector(2, 1, 0, 9, 1, buffer, 256), 0);
}

TEST_F(ImageTest, NegativeTrackOffsetReadsNothing) {
  // Disk 1's track 2 points back into disk 0, where a matching record
  // stands: a negative offset must not reach it.
  Disk first = LookupDisk();
  const int32_t first_size = int32_t(BuildImage({first}).size());
  Disk second = NamedDisk("SECOND");
  second.track_offsets[2] = -first_size + D88File::DISK_HEADER_SIZE;
  OpenAndSelect(BuildImage({first, second}));
  ASSERT_TRUE(reader_.SelectDisk(1));
  uint8_t buffer[256];
  EXPECT_EQ(reader_.ReadSector(2, 1, 0, 9, 1, buffer, 256), 0);
  EXPECT_EQ(reader_.ReadSectors(2, 1, 0, 9, 1, buffer, 256), 0);
}

TEST_F(ImageTest, TruncationSweep) {
  // Cut an image at every length: a read delivers exactly the bytes of the
  // sector that lie before the cut, and nothing once its header is cut.
  Disk disk;
  disk.tracks[2] = {MakeRecord(1, 0, 1, 1, 256, 1), MakeRecord(1, 0, 2, 1, 256, 2),
                    MakeRecord(1, 0, 3, 1, 256, 3)};
  const std::vector<uint8_t> full = BuildImage({disk});
  const size_t track_start = D88File::DISK_HEADER_SIZE;
  for (size_t cut = track_start; cut <= full.size(); ++cut) {
    OpenAndSelect(std::vector<uint8_t>(full.begin(), full.begin() + long(cut)));
    for (int r = 1; r <= 3; ++r) {
      const size_t data_start = track_start + size_t(r) * 16 + size_t(r - 1) * 256;
      const int32_t expected =
          cut < data_start ? 0 : int32_t(std::min<size_t>(cut - data_start, 256));
      uint8_t buffer[256] = {};
      ASSERT_EQ(reader_.ReadSector(2, 1, 0, r, 1, buffer, 256), expected)
          << "cut " << cut << ", R " << r;
      ASSERT_EQ(std::vector<uint8_t>(buffer, buffer + expected), Pattern(r, expected));
    }
  }
}

// ---- ReadSectors -----------------------------------------------------------

// Tracks 2 to 4 formatted; track 3 opens with a record longer than the walk
// reads through, which every run onto it passes; track 2 also holds an R 17,
// past the sector range.
Disk RunDisk() {
  Disk disk;
  for (int32_t track = 2; track <= 4; ++track) {
    disk.tracks[track] = d88test::FormattedTrack(track);
  }
  std::vector<Record>& three = disk.tracks[3];
  three.insert(three.begin(), MakeRecord(0xEE, 0xEE, 0xEE, 1, 4000, 0));
  disk.tracks[2].push_back(MakeRecord(1, 0, 17, 1, 256, 17));
  return disk;
}

// The first `count` sectors' worth of `buffer`.
std::vector<uint8_t> FirstSectors(const std::vector<uint8_t>& buffer, int count) {
  return std::vector<uint8_t>(buffer.begin(), buffer.begin() + ptrdiff_t(count) * 256);
}

// The sector data ReadSectors should deliver for a list of (track, R).
std::vector<uint8_t> Sectors(std::initializer_list<std::pair<int, int>> list) {
  std::vector<uint8_t> bytes;
  for (const auto& [track, r] : list) {
    const std::vector<uint8_t> data = Pattern(track * 16 + r, 256);
    bytes.insert(bytes.end(), data.begin(), data.end());
  }
  return bytes;
}

TEST_F(ImageTest, RunsMoveOnToTheNextHeadThenCylinder) {
  OpenAndSelect(BuildImage({RunDisk()}));
  std::vector<uint8_t> buffer(size_t(6) * 256);
  // Head 0 of cylinder 1 goes on with head 1; head 1 with head 0 of cylinder 2.
  ASSERT_EQ(reader_.ReadSectors(2, 1, 0, 15, 1, buffer.data(), 4 * 256), 4 * 256);
  EXPECT_EQ(FirstSectors(buffer, 4), Sectors({{2, 15}, {2, 16}, {3, 1}, {3, 2}}));
  ASSERT_EQ(reader_.ReadSectors(3, 1, 1, 16, 1, buffer.data(), 2 * 256), 2 * 256);
  EXPECT_EQ(FirstSectors(buffer, 2), Sectors({{3, 16}, {4, 1}}));
  // A narrower sector range wraps sooner.
  reader_.SetSectorRange(1, 2);
  ASSERT_EQ(reader_.ReadSectors(2, 1, 0, 1, 1, buffer.data(), 3 * 256), 3 * 256);
  EXPECT_EQ(FirstSectors(buffer, 3), Sectors({{2, 1}, {2, 2}, {3, 1}}));
  // A run wraps to the range's first sector, whatever it is.
  reader_.SetSectorRange(3, 5);
  ASSERT_EQ(reader_.ReadSectors(2, 1, 0, 4, 1, buffer.data(), 5 * 256), 5 * 256);
  EXPECT_EQ(FirstSectors(buffer, 5), Sectors({{2, 4}, {2, 5}, {3, 3}, {3, 4}, {3, 5}}));
}

TEST_F(ImageTest, RunsCountOnlyWholeChunks) {
  Disk disk = RunDisk();
  disk.tracks[2][5].data.resize(100);  // R 6 is short
  OpenAndSelect(BuildImage({disk}));
  struct {
    const char* label;
    int32_t r, n, length, result;
  } rows[] = {
      {"LengthZero", 1, 1, 0, 0},
      {"NegativeLength", 1, 1, -256, 0},
      {"PartialLastChunkCounts", 1, 1, 256 + 100, 356},
      {"ShortSectorEndsRun", 4, 1, 4 * 256, 2 * 256},
      {"ShortSectorCountsWhenChunkFits", 6, 1, 100, 100},
      {"MissingSectorEndsRun", 16, 1, 3 * 256, 256},  // track 5 is absent
      // R 17 is no last sector: the run goes on with R 18, not track 3.
      {"RunFromPastTheLastSectorDoesNotWrap", 17, 1, 2 * 256, 256},
      {"SizeCodeMismatch", 1, 2, 512, 0},
      {"SizeCodeAboveRange", 1, 24, 256, 0},
      {"SizeCodeFarAboveRange", 1, 40, 256, 0},
      {"NegativeSizeCode", 1, -1, 256, 0},
  };
  for (const auto& row : rows) {
    std::vector<uint8_t> buffer(1024 + 16, 0xAA);
    const int32_t track = row.r == 16 ? 4 : 2;
    const int32_t c = track >> 1;
    EXPECT_EQ(reader_.ReadSectors(track, c, 0, row.r, row.n, buffer.data(), row.length), row.result)
        << row.label;
    for (size_t i = size_t(row.length > 0 ? row.length : 0); i < buffer.size(); ++i) {
      ASSERT_EQ(buffer[i], 0xAA) << row.label << ": byte " << i << " written past length";
    }
  }
}

TEST_F(ImageTest, LargestSizeCodeIsAccepted) {
  Disk disk = OneTrackDisk(2, {MakeRecord(1, 0, 1, 23, 300, 5)});
  OpenAndSelect(BuildImage({disk}));
  uint8_t buffer[300];
  EXPECT_EQ(reader_.ReadSectors(2, 1, 0, 1, 23, buffer, 300), 300);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 300), Pattern(5, 300));
}

TEST_F(ImageTest, SizeCodeZeroRunsOver128ByteSectors) {
  // Each sector holds 128 bytes of 200: only a share of 128 bytes is whole.
  Disk disk = OneTrackDisk(2, {MakeRecord(1, 0, 1, 0, 200, 1), MakeRecord(1, 0, 2, 0, 200, 2),
                               MakeRecord(1, 0, 3, 0, 200, 3)});
  OpenAndSelect(BuildImage({disk}));
  uint8_t buffer[3 * 128] = {};
  ASSERT_EQ(reader_.ReadSectors(2, 1, 0, 1, 0, buffer, 3 * 128), 3 * 128);
  for (int r = 1; r <= 3; ++r) {
    const uint8_t* sector = buffer + ptrdiff_t(r - 1) * 128;
    EXPECT_EQ(std::vector<uint8_t>(sector, sector + 128), Pattern(r, 128)) << "R " << r;
  }
}

}  // namespace
