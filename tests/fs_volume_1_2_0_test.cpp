// The functions of 1.2.0's FsVolume, as a program built against 1.2.0 calls
// them: this file sees that layout (fs_volume_1_2_0.h) and never today's,
// which fs_volume_today.cpp lists the same images with. On a disk of at
// most 2,048 files the two agree but for what 1.2.0 could not say; past
// that the old layout holds the first 2,048, and nothing is written past it.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "basic_fs_images.h"
#include "d88_file.h"
#include "d88_writer.h"
#include "fs_images.h"
#include "fs_volume_1_2_0.h"
#include "fs_volume_today.h"
#include "tool_run.h"

namespace {

using d88test::DirEntry;
using d88test::Disk;
using d88test::Fat12Volume;
using d88test::Pattern;

// 1.2.0's volume, with room after it for all that today's layout could
// write: a listing must leave the guard as it was.
constexpr size_t GUARD_BYTES = size_t(6) << 20;
constexpr uint8_t GUARD_BYTE = 0xA5;
struct GuardedVolume {
  FsVolume volume;
  uint8_t guard[GUARD_BYTES];
};
GuardedVolume old;  // large: static

constexpr int16_t HU_CENTURY = 1900;
constexpr uint16_t DATE = uint16_t((46 << 9) | (12 << 5) | 18);  // 2026-12-18

bool GuardIntact() {
  return std::all_of(std::begin(old.guard), std::end(old.guard),
                     [](uint8_t byte) { return byte == GUARD_BYTE; });
}

bool KnownTo120(FsFaultCode code) {
  return int32_t(code) < FS_FAULT_CODE_COUNT_1_2_0;
}

// The faults of today's table that 1.2.0 knew, as it gives them: a size
// past INT32_MAX (today's 32 bits, read unsigned) as INT32_MAX.
std::vector<FsFault> Known(const FsFault* faults, int32_t count) {
  std::vector<FsFault> known;
  for (int32_t i = 0; i < count; ++i) {
    if (!KnownTo120(faults[i].code)) {
      continue;
    }
    FsFault fault = faults[i];
    const bool size_fault =
        fault.code == FsFaultCode::SIZE_PAST_CHAIN || fault.code == FsFaultCode::CHAIN_PAST_SIZE;
    if (size_fault && fault.cluster == -1 && fault.value < 0) {
      fault.value = INT32_MAX;
    }
    known.push_back(fault);
  }
  return known;
}

void ExpectSameFaults(const std::vector<FsFault>& want, const FsFault* got, int32_t got_count) {
  ASSERT_EQ(got_count, int32_t(want.size()));
  for (int32_t i = 0; i < got_count; ++i) {
    SCOPED_TRACE("fault " + std::to_string(i));
    EXPECT_EQ(got[i].code, want[size_t(i)].code);
    EXPECT_EQ(got[i].cluster, want[size_t(i)].cluster);
    EXPECT_EQ(got[i].value, want[size_t(i)].value);
    EXPECT_EQ(got[i].c, want[size_t(i)].c);
    EXPECT_EQ(got[i].h, want[size_t(i)].h);
    EXPECT_EQ(got[i].r, want[size_t(i)].r);
    EXPECT_EQ(got[i].n, want[size_t(i)].n);
  }
}

// `old_entry` is today's `today` as 1.2.0 gives it: the same but for the
// faults of later codes (counted as dropped) and Hu-BASIC's year.
void ExpectSameFile(const FsFile& old_entry, const FsFile& today) {
  EXPECT_EQ(old_entry.reader, today.reader);
  EXPECT_EQ(old_entry.raw_name_length, today.raw_name_length);
  EXPECT_EQ(0, std::memcmp(old_entry.raw_name, today.raw_name, sizeof today.raw_name));
  EXPECT_EQ(old_entry.raw_ext_length, today.raw_ext_length);
  EXPECT_STREQ(old_entry.name, today.name);
  EXPECT_EQ(old_entry.escaped, today.escaped);
  EXPECT_EQ(old_entry.parent, today.parent);
  EXPECT_EQ(old_entry.depth, today.depth);
  EXPECT_EQ(old_entry.type, today.type);
  EXPECT_EQ(old_entry.attributes, today.attributes);
  EXPECT_EQ(old_entry.raw_attribute, today.raw_attribute);
  EXPECT_EQ(old_entry.size, today.size);
  EXPECT_EQ(old_entry.logical_size, today.logical_size);
  EXPECT_EQ(old_entry.load_address, today.load_address);
  EXPECT_EQ(old_entry.exec_address, today.exec_address);
  EXPECT_EQ(old_entry.end_address, today.end_address);
  const bool hu_date = today.reader == FsKind::HU_BASIC_2D || today.reader == FsKind::X1_IPL;
  const bool in_1900s = today.date.year >= HU_CENTURY && today.date.year < HU_CENTURY + 100;
  EXPECT_EQ(old_entry.date.year,
            hu_date && in_1900s ? today.date.year - HU_CENTURY : today.date.year);
  EXPECT_EQ(old_entry.date.month, today.date.month);
  EXPECT_EQ(old_entry.date.day, today.date.day);
  EXPECT_EQ(old_entry.date.hour, today.date.hour);
  EXPECT_EQ(old_entry.date.minute, today.date.minute);
  EXPECT_EQ(old_entry.date.second, today.date.second);
  EXPECT_EQ(old_entry.first_cluster, today.first_cluster);
  EXPECT_EQ(old_entry.entry_index, today.entry_index);
  const std::vector<FsFault> known = Known(today.faults, today.fault_count);
  ExpectSameFaults(known, old_entry.faults, old_entry.fault_count);
  EXPECT_EQ(old_entry.faults_dropped,
            today.faults_dropped + today.fault_count - int32_t(known.size()));
}

class Volume120Test : public ::testing::Test {
 protected:
  // Writes the image and lists disk 0 through 1.2.0's functions into the
  // guarded volume, and through today's.
  void Load(const std::vector<Disk>& disks) {
    path_ = dir_.File("image.d88");
    ASSERT_TRUE(d88test::WriteFile(path_, d88test::BuildImage(disks)));
    std::memset(&old.volume, 0, sizeof old.volume);
    std::memset(old.guard, GUARD_BYTE, sizeof old.guard);
    ASSERT_TRUE(reader_.Open(path_.c_str()));
    ASSERT_TRUE(reader_.SelectDisk(0));
    kind_ = DetectFileSystem(reader_, old.volume);
    EXPECT_EQ(old.volume.file_count, 0);
    ListFileSystem(reader_, old.volume);
    today_ = d88test::ListToday(path_, 0);
  }

  static std::string Path(int32_t index) {
    char out[FS_MAX_PATH_SIZE];
    if (FormatFsPath(old.volume, index, out, int32_t(sizeof out)) < 0) {
      return "(none)";
    }
    return out;
  }

  std::vector<uint8_t> Read(const FsFile& entry, FsReadResult* result) {
    static uint8_t buffer[1 << 20];
    *result = ReadFsFileToBuffer(reader_, old.volume, entry, -1, buffer, int32_t(sizeof buffer));
    return std::vector<uint8_t>(buffer, buffer + result->bytes);
  }

  // No fault anywhere in the volume of a code 1.2.0 did not know.
  static void ExpectOnlyKnownCodes() {
    const FsVolume& v = old.volume;
    for (int32_t i = 0; i < v.fault_count; ++i) {
      EXPECT_TRUE(KnownTo120(v.faults[i].code)) << "volume fault " << i;
    }
    for (int32_t f = 0; f < v.file_count; ++f) {
      for (int32_t i = 0; i < v.files[f].fault_count; ++i) {
        EXPECT_TRUE(KnownTo120(v.files[f].faults[i].code)) << "file " << f;
      }
    }
  }

  d88test::TempDir dir_;
  D88File reader_;
  std::string path_;
  FsKind kind_ = FsKind::NONE;
  d88test::TodayListing today_;
};

// Files in the root and a folder, dates, a deleted entry, a chain that
// loops and a file whose size does not fit an int32_t.
Disk Fat12Tree() {
  Fat12Volume v(d88test::Geometry360K());
  v.WriteBootSector();
  v.WriteChain({2, 3}, Pattern(1, 1500));
  v.PutEntry({}, 0, DirEntry("README", "TXT", 0x20, 2, 1500, DATE, 0));
  v.WriteChain({4}, {});
  v.PutEntry({}, 1, DirEntry("GAMES", "", 0x10, 4, 0, DATE, 0));
  v.PutEntry({4}, 0, DirEntry(".", "", 0x10, 4, 0));
  v.PutEntry({4}, 1, DirEntry("..", "", 0x10, 0, 0));
  v.WriteChain({7, 5, 6}, Pattern(2, 3000));
  v.PutEntry({4}, 2, DirEntry("ROGUE", "EXE", 0x21, 7, 3000));
  v.PutEntry({}, 2, DirEntry("\xE5OLD", "TXT", 0x20, 0, 0));
  v.WriteChain({20, 21, 22}, Pattern(5, 3000));
  v.SetFat(21, 20);
  v.PutEntry({}, 3, DirEntry("LOOP", "", 0x20, 20, 3000));
  v.WriteChain({23}, Pattern(6, 1024));
  v.PutEntry({}, 4, DirEntry("HUGE", "", 0x20, 23, 0xFFFFFFFFU));
  return v.ToDisk("TREE");
}

// The disks with no more files than 1.2.0's layout holds read the same
// through its functions as through today's, but for the codes and the
// years it did not know, file by file and byte by byte.
TEST_F(Volume120Test, ListsAndReadsAsTodayWithinItsBounds) {
  std::vector<std::pair<std::string, Disk>> disks = {{"fat12", Fat12Tree()}};
  for (const d88test::SampleDisk& sample : d88test::BasicFsSampleDisks()) {
    disks.emplace_back(sample.fs, sample.disk);
  }
  int32_t hu_years = 0;
  for (const auto& [name, disk] : disks) {
    SCOPED_TRACE(name);
    Load({disk});
    const FsVolume& v = old.volume;
    EXPECT_EQ(kind_, today_.kind);
    EXPECT_EQ(v.kind, today_.kind);
    EXPECT_EQ(0, std::memcmp(&v.layout, &today_.layout, sizeof v.layout));
    ASSERT_EQ(v.fat_entries, int32_t(today_.fat.size()));
    EXPECT_TRUE(std::equal(today_.fat.begin(), today_.fat.end(), v.fat));
    EXPECT_EQ(v.fat_copies_read, today_.fat_copies_read);
    EXPECT_EQ(v.deleted_count, today_.deleted_count);
    EXPECT_EQ(v.has_boot, today_.has_boot);
    if (v.has_boot) {
      SCOPED_TRACE("boot");
      ExpectSameFile(v.boot, today_.boot);
    }
    const std::vector<FsFault> known = Known(today_.faults.data(), int32_t(today_.faults.size()));
    ExpectSameFaults(known, v.faults, v.fault_count);
    EXPECT_EQ(v.faults_dropped,
              today_.faults_dropped + int32_t(today_.faults.size() - known.size()));
    ASSERT_EQ(v.file_count, int32_t(today_.files.size()));
    EXPECT_EQ(v.files_dropped, 0);
    for (int32_t i = 0; i < v.file_count; ++i) {
      const d88test::TodayFile& want = today_.files[size_t(i)];
      SCOPED_TRACE(want.path);
      ExpectSameFile(v.files[i], want.entry);
      EXPECT_EQ(Path(i), want.path);
      FsReadResult result = {};
      EXPECT_EQ(Read(v.files[i], &result), want.bytes);
      EXPECT_EQ(result.whole, want.read.whole);
      EXPECT_EQ(result.has_fault, want.read.has_fault);
      EXPECT_EQ(result.fault.code, want.read.fault.code);
      EXPECT_EQ(result.fault.value, want.read.fault.value);
      const bool hu_date = want.entry.reader == FsKind::HU_BASIC_2D;
      hu_years += hu_date && want.entry.date.year >= HU_CENTURY ? 1 : 0;
    }
    EXPECT_EQ(Path(v.file_count), "(none)");
    EXPECT_TRUE(GuardIntact());
  }
  // The Hu-BASIC sample's dates were among those compared.
  EXPECT_GT(hu_years, 0);
}

// What 1.2.0's codes and fields could not say: a size past INT32_MAX is
// INT32_MAX, as its listing gave it; a Hu-BASIC year is its two digits;
// two files that share a cluster (cross-linked, a later code) keep their
// other faults and count that one as dropped.
TEST_F(Volume120Test, SaysWhatLaterReleasesAddInItsOwnTerms) {
  Load({Fat12Tree()});
  const FsFile* huge = nullptr;
  for (int32_t i = 0; i < old.volume.file_count; ++i) {
    huge = std::strcmp(old.volume.files[i].name, "HUGE") == 0 ? &old.volume.files[i] : huge;
  }
  ASSERT_NE(huge, nullptr);
  ASSERT_EQ(huge->fault_count, 1);
  EXPECT_EQ(huge->faults[0].code, FsFaultCode::SIZE_PAST_CHAIN);
  EXPECT_EQ(huge->faults[0].value, INT32_MAX);

  Fat12Volume shared(d88test::Geometry360K());
  shared.WriteBootSector();
  shared.WriteChain({2, 3}, Pattern(1, 2048));
  shared.PutEntry({}, 0, DirEntry("ONE", "", 0x20, 2, 2048));
  shared.WriteChain({4}, Pattern(2, 1024));
  shared.SetFat(4, 3);
  shared.PutEntry({}, 1, DirEntry("TWO", "", 0x20, 4, 1024));
  Load({shared.ToDisk()});
  ASSERT_EQ(today_.files.size(), 2U);
  ASSERT_EQ(old.volume.file_count, 2);
  for (int32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(old.volume.files[i].name);
    const FsFile& today = today_.files[size_t(i)].entry;
    ASSERT_GE(today.fault_count, 1);
    EXPECT_EQ(today.faults[today.fault_count - 1].code, FsFaultCode::CROSS_LINKED);
    EXPECT_EQ(old.volume.files[i].fault_count, today.fault_count - 1);
    EXPECT_EQ(old.volume.files[i].faults_dropped, today.faults_dropped + 1);
  }
  ExpectOnlyKnownCodes();

  for (const d88test::SampleDisk& sample : d88test::BasicFsSampleDisks()) {
    if (sample.fs != "hu-basic-2d") {
      continue;
    }
    Load({sample.disk});
    ASSERT_GT(old.volume.file_count, 0);
    const FsFile& first = old.volume.files[0];
    EXPECT_EQ(today_.files[0].entry.date.year, 1986);
    EXPECT_EQ(first.date.year, 86);
    EXPECT_EQ(first.date.month, today_.files[0].entry.date.month);
  }
}

// One folder of more entries than today lists in a folder.
Disk WideRoot(int32_t files) {
  d88test::Fat12Geometry g = d88test::Geometry1200K();
  g.root_entries = 2112;
  Fat12Volume v(g);
  v.WriteBootSector();
  for (int32_t i = 0; i < files; ++i) {
    v.PutEntry({}, i, DirEntry("F" + std::to_string(i), "", 0x20, 0, 0));
  }
  return v.ToDisk("ROOT");
}

// More files than 1.2.0's layout holds, whether today lists them all (two
// folders of 1,100) or counts some past a folder's bound: the first 2,048
// listed, the rest counted and named as too-many-files, every parent among
// those kept, and nothing written past the layout.
TEST_F(Volume120Test, KeepsTheFirst2048FilesOfALargerDisk) {
  struct Row {
    const char* what;
    Disk disk;
    int32_t today_listed;
    int32_t dropped;
    const char* last_path;
  };
  const Row rows[] = {
      {"two folders of 1,100", d88test::ManyFilesDisk(), 2202, 2202 - 2048, "B/DATA"},
      {"a root of 2,050", WideRoot(2050), 2048, 2, "F2047"},
  };
  ASSERT_LE(d88test::TodayVolumeSize(), sizeof old);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Load({row.disk});
    const FsVolume& v = old.volume;
    ASSERT_EQ(int32_t(today_.files.size()), row.today_listed);
    EXPECT_EQ(v.file_count, FS_MAX_FILES_1_2_0);
    EXPECT_EQ(v.files_dropped, row.dropped);
    ASSERT_EQ(v.fault_count, 1);
    EXPECT_EQ(v.faults[0].code, FsFaultCode::TOO_MANY_FILES);
    EXPECT_EQ(v.faults[0].cluster, -1);
    EXPECT_EQ(v.faults[0].value, row.dropped);
    ExpectOnlyKnownCodes();
    for (int32_t i = 0; i < v.file_count; ++i) {
      ASSERT_LT(v.files[i].parent, i);
      ExpectSameFile(v.files[i], today_.files[size_t(i)].entry);
    }
    EXPECT_EQ(Path(FS_MAX_FILES_1_2_0 - 1), row.last_path);
    EXPECT_EQ(Path(FS_MAX_FILES_1_2_0), "(none)");
    EXPECT_TRUE(GuardIntact());
  }
  // The last file kept reads whole.
  Load({d88test::ManyFilesDisk()});
  FsReadResult result = {};
  EXPECT_EQ(Read(old.volume.files[FS_MAX_FILES_1_2_0 - 1], &result), Pattern(9, 1500));
  EXPECT_TRUE(result.whole);
}

}  // namespace
