// HFE v1 both ways: every geometry a floppy controller formats comes back
// from its bitstream with the same IDs, data, density, marks and status;
// the header holds the rate, RPM and track length of each medium; what HFE
// cannot hold is listed before anything is written; malformed files are
// refused with a clear error; and the cells read the same through the
// clock-recovery loop, also when written a few per cent off the nominal
// rate.
#include "hfe_format.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "d88_writer.h"
#include "disk_format.h"
#include "disk_model.h"
#include "little_endian.h"
#if D88_HAVE_ZLIB
#include "mfi_reader.h"
#endif
#include "tool_run.h"
#include "track_cells.h"
#include "track_decoder.h"

namespace {

using d88test::TempDir;

// A disk of one geometry: `cylinders` x `heads` tracks of `sectors` sectors
// of size code `n`, track 0 side 0 in FM (26 x 128) when `fm_track0`, every
// track in FM when `fm`.
struct Geometry {
  const char* name;
  int32_t cylinders;
  int32_t heads;
  int32_t sectors;
  uint8_t n;
  uint8_t media;
  bool fm;
  bool fm_track0;
  // What the header must say.
  int32_t bitrate;
  int32_t rpm;
  uint8_t encoding;
  int32_t track_bytes;  // both sides
  uint8_t media_read;   // the media byte a read gives
};

void PrintTo(const Geometry& row, std::ostream* out) {
  *out << row.name;
}

const Geometry GEOMETRIES[] = {
    {"TwoD40", 40, 2, 16, 1, 0x00, false, false, 250, 300, 0, 25000, 0x00},
    {"TwoD43", 43, 2, 16, 1, 0x00, false, false, 250, 300, 0, 25000, 0x00},
    {"TwoD80", 80, 2, 16, 1, 0x00, false, false, 250, 300, 0, 25000, 0x10},
    {"N88TwoDD", 80, 2, 16, 1, 0x10, false, false, 250, 300, 0, 25000, 0x10},
    {"TwoDD9x512", 80, 2, 9, 2, 0x10, false, false, 250, 300, 0, 25000, 0x10},
    {"TwoDD8x512", 80, 2, 8, 2, 0x10, false, false, 250, 300, 0, 25000, 0x10},
    {"TwoHD125", 77, 2, 8, 3, 0x20, false, false, 500, 360, 0, 41666, 0x20},
    {"TwoHD144", 80, 2, 18, 2, 0x20, false, false, 500, 300, 0, 50000, 0x20},
    {"TwoHD12", 80, 2, 15, 2, 0x20, false, false, 500, 360, 0, 41666, 0x20},
    {"N88TwoHD", 77, 2, 26, 1, 0x20, false, true, 500, 360, 0, 41666, 0x20},
    {"FmSingleDensity", 40, 2, 16, 0, 0x00, true, false, 125, 300, 2, 12500, 0x00},
    {"OneSided2D", 40, 1, 16, 1, 0x30, false, false, 250, 300, 0, 25000, 0x30},
};

// Data that names its sector: C, H, R, then a run seeded by them.
std::vector<uint8_t> SectorData(int32_t c, int32_t h, int32_t r, int32_t length) {
  std::vector<uint8_t> data(static_cast<size_t>(length));
  for (int32_t j = 0; j < length; ++j) {
    data[size_t(j)] = uint8_t(c * 31 + h * 17 + r * 7 + j);
  }
  if (length >= 3) {
    data[0] = uint8_t(c);
    data[1] = uint8_t(h);
    data[2] = uint8_t(r);
  }
  return data;
}

ModelRecord MakeRecord(int32_t c, int32_t h, int32_t r, uint8_t n, bool fm) {
  ModelRecord record{};
  record.c = uint8_t(c);
  record.h = uint8_t(h);
  record.r = uint8_t(r);
  record.n = n;
  record.density = fm ? MODEL_DENSITY_FM : MODEL_DENSITY_MFM;
  return record;
}

void AddSector(DiskModel& model, const ModelRecord& record) {
  const std::vector<uint8_t> data =
      SectorData(record.c, record.h, record.r, int32_t(128) << record.n);
  ASSERT_TRUE(model.AddRecord(record, data.data(), int32_t(data.size())));
}

// The marks a track can carry, on the track given to BuildDisk: R 1 plain,
// then a deleted mark, a data CRC error, an ID CRC error with data and one
// without, an ID with no data mark, a deleted mark with a data CRC error.
struct MarkedSector {
  int32_t r;
  uint8_t deleted;
  uint8_t status;
  bool data;
};
const MarkedSector MARKED[] = {
    {1, 0x00, 0x00, true},  {2, 0x10, 0x00, true},  {3, 0x00, 0xB0, true}, {4, 0x00, 0xA0, true},
    {5, 0x00, 0xA0, false}, {6, 0x00, 0xF0, false}, {7, 0x10, 0xB0, true},
};

// Sectors in the order a PC-98 or X68000 formatter leaves them (R 1..n);
// track `marked` carries the marks of MARKED first.
void BuildDisk(const Geometry& geometry, DiskModel& model, int32_t marked = -1) {
  model.Clear();
  model.media = geometry.media;
  for (int32_t c = 0; c < geometry.cylinders; ++c) {
    for (int32_t h = 0; h < geometry.heads; ++h) {
      const int32_t track = geometry.heads == 2 ? 2 * c + h : 2 * c;
      ASSERT_TRUE(model.BeginTrack(track));
      const bool fm0 = geometry.fm_track0 && c == 0 && h == 0;
      const int32_t sectors = fm0 ? 26 : geometry.sectors;
      const uint8_t n = fm0 ? 0 : geometry.n;
      for (int32_t r = 1; r <= sectors; ++r) {
        ModelRecord record = MakeRecord(c, h, r, n, geometry.fm || fm0);
        bool data = true;
        if (track == marked && r <= int32_t(std::size(MARKED))) {
          record.deleted = MARKED[r - 1].deleted;
          record.status = MARKED[r - 1].status;
          data = MARKED[r - 1].data;
        }
        if (data) {
          AddSector(model, record);
        } else {
          ASSERT_TRUE(model.AddRecord(record, nullptr, 0));
        }
      }
    }
  }
}

// Every track of `a` as in `b`: the same records, in order, with the same
// fields and data.
void ExpectSameTracks(const DiskModel& a, const DiskModel& b) {
  for (int32_t track = 0; track < DiskModel::MAX_TRACKS; ++track) {
    ASSERT_EQ(a.RecordCount(track), b.RecordCount(track)) << "track " << track;
    for (int32_t i = 0; i < a.RecordCount(track); ++i) {
      const ModelRecord& x = a.Record(track, i);
      const ModelRecord& y = b.Record(track, i);
      SCOPED_TRACE("track " + std::to_string(track) + " record " + std::to_string(i));
      EXPECT_EQ(x.c, y.c);
      EXPECT_EQ(x.h, y.h);
      EXPECT_EQ(x.r, y.r);
      EXPECT_EQ(x.n, y.n);
      EXPECT_EQ(x.density, y.density);
      EXPECT_EQ(x.deleted, y.deleted);
      EXPECT_EQ(x.status, y.status);
      ASSERT_EQ(x.length, y.length);
      EXPECT_EQ(0, std::memcmp(a.Data(x), b.Data(y), size_t(x.length)));
    }
  }
}

class HfeTest : public ::testing::Test {
 protected:
  // `model` as an HFE file's bytes (empty when the write fails).
  std::vector<uint8_t> Write(const DiskModel& model) {
    const std::string path = dir_.File("disk.hfe");
    FILE* out = std::fopen(path.c_str(), "wb");
    EXPECT_NE(out, nullptr);
    if (out == nullptr) {
      return {};
    }
    FormatError error{};
    const bool written = WriteHfe(model, out, error);
    EXPECT_EQ(std::fclose(out), 0);
    EXPECT_TRUE(written) << error.message;
    return written ? d88test::ReadFile(path) : std::vector<uint8_t>();
  }

  static bool Read(const std::vector<uint8_t>& file, DiskModel& model,
                   std::string* message = nullptr) {
    FormatError error{};
    error.message[0] = '\0';
    const bool read = ReadHfe(file.data(), int64_t(file.size()), model, error);
    if (message != nullptr) {
      *message = error.message;
    }
    return read;
  }

  TempDir dir_;
  std::unique_ptr<DiskModel> source_ = std::make_unique<DiskModel>();
  std::unique_ptr<DiskModel> back_ = std::make_unique<DiskModel>();
};

class HfeGeometryTest : public HfeTest, public ::testing::WithParamInterface<Geometry> {};

TEST_P(HfeGeometryTest, RoundTripKeepsEverySector) {
  const Geometry& geometry = GetParam();
  BuildDisk(geometry, *source_);
  const std::vector<uint8_t> file = Write(*source_);
  ASSERT_GE(file.size(), 1024U);
  EXPECT_EQ(0, std::memcmp(file.data(), "HXCPICFE", 8));
  EXPECT_EQ(file[0x09], geometry.cylinders);
  EXPECT_EQ(file[0x0A], geometry.heads);
  EXPECT_EQ(file[0x0B], geometry.encoding);
  EXPECT_EQ(ReadLe16(&file[0x0C]), geometry.bitrate);
  EXPECT_EQ(ReadLe16(&file[0x0E]), geometry.rpm);
  EXPECT_EQ(file[0x10], 0x07);
  EXPECT_EQ(ReadLe16(&file[0x12]), 1);
  EXPECT_EQ(file[0x14], 0xFF);
  EXPECT_EQ(file[0x15], 0xFF);
  // Track 0 side 0 of the N88 2HD disk is FM within an MFM file.
  EXPECT_EQ(file[0x16], geometry.fm_track0 ? 0x00 : 0xFF);
  EXPECT_EQ(file[0x17], geometry.fm_track0 ? 0x02 : geometry.encoding);
  EXPECT_EQ(file[0x18], 0xFF);
  const int32_t track_blocks = (geometry.track_bytes + 511) / 512;
  EXPECT_EQ(file.size(), size_t(1024 + 512 * track_blocks * geometry.cylinders));
  for (int32_t c = 0; c < geometry.cylinders; ++c) {
    EXPECT_EQ(ReadLe16(&file[512 + 4 * size_t(c)]), 2 + c * track_blocks);
    EXPECT_EQ(ReadLe16(&file[512 + 4 * size_t(c) + 2]), geometry.track_bytes);
  }
  EXPECT_EQ(file[512 + 4 * size_t(geometry.cylinders)], 0xFF) << "the list's padding";

  std::string message;
  ASSERT_TRUE(Read(file, *back_, &message)) << message;
  ExpectSameTracks(*source_, *back_);
  EXPECT_EQ(back_->media, geometry.media_read);
  EXPECT_EQ(back_->write_protect, 0);
  EXPECT_EQ(back_->Heads(), geometry.heads);
  EXPECT_EQ(back_->Cylinders(), geometry.cylinders);
}

// A revolution holds no byte without a flux transition: gap 4b fills it to
// its end. (MFM never leaves more than 3 cells without one; FM of two cells
// a cell, 3.)
TEST_P(HfeGeometryTest, EveryCellOfTheRevolutionIsEncoded) {
  const Geometry& geometry = GetParam();
  BuildDisk(geometry, *source_);
  const std::vector<uint8_t> file = Write(*source_);
  ASSERT_GE(file.size(), 1024U);
  const int32_t side_bytes = geometry.track_bytes / 2;
  for (int32_t c = 0; c < geometry.cylinders; ++c) {
    const size_t at = size_t(ReadLe16(&file[512 + 4 * size_t(c)])) * 512;
    for (int32_t side = 0; side < 2; ++side) {
      for (int32_t j = 0; j < side_bytes; ++j) {
        const size_t byte = at + size_t(j / 256) * 512 + size_t(side) * 256 + size_t(j % 256);
        ASSERT_LT(byte, file.size());
        ASSERT_NE(file[byte], 0) << "cylinder " << c << " side " << side << " byte " << j;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Geometries, HfeGeometryTest, ::testing::ValuesIn(GEOMETRIES),
                         [](const ::testing::TestParamInfo<Geometry>& row) {
                           return std::string(row.param.name);
                         });

// Geometry rows by name.
const Geometry& Row(const char* name) {
  for (const Geometry& geometry : GEOMETRIES) {
    if (std::strcmp(geometry.name, name) == 0) {
      return geometry;
    }
  }
  ADD_FAILURE() << "no geometry " << name;
  return GEOMETRIES[0];
}

// The marks come back as the bitstream shows them: on an MFM track, on the
// FM track 0 of an N88 2HD disk (two cells a cell) and on an FM disk at its
// own rate.
struct MarkedCase {
  const char* geometry;
  int32_t track;
};
void PrintTo(const MarkedCase& row, std::ostream* out) {
  *out << row.geometry << " track " << row.track;
}

const MarkedCase MARKED_CASES[] = {
    {"TwoD40", 5}, {"N88TwoHD", 0}, {"FmSingleDensity", 9}, {"TwoHD125", 150}};

class HfeMarkTest : public HfeTest, public ::testing::WithParamInterface<MarkedCase> {};

TEST_P(HfeMarkTest, MarksComeBackAsWritten) {
  BuildDisk(Row(GetParam().geometry), *source_, GetParam().track);
  FormatLosses losses;
  ListHfeLosses(*source_, losses);
  EXPECT_EQ(losses.blocking(), 0) << (losses.count() > 0 ? losses.at(0).text : "");
  const std::vector<uint8_t> file = Write(*source_);
  std::string message;
  ASSERT_TRUE(Read(file, *back_, &message)) << message;
  ExpectSameTracks(*source_, *back_);
  const int32_t track = GetParam().track;
  ASSERT_GE(back_->RecordCount(track), 7);
  EXPECT_EQ(back_->Record(track, 1).deleted, MODEL_DELETED);
  EXPECT_EQ(back_->Record(track, 2).status, MODEL_STATUS_DATA_CRC);
  EXPECT_EQ(back_->Record(track, 3).status, MODEL_STATUS_ID_CRC);
  EXPECT_GT(back_->Record(track, 3).length, 0);
  EXPECT_EQ(back_->Record(track, 4).length, 0);
  EXPECT_EQ(back_->Record(track, 5).status, MODEL_STATUS_NO_DATA_MARK);
}

INSTANTIATE_TEST_SUITE_P(Marks, HfeMarkTest, ::testing::ValuesIn(MARKED_CASES),
                         [](const ::testing::TestParamInfo<MarkedCase>& row) {
                           return std::string(row.param.geometry);
                         });

// A track as copy protection leaves it: IDs that do not match the track,
// sizes mixed, an FM sector among MFM ones, the same ID twice, sectors out
// of R order. Each stands where it stood.
TEST_F(HfeTest, IrregularTrackKeepsItsOrderAndIds) {
  BuildDisk(Row("TwoDD9x512"), *source_);
  // Track 3 begun anew in a copy of the disk with it replaced.
  auto irregular = std::make_unique<DiskModel>();
  irregular->media = source_->media;
  for (int32_t track = 0; track < DiskModel::MAX_TRACKS; ++track) {
    if (!source_->TrackPresent(track)) {
      continue;
    }
    ASSERT_TRUE(irregular->BeginTrack(track));
    if (track != 3) {
      for (int32_t i = 0; i < source_->RecordCount(track); ++i) {
        const ModelRecord& record = source_->Record(track, i);
        ASSERT_TRUE(irregular->AddRecord(record, source_->Data(record), record.length));
      }
      continue;
    }
    const ModelRecord records[] = {
        MakeRecord(40, 0, 0xF7, 2, false), MakeRecord(1, 1, 9, 1, false),
        MakeRecord(1, 1, 2, 0, true),      MakeRecord(1, 1, 2, 2, false),
        MakeRecord(1, 1, 2, 2, false),     MakeRecord(0xFF, 0xFF, 0xFF, 3, false),
    };
    for (const ModelRecord& record : records) {
      AddSector(*irregular, record);
    }
  }
  FormatLosses losses;
  ListHfeLosses(*irregular, losses);
  EXPECT_EQ(losses.blocking(), 0) << (losses.count() > 0 ? losses.at(0).text : "");
  const std::vector<uint8_t> file = Write(*irregular);
  std::string message;
  ASSERT_TRUE(Read(file, *back_, &message)) << message;
  ExpectSameTracks(*irregular, *back_);
  EXPECT_EQ(file[0x0C], 250 & 0xFF) << "the disk keeps its rate";
}

// A track whose sectors fit a revolution only with gap 3 cut keeps them all;
// one that does not fit even then loses its last sectors, listed first.
TEST_F(HfeTest, GapThreeShrinksThenTheTrackIsRefused) {
  BuildDisk(Row("TwoDD9x512"), *source_);
  auto model = std::make_unique<DiskModel>();
  model->media = source_->media;
  const int32_t sectors_of[] = {10, 17};  // tracks 4 and 5; the others 9
  for (int32_t track = 0; track < 160; ++track) {
    ASSERT_TRUE(model->BeginTrack(track));
    const int32_t sectors = track == 4 ? sectors_of[0] : (track == 5 ? sectors_of[1] : 9);
    for (int32_t r = 1; r <= sectors; ++r) {
      AddSector(*model, MakeRecord(track / 2, track % 2, r, 2, false));
    }
  }
  FormatLosses losses;
  ListHfeLosses(*model, losses);
  ASSERT_EQ(losses.count(), 1);
  EXPECT_EQ(losses.blocking(), 1);
  const FormatLoss& loss = losses.at(0);
  EXPECT_EQ(loss.track, 5);
  EXPECT_EQ(loss.sectors, 7) << "10 sectors of 512 fit 6,250 bytes with gap 3 cut to 8";
  EXPECT_EQ(loss.bytes, 7 * 512);
  EXPECT_STREQ(loss.text,
               "track 5 (C2 H1): 7 sectors past a revolution of 6250 bytes even with gap 3 cut "
               "to 8: an HFE track is one revolution; not written");
  // Written as listed: track 4 whole, track 5 without its last 7 sectors.
  const std::vector<uint8_t> file = Write(*model);
  EXPECT_EQ(ReadLe16(&file[0x0C]), 250);
  std::string message;
  ASSERT_TRUE(Read(file, *back_, &message)) << message;
  ASSERT_EQ(back_->RecordCount(4), 10);
  ASSERT_EQ(back_->RecordCount(5), 10);
  EXPECT_EQ(back_->Record(5, 9).r, 10);
  EXPECT_EQ(0,
            std::memcmp(back_->Data(back_->Record(4, 9)), model->Data(model->Record(4, 9)), 512));
}

TEST_F(HfeTest, WriteProtectIsKept) {
  BuildDisk(Row("TwoD40"), *source_);
  source_->write_protect = 0x10;
  const std::vector<uint8_t> file = Write(*source_);
  ASSERT_GE(file.size(), 512U);
  EXPECT_EQ(file[0x14], 0x00);
  ASSERT_TRUE(Read(file, *back_));
  EXPECT_EQ(back_->write_protect, 0x10);
}

TEST_F(HfeTest, DiskWithoutTracksIsNotWritten) {
  source_->Clear();
  const std::string path = dir_.File("empty.hfe");
  FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  FormatError error{};
  EXPECT_FALSE(WriteHfe(*source_, out, error));
  EXPECT_EQ(std::fclose(out), 0);
  EXPECT_STREQ(error.message, "the disk has no track to write");
}

TEST_F(HfeTest, FailedWriteIsReported) {
  BuildDisk(Row("TwoD40"), *source_);
  FILE* out = std::fopen("/dev/full", "wb");
  if (out == nullptr) {
    GTEST_SKIP() << "no /dev/full";
  }
  EXPECT_EQ(std::setvbuf(out, nullptr, _IONBF, 0), 0);
  FormatError error{};
  EXPECT_FALSE(WriteHfe(*source_, out, error));
  (void)std::fclose(out);
  EXPECT_STREQ(error.message, "writing the HFE image failed");
}

// What HFE cannot hold, listed by track and ID before anything is written,
// and what a read then gives back.
struct LossCase {
  const char* name;
  uint8_t status;
  uint8_t deleted;
  int32_t length;  // -1: 128 << N
  bool blocking;
  const char* text;
  // What the read gives for the record: present, status, length.
  bool comes_back;
  uint8_t status_back;
  int32_t length_back;
};
void PrintTo(const LossCase& row, std::ostream* out) {
  *out << row.name;
}

const LossCase LOSS_CASES[] = {
    {"NoAddressMark", 0xE0, 0x00, -1, true,
     "track 7 (C3 H1): sector C3 H1 R4 N1 with status 0xE0 (no address mark): a bitstream shows "
     "a sector only by its ID",
     false, 0, 0},
    {"OtherStatus", 0x01, 0x00, -1, true,
     "track 7 (C3 H1): sector C3 H1 R4 N1 with FDC status 0x01, which a bitstream has no form "
     "for: written as good, read back with status 0x00",
     true, 0x00, 256},
    {"DeletedDataStatus", 0x10, 0x10, -1, true,
     "track 7 (C3 H1): sector C3 H1 R4 N1 with status 0x10 (deleted data): a bitstream shows "
     "the deleted mark, read back with status 0x00",
     true, 0x00, 256},
    {"ShortData", 0x00, 0x00, 200, true,
     "track 7 (C3 H1): sector C3 H1 R4 N1 whose data length is not 128 << N: a data field "
     "holds 128 << N bytes (written cut, or padded with zeros)",
     true, 0x00, 256},
    {"NoDataMarkWithData", 0xF0, 0x00, -1, true,
     "track 7 (C3 H1): sector C3 H1 R4 N1 with status 0xF0 (no data mark) and data: without a "
     "data field a bitstream cannot show it",
     true, 0xF0, 0},
    {"DeletedWithoutDataField", 0xF0, 0x10, 0, true,
     "track 7 (C3 H1): sector C3 H1 R4 N1 with the deleted mark and no data field: a bitstream "
     "shows the mark only as a data field's",
     true, 0xF0, 0},
    {"OddDeletedByte", 0x00, 0x01, -1, true,
     "track 7 (C3 H1): sector C3 H1 R4 N1 with density or deleted bytes other than 0x00/0x40 "
     "and 0x00/0x10: read back as these",
     true, 0x00, 256},
};

class HfeLossTest : public HfeTest, public ::testing::WithParamInterface<LossCase> {};

TEST_P(HfeLossTest, LossIsListedThenWrittenAsListed) {
  const LossCase& row = GetParam();
  const Geometry& geometry = Row("TwoD40");
  BuildDisk(geometry, *source_);
  // The same disk with R 4 of track 7 as the case gives it.
  auto model = std::make_unique<DiskModel>();
  model->media = geometry.media;
  for (int32_t track = 0; track < 80; ++track) {
    ASSERT_TRUE(model->BeginTrack(track));
    for (int32_t i = 0; i < source_->RecordCount(track); ++i) {
      ModelRecord record = source_->Record(track, i);
      int32_t length = record.length;
      if (track == 7 && record.r == 4) {
        record.status = row.status;
        record.deleted = row.deleted;
        length = row.length < 0 ? length : row.length;
      }
      ASSERT_TRUE(model->AddRecord(record, source_->Data(source_->Record(track, i)), length));
    }
  }
  FormatLosses losses;
  ListHfeLosses(*model, losses);
  ASSERT_EQ(losses.count(), 1);
  EXPECT_EQ(losses.blocking(), row.blocking ? 1 : 0);
  const FormatLoss& loss = losses.at(0);
  EXPECT_STREQ(loss.text, row.text);
  EXPECT_EQ(loss.track, 7);
  EXPECT_EQ(loss.c, 3);
  EXPECT_EQ(loss.h, 1);
  EXPECT_EQ(loss.r, 4);
  EXPECT_EQ(loss.n, 1);
  EXPECT_EQ(loss.sectors, 1);

  const std::vector<uint8_t> file = Write(*model);
  std::string message;
  ASSERT_TRUE(Read(file, *back_, &message)) << message;
  EXPECT_EQ(back_->RecordCount(7), row.comes_back ? 16 : 15);
  if (row.comes_back) {
    const ModelRecord& back = back_->Record(7, 3);
    EXPECT_EQ(back.r, 4);
    EXPECT_EQ(back.status, row.status_back);
    ASSERT_EQ(back.length, row.length_back);
    const int32_t kept = row.length < 0 ? row.length_back : std::min(row.length, row.length_back);
    EXPECT_EQ(0,
              std::memcmp(back_->Data(back), source_->Data(source_->Record(7, 3)), size_t(kept)));
    for (int32_t j = kept; j < back.length; ++j) {
      EXPECT_EQ(back_->Data(back)[j], 0) << "padded with zeros";
    }
  } else {
    EXPECT_EQ(back_->Record(7, 3).r, 5);
  }
}

INSTANTIATE_TEST_SUITE_P(Losses, HfeLossTest, ::testing::ValuesIn(LOSS_CASES),
                         [](const ::testing::TestParamInfo<LossCase>& row) {
                           return std::string(row.param.name);
                         });

TEST_F(HfeTest, SectorsOfOneKindOnATrackAreOneLoss) {
  auto model = std::make_unique<DiskModel>();
  model->media = 0x30;  // one single-sided track reads back as 1D
  ASSERT_TRUE(model->BeginTrack(0));
  for (int32_t r = 1; r <= 4; ++r) {
    ModelRecord record = MakeRecord(0, 0, r, 1, false);
    record.status = r <= 3 ? 0xE0 : 0x00;
    AddSector(*model, record);
  }
  FormatLosses losses;
  ListHfeLosses(*model, losses);
  ASSERT_EQ(losses.count(), 1);
  EXPECT_EQ(losses.at(0).sectors, 3);
  EXPECT_EQ(losses.at(0).bytes, 3 * 256);
  EXPECT_EQ(losses.at(0).r, -1);
  EXPECT_STREQ(losses.at(0).text,
               "track 0 (C0 H0): 3 sectors with status 0xE0 (no address mark): a bitstream shows "
               "a sector only by its ID");
}

// The name and the media byte have no field: notes, which never block,
// and only for what a read would not give back.
TEST_F(HfeTest, NameAndMediaAreNotes) {
  BuildDisk(Row("TwoD80"), *source_);
  std::memcpy(source_->name, "GAME DISK", 9);
  FormatLosses losses;
  ListHfeLosses(*source_, losses);
  ASSERT_EQ(losses.count(), 2);
  EXPECT_EQ(losses.blocking(), 0);
  EXPECT_TRUE(losses.at(0).note);
  EXPECT_STREQ(losses.at(0).text, "the disk name has no field in HFE: a read gives an empty name");
  EXPECT_STREQ(losses.at(1).text,
               "the media byte 0x00 (2D) has no field in HFE: a read gives 0x10 (2DD) from the "
               "data rate and the cylinders");
  BuildDisk(Row("TwoHD125"), *source_);
  FormatLosses none;
  ListHfeLosses(*source_, none);
  EXPECT_EQ(none.count(), 0);
}

// A 2HD disk whose media byte says 2D (as some writers leave it) is written
// at the rate its tracks need.
TEST_F(HfeTest, RateFollowsTheTracksWhenTheMediaByteIsWrong) {
  Geometry geometry = Row("TwoHD125");
  geometry.media = 0x00;
  BuildDisk(geometry, *source_);
  const std::vector<uint8_t> file = Write(*source_);
  ASSERT_GE(file.size(), 512U);
  EXPECT_EQ(ReadLe16(&file[0x0C]), 500);
  EXPECT_EQ(ReadLe16(&file[0x0E]), 360);
  ASSERT_TRUE(Read(file, *back_));
  ExpectSameTracks(*source_, *back_);
  EXPECT_EQ(back_->media, 0x20);
}

// A file that is not whole, or not HFE v1, or holds no sector: a clear
// error and an empty model.
struct MalformedCase {
  const char* name;
  void (*spoil)(std::vector<uint8_t>& file);
  const char* message;
};

void CutHeader(std::vector<uint8_t>& file) {
  file.resize(100);
}
void CutTrackList(std::vector<uint8_t>& file) {
  file.resize(512 + 100);
}
void TrackListAfar(std::vector<uint8_t>& file) {
  WriteLe16(&file[0x12], 0x7FFF);
}
void TrackPastTheEnd(std::vector<uint8_t>& file) {
  WriteLe16(&file[512 + 4 * 39], 0x7000);
}
// Cylinder 9's track given at cylinder 8's blocks.
void SharedTrack(std::vector<uint8_t>& file) {
  WriteLe16(&file[512 + 4 * 9], ReadLe16(&file[512 + 4 * 8]));
}
void CutTrack(std::vector<uint8_t>& file) {
  file.resize(file.size() - 30000);
}
void NoCells(std::vector<uint8_t>& file) {
  std::fill(file.begin() + 1024, file.end(), uint8_t(0x00));
}
void GapOnly(std::vector<uint8_t>& file) {
  std::fill(file.begin() + 1024, file.end(), uint8_t(0x49));  // 4E's cells
}
// The same cells with each byte's first cell in its top bit.
void MostSignificantFirst(std::vector<uint8_t>& file) {
  for (size_t i = 1024; i < file.size(); ++i) {
    uint8_t reversed = 0;
    for (int bit = 0; bit < 8; ++bit) {
      reversed = uint8_t(reversed | (((file[i] >> bit) & 1) << (7 - bit)));
    }
    file[i] = reversed;
  }
}
void Version3(std::vector<uint8_t>& file) {
  std::memcpy(file.data(), "HXCHFEV3", 8);
}
void NotHfe(std::vector<uint8_t>& file) {
  std::memcpy(file.data(), "D88IMAGE", 8);
}
void ThreeSides(std::vector<uint8_t>& file) {
  file[0x0A] = 3;
}
void NoCylinders(std::vector<uint8_t>& file) {
  file[0x09] = 0;
}

void PrintTo(const MalformedCase& row, std::ostream* out) {
  *out << row.name;
}

const MalformedCase MALFORMED_CASES[] = {
    {"CutHeader", CutHeader, "a cut header: 100 of 512 bytes"},
    {"CutTrackList", CutTrackList,
     "the track list (bytes 512 to 672) lies past the end of the file (612 bytes)"},
    {"TrackListAfar", TrackListAfar,
     "the track list (bytes 16776704 to 16776864) lies past the end of the file (1004544 "
     "bytes)"},
    {"TrackPastTheEnd", TrackPastTheEnd,
     "cylinder 39's track (bytes 14680064 to 14705108) lies past the end of the file (1004544 "
     "bytes)"},
    {"SharedTrack", SharedTrack,
     "cylinder 9's track (bytes 201728 to 226772) overlaps cylinder 8's"},
    {"CutTrack", CutTrack,
     "cylinder 38's track (bytes 954368 to 979412) lies past the end of the file (974544 "
     "bytes)"},
    {"NoCells", NoCells, "no sector marks in any track: not an IBM MFM or FM bitstream"},
    {"GapOnly", GapOnly, "no sector marks in any track: not an IBM MFM or FM bitstream"},
    {"MostSignificantFirst", MostSignificantFirst,
     "no sector marks in any track: not an IBM MFM or FM bitstream"},
    {"Version3", Version3,
     "an HFE v3 image (HXCHFEV3): only HFE v1 (HXCPICFE) is read; HxC's tool converts v3 to v1"},
    {"NotHfe", NotHfe, "not an HFE image: no HXCPICFE signature"},
    {"ThreeSides", ThreeSides, "the header gives 3 sides: HFE has 1 or 2"},
    {"NoCylinders", NoCylinders, "the header gives no cylinders"},
};

class HfeMalformedTest : public HfeTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(HfeMalformedTest, RefusedWithItsReason) {
  BuildDisk(Row("TwoD40"), *source_);
  std::vector<uint8_t> file = Write(*source_);
  ASSERT_EQ(file.size(), 1024U + 40U * 49U * 512U);
  GetParam().spoil(file);
  std::string message;
  EXPECT_FALSE(Read(file, *back_, &message));
  EXPECT_EQ(message, GetParam().message);
  EXPECT_EQ(back_->TotalRecords(), 0) << "nothing invented";
}

INSTANTIATE_TEST_SUITE_P(Malformed, HfeMalformedTest, ::testing::ValuesIn(MALFORMED_CASES),
                         [](const ::testing::TestParamInfo<MalformedCase>& row) {
                           return std::string(row.param.name);
                         });

// Cut anywhere, a file is refused, or read whole once every byte of its
// tracks is there.
TEST_F(HfeTest, TruncatedFileIsRefusedUntilWhole) {
  BuildDisk(Row("N88TwoHD"), *source_);
  const std::vector<uint8_t> file = Write(*source_);
  // The last track's last byte of side 1 stands 256 + 97 bytes into its
  // last block.
  const size_t whole = file.size() - 512 + 256 + 20833 % 256;
  for (size_t size = 0; size < file.size(); size += 4093) {
    const std::vector<uint8_t> cut(file.begin(), file.begin() + int64_t(size));
    std::string message;
    EXPECT_FALSE(Read(cut, *back_, &message)) << size;
    EXPECT_FALSE(message.empty());
  }
  const std::vector<uint8_t> cut(file.begin(), file.begin() + int64_t(whole));
  std::string message;
  ASSERT_TRUE(Read(cut, *back_, &message)) << message;
  ExpectSameTracks(*source_, *back_);
  const std::vector<uint8_t> short_by_one(file.begin(), file.begin() + int64_t(whole) - 1);
  EXPECT_FALSE(Read(short_by_one, *back_));
}

// A side's cells from an HFE file we wrote.
std::vector<uint8_t> SideCells(const std::vector<uint8_t>& file, int32_t cylinder, int32_t side) {
  const size_t at = size_t(ReadLe16(&file[512 + 4 * size_t(cylinder)])) * 512;
  const int32_t side_bytes = ReadLe16(&file[512 + 4 * size_t(cylinder) + 2]) / 2;
  std::vector<uint8_t> cells(static_cast<size_t>(side_bytes));
  for (int32_t j = 0; j < side_bytes; ++j) {
    cells[size_t(j)] = file[at + size_t(j / 256) * 512 + size_t(side) * 256 + size_t(j % 256)];
  }
  return cells;
}

// The cells as a drive a few per cent fast or slow would give them, cut to
// the cells of the input again: a transition at cell i moves to
// floor(i x factor + phase).
std::vector<uint8_t> Resampled(const std::vector<uint8_t>& cells, double factor, double phase) {
  std::vector<uint8_t> out(cells.size(), 0);
  const int64_t limit = int64_t(out.size()) * 8;
  for (int64_t i = 0; i < int64_t(cells.size()) * 8; ++i) {
    if (((cells[size_t(i / 8)] >> (i % 8)) & 1) == 0) {
      continue;
    }
    const int64_t moved = int64_t(std::floor(double(i) * factor + phase));
    if (moved >= 0 && moved < limit) {
      out[size_t(moved / 8)] = uint8_t(out[size_t(moved / 8)] | (1 << (moved % 8)));
    }
  }
  return out;
}

// Decodes `cells` and checks it finds `expected` sectors of `model`'s
// `track` (its first ones), each good.
void ExpectSectors(TrackDecoder& decoder, const std::vector<uint8_t>& cells,
                   TrackDecoder::Clock clock, const DiskModel& model, int32_t track,
                   int32_t expected) {
  ASSERT_LE(cells.size(), size_t(TrackDecoder::MAX_REVOLUTION_BYTES));
  std::memcpy(decoder.Revolution(), cells.data(), cells.size());
  ASSERT_TRUE(decoder.Decode(int32_t(cells.size()), clock));
  ASSERT_EQ(decoder.count(), expected);
  for (int32_t i = 0; i < expected; ++i) {
    const FoundSector& found = decoder.sector(i);
    const ModelRecord& record = model.Record(track, i);
    EXPECT_EQ(found.r, record.r);
    EXPECT_EQ(found.status, MODEL_STATUS_OK) << "R " << int(found.r);
    ASSERT_EQ(found.length, record.length);
    EXPECT_EQ(0, std::memcmp(decoder.Data(found), model.Data(record), size_t(record.length)));
  }
}

// Each cell as two: a file at twice the rate of its encoding (a 2DD disk in
// a 500 kbit/s file).
std::vector<uint8_t> Doubled(const std::vector<uint8_t>& cells) {
  std::vector<uint8_t> out(cells.size() * 2, 0);
  for (size_t i = 0; i < cells.size() * 8; ++i) {
    if (((cells[i / 8] >> (i % 8)) & 1) != 0) {
      out[i / 4] = uint8_t(out[i / 4] | (1 << ((2 * i) % 8)));
    }
  }
  return out;
}

// Cells at twice the rate of their encoding, read through the loop: what
// the nominal reading gives, and also off the nominal rate by a few per
// cent.
struct LoopCase {
  const char* geometry;
  int32_t cylinder;
  int32_t side;
  bool doubled;  // the file's cells spread to two each (else FM on an MFM disk already)
  double factor;
};
void PrintTo(const LoopCase& row, std::ostream* out) {
  *out << row.geometry << " side " << row.side << " x" << row.factor;
}

const LoopCase LOOP_CASES[] = {
    {"N88TwoHD", 0, 0, false, 1.00},       {"N88TwoHD", 0, 0, false, 0.95},
    {"N88TwoHD", 0, 0, false, 0.97},       {"N88TwoHD", 0, 0, false, 1.03},
    {"N88TwoHD", 0, 0, false, 1.05},       {"TwoDD9x512", 4, 0, true, 1.00},
    {"TwoDD9x512", 4, 0, true, 0.97},      {"TwoDD9x512", 4, 1, true, 1.03},
    {"TwoD40", 3, 1, true, 0.98},          {"TwoD40", 3, 0, true, 1.02},
    {"FmSingleDensity", 2, 0, true, 1.00}, {"FmSingleDensity", 2, 0, true, 0.97},
    {"FmSingleDensity", 2, 1, true, 1.03},
};

class HfeLoopTest : public HfeTest, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(HfeLoopTest, LoopFollowsCellsOffTheNominalRate) {
  const LoopCase& row = GetParam();
  BuildDisk(Row(row.geometry), *source_);
  const std::vector<uint8_t> file = Write(*source_);
  std::vector<uint8_t> cells = SideCells(file, row.cylinder, row.side);
  if (row.doubled) {
    cells = Doubled(cells);
  }
  const int32_t track = 2 * row.cylinder + row.side;
  static TrackDecoder decoder;
  for (const double phase : {0.0, 0.3, 0.7, 1.5}) {
    SCOPED_TRACE("phase " + std::to_string(phase));
    const std::vector<uint8_t> moved = Resampled(cells, row.factor, phase);
    for (const TrackDecoder::Clock clock :
         {TrackDecoder::Clock::AS_WRITTEN, TrackDecoder::Clock::LOOP_ONLY}) {
      ExpectSectors(decoder, moved, clock, *source_, track, source_->RecordCount(track));
      for (int32_t i = 0; i < decoder.count(); ++i) {
        EXPECT_EQ(decoder.sector(i).cell_scale, 2);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Loop, HfeLoopTest, ::testing::ValuesIn(LOOP_CASES),
                         [](const ::testing::TestParamInfo<LoopCase>& row) {
                           return std::string(row.param.geometry) + "Side" +
                                  std::to_string(row.param.side) +
                                  (row.param.doubled ? "Doubled" : "") + "Factor" +
                                  std::to_string(int(std::lround(row.param.factor * 100)));
                         });

// Cells at the nominal rate read the same in a track a few per cent shorter
// or longer than a revolution (the length another writer may give).
TEST_F(HfeTest, TrackLengthOffTheRevolutionReadsTheSame) {
  BuildDisk(Row("TwoHD125"), *source_);
  const std::vector<uint8_t> file = Write(*source_);
  const std::vector<uint8_t> cells = SideCells(file, 20, 1);
  static TrackDecoder decoder;
  std::vector<uint8_t> shorter(cells.begin(), cells.begin() + int64_t(cells.size() * 97 / 100));
  ExpectSectors(decoder, shorter, TrackDecoder::Clock::AS_WRITTEN, *source_, 41, 8);
  std::vector<uint8_t> longer = cells;
  for (size_t i = 0; i < cells.size() * 3 / 100; ++i) {
    longer.push_back(i % 2 == 0 ? 0x49 : 0x2A);  // 4E's cells
  }
  ExpectSectors(decoder, longer, TrackDecoder::Clock::AS_WRITTEN, *source_, 41, 8);
}

// Cells of one file cell each, off their rate, are not followed: nothing is
// read as good that is not (the loop adds no wrong sector).
TEST_F(HfeTest, DriftOfSingleCellsGivesErrorsNotWrongData) {
  BuildDisk(Row("TwoHD125"), *source_);
  const std::vector<uint8_t> file = Write(*source_);
  const std::vector<uint8_t> cells = Resampled(SideCells(file, 20, 1), 1.02, 0.4);
  static TrackDecoder decoder;
  std::memcpy(decoder.Revolution(), cells.data(), cells.size());
  ASSERT_TRUE(decoder.Decode(int32_t(cells.size())));
  for (int32_t i = 0; i < decoder.count(); ++i) {
    const FoundSector& found = decoder.sector(i);
    if (found.status != MODEL_STATUS_OK) {
      continue;
    }
    ASSERT_GE(found.r, 1);
    ASSERT_LE(found.r, 8);
    EXPECT_EQ(
        0, std::memcmp(decoder.Data(found), source_->Data(source_->Record(41, found.r - 1)), 1024));
  }
}

// A track whose cells start within a sector (the index elsewhere than
// where it was written): the sector that runs past the end of the cells
// goes on at their start, and the sectors are ordered from the index.
TEST_F(HfeTest, SectorAcrossTheIndexIsRead) {
  BuildDisk(Row("TwoHD125"), *source_);
  const std::vector<uint8_t> file = Write(*source_);
  std::vector<uint8_t> cells = SideCells(file, 5, 0);
  // Sector R 3 starts near 146 + 2 x (62 + 1024 + 116) bytes: turn the
  // track so that the index falls within its data.
  const size_t turn = size_t(2 * (146 + 2 * 1202 + 300));
  std::rotate(cells.begin(), cells.begin() + int64_t(turn), cells.end());
  static TrackDecoder decoder;
  std::memcpy(decoder.Revolution(), cells.data(), cells.size());
  ASSERT_TRUE(decoder.Decode(int32_t(cells.size())));
  ASSERT_EQ(decoder.count(), 8);
  const int32_t order[] = {4, 5, 6, 7, 8, 1, 2, 3};
  for (int32_t i = 0; i < 8; ++i) {
    const FoundSector& found = decoder.sector(i);
    EXPECT_EQ(found.r, order[i]);
    EXPECT_EQ(found.status, MODEL_STATUS_OK);
    const ModelRecord& record = source_->Record(10, order[i] - 1);
    ASSERT_EQ(found.length, 1024);
    EXPECT_EQ(0, std::memcmp(decoder.Data(found), source_->Data(record), 1024));
  }
}

// Disks drawn at random (sizes, densities, marks, IDs, track lengths): a
// track of which no loss is listed comes back exactly, whatever the others
// lose.
TEST_F(HfeTest, RandomDisksComeBackWhereNoLossIsListed) {
  // The same draw every run.
  std::mt19937 random(20240611);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
  const uint8_t statuses[] = {0x00, 0x00, 0x00, 0xA0, 0xB0, 0xF0, 0x10, 0xE0, 0x01};
  int32_t compared = 0;  // tracks with sectors, checked
  for (int32_t round = 0; round < 150; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto model = std::make_unique<DiskModel>();
    const uint8_t media[] = {0x00, 0x10, 0x20, 0x30};
    model->media = media[random() % 4];
    const int32_t tracks = 1 + int32_t(random() % 12);
    const bool fm_disk = random() % 5 == 0;
    for (int32_t track = 0; track < tracks; ++track) {
      if (random() % 8 == 0) {
        continue;  // absent
      }
      ASSERT_TRUE(model->BeginTrack(track));
      const int32_t records = int32_t(random() % 20);
      const uint8_t n = uint8_t(random() % 4);
      const bool fm_track = fm_disk || random() % 6 == 0;
      for (int32_t i = 0; i < records; ++i) {
        ModelRecord record =
            MakeRecord(int32_t(random() % 256), int32_t(random() % 256), int32_t(random() % 256),
                       random() % 8 == 0 ? uint8_t(random() % 4) : n,
                       random() % 10 == 0 ? !fm_track : fm_track);
        record.status = random() % 6 == 0 ? statuses[random() % std::size(statuses)] : 0;
        record.deleted = random() % 6 == 0 ? MODEL_DELETED : 0;
        int32_t length = int32_t(128) << record.n;
        if (record.status == MODEL_STATUS_NO_DATA_MARK ||
            (record.status == MODEL_STATUS_ID_CRC && random() % 2 == 0)) {
          length = 0;
        }
        if (random() % 80 == 0) {
          length = int32_t(random() % 700);
        }
        const std::vector<uint8_t> data =
            SectorData(record.c, record.h, record.r + int32_t(random() % 5), length);
        ASSERT_TRUE(model->AddRecord(record, data.data(), length));
      }
    }
    if (model->Cylinders() == 0) {
      continue;
    }
    FormatLosses losses;
    ListHfeLosses(*model, losses);
    std::vector<bool> lossy(DiskModel::MAX_TRACKS, false);
    for (int32_t i = 0; i < losses.count(); ++i) {
      if (!losses.at(i).note) {
        ASSERT_GE(losses.at(i).track, 0);
        lossy[size_t(losses.at(i).track)] = true;
      }
    }
    const std::vector<uint8_t> file = Write(*model);
    std::string message;
    if (model->TotalRecords() == 0 || !Read(file, *back_, &message)) {
      // Only a disk that shows no sector reads as no disk.
      int32_t shown = 0;
      for (int32_t track = 0; track < DiskModel::MAX_TRACKS; ++track) {
        for (int32_t i = 0; i < model->RecordCount(track); ++i) {
          shown += model->Record(track, i).status != MODEL_STATUS_NO_ADDRESS ? 1 : 0;
        }
      }
      EXPECT_EQ(shown, 0) << message;
      continue;
    }
    for (int32_t track = 0; track < DiskModel::MAX_TRACKS; ++track) {
      if (lossy[size_t(track)]) {
        continue;
      }
      SCOPED_TRACE("track " + std::to_string(track));
      ASSERT_EQ(back_->RecordCount(track), model->RecordCount(track));
      compared += model->RecordCount(track) > 0 ? 1 : 0;
      for (int32_t i = 0; i < model->RecordCount(track); ++i) {
        const ModelRecord& x = model->Record(track, i);
        const ModelRecord& y = back_->Record(track, i);
        EXPECT_EQ(x.c, y.c);
        EXPECT_EQ(x.h, y.h);
        EXPECT_EQ(x.r, y.r);
        EXPECT_EQ(x.n, y.n);
        EXPECT_EQ(x.density, y.density);
        EXPECT_EQ(x.deleted, y.deleted);
        EXPECT_EQ(x.status, y.status);
        ASSERT_EQ(x.length, y.length);
        EXPECT_EQ(0, std::memcmp(model->Data(x), back_->Data(y), size_t(x.length)));
      }
    }
  }
  EXPECT_GT(compared, 300) << "the draw gives tracks with no loss";
}

#if D88_HAVE_ZLIB
// floptool, on the PATH (Debian mame-tools); empty when it is not there.
std::string Floptool() {
  const char* path = std::getenv("PATH");
  std::string dirs = path == nullptr ? "" : path;
  size_t from = 0;
  while (from <= dirs.size()) {
    const size_t to = std::min(dirs.find(':', from), dirs.size());
    std::string candidate = dirs.substr(from, to - from) + "/floptool";
    if (to > from && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    from = to + 1;
  }
  return "";
}

d88test::RunLimits FloptoolLimits() {
  d88test::RunLimits limits;
  limits.wall_seconds = 60;
  limits.cpu_seconds = 60;
  limits.file_bytes = uint64_t(64) << 20;
  return limits;
}

// Our files as floptool reads them: its flux image (MFI) holds every
// sector with its ID, data, deleted mark and CRC state, found by a decoder
// of the tests' own. floptool refuses HFE files of 42 cylinders or fewer:
// the 2D and FM disks are checked at 43.
struct FloptoolCase {
  const char* geometry;
  int32_t cylinders;  // 0: the geometry's
  int32_t marked;     // the track carrying MARKED, or -1
};
void PrintTo(const FloptoolCase& row, std::ostream* out) {
  *out << row.geometry;
}

const FloptoolCase FLOPTOOL_CASES[] = {
    {"TwoD43", 0, 5},       {"N88TwoDD", 0, -1}, {"TwoDD9x512", 0, -1},
    {"TwoDD8x512", 0, -1},  {"TwoHD125", 0, 77}, {"TwoHD144", 0, -1},
    {"TwoHD12", 0, -1},     {"N88TwoHD", 0, 0},  {"FmSingleDensity", 43, 9},
    {"OneSided2D", 43, -1},
};

class HfeFloptoolTest : public HfeTest, public ::testing::WithParamInterface<FloptoolCase> {};

TEST_P(HfeFloptoolTest, FluxImageHoldsEverySector) {
  const std::string floptool = Floptool();
  if (floptool.empty()) {
    ASSERT_EQ(std::getenv("D88_REQUIRE_FLOPTOOL"), nullptr) << "floptool is not installed";
    GTEST_SKIP() << "floptool is not installed (Debian mame-tools)";
  }
  Geometry geometry = Row(GetParam().geometry);
  if (GetParam().cylinders != 0) {
    geometry.cylinders = GetParam().cylinders;
  }
  BuildDisk(geometry, *source_, GetParam().marked);
  const std::vector<uint8_t> file = Write(*source_);
  ASSERT_TRUE(d88test::WriteFile(dir_.File("disk.hfe"), file));
  const d88test::ToolResult run =
      d88test::RunTool(floptool, {"floptool", "flopconvert", "hfe", "mfi", "disk.hfe", "disk.mfi"},
                       dir_.path(), FloptoolLimits());
  ASSERT_EQ(run.status, 0) << run.err;
  d88test::MfiImage image;
  std::string error;
  ASSERT_TRUE(d88test::ReadMfi(d88test::ReadFile(dir_.File("disk.mfi")), image, error)) << error;
  ASSERT_EQ(image.cylinders, geometry.cylinders);
  ASSERT_EQ(image.heads, geometry.heads);
  // floptool places cells at 1 / (2 x bit rate).
  const int64_t cell_ns = 500000 / geometry.bitrate;
  const int64_t side_cells = int64_t(geometry.track_bytes / 2) * 8;
  int32_t sectors = 0;
  for (int32_t c = 0; c < geometry.cylinders; ++c) {
    for (int32_t h = 0; h < geometry.heads; ++h) {
      const int32_t track = geometry.heads == 2 ? 2 * c + h : 2 * c;
      SCOPED_TRACE("track " + std::to_string(track));
      const bool fm = source_->Record(track, 0).density == MODEL_DENSITY_FM;
      const int64_t scale = fm && !geometry.fm ? 2 : 1;
      const std::vector<d88test::FluxSector> found =
          d88test::DecodeFlux(image.tracks[size_t(c) * size_t(geometry.heads) + size_t(h)],
                              cell_ns * scale, fm, side_cells / scale);
      ASSERT_EQ(int32_t(found.size()), source_->RecordCount(track));
      for (size_t i = 0; i < found.size(); ++i) {
        const ModelRecord& record = source_->Record(track, int32_t(i));
        const d88test::FluxSector& sector = found[i];
        EXPECT_EQ(sector.c, record.c);
        EXPECT_EQ(sector.h, record.h);
        EXPECT_EQ(sector.r, record.r);
        EXPECT_EQ(sector.n, record.n);
        EXPECT_EQ(sector.id_crc_good, record.status != MODEL_STATUS_ID_CRC);
        const bool data_field = record.status != MODEL_STATUS_NO_DATA_MARK && record.length > 0;
        ASSERT_EQ(sector.data_field, data_field) << "R " << int(record.r);
        if (data_field) {
          EXPECT_EQ(sector.deleted, record.deleted == MODEL_DELETED);
          EXPECT_EQ(sector.data_crc_good, record.status != MODEL_STATUS_DATA_CRC);
          ASSERT_EQ(int32_t(sector.data.size()), record.length);
          EXPECT_EQ(0, std::memcmp(sector.data.data(), source_->Data(record), sector.data.size()));
        }
        ++sectors;
      }
    }
  }
  EXPECT_EQ(sectors, source_->TotalRecords());
}

INSTANTIATE_TEST_SUITE_P(Floptool, HfeFloptoolTest, ::testing::ValuesIn(FLOPTOOL_CASES),
                         [](const ::testing::TestParamInfo<FloptoolCase>& row) {
                           return std::string(row.param.geometry) +
                                  (row.param.marked >= 0 ? "Marked" : "");
                         });

// floptool's own 2D sector writer takes the first 40 cylinders of a
// 43-cylinder 2D file: every sector equal, in C, H, R order.
TEST_F(HfeTest, FloptoolWritesTheSameTwoDSectors) {
  const std::string floptool = Floptool();
  if (floptool.empty()) {
    ASSERT_EQ(std::getenv("D88_REQUIRE_FLOPTOOL"), nullptr) << "floptool is not installed";
    GTEST_SKIP() << "floptool is not installed (Debian mame-tools)";
  }
  BuildDisk(Row("TwoD43"), *source_);
  ASSERT_TRUE(d88test::WriteFile(dir_.File("disk.hfe"), Write(*source_)));
  const d88test::ToolResult run =
      d88test::RunTool(floptool, {"floptool", "flopconvert", "hfe", "2d", "disk.hfe", "disk.2d"},
                       dir_.path(), FloptoolLimits());
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<uint8_t> expected;
  for (int32_t track = 0; track < 80; ++track) {
    for (int32_t i = 0; i < source_->RecordCount(track); ++i) {
      const ModelRecord& record = source_->Record(track, i);
      expected.insert(expected.end(), source_->Data(record), source_->Data(record) + record.length);
    }
  }
  EXPECT_TRUE(d88test::ReadFile(dir_.File("disk.2d")) == expected);
}
#else
TEST(HfeFloptoolTest, NeedsZlib) {
  ASSERT_EQ(std::getenv("D88_REQUIRE_FLOPTOOL"), nullptr)
      << "built without zlib (Debian zlib1g-dev): floptool's flux images cannot be read";
  GTEST_SKIP() << "built without zlib (Debian zlib1g-dev): the floptool checks are off";
}
#endif

}  // namespace
