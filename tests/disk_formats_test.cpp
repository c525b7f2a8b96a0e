// The image formats in-process: each format's round trip D88 -> X -> D88
// on every geometry FORMATS.md confirms, with sectors that name their place;
// each loss a target cannot hold, named by track and ID; each malformed
// input refused with its reason; the content check's guesses; and a sweep of
// cut files that no reader may take past their end.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "d88_format.h"
#include "dim_format.h"
#include "disk_convert.h"
#include "fdi_format.h"
#include "format_disks.h"
#include "imd_format.h"
#include "little_endian.h"
#include "raw_format.h"
#include "tool_run.h"

namespace {

using d88test::BuildImage;
using d88test::Disk;
using d88test::NamedSector;
using d88test::Record;
using d88test::TempDir;
using d88test::UniformDisk;

// These five objects are shared by the tests through the helpers below, so a test must fill or
// clear what it later checks. LoadD88, Write and Read carry a disk between bytes and a model:
// `model` usually holds the source disk, `back` what a format's reader returned, and `again` the
// end of a whole round trip.
DiskModel model;
DiskModel back;
DiskModel again;
// LoadD88 and the D88 branch of Read both open this one reader, so it serves one file at a time.
D88File reader;
// Neither LoadD88 nor ListTargetLosses is preceded by a clear inside the helpers. A test that
// counts losses calls Clear() first, or entries from an earlier test could be counted too.
FormatLosses losses;

// A fixed value keeps IMD output repeatable, which the byte comparison at the end of the round
// trip needs. Month, hour and minute are single digits, so the first-line test also sees that they
// are padded with a zero.
constexpr ImdDate DATE = {2024, 5, 17, 9, 3, 59};

// A record as a comparison sees it.
struct Seen {
  // Records fills this by position, so the order of the members must match the order of its
  // initialiser. Swapping two of these ints would still compile and would mislabel the values
  // FirstDifference prints.
  int c, h, r, n, density, deleted, status;
  std::vector<uint8_t> data;
  // The vector comparison covers the length as well as the bytes, so a record cut from 256 to 200
  // bytes is unequal even if the 200 bytes match.
  bool operator==(const Seen& other) const {
    return c == other.c && h == other.h && r == other.r && n == other.n &&
           density == other.density && deleted == other.deleted && status == other.status &&
           data == other.data;
  }
};

// A track gets a map entry only when it has a record. A track begun but left empty therefore
// equals an absent one, which a trip through D88 needs, since the D88 writer stores an empty track
// as absent.
std::map<int, std::vector<Seen>> Records(const DiskModel& disk) {
  std::map<int, std::vector<Seen>> tracks;
  for (int32_t track = 0; track < DiskModel::MAX_TRACKS; ++track) {
    for (int32_t i = 0; i < disk.RecordCount(track); ++i) {
      const ModelRecord& record = disk.Record(track, i);
      // The bytes are copied into the Seen, so the result stays valid after the model is cleared
      // or refilled.
      const uint8_t* data = disk.Data(record);
      tracks[track].push_back(Seen{record.c, record.h, record.r, record.n, record.density,
                                   record.deleted, record.status,
                                   std::vector<uint8_t>(data, data + record.length)});
    }
  }
  return tracks;
}

// Where two disks first differ, in words; empty when they hold the same.
std::string FirstDifference(const DiskModel& a, const DiskModel& b) {
  // Both maps keep records in their stored order, so two tracks with the same sectors in a
  // different order count as different.
  const auto left = Records(a);
  const auto right = Records(b);
  for (int32_t track = 0; track < DiskModel::MAX_TRACKS; ++track) {
    const auto l = left.find(track);
    const auto r = right.find(track);
    // A track missing from a map counts as 0 records. Using find instead of operator[] is required
    // here because the maps are const.
    const size_t lc = l == left.end() ? 0 : l->second.size();
    const size_t rc = r == right.end() ? 0 : r->second.size();
    if (lc != rc) {
      return "track " + std::to_string(track) + ": " + std::to_string(lc) + " against " +
             std::to_string(rc) + " records";
    }
    // Past the count check both tracks have lc records. When lc is 0 an iterator may be end(), but
    // then the loop body never runs and neither iterator is dereferenced.
    for (size_t i = 0; i < lc; ++i) {
      const Seen& x = l->second[i];
      const Seen& y = r->second[i];
      // "(flags)" in the message means only that the data matched. The cause is then density, the
      // deleted mark, the status or an ID field, and the two printed IDs tell whether it was the
      // ID.
      if (!(x == y)) {
        return "track " + std::to_string(track) + " record " + std::to_string(i) + ": C" +
               std::to_string(x.c) + " H" + std::to_string(x.h) + " R" + std::to_string(x.r) +
               " N" + std::to_string(x.n) + " against C" + std::to_string(y.c) + " H" +
               std::to_string(y.h) + " R" + std::to_string(y.r) + " N" + std::to_string(y.n) +
               (x.data == y.data ? std::string(" (flags)") : std::string(" (data)"));
      }
    }
  }
  return std::string();
}

// Disk 0 of `image` read through a D88 file in `dir`.
bool LoadD88(const TempDir& dir, const std::vector<uint8_t>& image, DiskModel& into,
             FormatLosses& read_losses, int32_t disk = 0, FormatError* failure = nullptr) {
  const std::string path = dir.File("in.d88");
  // EXPECT is used rather than ASSERT because a fatal gtest assertion contains a bare return,
  // which does not compile in a function returning bool.
  EXPECT_TRUE(d88test::WriteFile(path, image));
  EXPECT_TRUE(reader.Open(path.c_str()));
  FormatError error = {};
  // The result is handed to the caller rather than checked here, since some tests load a disk that
  // must be refused.
  const bool read = ReadD88(reader, disk, into, read_losses, error);
  if (failure != nullptr) {
    *failure = error;
  }
  // Opening null must succeed and ends the use of this file. Tests go on reading `into` after this
  // call, so the model has to hold its own data and not lean on the reader.
  EXPECT_TRUE(reader.Open(nullptr));
  return read;
}

// `disk` as `format`, the bytes written.
bool Write(const DiskModel& disk, DiskFormat format, std::vector<uint8_t>* bytes,
           std::string* error_text = nullptr) {
  // tmpfile opens the file for both writing and reading in binary mode and removes it when it is
  // closed, so no path has to be cleaned up.
  FILE* out = std::tmpfile();
  EXPECT_NE(out, nullptr);
  ConvertOptions options = {};
  options.date = DATE;
  FormatError error = {};
  // Losses are not consulted on this path: the writer is called directly, and a disk with blocking
  // losses can still be written. LossTest relies on that through its `writes` column.
  const bool written = WriteDiskImage(disk, format, options, out, error);
  if (error_text != nullptr) {
    *error_text = written ? std::string() : std::string(error.message);
  }
  // Clearing before the check means a refused write leaves an empty vector, not the bytes of an
  // earlier call.
  bytes->clear();
  if (written) {
    // The position after writing is taken as the file's size, so a writer has to finish with the
    // stream at the end of its output. One that seeks back to patch a header must return there.
    const long size = std::ftell(out);
    bytes->resize(size_t(size));
    // Besides going back to the first byte, the rewind is what the C standard requires between
    // writing and reading the same update stream.
    std::rewind(out);
    EXPECT_EQ(std::fread(bytes->data(), 1, bytes->size(), out), bytes->size());
  }
  (void)std::fclose(out);
  return written;
}

// Wraps ReadDiskImage for bytes in memory. A null `geometry` leaves has_geometry false, so a raw
// image must then be recognised by its size alone; a null `read_losses` sends the losses to a
// local list that is dropped.
bool Read(DiskFormat format, const std::vector<uint8_t>& bytes, DiskModel& into,
          const RawGeometry* geometry, std::string* error_text, FormatLosses* read_losses) {
  ConvertOptions options = {};
  if (geometry != nullptr) {
    options.has_geometry = true;
    options.geometry = *geometry;
  }
  FormatLosses unused;
  FormatError error = {};
  // D88 goes through the reader, which opens a file.
  TempDir dir;
  if (format == DiskFormat::D88) {
    EXPECT_TRUE(d88test::WriteFile(dir.File("read.d88"), bytes));
    EXPECT_TRUE(reader.Open(dir.File("read.d88").c_str()));
  }
  // Both sources are passed whatever the format: the reader was opened on these same bytes for
  // D88, while the other formats work from the pointer and size.
  const bool read = ReadDiskImage(format, reader, bytes.data(), int64_t(bytes.size()), options,
                                  into, read_losses != nullptr ? *read_losses : unused, error);
  if (error_text != nullptr) {
    *error_text = read ? std::string() : std::string(error.message);
  }
  return read;
}

// Gives gtest the row's name as the suffix of the test's name. Names must be unique within a table
// and made of letters and digits, or gtest rejects them when the tests are registered.
template <typename Row>
std::string NameOf(const testing::TestParamInfo<Row>& param) {
  return param.param.name;
}

// --- The disk model itself ---

TEST(DiskModelTest, KeepsTracksInAnyOrderAndRefusesWhatItCannotHold) {
  model.Clear();
  EXPECT_FALSE(model.AddRecord(ModelRecord{}, nullptr, 4)) << "no track begun";
  // Track 5 is begun before track 2 to show that the index, not the order of the calls, decides
  // where a track stands.
  ASSERT_TRUE(model.BeginTrack(5));
  const uint8_t bytes[3] = {1, 2, 3};
  ModelRecord fields = {};
  fields.r = 7;
  ASSERT_TRUE(model.AddRecord(fields, bytes, 3));
  ASSERT_TRUE(model.BeginTrack(2));
  ASSERT_TRUE(model.AddRecord(fields, nullptr, 2));
  // Track 2 is the current one by now, so this refusal shows that the model remembers earlier
  // tracks and not just the last.
  EXPECT_FALSE(model.BeginTrack(5)) << "a track begun twice";
  // Track indices are 2 x cylinder + head. With 82 cylinders the last is 2 x 81 + 1 = 163, so 164
  // is the first one outside.
  EXPECT_FALSE(model.BeginTrack(164));
  EXPECT_FALSE(model.BeginTrack(-1));
  EXPECT_FALSE(model.AddRecord(fields, nullptr, -1));
  // Record lengths run from 0 to 65535. The two refused lengths, -1 and 65536, lie just outside
  // both ends, and the counts below show that a refused call adds nothing.
  EXPECT_FALSE(model.AddRecord(fields, nullptr, 65536));
  EXPECT_EQ(model.RecordCount(5), 1);
  EXPECT_EQ(model.RecordCount(2), 1);
  EXPECT_EQ(std::memcmp(model.Data(model.Record(5, 0)), bytes, 3), 0);
  EXPECT_EQ(model.Data(model.Record(2, 0))[1], 0) << "null data is zeros";
  // Counted from the highest track, not from the number of tracks: track 5 is cylinder 2, head 1,
  // so there are 3 cylinders and 2 heads although only two tracks exist.
  EXPECT_EQ(model.Cylinders(), 3);
  EXPECT_EQ(model.Heads(), 2);
  EXPECT_EQ(model.TotalRecords(), 2);
  // The 3 bytes of track 5 and the 2 zero bytes of track 2; null data takes up room like any
  // other.
  EXPECT_EQ(model.DataUsed(), 5);
  model.Clear();
  EXPECT_EQ(model.Cylinders(), 0);
  EXPECT_EQ(model.Heads(), 0);
  EXPECT_FALSE(model.TrackPresent(5));
}

TEST(DiskModelTest, FullModelRefusesTheRecordThatDoesNotFit) {
  model.Clear();
  ASSERT_TRUE(model.BeginTrack(0));
  int32_t added = 0;
  // Records of the greatest length are added until one is refused. The loop ends only because the
  // model has a limit, and the count then proves that the data space ran out and not the room for
  // records.
  while (model.AddRecord(ModelRecord{}, nullptr, 65535)) {
    ++added;
  }
  EXPECT_EQ(added, DiskModel::MAX_DATA / 65535);
  // The remainder is smaller than 65535, or the loop would have gone on, so this is a valid length
  // that fills the data space to its last byte.
  EXPECT_TRUE(model.AddRecord(ModelRecord{}, nullptr, DiskModel::MAX_DATA - model.DataUsed()));
  EXPECT_FALSE(model.AddRecord(ModelRecord{}, nullptr, 1));
  // A record without data needs no space, so a full data area must not refuse it.
  EXPECT_TRUE(model.AddRecord(ModelRecord{}, nullptr, 0));
}

// --- D88 in and out ---

TEST(D88FormatTest, KeepsEveryRecordWithItsFlagsAndTheHeader) {
  TempDir dir;
  Disk disk = UniformDisk(2, 2, 4, 256, 0x10);
  disk.name = "GAME";
  disk.write_protect = 0x10;
  // Each change below touches a different record, so a field lost or moved to a neighbour can be
  // told apart. Tracks are indexed 2 x cylinder + head: tracks[1] is C0 H1.
  disk.tracks[1][1].deleted = 0x10;
  disk.tracks[1][2].status = 0xB0;
  disk.tracks[2][0].density = 0x40;
  disk.tracks[2][3].data.resize(100);           // a length that is not 128 << N
  disk.tracks[3].push_back(disk.tracks[3][0]);  // a second record with R 1
  // The duplicate gets data no other sector has; with equal data, a reader that returned the first
  // R 1 twice would go unnoticed.
  disk.tracks[3].back().data = NamedSector(9, 9, 9, 256);
  losses.Clear();
  ASSERT_TRUE(LoadD88(dir, BuildImage({disk}), model, losses));
  EXPECT_EQ(losses.count(), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(model.name), 4), "GAME");
  EXPECT_EQ(model.write_protect, 0x10);
  EXPECT_EQ(model.media, 0x10);
  EXPECT_EQ(model.RecordCount(3), 5) << "the duplicate stays in its place";
  EXPECT_EQ(model.Record(2, 3).length, 100);
  std::vector<uint8_t> written;
  ASSERT_TRUE(Write(model, DiskFormat::D88, &written));
  // Comparing whole images also covers the header, the track table and the record order, which a
  // comparison of records would not.
  EXPECT_EQ(written, BuildImage({disk})) << "laid out as a formatter lays a D88 out";
}

TEST(D88FormatTest, RecordsNoReadReachesAreListedNotCarried) {
  TempDir dir;
  Disk disk = UniformDisk(1, 2, 4, 256, 0x00);
  // The third record of C0 H1 says its track has 0 records. R 3 and the R 4 behind it are then out
  // of reach, which leaves 2 of 4 records and one loss that names R 3 and counts 2 sectors.
  disk.tracks[1][2].count = 0;  // a lookup gives up here
  losses.Clear();
  ASSERT_TRUE(LoadD88(dir, BuildImage({disk}), model, losses));
  EXPECT_EQ(model.RecordCount(0), 4);
  EXPECT_EQ(model.RecordCount(1), 2);
  ASSERT_EQ(losses.count(), 1);
  EXPECT_FALSE(losses.at(0).note);
  EXPECT_EQ(losses.at(0).track, 1);
  EXPECT_EQ(losses.at(0).r, 3);
  EXPECT_EQ(losses.at(0).sectors, 2);
  EXPECT_NE(std::string(losses.at(0).text).find("whose record count is 0"), std::string::npos);
}

TEST(D88FormatTest, OtherDisksAreALossAndAMissingDiskAnError) {
  TempDir dir;
  const std::vector<uint8_t> image =
      BuildImage({UniformDisk(1, 1, 2, 256, 0), UniformDisk(1, 1, 3, 256, 0)});
  losses.Clear();
  // The last argument picks disk 1. It has 3 sectors where disk 0 has 2, so the record count shows
  // which disk was read.
  ASSERT_TRUE(LoadD88(dir, image, model, losses, 1));
  EXPECT_EQ(model.RecordCount(0), 3) << "disk 1 read";
  ASSERT_EQ(losses.count(), 1);
  EXPECT_FALSE(losses.at(0).note);
  EXPECT_STREQ(losses.at(0).text,
               "the file holds 2 disks; only disk 1 is converted (--disk=N picks another)");
  FormatError error = {};
  // Disk numbers start at 0, so 2 is the first one past the end of a file with two disks.
  EXPECT_FALSE(LoadD88(dir, image, model, losses, 2, &error));
  EXPECT_STREQ(error.message, "the file holds 2 disks (0 to 1), no disk 2");
}

TEST(D88FormatTest, DataCutByTheFileEndIsKeptAsFarAsItGoes) {
  TempDir dir;
  std::vector<uint8_t> image = BuildImage({UniformDisk(1, 1, 2, 256, 0)});
  // The last 56 bytes belong to the second sector's data, which leaves 256 - 56 = 200 of them.
  // ReadD88 keeps these and adds a note, while CheckDiskContent refuses a cut D88, as GuessTest
  // shows.
  image.resize(image.size() - 56);
  losses.Clear();
  ASSERT_TRUE(LoadD88(dir, image, model, losses));
  ASSERT_EQ(model.RecordCount(0), 2);
  EXPECT_EQ(model.Record(0, 1).length, 200);
  ASSERT_EQ(losses.count(), 1);
  EXPECT_TRUE(losses.at(0).note);
  EXPECT_STREQ(losses.at(0).text, "the file ends inside this record's data: 200 of 256 bytes kept");
}

TEST(D88FormatTest, EmptyTrackIsWrittenAbsentNotPointingAtTheNextOne) {
  model.Clear();
  // Track 0 is begun but gets no record, so its data would start and end at the same place, where
  // track 1 begins.
  ASSERT_TRUE(model.BeginTrack(0));
  ASSERT_TRUE(model.BeginTrack(1));
  ModelRecord fields = {};
  fields.r = 1;
  ASSERT_TRUE(model.AddRecord(fields, nullptr, 128));
  std::vector<uint8_t> written;
  ASSERT_TRUE(Write(model, DiskFormat::D88, &written));
  // The track table starts at 0x20 with 4 bytes per track, and 0 marks an absent one. If track 0
  // held its would-be offset, it would point at track 1's records and a reader would find them on
  // both tracks.
  EXPECT_EQ(ReadLe32(written.data() + 0x20), 0) << "track 0 absent";
  // The first track's data follows the table directly: 0x20 + 164 x 4 = 32 + 656 = 688 = 0x2B0.
  EXPECT_EQ(ReadLe32(written.data() + 0x24), 0x2B0);
}

// --- Round trips D88 -> X -> D88 ---

struct RoundTrip {
  const char* name;
  DiskFormat format;
  // A function rather than a Disk, because the table is constexpr and a Disk holds strings and
  // vectors. The rows pass lambdas without captures, which convert to such a pointer.
  Disk (*disk)();
  int64_t size;         // the output's size in bytes, 0 where not checked
  int32_t type;         // FDI FDD type or DIM media type, -1 where none
  bool needs_geometry;  // raw: the size names two geometries
};

// gtest uses this to print a row when a test fails; without it the row would appear as a dump of
// bytes.
std::ostream& operator<<(std::ostream& out, const RoundTrip& row) {
  return out << row.name;
}

class RoundTripTest : public testing::TestWithParam<RoundTrip> {};

// Takes the disk through D88, model, the row's format, `back`, D88 again and `again`, then
// compares the two ends. A fault in any leg shows up in that one comparison.
TEST_P(RoundTripTest, EveryRecordComesBackWithItsIdDataAndFlags) {
  const RoundTrip& row = GetParam();
  TempDir dir;
  const Disk disk = row.disk();
  losses.Clear();
  ASSERT_TRUE(LoadD88(dir, BuildImage({disk}), model, losses));
  ListTargetLosses(model, row.format, losses);
  for (int32_t i = 0; i < losses.count(); ++i) {
    char line[512];
    FormatLossLine(losses.at(i), line, sizeof(line));
    // ADD_FAILURE does not stop the test, so one run lists each unexpected loss. A note fails the
    // test as well, because these disks are meant to fit their target completely.
    ADD_FAILURE() << "unexpected loss: " << line;
  }
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(Write(model, row.format, &bytes));
  if (row.size > 0) {
    EXPECT_EQ(int64_t(bytes.size()), row.size);
  }
  // In an FDI header the type stands at offset 4 and the header's own size at offset 8, both as
  // little-endian 32-bit values.
  if (row.type >= 0 && row.format == DiskFormat::FDI) {
    EXPECT_EQ(ReadLe32(bytes.data() + 4), row.type);
    EXPECT_EQ(ReadLe32(bytes.data() + 8), 4096);
  }
  if (row.type >= 0 && row.format == DiskFormat::DIM) {
    EXPECT_EQ(bytes[0], row.type);
  }
  RawGeometry geometry = {};
  // Where two layouts share a size, the read must first fail and mention the option. 80 x 2 x 8 x
  // 512 and 80 x 2 x 16 x 256 both make 655360 bytes. Only then is the geometry taken from the
  // model and passed in.
  if (row.needs_geometry) {
    std::string error;
    EXPECT_FALSE(Read(row.format, bytes, back, nullptr, &error, nullptr));
    EXPECT_NE(error.find("--geometry="), std::string::npos) << error;
    ASSERT_TRUE(ChooseRawGeometry(model, &geometry));
  }
  std::string error;
  ASSERT_TRUE(
      Read(row.format, bytes, back, row.needs_geometry ? &geometry : nullptr, &error, nullptr))
      << error;
  // FirstDifference looks at records only, so the media byte needs its own check.
  EXPECT_EQ(back.media, model.media);
  // Back through D88, as a user's round trip goes.
  std::vector<uint8_t> d88;
  ASSERT_TRUE(Write(back, DiskFormat::D88, &d88));
  losses.Clear();
  ASSERT_TRUE(LoadD88(dir, d88, again, losses));
  EXPECT_EQ(FirstDifference(model, again), "");
  // The same model gives the same bytes again.
  std::vector<uint8_t> second;
  // Writing from `again` shows that the output depends on the disk's content and not on how the
  // model came about. For IMD it also depends on the fixed date.
  ASSERT_TRUE(Write(again, row.format, &second));
  EXPECT_EQ(second, bytes);
}

// IMD keeps what raw images do not: a track's order, IDs apart from its
// place, duplicates, FM tracks, deleted marks, data errors, sectors without
// data, single-sided placement.
Disk ImdOddDisk() {
  Disk disk = UniformDisk(40, 2, 16, 256, 0x00);
  std::vector<Record>& interleaved = disk.tracks[3];
  std::vector<Record> order;
  order.reserve(16);
  for (int s = 0; s < 16; ++s) {
    // Steps of 5 through 16 sectors reach each one exactly once, because 5 and 16 share no factor.
    // The track then runs R 1, 6, 11, 16, 5 and so on, as an interleaved track would.
    order.push_back(interleaved[size_t((s * 5) % 16)]);
  }
  interleaved = order;
  // Track 4 gets the combinations one by one: deleted, data CRC error, both together, and no data
  // mark.
  disk.tracks[4][0].deleted = 0x10;
  disk.tracks[4][1].status = 0xB0;
  disk.tracks[4][2].deleted = 0x10;
  disk.tracks[4][2].status = 0xB0;
  disk.tracks[4][3].status = 0xF0;
  // The bytes must be zeros: an IMD record without data comes back as a full-length sector of
  // zeros with status 0xF0, so other bytes would be listed as a loss.
  disk.tracks[4][3].data.assign(256, 0);
  disk.tracks[5][6].data.assign(256, 0xE5);  // a compressed record
  // Track 6 is C3 H0, so cylinder 7 here and head 1 in the next sector are IDs that cannot be
  // worked out from the track's place.
  disk.tracks[6][0].c = 7;                   // IDs that differ from the place
  disk.tracks[6][1].h = 1;
  disk.tracks[7].push_back(disk.tracks[7][0]);  // a second R 1
  disk.tracks[7].back().data = NamedSector(3, 1, 99, 256);
  // The whole track is changed, not one sector, because an IMD track holds a single mode and a
  // single sector size. N 0 means 128 << 0 = 128 bytes, so n and the data must change together.
  for (Record& record : disk.tracks[9]) {  // an FM track of 16 x 128
    record.n = 0;
    record.density = 0x40;
    record.data = NamedSector(4, 1, record.r, 128);
  }
  disk.tracks[10].clear();
  // Leaves a gap at C5 H0 with tracks on both sides, so a format that packs its tracks must still
  // put the later ones back in their places.
  disk.tracks.erase(10);
  return disk;
}

// What HFE keeps of the same: a sector without a data mark has no data
// there.
Disk HfeOddDisk() {
  Disk disk = ImdOddDisk();
  disk.tracks[4][3].data.clear();
  return disk;
}

// A 1D disk: its tracks at the even indices 2C.
Disk SingleSided() {
  return UniformDisk(40, 1, 16, 256, 0x00);
}

// Sizes are given where the format fixes them: 77 x 2 x 8 x 1024 = 1261568 for raw, plus 4096
// bytes of header for FDI, or 256 for DIM. Three DIM types have tracks of 9216 bytes, so the size
// cannot tell them apart and the type byte has to.
constexpr RoundTrip ROUND_TRIPS[] = {
    {"Raw2hd77", DiskFormat::RAW, [] { return UniformDisk(77, 2, 8, 1024, 0x20); }, 1261568, -1,
     false},
    {"Raw144", DiskFormat::RAW, [] { return UniformDisk(80, 2, 18, 512, 0x20); }, 1474560, -1,
     false},
    {"Raw2hc", DiskFormat::RAW, [] { return UniformDisk(80, 2, 15, 512, 0x20); }, 1228800, -1,
     false},
    {"Raw720", DiskFormat::RAW, [] { return UniformDisk(80, 2, 9, 512, 0x10); }, 737280, -1, false},
    {"Raw640Dos", DiskFormat::RAW, [] { return UniformDisk(80, 2, 8, 512, 0x10); }, 655360, -1,
     true},
    {"Raw640N88", DiskFormat::RAW, [] { return UniformDisk(80, 2, 16, 256, 0x10); }, 655360, -1,
     true},
    {"Raw2d", DiskFormat::RAW, [] { return UniformDisk(40, 2, 16, 256, 0x00); }, 327680, -1, false},
    {"Fdi2hd77", DiskFormat::FDI, [] { return UniformDisk(77, 2, 8, 1024, 0x20); }, 4096 + 1261568,
     0x90, false},
    {"Fdi2hc", DiskFormat::FDI, [] { return UniformDisk(80, 2, 15, 512, 0x20); }, 4096 + 1228800,
     0x90, false},
    {"Fdi144", DiskFormat::FDI, [] { return UniformDisk(80, 2, 18, 512, 0x20); }, 4096 + 1474560,
     0x30, false},
    {"Fdi2dd8", DiskFormat::FDI, [] { return UniformDisk(80, 2, 8, 512, 0x10); }, 4096 + 655360,
     0x10, false},
    {"Fdi2dd9", DiskFormat::FDI, [] { return UniformDisk(80, 2, 9, 512, 0x10); }, 4096 + 737280,
     0x10, false},
    {"Dim2hd", DiskFormat::DIM, [] { return UniformDisk(77, 2, 8, 1024, 0x20); },
     256 + int64_t(154) * 8192, 0x00, false},
    {"Dim2hs", DiskFormat::DIM, d88test::Disk2hs, 256 + int64_t(160) * 9216, 0x01, false},
    {"Dim2hc", DiskFormat::DIM, [] { return UniformDisk(80, 2, 15, 512, 0x20); },
     256 + int64_t(160) * 7680, 0x02, false},
    {"Dim2hde", DiskFormat::DIM, [] { return UniformDisk(80, 2, 9, 1024, 0x20); },
     256 + int64_t(160) * 9216, 0x03, false},
    {"Dim2hq", DiskFormat::DIM, [] { return UniformDisk(80, 2, 18, 512, 0x20); },
     256 + int64_t(160) * 9216, 0x09, false},
    {"Imd2hd77", DiskFormat::IMD, [] { return UniformDisk(77, 2, 8, 1024, 0x20); }, 0, -1, false},
    {"Imd2d", DiskFormat::IMD, [] { return UniformDisk(40, 2, 16, 256, 0x00); }, 0, -1, false},
    {"Imd720", DiskFormat::IMD, [] { return UniformDisk(80, 2, 9, 512, 0x10); }, 0, -1, false},
    {"ImdN88", DiskFormat::IMD, d88test::DiskN88, 0, -1, false},
    {"ImdKeepsTrackLayoutAndMarks", DiskFormat::IMD, ImdOddDisk, 0, -1, false},
    {"ImdSingleSided", DiskFormat::IMD, SingleSided, 0, -1, false},
    {"RawSingleSided", DiskFormat::RAW, SingleSided, 163840, -1, true},
    {"D88Itself", DiskFormat::D88, ImdOddDisk, 0, -1, false},
    {"Hfe2hd77", DiskFormat::HFE, [] { return UniformDisk(77, 2, 8, 1024, 0x20); }, 0, -1, false},
    {"Hfe144", DiskFormat::HFE, [] { return UniformDisk(80, 2, 18, 512, 0x20); }, 0, -1, false},
    {"Hfe2d", DiskFormat::HFE, [] { return UniformDisk(40, 2, 16, 256, 0x00); }, 0, -1, false},
    {"HfeN88", DiskFormat::HFE, d88test::DiskN88, 0, -1, false},
    {"HfeKeepsTrackLayoutAndMarks", DiskFormat::HFE, HfeOddDisk, 0, -1, false},
};

INSTANTIATE_TEST_SUITE_P(Formats, RoundTripTest, testing::ValuesIn(ROUND_TRIPS), NameOf<RoundTrip>);

TEST(ImdFormatTest, FirstLineCarriesTheGivenDateAndRecordsAreCompressedWhereUniform) {
  TempDir dir;
  Disk disk = UniformDisk(1, 1, 2, 256, 0x00);
  // A sector filled with one value is stored as a type and that value. The first sector keeps its
  // varied data and is stored in full, so both kinds appear in one track.
  disk.tracks[0][1].data.assign(256, 0xE5);
  losses.Clear();
  ASSERT_TRUE(LoadD88(dir, BuildImage({disk}), model, losses));
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(Write(model, DiskFormat::IMD, &bytes));
  const std::string head = "IMD 1.18: 17/05/2024 09:03:59\r\n\x1A";
  ASSERT_GE(bytes.size(), head.size() + 5);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + int64_t(head.size())), head);
  const uint8_t* track = bytes.data() + head.size();
  // The size code 1 means 128 << 1 = 256 bytes. The numbering map 1, 2 follows the five header
  // bytes, and 0x01 opens the first sector's full data.
  const uint8_t expected[] = {5, 0, 0, 2, 1, 1, 2, 0x01};
  EXPECT_EQ(std::memcmp(track, expected, sizeof(expected)), 0) << "mode 5, C0 H0, 2 x 256, R 1 2";
  // After the first line come 7 bytes of track header and map, 1 + 256 for the full sector and 2
  // for the compressed one.
  EXPECT_EQ(bytes.size(), head.size() + 7 + 1 + 256 + 2) << "the second sector as 0x02 0xE5";
  EXPECT_EQ(bytes.back(), 0xE5);
  EXPECT_EQ(bytes[bytes.size() - 2], 0x02);
}

// An IMD file of `tracks` (their records' bytes) behind a first line.
std::vector<uint8_t> Imd(const std::vector<uint8_t>& tracks);

TEST(ImdFormatTest, TracksAtThreeHundredKbpsAreANote) {
  // Two tracks of one compressed sector each: mode 4 at C0 H0 with size code 1, then mode 1 at C0
  // H1 with size code 0. The modes differ in density but share the 300 kbps rate, so one note
  // counts both.
  const std::vector<uint8_t> bytes = Imd({4, 0, 0, 1, 1, 1, 0x02, 0xE5, 1, 0, 1, 1, 0, 1, 0x02, 0});
  FormatLosses read_losses;
  std::string error;
  ASSERT_TRUE(Read(DiskFormat::IMD, bytes, back, nullptr, &error, &read_losses)) << error;
  EXPECT_EQ(back.Record(0, 0).density, MODEL_DENSITY_MFM);
  EXPECT_EQ(back.Record(1, 0).density, MODEL_DENSITY_FM);
  ASSERT_EQ(read_losses.count(), 1);
  EXPECT_TRUE(read_losses.at(0).note);
  EXPECT_STREQ(read_losses.at(0).text,
               "2 tracks at 300 kbps (a 360 RPM drive's rate for a 2D or 2DD disk); D88 holds no "
               "data rate: written again, they are 250 kbps");
}

TEST(ImdFormatTest, NoDataRecordReadsAsStatusF0WithZeros) {
  // The comment ends at 0x1A with no line break before it, which the reader has to accept.
  std::vector<uint8_t> bytes = {'I', 'M', 'D', ' ', '1', '.', '1', '8', 0x1A};
  // Mode 3, cylinder 2, head 1, one sector, size code 2, R 5, then record type 0x00. That is track
  // 2 x 2 + 1 = 5 and a sector of 128 << 2 = 512 bytes whose data was never read.
  for (uint8_t byte : {3, 2, 1, 1, 2, 5, 0x00}) {
    bytes.push_back(byte);
  }
  std::string error;
  ASSERT_TRUE(Read(DiskFormat::IMD, bytes, back, nullptr, &error, nullptr)) << error;
  ASSERT_EQ(back.RecordCount(5), 1);
  const ModelRecord& record = back.Record(5, 0);
  EXPECT_EQ(record.status, MODEL_STATUS_NO_DATA_MARK);
  EXPECT_EQ(record.length, 512);
  EXPECT_EQ(record.r, 5);
  EXPECT_EQ(back.media, 0x20) << "mode 3 is 500 kbps";
}

// --- The losses ---

struct LossCase {
  const char* name;
  DiskFormat format;
  // Edits a fresh 80 x 2 x 9 x 512 disk in place, so a row states only what differs from a disk
  // that raw images hold in full. DimPastEightyCylinders replaces the disk altogether.
  void (*change)(Disk&);
  int32_t track;     // where the loss is, -1 for the whole disk
  int32_t r;         // the sector's R, -1 where a track or the disk is meant
  const char* text;  // the loss's words
  bool note;
  // False in a single row, where the disk's layout matches no DIM type at all. In the others the
  // writer pads, drops or leaves out what does not fit.
  bool writes;  // with the loss accepted, the target is written
};

std::ostream& operator<<(std::ostream& out, const LossCase& row) {
  return out << row.name;
}

class LossTest : public testing::TestWithParam<LossCase> {};

// A change may cause more than one loss, so the test searches the list for the row's words and
// prints the complete list when they are missing.
TEST_P(LossTest, IsNamedByTrackAndIdBeforeAnythingIsWritten) {
  const LossCase& row = GetParam();
  TempDir dir;
  Disk disk = UniformDisk(80, 2, 9, 512, 0x10);
  row.change(disk);
  losses.Clear();
  ASSERT_TRUE(LoadD88(dir, BuildImage({disk}), model, losses));
  ListTargetLosses(model, row.format, losses);
  std::string all;
  const FormatLoss* found = nullptr;
  for (int32_t i = 0; i < losses.count(); ++i) {
    char line[512];
    FormatLossLine(losses.at(i), line, sizeof(line));
    all += std::string(line) + "\n";
    // The text is matched as a fragment, and the first match is kept. `found` points into
    // `losses`, so the list must not be changed until the checks below are done.
    if (found == nullptr && std::strstr(losses.at(i).text, row.text) != nullptr) {
      found = &losses.at(i);
    }
  }
  ASSERT_NE(found, nullptr) << "no loss saying \"" << row.text << "\" among:\n" << all;
  EXPECT_EQ(found->track, row.track) << all;
  EXPECT_EQ(found->r, row.r) << all;
  EXPECT_EQ(found->note, row.note) << all;
  // Checks the whole list, not just the loss that was found: a row marked as a note must cause no
  // blocking loss anywhere, and the other rows must cause at least one.
  EXPECT_EQ(losses.blocking() == 0, row.note) << "a note alone never blocks:\n" << all;
  std::vector<uint8_t> bytes;
  EXPECT_EQ(Write(model, row.format, &bytes), row.writes);
}

// Track numbers are 2C + H: a loss on track 8 is at C4 H0. Lengths are measured against 128 << N,
// so 600 bytes at N 2 lose 600 - 512 = 88. Setting n to 7 claims 128 << 7 = 16384 bytes, which is
// more than an IMD sector can have.
constexpr LossCase LOSS_CASES[] = {
    {"RawOtherSizeOnATrack", DiskFormat::RAW,
     [](Disk& d) { d.tracks[0].push_back(d88test::MakeRecord(0, 0, 10, 1, 256)); }, 0, -1,
     "1 sector of 256 bytes among 512-byte ones; raw images hold one size", false, true},
    {"RawMissingSector", DiskFormat::RAW, [](Disk& d) { d.tracks[3].pop_back(); }, 3, -1,
     "1 of 9 sectors missing (R 9), written as zeros; raw images hold 9 on every track", false,
     true},
    {"RawAbsentTrack", DiskFormat::RAW, [](Disk& d) { d.tracks.erase(7); }, 7, -1,
     "no sectors; raw images hold 9 on every track, written as zeros", false, true},
    {"RawDeleted", DiskFormat::RAW, [](Disk& d) { d.tracks[5][2].deleted = 0x10; }, 5, 3,
     "a deleted data mark; raw images hold none", false, true},
    {"RawDataCrc", DiskFormat::RAW, [](Disk& d) { d.tracks[5][2].status = 0xB0; }, 5, 3,
     "a data CRC error (status 0xB0); raw images hold no status", false, true},
    {"RawFmTrack", DiskFormat::RAW,
     [](Disk& d) {
       // With all 9 sectors changed the loss is reported once for the track, with R -1, rather
       // than once per sector.
       for (Record& record : d.tracks[2]) {
         record.density = 0x40;
       }
     },
     2, -1, "9 sectors recorded in FM (single density); raw images hold no density", false, true},
    {"RawIdApartFromPlace", DiskFormat::RAW, [](Disk& d) { d.tracks[2][0].c = 9; }, 2, 1,
     "its ID comes back from its place as C1 H0; raw images hold no IDs", false, true},
    {"RawShortData", DiskFormat::RAW, [](Disk& d) { d.tracks[4][8].data.resize(500); }, 4, 9,
     "500 bytes of data, not 128 << 2 = 512: padded with zeros", false, true},
    {"RawLongData", DiskFormat::RAW, [](Disk& d) { d.tracks[4][8].data.resize(600); }, 4, 9,
     "600 bytes of data, not 128 << 2 = 512: the last 88 dropped", false, true},
    {"RawDuplicateId", DiskFormat::RAW, [](Disk& d) { d.tracks[6].push_back(d.tracks[6][2]); }, 6,
     3, "a second sector with R 3; raw images hold one", false, true},
    {"RawNumberOutside", DiskFormat::RAW, [](Disk& d) { d.tracks[6].back().r = 20; }, 6, 20,
     "sector number outside R 1..9; raw images hold R 1..9 only", false, true},
    {"RawWriteProtect", DiskFormat::RAW, [](Disk& d) { d.write_protect = 0x10; }, -1, -1,
     "the disk is write-protected; raw images hold no such flag", false, true},
    {"RawNameIsANote", DiskFormat::RAW, [](Disk& d) { d.name = "GAME"; }, -1, -1,
     "the disk name \"GAME\" has no place in raw images", true, true},
    {"RawMediaIsANote", DiskFormat::RAW, [](Disk& d) { d.media_type = 0x00; }, -1, -1,
     "the media byte 0x00 comes back as 0x10, from the geometry", true, true},
    {"RawOrderIsANote", DiskFormat::RAW, [](Disk& d) { std::swap(d.tracks[1][0], d.tracks[1][1]); },
     1, -1,
     "sectors stand in the order R 2, 1, 3, 4, 5, 6, 7, 8, 9; raw images keep them in R order",
     true, true},
    {"FdiDeleted", DiskFormat::FDI, [](Disk& d) { d.tracks[0][0].deleted = 0x10; }, 0, 1,
     "a deleted data mark; FDI images hold none", false, true},
    {"DimLayoutItCannotHold", DiskFormat::DIM, [](Disk&) {}, -1, -1,
     "its tracks hold 9 sectors of 512 bytes; DIM images hold 8 or 9 of 1024, or 15 or 18 of 512",
     false, false},
    {"DimPastEightyCylinders", DiskFormat::DIM,
     [](Disk& d) { d = UniformDisk(82, 2, 8, 1024, 0x20); }, 160, -1,
     "8 sectors outside the 80 cylinders and 2 heads DIM images hold here", false, true},
    {"ImdIdCrcLeftOut", DiskFormat::IMD, [](Disk& d) { d.tracks[8][4].status = 0xA0; }, 8, 5,
     "an ID CRC error (status 0xA0); IMD images cannot express it: the sector is left out", false,
     true},
    {"ImdNoAddressLeftOut", DiskFormat::IMD, [](Disk& d) { d.tracks[8][4].status = 0xE0; }, 8, 5,
     "no address mark (status 0xE0); IMD images cannot express it", false, true},
    {"ImdMixedSizes", DiskFormat::IMD,
     [](Disk& d) { d.tracks[0].push_back(d88test::MakeRecord(0, 0, 10, 1, 256)); }, 0, -1,
     "1 sector of 256 bytes among 512-byte ones; an IMD track holds one size", false, true},
    {"ImdMixedModes", DiskFormat::IMD, [](Disk& d) { d.tracks[3][0].density = 0x40; }, 3, -1,
     "1 sector in FM among MFM ones; an IMD track holds one mode: written as MFM", false, true},
    {"ImdNoDataButData", DiskFormat::IMD, [](Disk& d) { d.tracks[3][0].status = 0xF0; }, 3, 1,
     "no data mark (status 0xF0), yet 512 bytes of data; IMD images keep no data for it", false,
     true},
    {"ImdOtherStatus", DiskFormat::IMD, [](Disk& d) { d.tracks[3][0].status = 0x12; }, 3, 1,
     "FDC status 0x12; IMD images hold none: written as read without error", false, true},
    {"ImdShortData", DiskFormat::IMD, [](Disk& d) { d.tracks[3][0].data.resize(3); }, 3, 1,
     "3 bytes of data, not 128 << 2 = 512: padded with zeros; IMD images hold whole sectors", false,
     true},
    {"ImdWriteProtect", DiskFormat::IMD, [](Disk& d) { d.write_protect = 0x10; }, -1, -1,
     "the disk is write-protected; IMD images hold no such flag", false, true},
    {"HfeLengthNotNominal", DiskFormat::HFE, [](Disk& d) { d.tracks[3][0].data.resize(3); }, 3, 1,
     "whose data length is not 128 << N", false, true},
    {"ImdSizeItCannotHold", DiskFormat::IMD, [](Disk& d) { d.tracks[3][0].n = 7; }, 3, -1,
     "1 sector of 16384 bytes; IMD images hold 128 to 8192 bytes", false, true},
};

INSTANTIATE_TEST_SUITE_P(Formats, LossTest, testing::ValuesIn(LOSS_CASES), NameOf<LossCase>);

TEST(LossTest, LossyRawOutputHoldsWhatTheListSays) {
  TempDir dir;
  Disk disk = UniformDisk(80, 2, 9, 512, 0x10);
  disk.tracks[3].erase(disk.tracks[3].begin() + 4);                   // R 5 missing
  disk.tracks[4].push_back(d88test::MakeRecord(2, 0, 3, 2, 512, 7));  // a second R 3
  disk.tracks[5][0].data.resize(100);
  losses.Clear();
  ASSERT_TRUE(LoadD88(dir, BuildImage({disk}), model, losses));
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(Write(model, DiskFormat::RAW, &bytes));
  // This has to be a fatal check: the lambda below does no bounds checking, and a shorter output
  // would be read past its end.
  ASSERT_EQ(bytes.size(), 737280U);
  // Raw images have no IDs, so the place follows from track and R alone. R 5 on track 3 starts at
  // (3 x 9 + 4) x 512 = 15872.
  const auto at = [&](int track, int r) {
    return bytes.data() + (size_t(track) * 9 + size_t(r) - 1) * 512;
  };
  EXPECT_EQ(std::vector<uint8_t>(at(3, 5), at(3, 5) + 512), std::vector<uint8_t>(512, 0));
  // R 6 must stand in its own slot: the missing R 5 leaves a hole of zeros and the later sectors
  // do not move up.
  EXPECT_EQ(std::vector<uint8_t>(at(3, 6), at(3, 6) + 512), NamedSector(1, 1, 6, 512));
  EXPECT_EQ(std::vector<uint8_t>(at(4, 3), at(4, 3) + 512), NamedSector(2, 0, 3, 512))
      << "the first R 3 is the one a read finds";
  std::vector<uint8_t> cut = NamedSector(2, 1, 1, 512);
  // The 100 bytes that exist are kept and the other 412 are zeros, as the loss for short data
  // says.
  std::fill(cut.begin() + 100, cut.end(), 0);
  EXPECT_EQ(std::vector<uint8_t>(at(5, 1), at(5, 1) + 512), cut);
}

TEST(LossTest, LossyImdLeavesOutOnlyWhatItNames) {
  TempDir dir;
  Disk disk = UniformDisk(2, 2, 9, 512, 0x10);
  // Two different reasons to leave a sector out, on two tracks: an ID CRC error for R 5 on track
  // 1, and a size unlike its neighbours for the extra sector on track 2. Track 3 stays whole as
  // the control.
  disk.tracks[1][4].status = 0xA0;
  disk.tracks[2].push_back(d88test::MakeRecord(1, 0, 10, 1, 256));
  losses.Clear();
  ASSERT_TRUE(LoadD88(dir, BuildImage({disk}), model, losses));
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(Write(model, DiskFormat::IMD, &bytes));
  std::string error;
  ASSERT_TRUE(Read(DiskFormat::IMD, bytes, back, nullptr, &error, nullptr)) << error;
  EXPECT_EQ(back.RecordCount(1), 8);
  EXPECT_EQ(back.Record(1, 4).r, 6) << "R 5 left out, the rest in order";
  EXPECT_EQ(back.RecordCount(2), 9);
  EXPECT_EQ(back.RecordCount(3), 9);
}

TEST(LossTest, LineNamesTrackPlaceAndId) {
  FormatLosses list;
  // After the note flag and the track come the sector's C, H, R and N, and then the number of
  // sectors. -1 stands for a part that does not apply, and FormatLossLine leaves that part out of
  // the line.
  list.Add(false, 3, 1, 1, 7, 2, 1, 512, "a deleted data mark; raw images hold none");
  list.Add(false, 0, -1, -1, -1, 1, 2, 512,
           "2 sectors of 256 bytes among 512-byte ones; raw "
           "images hold one size");
  list.Add(true, -1, -1, -1, -1, -1, 0, 0, "the disk name \"X\" has no place in raw images");
  char line[512];
  FormatLossLine(list.at(0), line, sizeof(line));
  EXPECT_STREQ(line,
               "track 3 (C1 H1), sector C1 H1 R7 N2: a deleted data mark; raw images hold "
               "none");
  FormatLossLine(list.at(1), line, sizeof(line));
  EXPECT_STREQ(line,
               "track 0 (C0 H0): 2 sectors of 256 bytes among 512-byte ones; raw images "
               "hold one size");
  FormatLossLine(list.at(2), line, sizeof(line));
  EXPECT_STREQ(line, "the disk name \"X\" has no place in raw images");
  // The text already begins with its track, so the prefix FormatLossLine would add has to be
  // dropped.
  list.Add(false, 7, 3, 1, 4, 1, 1, 256, "track 7 (C3 H1): sector C3 H1 R4 N1 with status 0x10");
  FormatLossLine(list.at(3), line, sizeof(line));
  EXPECT_STREQ(line, "track 7 (C3 H1): sector C3 H1 R4 N1 with status 0x10")
      << "words that name their place are not named twice";
  // Four entries, one of them a note, which does not count as blocking.
  EXPECT_EQ(list.blocking(), 3);
}

// --- Malformed inputs ---

struct Malformed {
  const char* name;
  DiskFormat format;
  std::vector<uint8_t> (*bytes)();
  // A fragment that must appear in the message, so the wording around it may change without
  // breaking the row.
  const char* error;
};

std::ostream& operator<<(std::ostream& out, const Malformed& row) {
  return out << row.name;
}

std::vector<uint8_t> FdiHeader(uint32_t sector_size, uint32_t sectors, uint32_t heads,
                               uint32_t cylinders, int64_t data) {
  // `data` is the number of bytes really placed after the header, while the other arguments are
  // only what the header claims. Keeping them apart lets a row build a header that promises more
  // than the file holds.
  std::vector<uint8_t> bytes(4096, 0);
  WriteLe32(bytes.data() + 4, 0x90);
  WriteLe32(bytes.data() + 8, 4096);
  WriteLe32(bytes.data() + 12, int32_t(sector_size * sectors * heads * cylinders));
  WriteLe32(bytes.data() + 16, int32_t(sector_size));
  WriteLe32(bytes.data() + 20, int32_t(sectors));
  WriteLe32(bytes.data() + 24, int32_t(heads));
  WriteLe32(bytes.data() + 28, int32_t(cylinders));
  bytes.resize(size_t(4096) + size_t(data), 0);
  return bytes;
}

std::vector<uint8_t> DimHeader(uint8_t type, int tracks, int64_t data) {
  std::vector<uint8_t> bytes(256, 0);
  bytes[0] = type;
  for (int t = 0; t < tracks; ++t) {
    // One flag per track from offset 1 on. Even 160 tracks end at offset 0xA0, short of the
    // signature at 0xAB.
    bytes[size_t(t) + 1] = 1;
  }
  std::memcpy(bytes.data() + 0xAB, "DIFC HEADER  ", 13);
  bytes.resize(size_t(256) + size_t(data), 0);
  return bytes;
}

std::vector<uint8_t> Imd(const std::vector<uint8_t>& tracks) {
  // These are 11 bytes, so the first track header starts at offset 11, the offset that the
  // cut-header message names.
  std::vector<uint8_t> bytes = {'I', 'M', 'D', ' ', '1', '.', '1', '8', '\r', '\n', 0x1A};
  for (uint8_t byte : tracks) {
    bytes.push_back(byte);
  }
  return bytes;
}

class MalformedTest : public testing::TestWithParam<Malformed> {};

TEST_P(MalformedTest, IsRefusedWithItsReason) {
  const Malformed& row = GetParam();
  std::string error;
  // No geometry is given, which is why a raw image whose size fits two layouts counts as an error
  // here.
  EXPECT_FALSE(Read(row.format, row.bytes(), back, nullptr, &error, nullptr));
  EXPECT_NE(error.find(row.error), std::string::npos) << error;
}

// The rows reach different checks, and most are broken in one place only. With 100000 bytes behind
// an FDI header the file has 104096 of the 4096 + 1261568 = 1265664 it needs; 150 DIM tracks of
// 8192 bytes are 1228800 where 154 flags ask for 1261568.
constexpr Malformed MALFORMED[] = {
    {"FdiCutFields", DiskFormat::FDI, [] { return std::vector<uint8_t>(20, 0); },
     "a cut header: 20 of the 32 bytes"},
    {"FdiCutHeader", DiskFormat::FDI,
     [] {
       std::vector<uint8_t> b = FdiHeader(1024, 8, 2, 77, 0);
       // The 32 bytes of fields survive the cut and say 4096, so this reaches the check of the
       // header's full length and not the one for cut fields.
       b.resize(2000);
       return b;
     },
     "a cut header: 2000 of 4096 bytes"},
    {"FdiSectorsPastTheFile", DiskFormat::FDI, [] { return FdiHeader(1024, 8, 2, 77, 100000); },
     "the file ends inside the sectors: 104096 of 1265664 bytes"},
    {"FdiDataSizeDisagrees", DiskFormat::FDI,
     [] {
       std::vector<uint8_t> b = FdiHeader(1024, 8, 2, 77, 1261568);
       WriteLe32(b.data() + 12, 1000);
       return b;
     },
     "a data size of 1000 bytes, but 77 x 2 x 8 x 1024 is 1261568"},
    {"FdiOddSectorSize", DiskFormat::FDI, [] { return FdiHeader(300, 8, 2, 77, 0); },
     "outside what an FDI image holds"},
    {"FdiHeaderSizeTooSmall", DiskFormat::FDI,
     [] {
       std::vector<uint8_t> b = FdiHeader(1024, 8, 2, 77, 1261568);
       // 16 bytes could not even hold the 32 bytes of fields, so the sectors would start inside
       // the header.
       WriteLe32(b.data() + 8, 16);
       return b;
     },
     "a header size of 16 bytes"},
    {"DimCutHeader", DiskFormat::DIM, [] { return std::vector<uint8_t>(100, 0); },
     "a cut header: 100 of 256 bytes"},
    {"DimTracksPastTheFile", DiskFormat::DIM, [] { return DimHeader(0, 154, int64_t(8192) * 150); },
     "the flags name 154 tracks of 8192 bytes (2HD), 1261568 bytes, but the file holds 1228800"},
    {"DimUnknownType", DiskFormat::DIM, [] { return DimHeader(5, 154, int64_t(8192) * 154); },
     "media type 0x05"},
    {"DimNoSignature", DiskFormat::DIM,
     [] {
       std::vector<uint8_t> b = DimHeader(0, 154, int64_t(8192) * 154);
       b[0xAB] = 'X';
       return b;
     },
     "no \"DIFC HEADER\" at 0xAB"},
    {"ImdNoCommentEnd", DiskFormat::IMD,
     [] {
       return std::vector<uint8_t>{'I', 'M', 'D', ' ', '1'};
     },
     "the comment has no end"},
    {"ImdCutTrackHeader", DiskFormat::IMD,
     [] {
       return Imd({5, 0, 0});
     },
     "a cut track header at offset 11: 3 of 5 bytes"},
    {"ImdMapsPastTheFile", DiskFormat::IMD,
     [] {
       // The 0x80 in the head byte announces a cylinder map after the numbering map. Nine sectors
       // then need 9 + 9 = 18 bytes of maps, and only 3 are there.
       return Imd({5, 0, 0x80, 9, 2, 1, 2, 3});
     },
     "the file ends inside the maps"},
    {"ImdSectorPastTheFile", DiskFormat::IMD,
     [] {
       // Record type 0x01 with size code 1 calls for 256 bytes of data, but only two follow.
       return Imd({5, 0, 0, 1, 1, 1, 0x01, 7, 7});
     },
     "the file ends inside sector 1 of cylinder 0 head 0"},
    {"ImdUnknownMode", DiskFormat::IMD,
     [] {
       return Imd({7, 0, 0, 0, 1});
     },
     "has mode 7"},
    {"ImdTrackTwice", DiskFormat::IMD,
     [] {
       // Two complete and valid tracks with the same cylinder and head; only the second one's
       // place is wrong.
       return Imd({5, 3, 1, 1, 0, 1, 0x02, 0, 5, 3, 1, 1, 0, 1, 0x02, 0});
     },
     "cylinder 3 head 1 appears twice"},
    {"ImdSizeTable", DiskFormat::IMD,
     [] {
       return Imd({5, 0, 0, 1, 0xFF, 1});
     },
     "a table of sector sizes (size code 0xFF)"},
    {"ImdUnknownRecordType", DiskFormat::IMD,
     [] {
       return Imd({5, 0, 0, 1, 0, 1, 0x09});
     },
     "record type 0x09"},
    {"ImdCylinderPastD88", DiskFormat::IMD,
     [] {
       // Cylinders run from 0 to 81. The track has no sectors, so the refusal comes from its place
       // alone.
       return Imd({5, 82, 0, 0, 0});
     },
     "cylinder 82, past the 82 D88 holds"},
    {"RawSizeOfNoGeometry", DiskFormat::RAW, [] { return std::vector<uint8_t>(1000000, 0); },
     "1000000 bytes is the size of no raw geometry d88conv knows"},
    {"RawSizeOfTwoGeometries", DiskFormat::RAW, [] { return std::vector<uint8_t>(655360, 0); },
     "655360 bytes is the size of 80 x 2 x 8 x 512 and of 80 x 2 x 16 x 256; name one with "
     "--geometry=80x2x8x512 or --geometry=80x2x16x256"},
};

INSTANTIATE_TEST_SUITE_P(Formats, MalformedTest, testing::ValuesIn(MALFORMED), NameOf<Malformed>);

TEST(MalformedTest, GeometryGivenMustMatchTheSize) {
  // 77 x 2 x 8 x 1024 is 1261568. The 737280 bytes would match 80 x 2 x 9 x 512, yet the reader
  // must not fall back to that when a geometry was given.
  const RawGeometry geometry = {77, 2, 8, 1024};
  std::string error;
  EXPECT_FALSE(
      Read(DiskFormat::RAW, std::vector<uint8_t>(737280, 0), back, &geometry, &error, nullptr));
  EXPECT_EQ(error,
            "a raw image of 77 x 2 x 8 x 1024 holds 1261568 bytes, but the file holds 737280");
}

TEST(MalformedTest, TrailingBytesAreALossNotSilence) {
  FormatLosses read_losses;
  std::string error;
  ASSERT_TRUE(Read(DiskFormat::DIM, DimHeader(0, 154, int64_t(8192) * 154 + 10), back, nullptr,
                   &error, &read_losses))
      << error;
  ASSERT_EQ(read_losses.count(), 1);
  EXPECT_STREQ(read_losses.at(0).text, "10 bytes after the 154 tracks the flags name are not read");
  EXPECT_FALSE(read_losses.at(0).note);
  // The same list serves the second read, so it is emptied to make the count of 1 stand for that
  // read alone.
  read_losses.Clear();
  ASSERT_TRUE(Read(DiskFormat::FDI, FdiHeader(1024, 8, 2, 77, 1261568 + 5), back, nullptr, &error,
                   &read_losses))
      << error;
  ASSERT_EQ(read_losses.count(), 1);
  EXPECT_STREQ(read_losses.at(0).text, "5 bytes after the sectors the header names are not read");
}

TEST(MalformedTest, FdiHeaderOfAnotherSizeIsRead) {
  // Built by hand because FdiHeader always makes a header of 4096 bytes.
  std::vector<uint8_t> bytes(8192, 0);
  WriteLe32(bytes.data() + 4, 0x90);
  WriteLe32(bytes.data() + 8, 8192);
  WriteLe32(bytes.data() + 12, 2 * 2 * 8 * 1024);
  WriteLe32(bytes.data() + 16, 1024);
  WriteLe32(bytes.data() + 20, 8);
  WriteLe32(bytes.data() + 24, 2);
  WriteLe32(bytes.data() + 28, 2);
  for (int c = 0; c < 2; ++c) {
    for (int h = 0; h < 2; ++h) {
      for (int r = 1; r <= 8; ++r) {
        const std::vector<uint8_t> sector = NamedSector(c, h, r, 1024);
        bytes.insert(bytes.end(), sector.begin(), sector.end());
      }
    }
  }
  std::string error;
  ASSERT_TRUE(Read(DiskFormat::FDI, bytes, back, nullptr, &error, nullptr)) << error;
  ASSERT_EQ(back.RecordCount(3), 8);
  // Track 3 is C1 H1 and index 4 is R 5. A reader that assumed 4096 bytes of header would start 4
  // sectors of 1024 bytes too early and return the data of R 1 here, which the named sectors make
  // visible.
  const ModelRecord& record = back.Record(3, 4);
  EXPECT_EQ(record.r, 5);
  const std::vector<uint8_t> data(back.Data(record), back.Data(record) + record.length);
  EXPECT_EQ(data, NamedSector(1, 1, 5, 1024)) << "the sectors start at the header's size";
  EXPECT_EQ(back.media, 0x20);
}

TEST(MalformedTest, Dim2hcTypeOf2hsSizeIsRead2hs) {
  // A known converter wrote 2HS disks with the 2HC type.
  std::vector<uint8_t> bytes = DimHeader(0x02, 160, int64_t(160) * 9216);
  std::string error;
  ASSERT_TRUE(Read(DiskFormat::DIM, bytes, back, nullptr, &error, nullptr)) << error;
  ASSERT_EQ(back.RecordCount(2), 9);
  // Track 2 is cylinder 1, where the numbers start at 10. Track 0 begins with R 1 and then goes on
  // with R 11, so both patterns are checked.
  EXPECT_EQ(back.Record(2, 0).r, 10);
  EXPECT_EQ(back.Record(2, 0).n, 3);
  EXPECT_EQ(back.Record(0, 0).r, 1) << "cylinder 0 starts at R 1";
  EXPECT_EQ(back.Record(0, 1).r, 11);
}

TEST(MalformedTest, DimFlagZeroTrackIsAbsentAndNotStored) {
  std::vector<uint8_t> bytes = DimHeader(0, 154, int64_t(8192) * 153);
  // The flags start at offset 1, so this clears the one for track 5. That leaves 153 of 154 flags
  // set, which matches the 153 tracks of data.
  bytes[1 + 5] = 0;
  for (int i = 0; i < 8192; ++i) {
    bytes[size_t(256) + size_t(5) * 8192 + size_t(i)] =
        0x66;  // track 6's data, stored where 5 would be
  }
  std::string error;
  ASSERT_TRUE(Read(DiskFormat::DIM, bytes, back, nullptr, &error, nullptr)) << error;
  EXPECT_FALSE(back.TrackPresent(5));
  ASSERT_EQ(back.RecordCount(6), 8);
  EXPECT_EQ(back.Data(back.Record(6, 0))[0], 0x66);
}

TEST(MalformedTest, ParseGeometryTakesOnlyTheFourNumbers) {
  // In order: a number missing, a size that is not a sector size, no cylinders, three heads, text
  // after the last number, the first number missing, 83 cylinders, 256 sectors, and a space
  // inside.
  const char* bad[] = {"77x2x8",    "77x2x8x1000", "0x2x8x1024",   "77x3x8x1024", "77x2x8x1024x",
                       "x2x8x1024", "83x2x8x1024", "77x2x256x512", "77 x2x8x1024"};
  RawGeometry geometry = {};
  FormatError error = {};
  for (const char* text : bad) {
    EXPECT_FALSE(ParseRawGeometry(text, &geometry, error)) << text;
  }
  // A capital X must be taken as a separator too. Only this successful call's values are checked.
  ASSERT_TRUE(ParseRawGeometry("80X2x16x256", &geometry, error));
  EXPECT_EQ(geometry.cylinders, 80);
  EXPECT_EQ(geometry.heads, 2);
  EXPECT_EQ(geometry.sectors, 16);
  EXPECT_EQ(geometry.size, 256);
}

// --- The content check ---

struct Guess {
  const char* name;
  std::vector<uint8_t> (*bytes)();
  // When false the guess must fail, and the row's `format` is not looked at.
  bool known;
  DiskFormat format;
};

std::ostream& operator<<(std::ostream& out, const Guess& row) {
  return out << row.name;
}

class GuessTest : public testing::TestWithParam<Guess> {};

TEST_P(GuessTest, NamesWhatTheBytesLookLike) {
  const Guess& row = GetParam();
  const std::vector<uint8_t> bytes = row.bytes();
  DiskFormat format = DiskFormat::D88;
  // The check gets at most the first 4096 bytes along with the file's full size, so it has to
  // judge without seeing the rest. The shorter head keeps small files from being read past their
  // end.
  const int64_t head = bytes.size() < 4096 ? int64_t(bytes.size()) : 4096;
  // Fatal, because `format` means something only when the guess succeeded.
  ASSERT_EQ(GuessDiskFormat(bytes.data(), head, int64_t(bytes.size()), &format), row.known);
  if (row.known) {
    EXPECT_EQ(format, row.format);
    FormatError error = {};
    // The guess and the check must agree: a file guessed as a format is also accepted under that
    // format's name.
    EXPECT_TRUE(CheckDiskContent(row.format, bytes.data(), head, int64_t(bytes.size()), error))
        << error.message;
  }
}

// A raw image has no signature, so its size has to speak for it: 1261568 bytes is a known geometry
// and 5000 is not. The short HFE rows show that the leading signature is enough for a guess.
constexpr Guess GUESSES[] = {
    {"Hfe", [] { return std::vector<uint8_t>{'H', 'X', 'C', 'P', 'I', 'C', 'F', 'E', 0}; }, true,
     DiskFormat::HFE},
    {"HfeVersion3", [] { return std::vector<uint8_t>{'H', 'X', 'C', 'H', 'F', 'E', 'V', '3'}; },
     true, DiskFormat::HFE},
    {"Imd", [] { return Imd({}); }, true, DiskFormat::IMD},
    {"Dim", [] { return DimHeader(0, 154, int64_t(8192) * 154); }, true, DiskFormat::DIM},
    {"Fdi", [] { return FdiHeader(1024, 8, 2, 77, 1261568); }, true, DiskFormat::FDI},
    {"D88", [] { return BuildImage({UniformDisk(2, 2, 4, 256, 0)}); }, true, DiskFormat::D88},
    {"D88WithNoTrack", [] { return BuildImage({Disk{}}); }, true, DiskFormat::D88},
    {"Raw", [] { return std::vector<uint8_t>(1261568, 0xE5); }, true, DiskFormat::RAW},
    {"Nothing", [] { return std::vector<uint8_t>(5000, 0); }, false, DiskFormat::D88},
};

INSTANTIATE_TEST_SUITE_P(Formats, GuessTest, testing::ValuesIn(GUESSES), NameOf<Guess>);

TEST(GuessTest, FileNotWhatItsNameSaysIsRefusedNamingWhatItLooksLike) {
  // The disk has 2 x 2 x 4 sectors of 256 bytes, 4096 bytes of data before any header, so passing
  // 4096 as the head size below stays inside the vector.
  const std::vector<uint8_t> d88 = BuildImage({UniformDisk(2, 2, 4, 256, 0)});
  FormatError error = {};
  EXPECT_FALSE(CheckDiskContent(DiskFormat::FDI, d88.data(), 4096, int64_t(d88.size()), error));
  EXPECT_STREQ(error.message, "not an FDI image: it looks like a D88 image");
  const std::vector<uint8_t> fdi = FdiHeader(1024, 8, 2, 77, 1261568);
  EXPECT_FALSE(CheckDiskContent(DiskFormat::RAW, fdi.data(), 4096, int64_t(fdi.size()), error));
  EXPECT_STREQ(error.message, "not a raw image: it looks like an FDI image");
  const std::vector<uint8_t> raw(1261568, 0);
  EXPECT_FALSE(CheckDiskContent(DiskFormat::D88, raw.data(), 4096, int64_t(raw.size()), error));
  EXPECT_STREQ(error.message, "not a D88 image: it looks like a raw image");
  std::vector<uint8_t> cut = d88;
  // One byte less and the size in the disk's header no longer fits the file. The message names
  // that fault instead of a format the file resembles.
  cut.resize(cut.size() - 1);
  EXPECT_FALSE(CheckDiskContent(DiskFormat::D88, cut.data(), 4096, int64_t(cut.size()), error));
  EXPECT_EQ(std::string(error.message), "a disk size of " + std::to_string(d88.size()) +
                                            " bytes, past the file's " +
                                            std::to_string(cut.size()));
  std::vector<uint8_t> past = d88;
  // Track 3's entry is at 0x20 + 3 x 4 = 0x2C. The file keeps its full length, so the disk size is
  // in order and only this offset points outside.
  WriteLe32(past.data() + 0x2C, int32_t(d88.size() + 16));
  EXPECT_FALSE(CheckDiskContent(DiskFormat::D88, past.data(), 4096, int64_t(past.size()), error));
  EXPECT_EQ(
      std::string(error.message),
      "track 3's offset 0x" +
          [&] {
            // The message has the offset in upper-case hex, which std::to_string cannot produce.
            char hex[16];
            (void)std::snprintf(hex, sizeof(hex), "%zX", d88.size() + 16);
            return std::string(hex);
          }() +
          " lies outside the disk's " + std::to_string(d88.size()) + " bytes");
  const std::vector<uint8_t> nothing(100, 0);
  EXPECT_FALSE(CheckDiskContent(DiskFormat::IMD, nothing.data(), 100, 100, error));
  EXPECT_STREQ(error.message, "not an IMD image, nor any image d88conv reads");
}

// --- Cut files ---

TEST(CutFileTest, NoReaderTakesARecordPastTheEnd) {
  TempDir dir;
  // The disk with the most oddities is written to raw and FDI as well. Those lose part of it,
  // which does not matter here: the sweep only needs files that are well formed before the cut.
  Disk disk = ImdOddDisk();
  losses.Clear();
  ASSERT_TRUE(LoadD88(dir, BuildImage({disk}), model, losses));
  const DiskFormat formats[] = {DiskFormat::IMD, DiskFormat::RAW, DiskFormat::FDI};
  for (DiskFormat format : formats) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(Write(model, format, &bytes));
    const RawGeometry geometry = {40, 2, 16, 256};
    // The lengths run 0, 1, 2, 3, 5, 7, 10, 14 and then grow by about a third each time. Short
    // cuts, which fall inside headers, are tried closely, and large files still take few steps.
    // The full length is never tried.
    for (size_t length = 0; length < bytes.size(); length += 1 + length / 3) {
      const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + int64_t(length));
      std::string error;
      // A cut file may still be readable, for example an IMD file that ends between two tracks.
      // Success is therefore allowed, but then the result must not hold more than the bytes could
      // supply.
      if (Read(format, cut, back, format == DiskFormat::RAW ? &geometry : nullptr, &error,
               nullptr)) {
        // A compressed IMD record stands for a whole sector in 2 bytes.
        EXPECT_LE(format == DiskFormat::IMD ? back.TotalRecords() : back.DataUsed(),
                  int64_t(length))
            << DiskFormatName(format) << " " << length;
      } else {
        // A refusal must give a reason; a reader that returns false without a message fails here.
        EXPECT_FALSE(error.empty());
      }
    }
  }
}

}  // namespace
