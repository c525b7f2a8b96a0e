// The writers of the NEC FAT8 family, Hu-BASIC, F-BASIC, the blank disks,
// the X1 IPL record and the boot sector, through the public interface
// (fs_write.h). Every result is saved, opened again and read back through
// the readers of file_system.h, which are the judge: the file system they
// name, the files they list and the bytes they give.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "d88_file.h"
#include "d88_writer.h"
#include "file_system.h"
#include "fs_image.h"
#include "fs_images.h"
#include "fs_write.h"
#include "tool_run.h"

namespace {

using ByteVector = std::vector<uint8_t>;

// The 256 data bytes of an N=1 sector. The sizes, paddings and cluster counts below are worked out
// in this unit, so code that meets another sector size (the 128-byte track 0 of n88-2hd, or FAT12)
// uses 128 << N instead.
constexpr int32_t SECTOR = 256;
// The stride from one sector record to the next on a track whose sectors are all 256 bytes: record
// header plus data. It does not hold on a track of 128-byte sectors.
constexpr size_t RECORD = D88File::SECTOR_HEADER_SIZE + SECTOR;

// Static: the image holds 16 MiB, a volume a table of 2048 files.
FsImage image;
// Set by Load and not refreshed by Reread, so once a write has changed what kind of disk it is,
// the image must go through Load again before volume tells the new kind.
FsVolume volume;  // as detected before the writes, what they are given
// Filled anew by each Reread. Pointers that Listed returns point into its file table, so they
// describe the disk as it was at the last Reread and must be used before the next one.
FsVolume reread;  // the saved image, read back

// Content that shows where each byte came from; consecutive bytes differ,
// so that no run of it looks like a FAT's system marks.
ByteVector Content(int32_t seed, int64_t size) {
  // Byte i is seed * 31 + i * 7, cut to 8 bits. Seed 1 starts 31, 38, 45 and seed 2 starts 62, 69,
  // 76, so one byte is enough to tell two such files apart.
  ByteVector bytes(static_cast<size_t>(size));
  for (int64_t i = 0; i < size; ++i) {
    bytes[size_t(i)] = uint8_t((int64_t(seed) * 31 + i * 7) & 0xFF);
  }
  return bytes;
}

// The text passes through a std::string made from a literal, which ends at the first NUL. Expected
// bytes that include 0x00 are therefore built as ByteVector lists and put together with Join.
ByteVector Text(const std::string& text) {
  return ByteVector(text.begin(), text.end());
}

// The bytes a reader gives for a file stored whole sectors at a time: the
// content, then 0x00 to the end of its last sector (at least one sector).
ByteVector Padded(const ByteVector& content) {
  ByteVector bytes = content;
  // Rounds up to whole sectors: 256 bytes stay 256, 257 become 512. Empty content has to be
  // treated apart, since the formula would give it no sector at all while the reader gives one
  // sector of zeros.
  const size_t sectors = bytes.empty() ? 1 : (bytes.size() + SECTOR - 1) / SECTOR;
  bytes.resize(sectors * SECTOR, 0);
  return bytes;
}

// A plain request with its optional parts left out: -1 stands for no load address, no exec address
// and no date, and replacing is off. Tests change single fields of the result before they pass it
// to Put.
FsPutRequest Request(const char* name, FsPutType type = FsPutType::DATA) {
  FsPutRequest request = {};
  request.directory = nullptr;
  request.name = name;
  request.type = type;
  request.load_address = -1;
  request.exec_address = -1;
  request.date = {-1, -1, -1, -1, -1, -1};
  request.replace = false;
  return request;
}

// Where a logical sector is, on a layout of `spt` sectors a track.
FsSectorId Logical(int32_t sector, int32_t spt, int32_t heads) {
  // Sectors are counted from 0 along a track, then over the heads, then over the cylinders, while
  // R counts from 1. With 16 sectors and 2 heads, sector 605 is on track 37 at place 13, so C18 H1
  // R14, the first FAT copy of n88-2d. N is fixed at 1, so this suits 256-byte layouts.
  const int32_t track = sector / spt;
  return {track / heads, track % heads, sector % spt + 1, 1};
}

// The usual path of a test is LoadFresh, then Put, RemoveFsFile or WriteFsBoot on the static
// image, then Reread, after which Listed and ReadBack look at the saved copy. Held takes the bytes
// before and after a step for comparison. googletest makes a new fixture object for each test, so
// dir_ and files_ start fresh, but image, volume and reread live on between tests.
class BasicWriteTest : public ::testing::Test {
 public:
  // The image outlives the fixture because it is static; clearing it keeps one test's disk from
  // being there when the next test starts.
  void TearDown() override { image.Clear(); }

  // A fresh disk of `kind`, as FormatFsImage writes it.
  ByteVector Format(FsFormatKind kind, const std::string& name = "") {
    // files_ numbers the fresh, work and saved files together, so no two paths made by one test
    // are the same and a file that file_ or check_ still has open is not written over.
    const std::string path = dir_.File("fresh-" + std::to_string(files_++) + ".d88");
    FILE* out = std::fopen(path.c_str(), "wb");
    EXPECT_NE(out, nullptr);
    // The name goes in as raw bytes with a length, so an empty string gives length 0, which leaves
    // the disk without a name.
    const FsWriteResult result = FormatFsImage(kind, reinterpret_cast<const uint8_t*>(name.data()),
                                               int32_t(name.size()), out);
    // Closing flushes what stdio still buffers, so it has to come before ReadFile opens the path
    // again. The checks here are EXPECT and not ASSERT because googletest's ASSERT macros return
    // without a value, which a function returning bytes cannot do.
    EXPECT_EQ(std::fclose(out), 0);
    EXPECT_EQ(result.status, FsWriteStatus::OK) << result.message;
    return ReadFile(path);
  }

  // Gives an empty vector when the file cannot be opened, without failing the test itself. Callers
  // notice through the comparison they make with the bytes they expect.
  static ByteVector ReadFile(const std::string& path) {
    ByteVector bytes;
    FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
      return bytes;
    }
    // The result stays an int until it has been compared with EOF. Narrowed first, a data byte
    // 0xFF, which fills much of these disks, could be taken for the end of the file.
    for (int byte = std::fgetc(in); byte != EOF; byte = std::fgetc(in)) {
      bytes.push_back(uint8_t(byte));
    }
    (void)std::fclose(in);
    return bytes;
  }

  // Holds `bytes` in the image and detects its volume, as a tool would
  // before its writes.
  void Load(const ByteVector& bytes) {
    // The bytes go through a real file because D88File opens paths. The order matters: the disk is
    // selected before the image takes it over and before detection fills volume. file_ stays open
    // on this file, so a test can still read the records as they were before its writes. A failed
    // ASSERT here leaves Load but not the calling test, which is why several tests check
    // volume.kind next.
    const std::string path = dir_.File("work-" + std::to_string(files_++) + ".d88");
    ASSERT_TRUE(d88test::WriteFile(path, bytes));
    ASSERT_TRUE(file_.Open(path.c_str()));
    ASSERT_TRUE(file_.SelectDisk(0));
    ASSERT_TRUE(image.Load(file_));
    DetectFileSystem(file_, volume);
  }

  // Formats without a disk name, then loads the result, so the test starts with an empty volume of
  // that kind and volume.layout filled in.
  void LoadFresh(FsFormatKind kind) { Load(Format(kind)); }

  // A full copy of the image as it stands in memory, without saving it. Tests take one before a
  // refused write and one after it; equal copies show that not one byte was touched, headers
  // included.
  static ByteVector Held() {
    ByteVector bytes(size_t(image.size()));
    EXPECT_EQ(image.CopyBytes(0, bytes.data(), image.size()), image.size());
    return bytes;
  }

  // Saves the image and reads it back into `reread`: its kind.
  FsKind Reread() {
    // Writes the image to a new file and opens that with check_, so what is judged is the saved
    // disk and not the state in memory. It must run after the last write of interest and before
    // Listed or ReadBack, which use what it leaves in reread and check_. The kind is returned so
    // that a test can compare it in the same line.
    const std::string path = dir_.File("saved-" + std::to_string(files_++) + ".d88");
    FILE* out = std::fopen(path.c_str(), "wb");
    EXPECT_NE(out, nullptr);
    EXPECT_TRUE(image.Save(out));
    EXPECT_EQ(std::fclose(out), 0);
    EXPECT_TRUE(check_.Open(path.c_str()));
    EXPECT_TRUE(check_.SelectDisk(0));
    DetectFileSystem(check_, reread);
    ListFileSystem(check_, reread);
    return reread.kind;
  }

  // A search by the exact bytes of the listed name, case included; the first match wins. Null
  // means the name is not listed, and callers that could meet this check for it before they use
  // the pointer.
  static const FsFile* Listed(const std::string& name) {
    for (int32_t i = 0; i < reread.file_count; ++i) {
      if (name == reread.files[i].name) {
        return &reread.files[i];
      }
    }
    return nullptr;
  }

  // The bytes the reader gives for a listed file, whole.
  ByteVector ReadBack(const FsFile& file) {
    // One byte more than the listed size gives the reader room to return too much, which the later
    // comparison of lengths then shows. It also keeps the buffer from being empty for a file of
    // size 0. The file passed in must come from the current reread, because check_ is open on that
    // same saved disk.
    ByteVector bytes(size_t(file.size) + 1);
    const FsReadResult result =
        ReadFsFileToBuffer(check_, reread, file, -1, bytes.data(), int32_t(bytes.size()));
    EXPECT_TRUE(result.whole) << file.name;
    bytes.resize(size_t(result.bytes));
    return bytes;
  }

  // Uses the image and volume of the last Load. Repeated puts with that same volume are expected
  // to work, as many tests here put several files in a row without loading again.
  static FsWriteResult Put(const FsPutRequest& request, const ByteVector& data) {
    return PutFsFile(image, volume, request, data.data(), int64_t(data.size()));
  }

  static FsWriteResult Put(const char* name, const ByteVector& data,
                           FsPutType type = FsPutType::DATA) {
    return Put(Request(name, type), data);
  }

  static ByteVector SectorBytes(const FsSectorId& id) {
    // Big enough for N up to 6, as 128 << 6 is 8192. The returned vector has exactly 128 << N
    // bytes, so 256 for N=1 and 1024 for N=3, and a sector the image does not hold whole fails the
    // test.
    uint8_t bytes[8192] = {};
    EXPECT_EQ(image.ReadSector(id, bytes), FsSectorRead::WHOLE);
    return ByteVector(bytes, bytes + (128 << id.n));
  }

  // No length goes along with the pointer, so the vector has to cover the whole sector of 128 << N
  // bytes. Being an ASSERT in a void helper, a failure ends this helper and marks the test as
  // failed, but the test goes on.
  static void SetSectorBytes(const FsSectorId& id, const ByteVector& bytes) {
    ASSERT_TRUE(image.WriteSector(id, bytes.data()));
  }

  // Sets byte `offset` of a sector in the image.
  static void Poke(const FsSectorId& id, int32_t offset, uint8_t value) {
    // Reads the whole sector, changes one byte and writes it back, because the image is written a
    // sector at a time. The other bytes, such as the rest of a FAT, stay as they were.
    ByteVector bytes = SectorBytes(id);
    bytes[size_t(offset)] = value;
    SetSectorBytes(id, bytes);
  }

  d88test::TempDir dir_;
  D88File file_;
  // Kept apart from file_, so that reading back the saved disk leaves the disk opened by Load
  // available to a test that still needs its record offsets.
  D88File check_;
  // Counts up with each file made by Format, Load and Reread. The floptool test relies on this:
  // right after Reread, files_ - 1 is the number of the saved file.
  int32_t files_ = 0;
};

// --- Fresh disks ---

// A run of bytes within a sector.
struct ByteRun {
  int32_t offset;
  int32_t length;
  uint8_t value;
};

// A sector whose fresh content differs from the disk's fill.
struct SpecialSector {
  int32_t c;
  int32_t h;
  int32_t r;
  // Fills the whole sector first; the runs are then laid over it in their order. A FAT sector is
  // thus written as 0xFF with a few runs of marks, and an empty list means the sector holds just
  // this value.
  uint8_t base;
  std::vector<ByteRun> runs;
};

// One row for each format: the shape of the disk, its D88 media byte and the bytes it holds. kind
// is what is asked for and detected is what the reader must call the result, so both blank formats
// share one detected kind. With fm_track0 set, C0 H0 alone has 128-byte FM sectors.
struct FreshCase {
  const char* label;
  FsFormatKind kind;
  FsKind detected;
  int32_t cylinders;
  int32_t heads;
  int32_t sectors;  // a track
  uint8_t media;
  bool fm_track0;
  uint8_t fill;
  std::vector<SpecialSector> special;
};

// googletest prints a failing parameter through this operator; without one it would fall back to a
// dump of the object's bytes.
std::ostream& operator<<(std::ostream& out, const FreshCase& c) {
  return out << c.label;
}

// Four sectors in a row: the one at id_r is all 0x00, and the three after it are FAT copies with
// the same runs. For n88-2d, id_r 13 puts the copies at R14, R15 and R16, the end of the track.
std::vector<SpecialSector> NecSystem(int32_t c, int32_t h, int32_t id_r,
                                     const std::vector<ByteRun>& fat) {
  std::vector<SpecialSector> sectors = {{c, h, id_r, 0x00, {}}};
  for (int32_t copy = 0; copy < 3; ++copy) {
    sectors.push_back({c, h, id_r + 1 + copy, 0xFF, fat});
  }
  return sectors;
}

// The runs in the FATs follow from the layouts. On n88-2d a cluster is 8 sectors, so the table
// track C18 H1, track 37, is clusters 74 and 75, both 0xFE, and 80 tracks make 160 clusters, after
// which 96 bytes of 0x00 fill the sector. On n88-2dd and n88-2hd a cluster is a whole track, so
// one mark is enough for the table track: 80 for C40 H0, 70 for C35 H0. n88-2hd marks cluster 0 as
// well, its FM track.
std::vector<FreshCase> FreshCases() {
  return {
      {"n88_2d", FsFormatKind::N88_2D, FsKind::N88_2D, 40, 2, 16, 0x00, false, 0xFF,
       NecSystem(18, 1, 13, {{74, 2, 0xFE}, {160, 96, 0x00}})},
      {"n88_2dd", FsFormatKind::N88_2DD, FsKind::N88_2DD, 80, 2, 16, 0x10, false, 0xFF,
       NecSystem(40, 0, 13, {{80, 1, 0xFE}, {160, 96, 0x00}})},
      {"n88_2hd", FsFormatKind::N88_2HD, FsKind::N88_2HD, 77, 2, 26, 0x20, true, 0xFF,
       NecSystem(35, 0, 23, {{0, 1, 0xFE}, {70, 1, 0xFE}, {154, 102, 0x00}})},
      {"nec_1d", FsFormatKind::NEC_1D, FsKind::NEC_1D, 40, 1, 16, 0x00, false, 0xFF,
       NecSystem(18, 0, 13, {{36, 2, 0xFE}})},
      {"hu_basic_2d",
       FsFormatKind::HU_BASIC_2D,
       FsKind::HU_BASIC_2D,
       40,
       2,
       16,
       0x00,
       false,
       0xFF,
       {{0, 0, 15, 0x00, {{0, 1, 0x01}, {1, 1, 0x8F}, {80, 48, 0x8F}}}, {0, 0, 16, 0x00, {}}}},
      {"f_basic_2d",
       FsFormatKind::F_BASIC_2D,
       FsKind::F_BASIC_2D,
       40,
       2,
       16,
       0x00,
       false,
       0xFF,
       {{0, 0, 3, 0x00, {{0, 1, 'S'}, {1, 2, ' '}}}, {1, 0, 1, 0xFF, {{0, 1, 0x00}}}}},
      {"blank_2d", FsFormatKind::BLANK_2D, FsKind::BLANK, 40, 2, 16, 0x00, false, 0x00, {}},
      {"blank_2hd", FsFormatKind::BLANK_2HD, FsKind::BLANK, 77, 2, 26, 0x20, false, 0x00, {}},
  };
}

class FreshDiskTest : public BasicWriteTest, public ::testing::WithParamInterface<FreshCase> {};

// Checks a fresh disk twice over: first the raw bytes of the D88 file (size, name, header), then,
// after Load, every record and its content against the row, and at the end what the reader makes
// of the saved disk.
TEST_P(FreshDiskTest, HoldsEveryTrackAtFullSizeAndTheFreshTables) {
  const FreshCase& c = GetParam();
  const ByteVector bytes = Format(c.kind, "DISK NAME");
  // The size is added up track by track from header and data. n88-2d has 40 x 2 x 16 = 1280
  // records of 256 bytes plus their headers behind the disk header; n88-2hd has 26 records of 128
  // bytes in place of 256 on its first track.
  int64_t expected_size = D88File::DISK_HEADER_SIZE;
  for (int32_t cylinder = 0; cylinder < c.cylinders; ++cylinder) {
    for (int32_t head = 0; head < c.heads; ++head) {
      const bool fm = c.fm_track0 && cylinder == 0 && head == 0;
      expected_size += int64_t(c.sectors) * (D88File::SECTOR_HEADER_SIZE + (fm ? 128 : SECTOR));
    }
  }
  ASSERT_EQ(int64_t(bytes.size()), expected_size);
  const ByteVector name(bytes.begin(), bytes.begin() + 16);
  ByteVector expected_name = Text("DISK NAME");
  // The given name is shorter than the field, so the remaining bytes up to 16 have to be 0x00 and
  // not spaces.
  expected_name.resize(16, 0);
  EXPECT_EQ(name, expected_name);
  // Covers the name's terminator, the reserved bytes and the write-protect flag of the D88 header,
  // up to the media byte at 0x1B. A fresh disk is thus not write-protected.
  for (int32_t i = 0x10; i < 0x1B; ++i) {
    EXPECT_EQ(bytes[size_t(i)], 0) << "header byte " << i;
  }
  EXPECT_EQ(bytes[D88File::MEDIA_TYPE_OFFSET], c.media);
  // The size field is little-endian. Its three low bytes are enough here, as the largest disk in
  // the table, 154 tracks of 26 sectors, is little over 1 MiB.
  EXPECT_EQ(int64_t(bytes[0x1C]) | int64_t(bytes[0x1D]) << 8 | int64_t(bytes[0x1E]) << 16,
            expected_size);

  Load(bytes);
  int32_t checked = 0;
  for (int32_t track = 0; track < D88File::MAX_TRACKS; ++track) {
    // The D88 track table has two slots for each cylinder whatever the number of heads. On the
    // one-sided nec-1d disk the odd slots must therefore have offset 0, as must the slots past the
    // last cylinder.
    const int32_t cylinder = track / 2;
    const int32_t head = track % 2;
    const bool present = cylinder < c.cylinders && head < c.heads;
    ASSERT_EQ(file_.GetTrackOffset(track) != 0, present) << "track " << track;
    if (!present) {
      continue;
    }
    const bool fm = c.fm_track0 && track == 0;
    // Room for 64 records, well over the 26 sectors of the fullest track. The count is compared
    // with the row before the records are used.
    D88Record records[64];
    const int32_t count = file_.ReadSectorRecords(track, records, 64, nullptr);
    ASSERT_EQ(count, c.sectors) << "track " << track;
    for (int32_t i = 0; i < count; ++i) {
      const D88Record& record = records[i];
      EXPECT_EQ(record.c, cylinder);
      EXPECT_EQ(record.h, head);
      // Records lie in the file in the order of R, without interleave. The lookup of special
      // sectors below counts on this, since it takes i + 1 as the sector's number.
      EXPECT_EQ(record.r, i + 1);
      EXPECT_EQ(record.n, fm ? 0 : 1);
      EXPECT_EQ(record.count, c.sectors);
      // 0x40 is the D88 mark for single density (FM), 0x00 for double density.
      EXPECT_EQ(record.density, fm ? 0x40 : 0x00);
      EXPECT_EQ(record.deleted, 0);
      EXPECT_EQ(record.status, 0);
      EXPECT_EQ(record.length, fm ? 128 : SECTOR);
      // The expected sector starts as the disk's fill and is overwritten where the row names a
      // special sector. For N88 the area outside the tables is 0xFF, so a sector that should have
      // been a table but was left out differs here.
      ByteVector expected(record.length, c.fill);
      for (const SpecialSector& special : c.special) {
        if (special.c == cylinder && special.h == head && special.r == i + 1) {
          std::fill(expected.begin(), expected.end(), special.base);
          for (const ByteRun& run : special.runs) {
            std::fill(expected.begin() + run.offset, expected.begin() + run.offset + run.length,
                      run.value);
          }
          // Counts the special sectors that were met. If a row named a sector outside the disk, no
          // comparison would use it, and the check of this count after the loop would fail in
          // place of passing unnoticed.
          ++checked;
        }
      }
      EXPECT_EQ(SectorBytes({cylinder, head, i + 1, record.n}), expected)
          << "C" << cylinder << " H" << head << " R" << i + 1;
    }
  }
  EXPECT_EQ(checked, int32_t(c.special.size()));

  EXPECT_EQ(Reread(), c.detected);
  // The fresh tables must also make sense to the reader: an empty directory without deleted or
  // damaged entries to report as faults, and no sector taken for a boot program.
  EXPECT_EQ(reread.file_count, 0);
  EXPECT_EQ(reread.fault_count, 0);
  EXPECT_FALSE(reread.has_boot);
}

// The label becomes the last part of the test's name, so it has to be unique within the table and
// made of letters, digits and underscores, which is what googletest accepts.
INSTANTIATE_TEST_SUITE_P(Kinds, FreshDiskTest, ::testing::ValuesIn(FreshCases()),
                         [](const ::testing::TestParamInfo<FreshCase>& row) {
                           return std::string(row.param.label);
                         });

TEST_F(BasicWriteTest, FreshDiskNameDefaultsToNuls) {
  const ByteVector bytes = Format(FsFormatKind::N88_2D);
  // 17 bytes are the 16 of the name and the NUL that ends it.
  EXPECT_EQ(ByteVector(bytes.begin(), bytes.begin() + 17), ByteVector(17, 0));
}

// --- Files put, read back, removed and put again ---

struct FsCase {
  // What one file system does with clusters, for the tests that run on each of them. The numbers
  // are written out here and not taken from the layout that the code under test detects, so an
  // error in that layout shows up as a difference.
  const char* label;
  FsFormatKind format;
  FsKind kind;
  int32_t cluster_bytes;
  int32_t free_clusters;  // on a fresh disk
  bool cut_to_size;       // data is read back to its size, not to its sectors' end
  int32_t spt;            // sectors a track, heads: the logical layout
  int32_t heads;
  std::vector<int32_t> first_clusters;  // the order of allocation
};

std::ostream& operator<<(std::ostream& out, const FsCase& c) {
  return out << c.label;
}

// The free clusters are all clusters less the marked ones: 160 - 2 = 158 on n88-2d, 154 - 2 = 152
// on n88-2hd. The NEC disks allocate outward from the directory track in turns: on n88-2d that is
// track 37, so 72 and 73 on track 36 come first, then 76 and 77 on track 38, then 70 and 71.
// Hu-BASIC and F-BASIC go upward from their first free cluster, 2 and 0.
std::vector<FsCase> FsCases() {
  return {
      {"n88_2d",
       FsFormatKind::N88_2D,
       FsKind::N88_2D,
       2048,
       158,
       false,
       16,
       2,
       {72, 73, 76, 77, 70, 71, 78}},
      {"n88_2dd",
       FsFormatKind::N88_2DD,
       FsKind::N88_2DD,
       4096,
       159,
       false,
       16,
       2,
       {79, 81, 78, 82, 77, 83}},
      {"n88_2hd",
       FsFormatKind::N88_2HD,
       FsKind::N88_2HD,
       6656,
       152,
       false,
       26,
       2,
       {69, 71, 68, 72, 67, 73}},
      {"nec_1d",
       FsFormatKind::NEC_1D,
       FsKind::NEC_1D,
       2048,
       78,
       false,
       16,
       1,
       {34, 35, 38, 39, 32, 33}},
      {"hu_basic_2d",
       FsFormatKind::HU_BASIC_2D,
       FsKind::HU_BASIC_2D,
       4096,
       78,
       true,
       16,
       2,
       {2, 3, 4, 5, 6, 7}},
      {"f_basic_2d",
       FsFormatKind::F_BASIC_2D,
       FsKind::F_BASIC_2D,
       2048,
       152,
       false,
       16,
       2,
       {0, 1, 2, 3, 4, 5}},
  };
}

class FsWriteTest : public BasicWriteTest, public ::testing::WithParamInterface<FsCase> {
 protected:
  // Hu-BASIC's directory keeps a size in bytes, so such a file comes back exactly. The others know
  // a file's length in sectors, so the reader gives the zero padding as well.
  static ByteVector Expected(const ByteVector& content) {
    return GetParam().cut_to_size ? content : Padded(content);
  }

  // Rounds to sectors first, then to clusters, and an empty file still takes one sector and so one
  // cluster. With 2048-byte clusters, 2049 bytes are 9 sectors, which need 2 clusters of 8.
  static int32_t Clusters(int64_t size) {
    const int64_t sectors = size == 0 ? 1 : (size + SECTOR - 1) / SECTOR;
    const int64_t spc = GetParam().cluster_bytes / SECTOR;
    return int32_t((sectors + spc - 1) / spc);
  }

  // Every file is listed once, without a fault, and reads back as expected.
  void ExpectFiles(const std::map<std::string, ByteVector>& files) {
    // Comparing the count with the map's size and then finding each name leaves no room for extra
    // or doubled entries. Calls Reread itself, so the caller need not, but pointers taken from
    // Listed earlier are renewed by it.
    ASSERT_EQ(Reread(), GetParam().kind);
    EXPECT_EQ(reread.fault_count, 0);
    ASSERT_EQ(reread.file_count, int32_t(files.size()));
    for (const auto& [name, content] : files) {
      const FsFile* file = Listed(name);
      ASSERT_NE(file, nullptr) << name;
      EXPECT_EQ(file->fault_count, 0) << name;
      EXPECT_EQ(ReadBack(*file), Expected(content)) << name;
    }
  }

  // The FAT sectors (every copy) of the image held.
  static ByteVector FatSectors() {
    // Joins the copies one after another, so a single comparison covers them all, bytes past the
    // last cluster included. The place of the FAT comes from volume.layout, so a Load has to come
    // first.
    ByteVector bytes;
    for (int32_t copy = 0; copy < volume.layout.fat_copies; ++copy) {
      const FsSectorId id =
          Logical(volume.layout.fat_sector + copy, GetParam().spt, GetParam().heads);
      const ByteVector sector = SectorBytes(id);
      bytes.insert(bytes.end(), sector.begin(), sector.end());
    }
    return bytes;
  }
};

// Puts files of the edge sizes, then files of one cluster until the disk is
// full; removes them all; puts the same files again.
TEST_P(FsWriteTest, EdgeSizesFillTheDiskAndFitAgainAfterRemoval) {
  const FsCase& c = GetParam();
  LoadFresh(c.format);
  ASSERT_EQ(volume.kind, c.kind);
  const ByteVector fresh_fats = FatSectors();
  const int64_t cluster = c.cluster_bytes;
  // Sizes on both sides of each border: a byte, a sector, a cluster, and nothing. All but one fit
  // in a single cluster and cluster + 1 needs two, so these eight files take 9 clusters on each
  // kind.
  const int64_t sizes[] = {1, SECTOR - 1, SECTOR, SECTOR + 1, cluster - 1, cluster, cluster + 1, 0};
  std::vector<std::pair<std::string, ByteVector>> order;
  int32_t used = 0;
  for (size_t i = 0; i < std::size(sizes); ++i) {
    order.emplace_back("e" + std::to_string(i), Content(int32_t(i), sizes[i]));
    used += Clusters(sizes[i]);
  }
  // The remaining space is filled with files of exactly one cluster. On n88-2d that makes 158 - 9
  // = 149 of them, so the disk ends up with no cluster free and 157 entries in its directory.
  for (int32_t i = 0; used < c.free_clusters; ++i, ++used) {
    order.emplace_back("f" + std::to_string(i), Content(100 + i, cluster));
  }
  std::map<std::string, ByteVector> files;
  // The second round puts the same files on a disk that holds nothing but deleted entries. It
  // would run out of clusters if a removal had leaked any, and it shows that deleted entries serve
  // again.
  for (int round = 0; round < 2; ++round) {
    for (const auto& [name, content] : order) {
      const FsWriteResult result = Put(name.c_str(), content);
      ASSERT_EQ(result.status, FsWriteStatus::OK) << name << ": " << result.message;
      files[name] = content;
    }
    // Full: one more byte is refused, and changes nothing.
    const ByteVector before = Held();
    // With no cluster left, even one byte is refused, as it needs a whole cluster. The message has
    // to give the need, the cluster size and the free count for this kind.
    const FsWriteResult full = Put("more", Content(1, 1));
    EXPECT_EQ(full.status, FsWriteStatus::NO_ROOM);
    EXPECT_EQ(std::string(full.message), "no room: the file needs 1 clusters of " +
                                             std::to_string(cluster) + " bytes, the " +
                                             FsKindName(c.kind) + " disk has 0 free");
    EXPECT_EQ(Held(), before);
    ExpectFiles(files);

    // Removes by name in the order the files were put, which reaches chains of one and of two
    // clusters and the empty file alike.
    for (const auto& [name, content] : order) {
      const FsWriteResult result = RemoveFsFile(image, volume, name.c_str());
      ASSERT_EQ(result.status, FsWriteStatus::OK) << name << ": " << result.message;
    }
    files.clear();
    ExpectFiles(files);
    // The number of deleted entries is that of one round's files after both rounds. New entries in
    // the second round, put behind the deleted ones, would have doubled it.
    EXPECT_EQ(reread.deleted_count, int32_t(order.size()));
    // Every cluster is free again, in every FAT copy, as on a fresh disk.
    EXPECT_EQ(FatSectors(), fresh_fats);
  }
}

TEST_P(FsWriteTest, TakesClustersInTheFileSystemsOrder) {
  const FsCase& c = GetParam();
  LoadFresh(c.format);
  // A file of all but the last of the clusters listed; the next file takes
  // the last one.
  const size_t count = c.first_clusters.size() - 1;
  // With n88-2d's seven listed clusters, big is 6 x 2048 bytes and has to take 72, 73, 76, 77, 70
  // and 71 in that order, which leaves 78 for next.
  const ByteVector content = Content(3, int64_t(count) * c.cluster_bytes);
  ASSERT_EQ(Put("big", content).status, FsWriteStatus::OK);
  ASSERT_EQ(Put("next", Content(4, 1)).status, FsWriteStatus::OK);
  ASSERT_EQ(Reread(), c.kind);
  const FsFile* big = Listed("big");
  const FsFile* next = Listed("next");
  ASSERT_NE(big, nullptr);
  ASSERT_NE(next, nullptr);
  std::vector<int32_t> chain = {big->first_cluster};
  // Follows the links from the first cluster and stops by count, before the last cluster's value
  // is read as a link: that one is an end mark and not a cluster number. reread.fat is indexed by
  // the cluster number on each kind, wherever the values start in the FAT sector.
  while (chain.size() < count) {
    chain.push_back(reread.fat[chain.back()]);
  }
  chain.push_back(next->first_cluster);
  EXPECT_EQ(chain, c.first_clusters);
  EXPECT_EQ(ReadBack(*big), Expected(content));
}

// A put changes the file's sectors, the FAT copies and the entry's
// directory sector, and no other byte of the file; a removal only the
// directory sector and the FAT copies.
TEST_P(FsWriteTest, ChangesOnlyTheSectorsItNeeds) {
  const FsCase& c = GetParam();
  LoadFresh(c.format);
  // A small file that is there before the step under test, so the put has to extend tables already
  // in use, and the end of the test can check that it survived.
  ASSERT_EQ(Put("keep", Content(1, 300)).status, FsWriteStatus::OK);
  const ByteVector before = Held();
  // Where each sector's data lies in the file.
  std::map<int64_t, FsSectorId> sector_at;
  // Maps the file offset where a sector's data begins to its ID, read through file_. The puts do
  // not move sectors, so the offsets of the loaded disk also fit the images compared below; equal
  // sizes are checked there.
  for (int32_t track = 0; track < D88File::MAX_TRACKS; ++track) {
    D88Record records[64];
    const int32_t count = file_.ReadSectorRecords(track, records, 64, nullptr);
    for (int32_t i = 0; i < count; ++i) {
      sector_at[records[i].offset + D88File::SECTOR_HEADER_SIZE] = {records[i].c, records[i].h,
                                                                    records[i].r, records[i].n};
    }
  }
  // Names the sectors in which two images differ. It fails the test by itself when a difference
  // lies in the disk header or in a sector's record header, which no put or removal may touch.
  const auto changed_sectors = [&](const ByteVector& a, const ByteVector& b) {
    std::set<std::vector<int32_t>> sectors;
    EXPECT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
      if (a[i] == b[i]) {
        continue;
      }
      // upper_bound finds the first sector whose data begins after byte i, so the one before it is
      // the candidate. If i lies past that sector's length, it belongs to the record header that
      // follows.
      auto it = sector_at.upper_bound(int64_t(i));
      EXPECT_NE(it, sector_at.begin()) << "byte " << i << " is in the header";
      --it;
      const int32_t length = 128 << it->second.n;
      EXPECT_LT(int64_t(i), it->first + length) << "byte " << i << " is in a record header";
      sectors.insert({it->second.c, it->second.h, it->second.r});
    }
    return sectors;
  };
  // 758 bytes: three sectors, the last one short by 10 bytes and padded. That is less than a
  // cluster on each kind, so the rest of the cluster must stay unwritten.
  const ByteVector content = Content(2, 3 * SECTOR - 10);
  ASSERT_EQ(Put("new", content).status, FsWriteStatus::OK);
  const ByteVector after_put = Held();
  ASSERT_EQ(Reread(), c.kind);
  const FsFile* file = Listed("new");
  ASSERT_NE(file, nullptr);
  std::set<std::vector<int32_t>> expected;
  const FsLayout& layout = reread.layout;
  for (int32_t i = 0; i < 3; ++i) {
    // Works out where the data should be from the reread layout. On n88-2d, keep has cluster 72
    // and new gets 73, whose first sector is 73 x 8 = 584, which is track 36, C18 H0 R9; the file
    // then fills R9 to R11.
    const FsSectorId id =
        Logical(layout.first_data_sector + file->first_cluster * layout.sectors_per_cluster + i,
                c.spt, c.heads);
    expected.insert({id.c, id.h, id.r});
  }
  // Collected apart from the data sectors because the removal below must change these alone: the
  // file's content stays on the disk, and just its entry and its chain are given up.
  std::set<std::vector<int32_t>> tables;
  for (int32_t copy = 0; copy < layout.fat_copies; ++copy) {
    const FsSectorId id = Logical(layout.fat_sector + copy, c.spt, c.heads);
    tables.insert({id.c, id.h, id.r});
  }
  // Both files' entries lie in the directory's first sector.
  const FsSectorId directory = Logical(layout.root_sector, c.spt, c.heads);
  tables.insert({directory.c, directory.h, directory.r});
  expected.insert(tables.begin(), tables.end());
  EXPECT_EQ(changed_sectors(before, after_put), expected);

  ASSERT_EQ(RemoveFsFile(image, volume, "new").status, FsWriteStatus::OK);
  EXPECT_EQ(changed_sectors(after_put, Held()), tables);
  // The removal gives back what the put took.
  ExpectFiles({{"keep", Content(1, 300)}});
}

TEST_P(FsWriteTest, ReplacesAFileWhenAskedInItsEntry) {
  const FsCase& c = GetParam();
  LoadFresh(c.format);
  ASSERT_EQ(Put("a", Content(1, 10)).status, FsWriteStatus::OK);
  const ByteVector before = Held();
  // Without replace, a name already on the disk is refused before anything is written.
  const FsWriteResult taken = Put("a", Content(3, 20));
  EXPECT_EQ(taken.status, FsWriteStatus::NAME_TAKEN);
  EXPECT_STREQ(taken.message, "a: a file of that name is on the disk");
  EXPECT_EQ(Held(), before);

  // One cluster left free: the new file needs it and the old file's.
  std::map<std::string, ByteVector> files;
  // The file a and these free_clusters - 2 files of one byte leave a single cluster free. On
  // n88-2d that is 156 files beside a, 157 of 158 clusters in use.
  for (int32_t i = 0; i + 2 < c.free_clusters; ++i) {
    const std::string name = "f" + std::to_string(i);
    files[name] = Content(10 + i, 1);
    ASSERT_EQ(Put(name.c_str(), files[name]).status, FsWriteStatus::OK);
  }
  FsPutRequest request = Request("a");
  request.replace = true;
  // Two clusters, with one free: this can succeed only if the old file's cluster is counted as
  // available for the new content.
  files["a"] = Content(4, 2 * int64_t(c.cluster_bytes));
  const FsWriteResult replaced = Put(request, files["a"]);
  ASSERT_EQ(replaced.status, FsWriteStatus::OK) << replaced.message;
  ExpectFiles(files);
  // Entry 0 was the first one written. The replaced file keeps its place in the directory and is
  // not added at the end.
  EXPECT_EQ(Listed("a")->entry_index, 0);
  // A byte more than the two clusters hold is refused, the file kept.
  const ByteVector kept = Held();
  // Three clusters against the two that a holds already, with none free elsewhere. The refusal has
  // to come before the old file is given up, or its content would be lost.
  EXPECT_EQ(Put(request, Content(5, 2 * int64_t(c.cluster_bytes) + 1)).status,
            FsWriteStatus::NO_ROOM);
  EXPECT_EQ(Held(), kept);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FsWriteTest, ::testing::ValuesIn(FsCases()),
                         [](const ::testing::TestParamInfo<FsCase>& row) {
                           return std::string(row.param.label);
                         });

// --- Types and their end rules ---

struct TypeCase {
  // Left of the blank comment, a row says what is asked for; right of it, what the directory and
  // the reader must show. -1 is an address not given in the request, or a value the file system
  // does not keep in the listing.
  const char* label;
  FsFormatKind format;
  FsPutType type;
  int32_t load;
  int32_t exec;
  ByteVector data;
  // What the reader makes of it.
  FsFileType listed_type;
  int32_t raw_attribute;
  // Carries what the writer adds to the data: the 0x1A that ends text, the address header of N88
  // machine code, or the block header and trailer of F-BASIC. The test extends it with zeros up to
  // size.
  ByteVector stored;  // the bytes before the end padding
  int64_t size;       // as listed
  int64_t logical_size;
  int32_t listed_load;
  int32_t listed_exec;
  int32_t listed_end;
};

std::ostream& operator<<(std::ostream& out, const TypeCase& c) {
  return out << c.label;
}

ByteVector Join(const std::vector<ByteVector>& parts) {
  ByteVector joined;
  for (const ByteVector& part : parts) {
    joined.insert(joined.end(), part.begin(), part.end());
  }
  return joined;
}

// The n88 machine header is load and end address, low byte first: 3 bytes at 0xC000 end at 0xC002.
// The F-BASIC block is 0x00, length and load address, high byte first, then data, 0xFF, 0x00, 0x00
// and the exec address, so 5 + 3 + 5 = 13 bytes before the 0x1A. With 245 bytes of data it is 5 +
// 245 + 5 + 1 = 256, exactly a sector. An exec address left out is the load address, and a load
// address left out is 0. Text that already has its 0x1A gets no second one, and the zeros behind
// it are dropped.
std::vector<TypeCase> TypeCases() {
  return {
      {"n88_data", FsFormatKind::N88_2D, FsPutType::DATA, -1, -1, Text("AB"), FsFileType::ASCII,
       0x00, Text("AB"), 256, -1, -1, -1, -1},
      {"n88_ascii", FsFormatKind::N88_2D, FsPutType::ASCII, -1, -1, Text("10 PRINT"),
       FsFileType::ASCII, 0x00, Text("10 PRINT\x1A"), 256, 8, -1, -1, -1},
      {"n88_ascii_ended", FsFormatKind::N88_2D, FsPutType::ASCII, -1, -1,
       Join({Text("AB\x1A"), ByteVector(300, 0)}), FsFileType::ASCII, 0x00, Text("AB\x1A"), 256, 2,
       -1, -1, -1},
      {"n88_basic", FsFormatKind::N88_2D, FsPutType::BASIC, -1, -1, Content(1, 300),
       FsFileType::BASIC, 0x80, Content(1, 300), 512, -1, -1, -1, -1},
      {"n88_machine", FsFormatKind::N88_2D, FsPutType::MACHINE, 0xC000, -1, Text("\x3E\x01\xC9"),
       FsFileType::MACHINE, 0x01, ByteVector{0x00, 0xC0, 0x02, 0xC0, 0x3E, 0x01, 0xC9}, 256, -1,
       0xC000, -1, 0xC002},
      {"n88_machine_no_load", FsFormatKind::NEC_1D, FsPutType::MACHINE, -1, -1, Text("\xC9"),
       FsFileType::MACHINE, 0x01, ByteVector{0, 0, 0, 0, 0xC9}, 256, -1, 0, -1, 0},
      {"hu_data", FsFormatKind::HU_BASIC_2D, FsPutType::DATA, -1, -1, Content(2, 5),
       FsFileType::MACHINE, 0x01, Content(2, 5), 5, -1, 0, 0, -1},
      {"hu_ascii", FsFormatKind::HU_BASIC_2D, FsPutType::ASCII, -1, -1, Text("10 CLS"),
       FsFileType::ASCII, 0x04, Text("10 CLS\x1A"), 256, 6, -1, -1, -1},
      {"hu_basic", FsFormatKind::HU_BASIC_2D, FsPutType::BASIC, -1, -1, Content(3, 884),
       FsFileType::BASIC, 0x02, Content(3, 884), 884, -1, -1, -1, -1},
      {"hu_machine", FsFormatKind::HU_BASIC_2D, FsPutType::MACHINE, 0x3000, 0x3010, Content(4, 40),
       FsFileType::MACHINE, 0x01, Content(4, 40), 40, -1, 0x3000, 0x3010, -1},
      {"hu_machine_exec_is_load", FsFormatKind::HU_BASIC_2D, FsPutType::MACHINE, 0x4000, -1,
       Content(4, 1), FsFileType::MACHINE, 0x01, Content(4, 1), 1, -1, 0x4000, 0x4000, -1},
      {"f_data", FsFormatKind::F_BASIC_2D, FsPutType::DATA, -1, -1, Content(5, 3), FsFileType::DATA,
       1, Content(5, 3), 256, -1, -1, -1, -1},
      {"f_ascii", FsFormatKind::F_BASIC_2D, FsPutType::ASCII, -1, -1, Text("10 END\r\n"),
       FsFileType::ASCII, 0, Text("10 END\r\n\x1A"), 256, 8, -1, -1, -1},
      {"f_basic", FsFormatKind::F_BASIC_2D, FsPutType::BASIC, -1, -1, Content(6, 3),
       FsFileType::BASIC, 0, Content(6, 3), 256, -1, -1, -1, -1},
      {"f_machine", FsFormatKind::F_BASIC_2D, FsPutType::MACHINE, 0x6000, 0x6003,
       Text("\x86\x01\x39"), FsFileType::MACHINE, 2,
       Join({ByteVector{0x00, 0x00, 0x03, 0x60, 0x00}, Text("\x86\x01\x39"),
             ByteVector{0xFF, 0x00, 0x00, 0x60, 0x03, 0x1A}}),
       256, 13, 0x6000, 0x6003, -1},
      // The trailer and its 0x1A end the first sector's last byte: one sector.
      {"f_machine_one_sector", FsFormatKind::F_BASIC_2D, FsPutType::MACHINE, 0x1000, -1,
       Content(7, 245), FsFileType::MACHINE, 2,
       Join({ByteVector{0x00, 0x00, 245, 0x10, 0x00}, Content(7, 245),
             ByteVector{0xFF, 0x00, 0x00, 0x10, 0x00, 0x1A}}),
       256, 255, 0x1000, 0x1000, -1},
  };
}

class TypeTest : public BasicWriteTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(TypeTest, SetsTheTypeAndEndsTheFileByItsRules) {
  const TypeCase& c = GetParam();
  LoadFresh(c.format);
  // Each row runs on its own fresh disk, so the file is the only one there and the name can be the
  // same for all rows.
  FsPutRequest request = Request("file", c.type);
  request.load_address = c.load;
  request.exec_address = c.exec;
  const FsWriteResult result = Put(request, c.data);
  ASSERT_EQ(result.status, FsWriteStatus::OK) << result.message;
  Reread();
  const FsFile* file = Listed("file");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->type, c.listed_type);
  EXPECT_EQ(file->raw_attribute, c.raw_attribute);
  EXPECT_EQ(file->size, c.size);
  EXPECT_EQ(file->logical_size, c.logical_size);
  EXPECT_EQ(file->load_address, c.listed_load);
  EXPECT_EQ(file->exec_address, c.listed_exec);
  EXPECT_EQ(file->end_address, c.listed_end);
  EXPECT_EQ(file->fault_count, 0);
  // Rows whose size is the exact byte count gain nothing from the resize; rows with a size in
  // whole sectors are filled with 0x00, which is what the reader must give behind the stored
  // bytes.
  ByteVector expected = c.stored;
  expected.resize(size_t(c.size), 0);
  EXPECT_EQ(ReadBack(*file), expected);
}

INSTANTIATE_TEST_SUITE_P(Types, TypeTest, ::testing::ValuesIn(TypeCases()),
                         [](const ::testing::TestParamInfo<TypeCase>& row) {
                           return std::string(row.param.label);
                         });

// --- Names ---

struct NameCase {
  // The name is given as UTF-8, and listed is what the reader must show for it. A null listed
  // makes the row a refusal, which must leave the image as it was.
  FsFormatKind format;
  const char* name;
  const char* listed;  // null: refused with `message`
  const char* message;
};

TEST_F(BasicWriteTest, StoresNamesByEachFileSystemsRules) {
  // Lengths count in code page 932 bytes: three kana are 9 bytes in UTF-8 but 6 on the disk and
  // fit, a fourth makes 8 and does not. Where a name has an extension it is split at the last dot,
  // so a.b.c is a.b with c. F-BASIC has no such split: its dot is one of the 8 bytes, so GAME.BAS
  // fits and LOADER.BAS, at 10, does not. A dot or space at the end of a part would be lost in the
  // space padding, so those names are refused.
  const NameCase cases[] = {
      {FsFormatKind::N88_2D, "hello.bas", "hello.bas", ""},
      {FsFormatKind::N88_2D, "HELLO", "HELLO", ""},
      {FsFormatKind::N88_2D, "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0", "ゲーム", ""},
      {FsFormatKind::N88_2D, "a.b.c", "a.b.c", ""},
      {FsFormatKind::N88_2D, "abcdefg.bas", nullptr, "n88-2d names are at most 6 + 3 bytes"},
      {FsFormatKind::N88_2D, "a.basic", nullptr, "n88-2d names are at most 6 + 3 bytes"},
      {FsFormatKind::N88_2D, "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0\xE3\x81\x82", nullptr,
       "n88-2d names are at most 6 + 3 bytes"},
      {FsFormatKind::NEC_1D, "toolong", nullptr, "nec-1d names are at most 6 + 3 bytes"},
      {FsFormatKind::N88_2HD, "a.txt1", nullptr, "n88-2hd names are at most 6 + 3 bytes"},
      {FsFormatKind::HU_BASIC_2D, "x1ndpsample.bas", "x1ndpsample.bas", ""},
      {FsFormatKind::HU_BASIC_2D, "abcdefghijklmn", nullptr,
       "hu-basic-2d names are at most 13 + 3 bytes"},
      {FsFormatKind::F_BASIC_2D, "GAME.BAS", "GAME.BAS", ""},
      {FsFormatKind::F_BASIC_2D, "LOADER", "LOADER", ""},
      {FsFormatKind::F_BASIC_2D, "LOADER.BAS", nullptr, "f-basic-2d names are at most 8 bytes"},
      {FsFormatKind::N88_2D, "", nullptr, "no name given"},
      {FsFormatKind::N88_2D, "a:b", nullptr, "a:b: no file name may hold the byte 0x3A"},
      {FsFormatKind::N88_2D, "a\tb", nullptr, "a\tb: no file name may hold the byte 0x09"},
      {FsFormatKind::N88_2D, "..", nullptr, ".. names a folder, not a file"},
      {FsFormatKind::N88_2D, ".bas", nullptr,
       ".bas: n88-2d names need a name before the extension"},
      {FsFormatKind::N88_2D, "ab.", nullptr, "ab.: n88-2d names cannot end with '.'"},
      {FsFormatKind::N88_2D, "ab .c", nullptr,
       "ab .c: n88-2d names cannot end a part with a space"},
      {FsFormatKind::F_BASIC_2D, "AB ", nullptr,
       "AB : f-basic-2d names cannot end a part with a space"},
      {FsFormatKind::N88_2D, "\xF0\x9F\x98\x80", nullptr,
       "\xF0\x9F\x98\x80 has no code page 932 form"},
      {FsFormatKind::N88_2D, "\xFF", nullptr, "the name is not UTF-8"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh disk for each row keeps an earlier name from taking part, and lets the file count
    // below be exactly 1.
    LoadFresh(c.format);
    const ByteVector before = Held();
    const FsWriteResult result = Put(c.name, Content(1, 10));
    if (c.listed == nullptr) {
      EXPECT_EQ(result.status, FsWriteStatus::NAME_INVALID);
      EXPECT_STREQ(result.message, c.message);
      EXPECT_EQ(Held(), before);
      continue;
    }
    ASSERT_EQ(result.status, FsWriteStatus::OK) << result.message;
    Reread();
    ASSERT_EQ(reread.file_count, 1);
    EXPECT_STREQ(reread.files[0].name, c.listed);
    // escaped must be off: the name comes back as plain text, with no byte that the reader had to
    // show in another form.
    EXPECT_FALSE(reread.files[0].escaped);
    // The listed name is the one that finds it.
    EXPECT_EQ(RemoveFsFile(image, volume, c.listed).status, FsWriteStatus::OK);
  }
}

TEST_F(BasicWriteTest, KeepsTheCaseTypedAndTellsNamesApartByTheirBytes) {
  LoadFresh(FsFormatKind::N88_2D);
  ASSERT_EQ(Put("hello.bas", Content(1, 1)).status, FsWriteStatus::OK);
  ASSERT_EQ(Put("HELLO.BAS", Content(2, 1)).status, FsWriteStatus::OK);
  Reread();
  ASSERT_EQ(reread.file_count, 2);
  // The first bytes tell the contents apart, 31 for seed 1 and 62 for seed 2, so each spelling has
  // to find its own file.
  EXPECT_EQ(ReadBack(*Listed("hello.bas"))[0], Content(1, 1)[0]);
  EXPECT_EQ(ReadBack(*Listed("HELLO.BAS"))[0], Content(2, 1)[0]);
  // Stored as typed, space padded: "hello " "bas".
  const ByteVector entry = SectorBytes({18, 1, 1, 1});
  // The 16 bytes of an N88 entry: 6 of name, 3 of extension, the attribute, the first cluster and
  // five 0xFF. The cluster is 72, the first in n88-2d's order of allocation.
  EXPECT_EQ(ByteVector(entry.begin(), entry.begin() + 16),
            Join({Text("hello bas"), ByteVector{0x00, 72}, ByteVector(5, 0xFF)}));
}

// --- Dates (Hu-BASIC) ---

TEST_F(BasicWriteTest, DatesHuBasicEntriesInBcdWithTheWeekday) {
  struct DateCase {
    FsDate date;
    ByteVector stored;  // bytes 24..28
  };
  // The five bytes are the year, then the month in the high and the weekday in the low half of one
  // byte, then day, hour and minute. The month is a single hex digit, so December is 0xC, and
  // Sunday counts as 0: 0x36 is a Saturday in March, 0xC5 a Friday in December. A year of two
  // digits is taken as the 1900s, and seconds are not kept.
  const DateCase cases[] = {
      // The real entry's date: 1986-06-01, a Sunday, 07:51.
      {{1986, 6, 1, 7, 51, -1}, {0x86, 0x60, 0x01, 0x07, 0x51}},
      {{86, 6, 1, 7, 51, -1}, {0x86, 0x60, 0x01, 0x07, 0x51}},
      // A Saturday.
      {{1995, 3, 11, 14, 5, 30}, {0x95, 0x36, 0x11, 0x14, 0x05}},
      {{1900, 2, 28, 0, 0, 0}, {0x00, 0x23, 0x28, 0x00, 0x00}},
      {{1999, 12, 31, 23, 59, 59}, {0x99, 0xC5, 0x31, 0x23, 0x59}},
      // Two digits read as the 1900s cannot hold these: no date rather
      // than one a century off.
      {{2024, 3, 9, 14, 5, 30}, {0, 0, 0, 0, 0}},
      {{2000, 2, 29, 0, 0, 0}, {0, 0, 0, 0, 0}},
      {{1899, 12, 31, 12, 0, 0}, {0, 0, 0, 0, 0}},
      {{-1, -1, -1, -1, -1, -1}, {0, 0, 0, 0, 0}},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.date.year);
    // Each date gets its own disk, so the entry looked at is the first one in the directory, at C0
    // H1 R1.
    LoadFresh(FsFormatKind::HU_BASIC_2D);
    FsPutRequest request = Request("dated");
    request.date = c.date;
    ASSERT_EQ(Put(request, Content(1, 1)).status, FsWriteStatus::OK);
    const ByteVector entry = SectorBytes({0, 1, 1, 1});
    EXPECT_EQ(ByteVector(entry.begin() + 24, entry.begin() + 29), c.stored);
    // The rest of the entry: no password, size 1, load and exec 0, the
    // first cluster 2.
    EXPECT_EQ(entry[17], 0x20);
    // The size field starts here, low byte first, so the 1 is followed by its high byte and then
    // by load and exec address, which are the five zeros of the next check.
    EXPECT_EQ(entry[18], 1);
    EXPECT_EQ(ByteVector(entry.begin() + 19, entry.begin() + 24), ByteVector(5, 0));
    EXPECT_EQ(ByteVector(entry.begin() + 29, entry.begin() + 32), (ByteVector{0, 2, 0}));
    Reread();
    const FsFile* file = Listed("dated");
    ASSERT_NE(file, nullptr);
    // A row with five zeros stands for no date, and the reader has to say so with -1 and not with
    // a year 1900 or a month 0.
    if (c.stored == ByteVector(5, 0)) {
      EXPECT_EQ(file->date.year, -1);
      EXPECT_EQ(file->date.hour, -1);
    } else {
      // Two digits are kept, and read as the 1900s.
      EXPECT_EQ(file->date.year, 1900 + c.date.year % 100);
      EXPECT_EQ(file->date.month, c.date.month);
      EXPECT_EQ(file->date.day, c.date.day);
      EXPECT_EQ(file->date.hour, c.date.hour);
      EXPECT_EQ(file->date.minute, c.date.minute);
    }
  }
  LoadFresh(FsFormatKind::HU_BASIC_2D);
  FsPutRequest request = Request("bad");
  // A month 13 is an error even in a year that would have been stored without a date. The date is
  // checked as given and not dropped quietly because it cannot be kept.
  request.date = {2024, 13, 1, 0, 0, 0};
  EXPECT_EQ(Put(request, Content(1, 1)).status, FsWriteStatus::BAD_ARGUMENT);
}

// --- Refusals: each changes nothing and says why ---

struct RefusalCase {
  // setup brings the fresh disk into the state that provokes the refusal, and write makes the one
  // call that must fail. Both are functions because they have to run after the row's own disk has
  // been loaded, not when the table is built.
  const char* label;
  FsFormatKind format;
  std::function<void()> setup;
  std::function<FsWriteResult()> write;
  FsWriteStatus status;
  const char* message;
};

TEST_F(BasicWriteTest, EachRefusalChangesNothingAndSaysWhy) {
  const auto none = []() {};
  // Several rows need a file that is there already. On a fresh disk it gets the first directory
  // entry and the first cluster of the order, which the rows that damage a chain by hand depend
  // on.
  const auto put_a = []() { ASSERT_EQ(Put("a", Content(1, 10)).status, FsWriteStatus::OK); };
  const auto put = [](const char* name, const ByteVector& data, FsPutType type = FsPutType::DATA,
                      int32_t load = -1, int32_t exec = -1) {
    // Captures by value: the content passed in is a temporary that is gone long before the row
    // runs, so the returned function has to own a copy of it.
    return [=]() {
      FsPutRequest request = Request(name, type);
      request.load_address = load;
      request.exec_address = exec;
      return Put(request, data);
    };
  };
  // The numbers in the messages follow from the rows: 152 x 2048 + 1 bytes need 153 clusters, and
  // 1 << 20 bytes need 512 of 2048. From 0xF000 there are 0x1000 bytes up to 0xFFFF, so 0x1001 are
  // one too many.
  const RefusalCase cases[] = {
      {"taken", FsFormatKind::N88_2D, put_a, put("a", Content(3, 1)), FsWriteStatus::NAME_TAKEN,
       "a: a file of that name is on the disk"},
      {"no room", FsFormatKind::F_BASIC_2D, none, put("big", Content(3, 152 * 2048 + 1)),
       FsWriteStatus::NO_ROOM,
       "no room: the file needs 153 clusters of 2048 bytes, the f-basic-2d disk has 152 free"},
      {"far too large", FsFormatKind::N88_2D, none, put("big", Content(3, 1 << 20)),
       FsWriteStatus::NO_ROOM,
       "no room: the file needs 512 clusters of 2048 bytes, the n88-2d disk has 158 free"},
      {"name", FsFormatKind::N88_2D, none, put("abcdefg", Content(3, 1)),
       FsWriteStatus::NAME_INVALID, "n88-2d names are at most 6 + 3 bytes"},
      {"rm not there", FsFormatKind::HU_BASIC_2D, put_a,
       []() { return RemoveFsFile(image, volume, "b"); }, FsWriteStatus::NOT_FOUND,
       "b: no such file on the hu-basic-2d disk"},
      {"rm in a folder", FsFormatKind::N88_2D, put_a,
       []() { return RemoveFsFile(image, volume, "dir/a"); }, FsWriteStatus::NOT_FOUND,
       "dir/a: no such file on the n88-2d disk"},
      {"put in a folder", FsFormatKind::F_BASIC_2D, none,
       []() {
         FsPutRequest request = Request("a");
         request.directory = "dir";
         return Put(request, Content(1, 1));
       },
       FsWriteStatus::NOT_FOUND, "dir: f-basic-2d disks have no folders"},
      {"mkdir", FsFormatKind::N88_2D, none,
       []() {
         return MakeFsDirectory(image, volume, "dir", FsDate{-1, -1, -1, -1, -1, -1});
       },
       FsWriteStatus::NOT_SUPPORTED, "n88-2d has no folders"},
      {"put on a blank disk", FsFormatKind::BLANK_2D, none, put("a", Content(1, 1)),
       FsWriteStatus::NOT_SUPPORTED, "blank disks hold no file system"},
      {"rm on a blank disk", FsFormatKind::BLANK_2HD, none,
       []() { return RemoveFsFile(image, volume, "a"); }, FsWriteStatus::NOT_SUPPORTED,
       "blank disks hold no file system"},
      {"an address for data", FsFormatKind::HU_BASIC_2D, none,
       put("a", Content(1, 1), FsPutType::DATA, 0x1000), FsWriteStatus::BAD_ARGUMENT,
       "load and exec addresses are for machine code (--type=machine)"},
      {"a load address for text", FsFormatKind::N88_2D, none,
       put("a", Content(1, 1), FsPutType::ASCII, 0x1000), FsWriteStatus::BAD_ARGUMENT,
       "a load address is for a machine-language file (--type=machine)"},
      {"an exec address on n88", FsFormatKind::N88_2DD, none,
       put("a", Content(1, 1), FsPutType::MACHINE, 0x1000, 0x1000), FsWriteStatus::BAD_ARGUMENT,
       "n88-2dd keeps no exec address: a machine-language file holds its load and end address"},
      {"an address past 0xFFFF", FsFormatKind::F_BASIC_2D, none,
       put("a", Content(1, 1), FsPutType::MACHINE, 0x10000), FsWriteStatus::BAD_ARGUMENT,
       "addresses are 0..0xFFFF"},
      {"machine code past 0xFFFF", FsFormatKind::N88_2D, none,
       put("a", Content(1, 0x1001), FsPutType::MACHINE, 0xF000), FsWriteStatus::TOO_LARGE,
       "a machine-language file holds 1 to 0x1000 bytes from its load address 0xF000"},
      {"empty machine code", FsFormatKind::F_BASIC_2D, none,
       put("a", {}, FsPutType::MACHINE, 0x1000), FsWriteStatus::TOO_LARGE,
       "a machine-language block holds 1 to 0xF000 bytes from its load address 0x1000"},
      {"hu size field", FsFormatKind::HU_BASIC_2D, none, put("a", Content(1, 0x10000)),
       FsWriteStatus::TOO_LARGE,
       "hu-basic-2d files are at most 65535 bytes (the size field is 16 bits)"},
      {"text after its end", FsFormatKind::N88_2D, none,
       put("a",
           Text("AB\x1A"
                "CD"),
           FsPutType::ASCII),
       FsWriteStatus::BAD_ARGUMENT,
       "n88-2d text ends at its first 0x1A (byte 2), and this one goes on after it: put it as "
       "data"},
      {"fat copies differ", FsFormatKind::N88_2D,
       []() {
         // R15 is the second FAT copy, and byte 10 is the value of cluster 10. The first copy
         // still has it as free, so the two disagree in one cluster.
         Poke({18, 1, 15, 1}, 10, 0x00);
       },
       put("a", Content(1, 1)), FsWriteStatus::VOLUME_FAULT,
       "the n88-2d volume reads with a fault: FAT copy 2 differs from copy 1 in 1 clusters, the "
       "first 10 (fat-copies-differ)"},
      {"fat copies differ on rm", FsFormatKind::NEC_1D,
       []() {
         ASSERT_EQ(Put("a", Content(1, 10)).status, FsWriteStatus::OK);
         // R16 is the third FAT copy and 34 the cluster that a was given. The value 0xFF makes it
         // free in this copy alone.
         Poke({18, 0, 16, 1}, 34, 0xFF);
       },
       []() { return RemoveFsFile(image, volume, "a"); }, FsWriteStatus::VOLUME_FAULT,
       "the nec-1d volume reads with a fault: FAT copy 3 differs from copy 1 in 1 clusters, the "
       "first 34 (fat-copies-differ)"},
      {"a loop", FsFormatKind::N88_2D,
       []() {
         ASSERT_EQ(Put("a", Content(1, 10)).status, FsWriteStatus::OK);
         // The link is set in all three copies. Changed in one alone, the volume would be refused
         // because its copies differ, and the loop of cluster 72 to itself would not be what is
         // reported.
         for (int32_t r = 14; r <= 16; ++r) {
           Poke({18, 1, r, 1}, 72, 72);
         }
       },
       put("b", Content(1, 1)), FsWriteStatus::VOLUME_FAULT,
       "the n88-2d volume reads with a fault: a: chain-loop at cluster 72"},
      {"a chain into a free cluster", FsFormatKind::HU_BASIC_2D,
       []() {
         ASSERT_EQ(Put("a", Content(1, 10)).status, FsWriteStatus::OK);
         // Byte 2 is the value of cluster 2, the first of a on a Hu-BASIC disk. It now links to
         // cluster 9, which is still free.
         Poke({0, 0, 15, 1}, 2, 9);
       },
       []() { return RemoveFsFile(image, volume, "a"); }, FsWriteStatus::VOLUME_FAULT,
       "the hu-basic-2d volume reads with a fault: a: chain-free at cluster 9"},
      {"a link out of range", FsFormatKind::F_BASIC_2D,
       []() {
         ASSERT_EQ(Put("a", Content(1, 10)).status, FsWriteStatus::OK);
         // In the F-BASIC FAT the cluster values start at byte 5, so this is cluster 0, the first
         // of a. Its clusters are 0 to 151, so a link to 160 leads off the disk.
         Poke({1, 0, 1, 1}, 5, 160);
       },
       put("b", Content(1, 1)), FsWriteStatus::VOLUME_FAULT,
       "the f-basic-2d volume reads with a fault: a: chain-out-of-range at cluster 160"},
      {"shared clusters", FsFormatKind::N88_2D,
       []() {
         ASSERT_EQ(Put("a", Content(1, 10)).status, FsWriteStatus::OK);
         ASSERT_EQ(Put("b", Content(2, 10)).status, FsWriteStatus::OK);
         // Entries are 16 bytes long, so this is the second one, b, and byte 10 holds its first
         // cluster. It becomes 72, the cluster that belongs to a.
         Poke({18, 1, 1, 1}, 16 + 10, 72);
       },
       put("c", Content(1, 1)), FsWriteStatus::VOLUME_FAULT,
       "the n88-2d volume reads with a fault: a and b share cluster 72"},
      {"a full directory", FsFormatKind::HU_BASIC_2D,
       []() {
         // Folders hold no chain: 128 of them fill the directory.
         for (int32_t r = 1; r <= 16; ++r) {
           // Eight entries of 32 bytes in each of 16 sectors make the 128. The first byte 0x80
           // marks a folder, and the next two give each its own name, from BA to QH, with spaces
           // behind.
           ByteVector sector(SECTOR, 0x20);
           for (int32_t e = 0; e < 8; ++e) {
             sector[size_t(e) * 32] = 0x80;
             sector[size_t(e) * 32 + 1] = uint8_t('A' + r);
             sector[size_t(e) * 32 + 2] = uint8_t('A' + e);
           }
           SetSectorBytes({0, 1, r, 1}, sector);
         }
       },
       put("a", Content(1, 1)), FsWriteStatus::NO_ROOM,
       "the hu-basic-2d directory is full (128 entries)"},
      {"replace a folder", FsFormatKind::HU_BASIC_2D,
       []() {
         // The entries after the first stay 0xFF, unused, so the directory holds this folder and
         // nothing else.
         ByteVector sector(SECTOR, 0xFF);
         std::fill(sector.begin(), sector.begin() + 32, 0x20);
         sector[0] = 0x80;
         sector[1] = 'D';
         SetSectorBytes({0, 1, 1, 1}, sector);
       },
       []() {
         FsPutRequest request = Request("D");
         request.replace = true;
         return Put(request, Content(1, 1));
       },
       FsWriteStatus::NOT_SUPPORTED, "D is a folder, which is not replaced here"},
      {"rm a folder", FsFormatKind::HU_BASIC_2D,
       []() {
         ByteVector sector(SECTOR, 0xFF);
         std::fill(sector.begin(), sector.begin() + 32, 0x20);
         sector[0] = 0x80;
         sector[1] = 'D';
         SetSectorBytes({0, 1, 1, 1}, sector);
       },
       []() { return RemoveFsFile(image, volume, "D"); }, FsWriteStatus::NOT_SUPPORTED,
       "D is a folder, whose entries are not read here"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.label);
    LoadFresh(c.format);
    c.setup();
    // Taken after setup, so that a row which damages the disk on purpose compares with the damaged
    // state: the refused call must neither write nor repair anything.
    const ByteVector before = Held();
    const FsWriteResult result = c.write();
    EXPECT_EQ(result.status, c.status) << result.message;
    EXPECT_STREQ(result.message, c.message);
    EXPECT_EQ(Held(), before);
  }
}

// Sector records a disk has lost or cut short: the volume is refused when
// its tables are hit, and a free cluster the image does not hold whole is
// passed over.
TEST_F(BasicWriteTest, RefusesLostTablesAndPassesOverLostClusters) {
  // C18 H1: records 2 (R3, a directory sector), 14 (R15, FAT copy 2); C18
  // H0 R1: cluster 72's first sector.
  const auto renumber = [](ByteVector bytes, size_t track, size_t record) {
    // The D88 track table begins at 0x20 with 4 bytes for each track, low byte first. Three of
    // them are enough for disks of this size.
    const size_t entry = 0x20 + 4 * track;
    const size_t offset =
        size_t(bytes[entry]) | size_t(bytes[entry + 1]) << 8 | size_t(bytes[entry + 2]) << 16;
    // Byte 2 of a record header is R. With 99 there, a search for the sector's real number finds
    // nothing, although the record and the size of the file stay as they were. The bytes came in
    // by value, so the fresh disk can serve the next case too.
    bytes[offset + record * RECORD + 2] = 99;
    return bytes;
  };
  const ByteVector fresh = Format(FsFormatKind::N88_2D);
  struct LostCase {
    size_t track;
    size_t record;
    FsWriteStatus status;
    const char* message;
  };
  // Track 37 is C18 H1, where record 2 is R3 and record 14 is R15, as the records lie in order of
  // R.
  const LostCase cases[] = {
      {37, 2, FsWriteStatus::VOLUME_FAULT,
       "the n88-2d volume reads with a fault: the directory sector (C18 H1 R3) is missing "
       "(sector-missing)"},
      {37, 14, FsWriteStatus::VOLUME_FAULT,
       "the n88-2d volume reads with a fault: FAT copy 2 (C18 H1 R15) is missing "
       "(sector-missing)"},
  };
  for (const LostCase& c : cases) {
    SCOPED_TRACE(c.message);
    Load(renumber(fresh, c.track, c.record));
    // The disk is still recognised with the sector lost; it is the put that has to notice the
    // fault and name the sector.
    ASSERT_EQ(volume.kind, FsKind::N88_2D);
    const ByteVector before = Held();
    const FsWriteResult result = Put("a", Content(1, 1));
    EXPECT_EQ(result.status, c.status);
    EXPECT_STREQ(result.message, c.message);
    EXPECT_EQ(Held(), before);
  }
  // Track 36 is C18 H0, and its first sector is 36 x 16 = 576 = 72 x 8, the start of cluster 72.
  Load(renumber(fresh, 36, 0));
  ASSERT_EQ(Put("a", Content(1, 1)).status, FsWriteStatus::OK);
  Reread();
  EXPECT_EQ(Listed("a")->first_cluster, 73);
  // The cluster passed over stays marked as free; it is neither given to the file nor taken out of
  // use in the FAT.
  EXPECT_EQ(reread.fat[72], 0xFF);
}

// Each FAT copy keeps its own bytes past the last cluster (BASIC's working
// bytes), and the copies' cluster values stay alike.
TEST_F(BasicWriteTest, KeepsEachFatCopysBytesPastTheLastCluster) {
  LoadFresh(FsFormatKind::N88_2D);
  const ByteVector working = {0xAE, 0xF0, 0xEB, 0x00, 0x48, 0x48, 0x00, 0x01};
  for (int32_t r = 14; r <= 16; ++r) {
    // n88-2d has clusters 0 to 159, so bytes 160 and up have no cluster. Byte 200 gets a value of
    // its own in each copy, so a writer that copied one FAT sector over the others would be
    // caught.
    ByteVector sector = SectorBytes({18, 1, r, 1});
    std::copy(working.begin(), working.end(), sector.begin() + 160);
    sector[200] = uint8_t(r);
    SetSectorBytes({18, 1, r, 1}, sector);
  }
  // A put, a removal and a put again write the FAT three times, each time over the bytes that must
  // survive.
  ASSERT_EQ(Put("a", Content(1, 3000)).status, FsWriteStatus::OK);
  ASSERT_EQ(RemoveFsFile(image, volume, "a").status, FsWriteStatus::OK);
  ASSERT_EQ(Put("b", Content(2, 5000)).status, FsWriteStatus::OK);
  const ByteVector first = SectorBytes({18, 1, 14, 1});
  for (int32_t r = 14; r <= 16; ++r) {
    const ByteVector sector = SectorBytes({18, 1, r, 1});
    EXPECT_EQ(ByteVector(sector.begin(), sector.begin() + 160),
              ByteVector(first.begin(), first.begin() + 160));
    EXPECT_EQ(ByteVector(sector.begin() + 160, sector.begin() + 168), working);
    EXPECT_EQ(sector[200], r);
  }
  // b: 5000 bytes, 20 sectors: 72, 73 whole, 76 with 4 sectors.
  EXPECT_EQ(first[72], 73);
  EXPECT_EQ(first[73], 76);
  // The last cluster holds 0xC0 plus the number of sectors in use in it, here 4: 20 sectors less
  // the two full clusters of 8.
  EXPECT_EQ(first[76], 0xC4);
  Reread();
  EXPECT_EQ(reread.fault_count, 0);
}

// A deleted entry is reused before an unused one.
TEST_F(BasicWriteTest, ReusesTheFirstDeletedOrUnusedEntry) {
  LoadFresh(FsFormatKind::F_BASIC_2D);
  // On an empty disk A, B and C get entries 0, 1 and 2 and clusters 0, 1 and 2. Removing B frees
  // entry 1 and cluster 1, and D has to get both.
  for (const char* name : {"A", "B", "C"}) {
    ASSERT_EQ(Put(name, Content(1, 1)).status, FsWriteStatus::OK);
  }
  ASSERT_EQ(RemoveFsFile(image, volume, "B").status, FsWriteStatus::OK);
  ASSERT_EQ(Put("D", Content(2, 1)).status, FsWriteStatus::OK);
  Reread();
  EXPECT_EQ(Listed("D")->entry_index, 1);
  EXPECT_EQ(Listed("D")->first_cluster, 1);
  EXPECT_EQ(reread.deleted_count, 0);
  // The F-BASIC entry: name, three 0x00, type, flags, cluster, 0x00, 16 x 0xFF.
  const ByteVector directory = SectorBytes({1, 0, 4, 1});
  // Entries are 32 bytes here, so this is entry 1. Nothing of the removed B may be left in it, the
  // trailing 0xFF bytes included.
  EXPECT_EQ(ByteVector(directory.begin() + 32, directory.begin() + 64),
            Join({Text("D       "), ByteVector{0, 0, 0, 1, 0, 0, 1, 0}, ByteVector(16, 0xFF)}));
}

// File data on an n88-2hd disk where a 2DD or 2D layout keeps its FAT
// (C40 H0 R14, cluster 80; C18 H1 R14, cluster 37) may carry that FAT's
// 0xFE marks: the disk still reads as n88-2hd, its tracks being of 26
// sectors.
TEST_F(BasicWriteTest, FileDataWithAnotherLayoutsMarksKeepsTheFileSystem) {
  struct MarkCase {
    int32_t cluster;  // holding the other layout's FAT sector
    int32_t offset;   // of its marks in the cluster
    int32_t marks;    // bytes 0xFE there
  };
  // 2HD clusters in their order: 69, 71, 68, 72, ..., 80 the 20th, 37 the 65th.
  const MarkCase cases[] = {{80, 13 * SECTOR + 80, 1}, {37, 13 * SECTOR + 74, 2}};
  for (const MarkCase& c : cases) {
    SCOPED_TRACE(c.cluster);
    LoadFresh(FsFormatKind::N88_2HD);
    const int64_t cluster_bytes = int64_t(26) * SECTOR;
    // Turns a cluster number into its place in the order 69, 71, 68, 72 and so on around cluster
    // 70: two for each step of distance, the lower one first. Cluster 80 is 10 away, so place 2 x
    // 9 + 1 = 19; cluster 37 is 33 away, so place 64, both counted from 0.
    const int32_t distance = c.cluster < 70 ? 70 - c.cluster : c.cluster - 70;
    const int64_t place = 2 * (distance - 1) + (c.cluster < 70 ? 0 : 1);
    // The file is made just long enough to fill the cluster at that place. It ends on a whole
    // sector, so the reader gives it back without padding.
    ByteVector content = Content(5, (place + 1) * cluster_bytes);
    for (int32_t copy = 0; copy < 3; ++copy) {
      for (int32_t i = 0; i < c.marks; ++i) {
        // The offset begins with 13 sectors, which is R14 of the cluster's track, and copy moves
        // on to R15 and R16, where the other layout has its second and third FAT.
        content[size_t(place * cluster_bytes + c.offset + int64_t(copy) * SECTOR + i)] = 0xFE;
      }
    }
    ASSERT_EQ(Put("marks", content).status, FsWriteStatus::OK);
    EXPECT_EQ(Reread(), FsKind::N88_2HD);
    const FsFile* file = Listed("marks");
    EXPECT_TRUE(file != nullptr && ReadBack(*file) == content);
  }
}

// --- Boot programs ---

TEST_F(BasicWriteTest, WritesAnX1IplRecordAndItsProgramOnBlankDisks) {
  struct IplCase {
    FsFormatKind format;
    int32_t size;
    int32_t load;
    int32_t exec;
  };
  // 2HD: 26 sectors a track, so a program of 27 sectors crosses onto C0 H1.
  const IplCase cases[] = {
      {FsFormatKind::BLANK_2D, 1000, 0x0000, -1},
      {FsFormatKind::BLANK_2D, 16 * SECTOR, 0x6000, 0x6000},
      {FsFormatKind::BLANK_2HD, 26 * SECTOR + 10, 0xFD00, 0xFD10},
      {FsFormatKind::BLANK_2HD, 1, -1, -1},
  };
  for (const IplCase& c : cases) {
    SCOPED_TRACE(c.size);
    LoadFresh(c.format);
    const ByteVector program = Content(9, c.size);
    // The leading true asks for an X1 IPL record; with false, as in the tests further down, the
    // data itself becomes the boot sector.
    const FsBootRequest request = {true, "X1Balls", c.load, c.exec};
    const FsWriteResult result =
        WriteFsBoot(image, volume, request, program.data(), int64_t(program.size()));
    ASSERT_EQ(result.status, FsWriteStatus::OK) << result.message;
    ASSERT_EQ(Reread(), FsKind::X1_IPL);
    ASSERT_EQ(reread.file_count, 1);
    const FsFile& file = reread.files[0];
    EXPECT_STREQ(file.name, "X1Balls.Sys");
    EXPECT_EQ(file.size, c.size);
    // A load address not given is 0, and an exec address not given is the load address.
    const int32_t load = c.load < 0 ? 0 : c.load;
    EXPECT_EQ(file.load_address, load);
    EXPECT_EQ(file.exec_address, c.exec < 0 ? load : c.exec);
    // The record is sector 0 and its program starts right behind it at sector 1, C0 H0 R2.
    EXPECT_EQ(file.first_cluster, 1);
    EXPECT_EQ(ReadBack(file), program);
    const ByteVector record = SectorBytes({0, 0, 1, 1});
    // 32 bytes: 0x01, 13 of name, 3 of extension and a space, then size, load and exec address,
    // low byte first, six zeros and the start sector. 1000 bytes give 0xE8, 0x03. The rest of the
    // sector is 0x00.
    ByteVector expected = Join({ByteVector{0x01}, Text("X1Balls      Sys "),
                                ByteVector{uint8_t(c.size), uint8_t(c.size >> 8), uint8_t(load),
                                           uint8_t(load >> 8), uint8_t(c.exec < 0 ? load : c.exec),
                                           uint8_t((c.exec < 0 ? load : c.exec) >> 8)},
                                ByteVector(6, 0), ByteVector{1, 0}});
    expected.resize(SECTOR, 0);
    EXPECT_EQ(record, expected);
  }
}

TEST_F(BasicWriteTest, ReplacesTheIplRecordOfAnX1IplDisk) {
  LoadFresh(FsFormatKind::BLANK_2D);
  const ByteVector first = Content(1, 3000);
  ASSERT_EQ(WriteFsBoot(image, volume, {true, "FIRST", -1, -1}, first.data(), 3000).status,
            FsWriteStatus::OK);
  Reread();
  ASSERT_EQ(reread.kind, FsKind::X1_IPL);
  // Opened again, as a tool would: the disk is an x1-ipl disk now.
  Load(Held());
  // Load detected the disk again. Without that, volume would still say blank, and the second write
  // would not be tried on an x1-ipl disk.
  ASSERT_EQ(volume.kind, FsKind::X1_IPL);
  const ByteVector second = Content(2, 500);
  ASSERT_EQ(WriteFsBoot(image, volume, {true, "SECOND", -1, -1}, second.data(), 500).status,
            FsWriteStatus::OK);
  ASSERT_EQ(Reread(), FsKind::X1_IPL);
  EXPECT_STREQ(reread.files[0].name, "SECOND.Sys");
  // The size in the new record decides where the program ends: 500 bytes come back, although the
  // one before it had 3000.
  EXPECT_EQ(ReadBack(reread.files[0]), second);
}

TEST_F(BasicWriteTest, RefusesAnX1IplRecordThatCannotBeWritten) {
  struct IplRefusal {
    FsFormatKind format;
    const char* name;
    int64_t size;
    int32_t load;
    FsWriteStatus status;
    const char* message;
  };
  const IplRefusal cases[] = {
      {FsFormatKind::HU_BASIC_2D, "X", 10, -1, FsWriteStatus::NOT_SUPPORTED,
       "an X1 IPL record goes on a blank disk or an x1-ipl disk; this one holds hu-basic-2d"},
      {FsFormatKind::BLANK_2D, "ABCDEFGHIJKLMN", 10, -1, FsWriteStatus::NAME_INVALID,
       "X1 IPL names are at most 13 bytes"},
      {FsFormatKind::BLANK_2D, nullptr, 10, -1, FsWriteStatus::NAME_INVALID,
       "an X1 IPL record needs a name"},
      {FsFormatKind::BLANK_2D, "X", 0, -1, FsWriteStatus::BAD_ARGUMENT,
       "an X1 IPL program holds at least one byte"},
      {FsFormatKind::BLANK_2HD, "X", 0x10000, -1, FsWriteStatus::TOO_LARGE,
       "X1 IPL programs are at most 65535 bytes (the size field is 16 bits)"},
      {FsFormatKind::BLANK_2D, "X", 10, 0x10000, FsWriteStatus::BAD_ARGUMENT,
       "addresses are 0..0xFFFF"},
  };
  // As long as the largest size in the table, so each row can pass its own size with the same
  // buffer behind it.
  const ByteVector program = Content(1, 0x10000);
  for (const IplRefusal& c : cases) {
    SCOPED_TRACE(c.message);
    LoadFresh(c.format);
    const ByteVector before = Held();
    const FsWriteResult result =
        WriteFsBoot(image, volume, {true, c.name, c.load, -1}, program.data(), c.size);
    EXPECT_EQ(result.status, c.status);
    EXPECT_STREQ(result.message, c.message);
    EXPECT_EQ(Held(), before);
  }
}

TEST_F(BasicWriteTest, WritesAFileAsTheBootSectorOfEachKind) {
  // Goes through three calls on each kind: a file one byte too long, addresses that have no place
  // without an IPL record, and a boot program that is accepted.
  struct BootCase {
    FsFormatKind format;
    int32_t n;       // of C0 H0 R1
    FsKind after;    // the disk's kind once written
    bool reserves;   // cluster 0 becomes 0xFE (NEC FAT8)
    FsSectorId fat;  // the first FAT copy, when it does
  };
  // The boot sector is in cluster 0 on the NEC disks, so that cluster must be withheld from files.
  // n88-2hd needs no change, as a fresh disk has it marked already, and its FM track makes the
  // sector 128 bytes long. The blank disks turn into custom-boot ones, as there is no file system
  // to go by.
  const BootCase cases[] = {
      {FsFormatKind::N88_2D, 1, FsKind::N88_2D, true, {18, 1, 14, 1}},
      {FsFormatKind::N88_2DD, 1, FsKind::N88_2DD, true, {40, 0, 14, 1}},
      {FsFormatKind::NEC_1D, 1, FsKind::NEC_1D, true, {18, 0, 14, 1}},
      {FsFormatKind::N88_2HD, 0, FsKind::N88_2HD, false, {}},
      {FsFormatKind::HU_BASIC_2D, 1, FsKind::HU_BASIC_2D, false, {}},
      {FsFormatKind::F_BASIC_2D, 1, FsKind::F_BASIC_2D, false, {}},
      {FsFormatKind::BLANK_2D, 1, FsKind::CUSTOM_BOOT, false, {}},
      {FsFormatKind::BLANK_2HD, 1, FsKind::CUSTOM_BOOT, false, {}},
  };
  for (const BootCase& c : cases) {
    SCOPED_TRACE(FsFormatKindName(c.format));
    LoadFresh(c.format);
    const int32_t length = 128 << c.n;
    const ByteVector too_long = Content(1, length + 1);
    const ByteVector before = Held();
    const FsWriteResult refused =
        WriteFsBoot(image, volume, {false, nullptr, -1, -1}, too_long.data(), length + 1);
    EXPECT_EQ(refused.status, FsWriteStatus::TOO_LARGE);
    EXPECT_EQ(std::string(refused.message), "the boot sector C0 H0 R1 holds " +
                                                std::to_string(length) + " bytes; the file has " +
                                                std::to_string(length + 1));
    EXPECT_EQ(Held(), before);
    // Just 10 bytes are passed here, which would fit, so the address alone is the reason for the
    // refusal.
    const FsWriteResult addressed =
        WriteFsBoot(image, volume, {false, nullptr, 0x1000, -1}, too_long.data(), 10);
    EXPECT_EQ(addressed.status, FsWriteStatus::BAD_ARGUMENT);
    EXPECT_STREQ(addressed.message, "load and exec addresses are for an X1 IPL record (--ipl=x1)");
    EXPECT_EQ(Held(), before);

    const ByteVector boot = Content(2, 100);
    const FsWriteResult result =
        WriteFsBoot(image, volume, {false, nullptr, -1, -1}, boot.data(), 100);
    ASSERT_EQ(result.status, FsWriteStatus::OK) << result.message;
    ByteVector expected = boot;
    // A program shorter than the sector is filled with 0x00 to its end, over whatever the sector
    // held.
    expected.resize(size_t(length), 0);
    EXPECT_EQ(SectorBytes({0, 0, 1, c.n}), expected);
    EXPECT_EQ(Reread(), c.after);
    EXPECT_EQ(reread.fault_count, 0);
    if (c.reserves) {
      for (int32_t copy = 0; copy < 3; ++copy) {
        // Byte 0 of a FAT copy is the value of cluster 0. The copies lie in consecutive sectors,
        // and each has to carry the mark, or the volume would be refused for copies that differ.
        EXPECT_EQ(SectorBytes({c.fat.c, c.fat.h, c.fat.r + copy, 1})[0], 0xFE);
      }
    }
    if (c.after == FsKind::CUSTOM_BOOT) {
      ASSERT_TRUE(reread.has_boot);
      // What the reader gives as the boot program is the full sector, padding included, and not
      // just the 100 bytes that were written.
      EXPECT_EQ(ReadBack(reread.boot), expected);
    }
  }
}

TEST_F(BasicWriteTest, KeepsTheBootProgramOfAnNecDiskFromFiles) {
  LoadFresh(FsFormatKind::N88_2D);
  const ByteVector boot = Content(2, 256);
  ASSERT_EQ(WriteFsBoot(image, volume, {false, nullptr, -1, -1}, boot.data(), 256).status,
            FsWriteStatus::OK);
  // The disk filled to its last free cluster leaves the boot sector alone.
  const ByteVector all = Content(3, int64_t(157) * 2048);
  ASSERT_EQ(Put("all", all).status, FsWriteStatus::OK);
  EXPECT_EQ(Put("more", Content(1, 1)).status, FsWriteStatus::NO_ROOM);
  EXPECT_EQ(SectorBytes({0, 0, 1, 1}), boot);
  ASSERT_EQ(Reread(), FsKind::N88_2D);
  EXPECT_EQ(ReadBack(*Listed("all")), all);

  // A file in cluster 0 keeps a boot sector off it.
  LoadFresh(FsFormatKind::N88_2D);
  // Without a boot sector all 158 clusters can go to a file, cluster 0 among them. Writing the
  // boot sector now would destroy part of that file.
  ASSERT_EQ(Put("all", Content(3, int64_t(158) * 2048)).status, FsWriteStatus::OK);
  const ByteVector before = Held();
  const FsWriteResult refused =
      WriteFsBoot(image, volume, {false, nullptr, -1, -1}, boot.data(), 256);
  EXPECT_EQ(refused.status, FsWriteStatus::IN_USE);
  // The message names the file that holds the cluster; here the file itself is called all.
  EXPECT_STREQ(refused.message, "C0 H0 R1 is in cluster 0, which all uses");
  EXPECT_EQ(Held(), before);
}

// On FAT12 the boot sector holds the parameter block that the disk is read
// by: the file's bytes go in around it, as mformat -B keeps the geometry.
TEST_F(BasicWriteTest, KeepsTheParameterBlockOfAFat12BootSector) {
  d88test::Fat12Volume fat12(d88test::Geometry360K());
  fat12.WriteBootSector();
  Load(d88test::BuildImage({fat12.ToDisk()}));
  ASSERT_EQ(volume.kind, FsKind::FAT12);
  const ByteVector old = SectorBytes({0, 0, 1, 2});
  const ByteVector boot = Content(5, 512);
  ASSERT_EQ(WriteFsBoot(image, volume, {false, nullptr, -1, -1}, boot.data(), 512).status,
            FsWriteStatus::OK);
  ByteVector expected = boot;
  // The bytes from 0x0B up to and including 0x23 come from the old sector, the rest, the jump at
  // the start included, from the file. The content differs from the block there, so an overwritten
  // geometry would show.
  std::copy(old.begin() + 0x0B, old.begin() + 0x24, expected.begin() + 0x0B);
  EXPECT_EQ(SectorBytes({0, 0, 1, 2}), expected);
  ASSERT_EQ(Reread(), FsKind::FAT12);
  // The reader must still find the 360K geometry in the sector: 720 sectors and 112 root entries.
  EXPECT_EQ(reread.layout.total_sectors, 720);
  EXPECT_EQ(reread.layout.root_entries, 112);

  // Byte 0 tells Human68k from the rest: it must keep the disk what it is.
  const ByteVector x68 = Join({ByteVector{0x60, 0x3C}, Content(6, 100)});
  const ByteVector before = Held();
  // A first byte 0x60 would make the reader take this plain FAT12 disk for a Human68k one, so the
  // same bytes that are accepted further down are refused here.
  EXPECT_EQ(WriteFsBoot(image, volume, {false, nullptr, -1, -1}, x68.data(), 102).status,
            FsWriteStatus::BAD_ARGUMENT);
  EXPECT_EQ(Held(), before);

  d88test::Fat12Volume human(d88test::Geometry1232K());
  human.WriteBootSector({0x60, 0x3C});
  Load(d88test::BuildImage({human.ToDisk()}));
  ASSERT_EQ(volume.kind, FsKind::FAT12_HUMAN68K);
  // A usual x86 jump at the start of a boot sector. On a Human68k disk it would change the kind
  // the disk is read as, the reverse of the case above.
  const ByteVector x86 = {0xEB, 0x3C, 0x90};
  const FsWriteResult refused = WriteFsBoot(image, volume, {false, nullptr, -1, -1}, x86.data(), 3);
  EXPECT_EQ(refused.status, FsWriteStatus::BAD_ARGUMENT);
  EXPECT_STREQ(refused.message,
               "fat12-human68k boot sectors start with 0x60, by which the disk reads as Human68k");
  ASSERT_EQ(WriteFsBoot(image, volume, {false, nullptr, -1, -1}, x68.data(), 102).status,
            FsWriteStatus::OK);
  EXPECT_EQ(Reread(), FsKind::FAT12_HUMAN68K);
  EXPECT_EQ(reread.layout.total_sectors, 1232);
}

// A disk that carries the DOS 4 extended block (as format writes it) keeps
// it too: its serial number and label are the volume's, and DOS and
// fsck.fat read them.
TEST_F(BasicWriteTest, KeepsTheExtendedBlockOfAFat12BootSector) {
  LoadFresh(FsFormatKind::FAT12_2HD);
  ASSERT_EQ(volume.kind, FsKind::FAT12);
  const ByteVector old = SectorBytes({0, 0, 1, 3});
  // 0x29 at 0x26 is the signature of the extended block. The test depends on it, since it is what
  // tells that the serial number, label and type name follow.
  ASSERT_EQ(old[0x26], 0x29);
  const ByteVector boot = Content(9, 1024);
  ASSERT_EQ(WriteFsBoot(image, volume, {false, nullptr, -1, -1}, boot.data(), 1024).status,
            FsWriteStatus::OK);
  ByteVector expected = boot;
  // The kept range runs to 0x3D, past the plain parameter block, and so covers the signature,
  // serial number, label and file system name. Boot code may start at 0x3E.
  std::copy(old.begin() + 0x0B, old.begin() + 0x3E, expected.begin() + 0x0B);
  EXPECT_EQ(SectorBytes({0, 0, 1, 3}), expected);
  EXPECT_EQ(Reread(), FsKind::FAT12);
}

// An outside reader: MAME's floptool reads the disks written here through
// its own D88 loader and writes every sector out raw as a Memotech MTX image
// (16 x 256 bytes a track, head 0 then head 1); its bytes must be ours.
TEST_F(BasicWriteTest, FloptoolReadsEverySectorWritten) {
  const std::string floptool = "/usr/bin/floptool";
  // The tool is optional, so a machine without it skips the test and does not fail it.
  if (access(floptool.c_str(), X_OK) != 0) {
    GTEST_SKIP() << "floptool (mame-tools) is not installed";
  }
  struct FloptoolCase {
    FsFormatKind format;
    int32_t cylinders;
    int32_t heads;
  };
  const FloptoolCase cases[] = {
      {FsFormatKind::N88_2D, 40, 2},     {FsFormatKind::N88_2DD, 80, 2},
      {FsFormatKind::NEC_1D, 40, 1},     {FsFormatKind::HU_BASIC_2D, 40, 2},
      {FsFormatKind::F_BASIC_2D, 40, 2}, {FsFormatKind::BLANK_2D, 40, 2},
  };
  for (const FloptoolCase& c : cases) {
    SCOPED_TRACE(FsFormatKindName(c.format));
    LoadFresh(c.format);
    // A blank disk takes no files, so its content is written as an IPL record with a program. The
    // other kinds get a data file of several sectors and a text.
    if (c.format == FsFormatKind::BLANK_2D) {
      const ByteVector program = Content(1, 5000);
      ASSERT_EQ(WriteFsBoot(image, volume, {true, "IPL", -1, -1}, program.data(), 5000).status,
                FsWriteStatus::OK);
    } else {
      ASSERT_EQ(Put("one", Content(1, 3000)).status, FsWriteStatus::OK);
      ASSERT_EQ(Put("two", Text(std::string(700, 'T')), FsPutType::ASCII).status,
                FsWriteStatus::OK);
    }
    Reread();
    // Reread saved the image under this name last.
    const std::string saved = dir_.File("saved-" + std::to_string(files_ - 1) + ".d88");
    const std::string raw = dir_.File("raw-" + std::to_string(files_) + ".mtx");
    // Bounds the run of the outside program, so a hang ends this test and does not hold up the
    // whole suite.
    d88test::RunLimits limits;
    limits.wall_seconds = 30;
    limits.cpu_seconds = 30;
    const d88test::ToolResult result = d88test::RunTool(
        floptool, {"floptool", "flopconvert", "d88", "mtx", saved, raw}, dir_.path(), limits);
    ASSERT_EQ(result.status, 0) << result.err;
    ByteVector expected;
    for (int32_t cylinder = 0; cylinder < c.cylinders; ++cylinder) {
      // The raw image has both heads for each cylinder, so this runs to 2 even for the one-sided
      // nec-1d disk. The sectors of its absent head are expected as zeros, which the buffer
      // already holds.
      for (int32_t head = 0; head < 2; ++head) {
        for (int32_t r = 1; r <= 16; ++r) {
          uint8_t sector[SECTOR] = {};
          if (head < c.heads) {
            // Read through check_, from the same saved file that the tool was given. The track
            // number is the D88 slot, two for each cylinder.
            EXPECT_EQ(check_.ReadSector(2 * cylinder + head, cylinder, head, r, 1, sector, SECTOR),
                      SECTOR);
          }
          expected.insert(expected.end(), sector, sector + SECTOR);
        }
      }
    }
    // ReadFile gives no bytes when the tool left no output, so a missing file fails here as well
    // as a wrong one.
    EXPECT_TRUE(ReadFile(raw) == expected);
  }
}

}  // namespace
