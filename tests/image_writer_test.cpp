// D88Writer, the library's writing half: an image written from another
// image's listing reads back the same, track by track; the writer lays an
// image out byte for byte as the test writer does; and every misuse or
// failed write is a false return, never a file that looks whole.
#include "d88_image_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "d88_file.h"
#include "image_test.h"
#include "little_endian.h"

namespace {

using d88test::BuildImage;
using d88test::Disk;
using d88test::Record;

constexpr int32_t MAX_LISTING = 4096;

// One track's listing and the data of each record, as the file holds it.
struct Listing {
  std::vector<D88Record> records;
  std::vector<std::vector<uint8_t>> data;
  D88WalkEnd end = D88WalkEnd::NO_TRACK;
};

Listing ListTrack(D88File& reader, const std::vector<uint8_t>& file, int32_t track) {
  Listing listing;
  listing.records.resize(MAX_LISTING);
  const int32_t listed =
      reader.ReadSectorRecords(track, listing.records.data(), MAX_LISTING, &listing.end);
  listing.records.resize(size_t(listed));
  for (const D88Record& record : listing.records) {
    const size_t from = size_t(record.offset) + D88File::SECTOR_HEADER_SIZE;
    const size_t to = from + record.length;
    EXPECT_LE(to, file.size()) << "the fixtures hold every record whole";
    listing.data.emplace_back(file.begin() + int64_t(from), file.begin() + int64_t(to));
  }
  return listing;
}

// Everything of a record but where it stands.
bool SameHeader(const D88Record& a, const D88Record& b) {
  return a.c == b.c && a.h == b.h && a.r == b.r && a.n == b.n && a.count == b.count &&
         a.density == b.density && a.deleted == b.deleted && a.status == b.status &&
         std::memcmp(a.reserved, b.reserved, sizeof(a.reserved)) == 0 && a.length == b.length;
}

// Writes every disk of `reader` anew, from the listing of each of its tracks.
bool WriteFromListings(D88File& reader, const std::vector<uint8_t>& file, FILE* out) {
  D88Writer writer;
  bool ok = writer.Start(out);
  for (int32_t disk = 0; disk < reader.GetDiskCount(); ++disk) {
    EXPECT_TRUE(reader.SelectDisk(disk));
    const size_t base = size_t(reader.GetDiskOffset(disk));
    ok = ok && writer.BeginDisk(file.data() + base);
    for (int32_t track = 0; track < D88File::MAX_TRACKS; ++track) {
      const Listing listing = ListTrack(reader, file, track);
      if (listing.records.empty()) {
        continue;
      }
      ok = ok && writer.BeginTrack(track);
      for (size_t k = 0; k < listing.records.size(); ++k) {
        ok = ok && writer.WriteRecord(listing.records[k], listing.data[k].data());
      }
    }
    ok = ok && writer.EndDisk();
  }
  return ok && writer.Finish();
}

// The images the round trip runs on: each shows fields a writer could get
// wrong (a count, a flag, a reserved byte, a length that is not 128 << N,
// a second disk whose offsets start elsewhere).
std::vector<std::vector<Disk>> RoundTripImages() {
  std::vector<std::vector<Disk>> images;
  images.push_back({d88test::ThreeClusterDisk()});

  Disk odd;
  odd.name = "ODD\x82\xA0NAME";
  odd.media_type = 0x20;
  odd.write_protect = 0x10;
  Record flags = MakeRecord(0, 0, 1, 1, 256, 7);
  flags.density = 0x40;
  flags.deleted = 0x10;
  flags.status = 0xB0;
  Record long_count = MakeRecord(0, 0, 2, 3, 100, 9);
  long_count.count = 0x1234;  // stated as such; a count ends the walk only at its own position
  Record last = MakeRecord(0, 0, 3, 0, 0);
  last.count = 3;
  odd.tracks[0] = {flags, long_count, last};
  odd.tracks[163] = {MakeRecord(81, 1, 0xFF, 8, 32768, 3)};
  odd.tracks[7] = {MakeRecord(200, 9, 1, 1, 256, 5), MakeRecord(200, 9, 1, 1, 256, 5)};
  images.push_back({odd});

  images.push_back({d88test::ThreeClusterDisk(), OneTrackDisk(5, {MakeRecord(2, 1, 1, 1, 256)}),
                    OneTrackDisk(0, {MakeRecord(0, 0, 9, 2, 512, 1)})});
  return images;
}

class WriterRoundTripTest : public ImageTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(WriterRoundTripTest, EveryTrackListsTheSameRecordsAndData) {
  const std::vector<Disk> disks = RoundTripImages()[GetParam()];
  const std::vector<uint8_t> source = BuildImage(disks);
  ASSERT_TRUE(reader_.Open(Write(source, "source.d88").c_str()));

  const std::string copy_path = dir_.File("copy.d88");
  FILE* out = std::fopen(copy_path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(WriteFromListings(reader_, source, out));
  ASSERT_EQ(std::fclose(out), 0);
  const std::vector<uint8_t> copy = d88test::ReadFile(copy_path);

  D88File again;
  ASSERT_TRUE(again.Open(copy_path.c_str()));
  ASSERT_EQ(again.GetDiskCount(), reader_.GetDiskCount());
  for (int32_t disk = 0; disk < reader_.GetDiskCount(); ++disk) {
    ASSERT_TRUE(reader_.SelectDisk(disk));
    ASSERT_TRUE(again.SelectDisk(disk));
    EXPECT_STREQ(again.GetDiskName(), reader_.GetDiskName());
    EXPECT_EQ(again.GetMediaType(), reader_.GetMediaType());
    EXPECT_EQ(again.ReadWriteProtect(), reader_.ReadWriteProtect());
    for (int32_t track = 0; track < D88File::MAX_TRACKS; ++track) {
      const Listing before = ListTrack(reader_, source, track);
      const Listing after = ListTrack(again, copy, track);
      ASSERT_EQ(after.records.size(), before.records.size())
          << "disk " << disk << " track " << track;
      EXPECT_EQ(after.end, before.end);
      for (size_t k = 0; k < before.records.size(); ++k) {
        EXPECT_TRUE(SameHeader(after.records[k], before.records[k]))
            << "track " << track << " record " << k;
        EXPECT_EQ(after.data[k], before.data[k]) << "track " << track << " record " << k;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Images, WriterRoundTripTest, ::testing::Values(0, 1, 2));

// The test writer lays out a disk as real images do (header, then each
// present track in track order): the library's writer, fed the same, makes
// the same bytes, and counting with no stream gives the same length.
TEST_F(ImageTest, WriterLaysOutAnImageAsTheTestWriterDoes) {
  Disk disk = d88test::ThreeClusterDisk();
  disk.name = "SAME";
  disk.media_type = 0x10;
  disk.write_protect = 0x10;
  const std::vector<uint8_t> expected =
      BuildImage({disk, OneTrackDisk(3, {MakeRecord(1, 1, 1, 1, 256)})});
  ASSERT_TRUE(reader_.Open(Write(expected).c_str()));
  const std::string path = dir_.File("written.d88");
  FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(WriteFromListings(reader_, expected, out));
  ASSERT_EQ(std::fclose(out), 0);
  EXPECT_EQ(d88test::ReadFile(path), expected);

  D88Writer counter;
  ASSERT_TRUE(counter.Start(nullptr));
  uint8_t prefix[D88Writer::HEADER_PREFIX_SIZE] = {};
  ASSERT_TRUE(counter.BeginDisk(prefix));
  ASSERT_TRUE(counter.BeginTrack(0));
  const D88Record record = {1, 2, 3, 1, 1, 0, 0, 0, {}, 256, 0};
  const std::vector<uint8_t> data(256, 0xE5);
  ASSERT_TRUE(counter.WriteRecord(record, data.data()));
  EXPECT_EQ(counter.GetTrackOffset(0), D88File::DISK_HEADER_SIZE);
  ASSERT_TRUE(counter.EndDisk());
  EXPECT_EQ(counter.GetPosition(), D88File::DISK_HEADER_SIZE + 16 + 256);
  EXPECT_TRUE(counter.Finish());
}

// Tracks that name one run of records, and the header's fields each as the
// reader takes them back.
TEST_F(ImageTest, WriterFillsSizeAndTableAndSharesTracks) {
  const std::string path = dir_.File("shared.d88");
  FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  D88Writer writer;
  ASSERT_TRUE(writer.Start(out));
  const uint8_t before[3] = {1, 2, 3};
  ASSERT_TRUE(writer.WriteBytes(before, 3));  // offsets count from the disk, wherever it starts
  uint8_t prefix[D88Writer::HEADER_PREFIX_SIZE] = {'S', 'H', 'A', 'R', 'E', 'D'};
  prefix[D88File::WRITE_PROTECT_OFFSET] = 0x10;
  prefix[D88File::MEDIA_TYPE_OFFSET] = 0x30;
  ASSERT_TRUE(writer.BeginDisk(prefix));
  ASSERT_TRUE(writer.BeginTrack(4));
  D88Record record = {2, 0, 1, 0, 1, 0x40, 0, 0, {9, 8, 7, 6, 5}, 128, 0};
  const std::vector<uint8_t> data = d88test::Pattern(5, 128);
  ASSERT_TRUE(writer.WriteRecord(record, data.data()));
  ASSERT_TRUE(writer.ShareTrack(9, 4));
  EXPECT_FALSE(writer.ShareTrack(10, 11)) << "a track not begun cannot be shared";
  EXPECT_FALSE(writer.BeginTrack(12)) << "a failure stays";
  EXPECT_FALSE(writer.EndDisk());
  ASSERT_EQ(std::fclose(out), 0);

  out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(writer.Start(out)) << "a new start clears the failure";
  ASSERT_TRUE(writer.BeginDisk(prefix));
  ASSERT_TRUE(writer.BeginTrack(4));
  ASSERT_TRUE(writer.WriteRecord(record, data.data()));
  ASSERT_TRUE(writer.ShareTrack(9, 4));
  const uint8_t blank[40] = {};
  ASSERT_TRUE(writer.BeginTrack(20));
  ASSERT_TRUE(writer.WriteTrackBytes(blank, sizeof(blank)));
  ASSERT_TRUE(writer.EndDisk());
  ASSERT_TRUE(writer.Finish());
  ASSERT_EQ(std::fclose(out), 0);

  const std::vector<uint8_t> file = d88test::ReadFile(path);
  const int32_t size = D88File::DISK_HEADER_SIZE + 16 + 128 + 40;
  ASSERT_EQ(file.size(), size_t(size));
  EXPECT_EQ(ReadLe32(file.data() + D88File::DISK_SIZE_OFFSET), size);
  ASSERT_TRUE(reader_.Open(path.c_str()));
  ASSERT_EQ(reader_.GetDiskCount(), 1);
  ASSERT_TRUE(reader_.SelectDisk(0));
  EXPECT_STREQ(reader_.GetDiskName(), "SHARED");
  EXPECT_EQ(reader_.GetMediaType(), 0x30);
  EXPECT_EQ(reader_.ReadWriteProtect(), 0x10);
  EXPECT_EQ(reader_.GetTrackOffset(4), D88File::DISK_HEADER_SIZE);
  EXPECT_EQ(reader_.GetTrackOffset(9), D88File::DISK_HEADER_SIZE);
  EXPECT_EQ(reader_.GetTrackOffset(20), D88File::DISK_HEADER_SIZE + 16 + 128);
  for (const int32_t track : {4, 9}) {
    D88Record read[2] = {};
    ASSERT_EQ(reader_.ReadSectorRecords(track, read, 2, nullptr), 1);
    EXPECT_TRUE(SameHeader(read[0], record));
    uint8_t sector[128] = {};
    EXPECT_EQ(reader_.ReadSector(track, 2, 0, 1, 0, sector, sizeof(sector)), 128);
    EXPECT_EQ(std::vector<uint8_t>(sector, sector + 128), data);
  }
}

// Calls out of order fail, and so does everything after them: a caller that
// checks only Finish learns of the first failure.
TEST(WriterTest, MisuseFailsAndTheFailureStays) {
  struct Misuse {
    const char* label;
    bool (*run)(D88Writer& writer);
  };
  static const uint8_t prefix[D88Writer::HEADER_PREFIX_SIZE] = {};
  static const D88Record record = {0, 0, 1, 1, 1, 0, 0, 0, {}, 0, 0};
  const Misuse rows[] = {
      {"a track outside a disk", [](D88Writer& w) { return w.BeginTrack(0); }},
      {"a record outside a track",
       [](D88Writer& w) { return w.BeginDisk(prefix) && w.WriteRecord(record, nullptr); }},
      {"a track index of 164",
       [](D88Writer& w) { return w.BeginDisk(prefix) && w.BeginTrack(164); }},
      {"a negative track index",
       [](D88Writer& w) { return w.BeginDisk(prefix) && w.BeginTrack(-1); }},
      {"a track begun twice",
       [](D88Writer& w) { return w.BeginDisk(prefix) && w.BeginTrack(3) && w.BeginTrack(3); }},
      {"a disk inside a disk",
       [](D88Writer& w) { return w.BeginDisk(prefix) && w.BeginDisk(prefix); }},
      {"loose bytes inside a disk",
       [](D88Writer& w) { return w.BeginDisk(prefix) && w.WriteBytes(prefix, 4); }},
      {"a negative length", [](D88Writer& w) { return w.WriteBytes(prefix, -1); }},
      {"data that is not there",
       [](D88Writer& w) {
         D88Record with_data = record;
         with_data.length = 16;
         return w.BeginDisk(prefix) && w.BeginTrack(0) && w.WriteRecord(with_data, nullptr);
       }},
      {"an end without a disk", [](D88Writer& w) { return w.EndDisk(); }},
      {"a finish inside a disk", [](D88Writer& w) { return w.BeginDisk(prefix) && w.Finish(); }},
  };
  for (const Misuse& row : rows) {
    D88Writer writer;
    ASSERT_TRUE(writer.Start(nullptr));
    EXPECT_FALSE(row.run(writer)) << row.label;
    EXPECT_TRUE(writer.Failed()) << row.label;
    EXPECT_FALSE(writer.WriteBytes(prefix, 1)) << row.label;
    EXPECT_FALSE(writer.Finish()) << row.label;
  }
}

// A stream that takes no bytes: the write is reported when the buffer goes
// out, at the latest by Finish.
TEST(WriterTest, AFullDeviceFailsTheWrite) {
  FILE* full = std::fopen("/dev/full", "wb");
  if (full == nullptr) {
    GTEST_SKIP() << "no /dev/full";
  }
  D88Writer writer;
  bool ok = writer.Start(full);
  const uint8_t prefix[D88Writer::HEADER_PREFIX_SIZE] = {};
  ok = ok && writer.BeginDisk(prefix) && writer.EndDisk() && writer.Finish();
  EXPECT_FALSE(ok);
  EXPECT_TRUE(writer.Failed());
  (void)std::fclose(full);
}

TEST(LittleEndianTest, WritesReadBackTheSameValue) {
  const int32_t values32[] = {0, 1, 688, 0x12345678, INT32_MAX, -1, INT32_MIN, -688};
  for (const int32_t value : values32) {
    uint8_t bytes[4] = {};
    WriteLe32(bytes, value);
    EXPECT_EQ(ReadLe32(bytes), value);
  }
  uint8_t bytes[4] = {};
  WriteLe32(bytes, 0x11223344);
  EXPECT_EQ(bytes[0], 0x44);
  EXPECT_EQ(bytes[3], 0x11);
  for (const int32_t value : {0, 1, 0x1000, 0xABCD, 65535}) {
    uint8_t two[2] = {};
    WriteLe16(two, value);
    EXPECT_EQ(ReadLe16(two), value);
  }
  WriteLe16(bytes, 0x0110);
  EXPECT_EQ(bytes[0], 0x10);
  EXPECT_EQ(bytes[1], 0x01);
}

}  // namespace
