// The FAT12 writers through the public interface (fs_write.h): a fresh disk
// of each kind, files put onto it, removed and put again, folders, and each
// refusal; every result read back through the reader, and, where fsck.fat
// and mtools are installed, through them too.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "cp932.h"
#include "d88_file.h"
#include "d88_writer.h"
#include "file_system.h"
#include "fs_images.h"
#include "fs_write.h"
#include "little_endian.h"
#include "tool_run.h"

namespace {

using d88test::DirEntry;
using d88test::Fat12Volume;
using d88test::Pattern;

// Large: static.
FsImage image;
D88File reader;
FsVolume volume;
D88File check_reader;
FsVolume checked;

// What each kind of disk must be, from the layouts FAT12 disks have.
struct KindCase {
  FsFormatKind kind;
  FsKind reads_as;
  uint8_t d88_media;
  int32_t cylinders;
  int32_t sectors_per_track;
  int32_t sector_size;
  int32_t sectors_per_cluster;
  int32_t root_entries;
  int32_t total_sectors;
  uint8_t media;
  int32_t fat_sectors;
  uint8_t jump[3];  // the boot sector's first bytes
  const char* oem;
};

const KindCase KIND_CASES[] = {
    {FsFormatKind::FAT12_2HD,
     FsKind::FAT12,
     0x20,
     77,
     8,
     1024,
     1,
     192,
     1232,
     0xFE,
     2,
     {0xEB, 0x3C, 0x90},
     "D88FS   "},
    {FsFormatKind::FAT12_2HD_1440,
     FsKind::FAT12,
     0x20,
     80,
     18,
     512,
     1,
     224,
     2880,
     0xF0,
     9,
     {0xEB, 0x3C, 0x90},
     "D88FS   "},
    {FsFormatKind::FAT12_2DD_720,
     FsKind::FAT12,
     0x10,
     80,
     9,
     512,
     2,
     112,
     1440,
     0xF9,
     3,
     {0xEB, 0x3C, 0x90},
     "D88FS   "},
    {FsFormatKind::FAT12_2DD_640,
     FsKind::FAT12,
     0x10,
     80,
     8,
     512,
     2,
     112,
     1280,
     0xFB,
     2,
     {0xEB, 0x3C, 0x90},
     "D88FS   "},
    {FsFormatKind::FAT12_2D,
     FsKind::FAT12,
     0x00,
     40,
     9,
     512,
     2,
     112,
     720,
     0xFD,
     2,
     {0xEB, 0xFE, 0x90},
     "LD      "},
    {FsFormatKind::FAT12_HUMAN68K,
     FsKind::FAT12_HUMAN68K,
     0x20,
     77,
     8,
     1024,
     1,
     192,
     1232,
     0xFE,
     2,
     {0x60, 0x3C, 0x90},
     "X68IPL30"},
};

void PrintTo(const KindCase& kind, std::ostream* out) {
  *out << FsFormatKindName(kind.kind);
}

std::string KindLabel(const ::testing::TestParamInfo<KindCase>& info) {
  std::string name = FsFormatKindName(info.param.kind);
  std::string label;
  for (const char c : name) {
    if (c != '-') {
      label += c;
    }
  }
  return label;
}

// A program of the outside readers, or "" when it is not installed.
std::string FindProgram(const std::string& name) {
  std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/sbin";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) {
      end = path.size();
    }
    std::string candidate = path.substr(start, end - start);
    candidate += "/";
    candidate += name;
    if (end > start && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return "";
}

FsDate Date(int year, int month, int day, int hour, int minute, int second) {
  FsDate date = {};
  date.year = int16_t(year);
  date.month = int8_t(month);
  date.day = int8_t(day);
  date.hour = int8_t(hour);
  date.minute = int8_t(minute);
  date.second = int8_t(second);
  return date;
}

constexpr FsDate A_DATE = {2024, 5, 17, 13, 45, 30};

class Fat12WriteTest : public ::testing::Test {
 public:
  // The writes, public for the refusals' table.
  // Formats `kind` into image.d88 and loads it.
  void Format(FsFormatKind kind) const {
    const std::string path = dir_.File("image.d88");
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    const FsWriteResult result = FormatFsImage(kind, nullptr, 0, out);
    ASSERT_EQ(std::fclose(out), 0);
    ASSERT_EQ(result.status, FsWriteStatus::OK) << result.message;
    Load(path);
  }

  // Writes `disk` to image.d88 and loads it.
  void LoadDisk(const d88test::Disk& disk) const {
    const std::string path = dir_.File("image.d88");
    ASSERT_TRUE(d88test::WriteFile(path, d88test::BuildImage({disk})));
    Load(path);
  }

  static void Load(const std::string& path) {
    ASSERT_TRUE(reader.Open(path.c_str()));
    ASSERT_TRUE(reader.SelectDisk(0));
    ASSERT_TRUE(image.Load(reader));
    DetectFileSystem(reader, volume);
  }

  static FsWriteResult Put(const std::string& directory, const std::string& name,
                           const std::vector<uint8_t>& bytes, bool replace = false,
                           const FsDate& date = A_DATE) {
    FsPutRequest request = {};
    request.directory = directory.c_str();
    request.name = name.c_str();
    request.type = FsPutType::DATA;
    request.load_address = -1;
    request.exec_address = -1;
    request.date = date;
    request.replace = replace;
    return PutFsFile(image, volume, request, bytes.data(), int64_t(bytes.size()));
  }

  static FsWriteResult Remove(const std::string& path) {
    return RemoveFsFile(image, volume, path.c_str());
  }

  static FsWriteResult MakeDirectory(const std::string& path) {
    return MakeFsDirectory(image, volume, path.c_str(), A_DATE);
  }

  // The image as held, through Save.
  std::vector<uint8_t> Saved() const {
    const std::string path = dir_.File("saved.d88");
    FILE* out = std::fopen(path.c_str(), "wb");
    EXPECT_NE(out, nullptr);
    EXPECT_TRUE(image.Save(out));
    EXPECT_EQ(std::fclose(out), 0);
    return d88test::ReadFile(path);
  }

  // Saves the image and reads it back as any reader would: detected and
  // listed afresh into `checked`.
  void Reread() const {
    Saved();
    ASSERT_TRUE(check_reader.Open(dir_.File("saved.d88").c_str()));
    ASSERT_TRUE(check_reader.SelectDisk(0));
    DetectFileSystem(check_reader, checked);
    ListFileSystem(check_reader, checked);
  }

  static const FsFile* Find(const std::string& path) {
    char out[FS_MAX_PATH_SIZE];
    for (int32_t i = 0; i < checked.file_count; ++i) {
      if (FormatFsPath(checked, i, out, int32_t(sizeof out)) >= 0 && path == out) {
        return &checked.files[i];
      }
    }
    return nullptr;
  }

  static std::map<std::string, const FsFile*> Listed() {
    std::map<std::string, const FsFile*> listed;
    char out[FS_MAX_PATH_SIZE];
    for (int32_t i = 0; i < checked.file_count; ++i) {
      EXPECT_GE(FormatFsPath(checked, i, out, int32_t(sizeof out)), 0);
      listed[out] = &checked.files[i];
    }
    return listed;
  }

  static std::vector<uint8_t> ReadBack(const FsFile& file) {
    std::vector<uint8_t> bytes(size_t(file.size) + 1);
    const FsReadResult read = ReadFsFileToBuffer(check_reader, checked, file, file.size,
                                                 bytes.data(), int32_t(bytes.size()));
    EXPECT_TRUE(read.whole) << file.name;
    bytes.resize(size_t(read.bytes));
    return bytes;
  }

  // The reread disk has no fault, and holds exactly `files` (path -> bytes;
  // a path ending in '/' a folder).
  static void ExpectHolds(const std::map<std::string, std::vector<uint8_t>>& files) {
    EXPECT_EQ(checked.fault_count, 0)
        << (checked.fault_count > 0 ? FsFaultName(checked.faults[0].code) : "");
    const std::map<std::string, const FsFile*> listed = Listed();
    std::map<std::string, std::vector<uint8_t>> got;
    for (const auto& [path, file] : listed) {
      EXPECT_EQ(file->fault_count, 0) << path << ": " << FsFaultName(file->faults[0].code);
      got[file->type == FsFileType::DIRECTORY ? path + "/" : path] =
          file->type == FsFileType::DIRECTORY ? std::vector<uint8_t>() : ReadBack(*file);
    }
    EXPECT_EQ(got.size(), files.size());
    for (const auto& [path, bytes] : files) {
      const auto found = got.find(path);
      ASSERT_NE(found, got.end()) << path << " is not listed";
      EXPECT_TRUE(found->second == bytes) << path << " reads back other bytes";
    }
  }

  // Free clusters of the reread disk.
  static int32_t FreeClusters() {
    int32_t free = 0;
    for (int32_t k = 2; k < checked.layout.cluster_count; ++k) {
      free += checked.fat[k] == 0 ? 1 : 0;
    }
    return free;
  }

  // The reread disk's logical sectors in C, H, R order, as a raw image.
  std::string WriteRaw() const {
    std::string path = dir_.File("disk.raw");
    const FsLayout& layout = checked.layout;
    std::vector<uint8_t> raw;
    std::vector<uint8_t> sector(size_t(layout.sector_size));
    for (int32_t logical = 0; logical < layout.total_sectors; ++logical) {
      const int32_t track = logical / layout.sectors_per_track;
      const int32_t c = track / layout.heads;
      const int32_t h = track % layout.heads;
      const int32_t r = logical % layout.sectors_per_track + 1;
      EXPECT_EQ(check_reader.ReadSector(c * 2 + h, c, h, r, layout.size_code, sector.data(),
                                        layout.sector_size),
                layout.sector_size);
      raw.insert(raw.end(), sector.begin(), sector.end());
    }
    EXPECT_TRUE(d88test::WriteFile(path, raw));
    return path;
  }

  static bool OutsideReadersInstalled() {
    return !FindProgram("fsck.fat").empty() && !FindProgram("mdir").empty() &&
           !FindProgram("mcopy").empty();
  }

  // fsck.fat -n passes the raw sectors of the reread disk, mdir lists
  // `files` (path -> bytes, folders ending in '/') and mcopy copies out the
  // same bytes. Nothing when the tools are not installed.
  void ExpectOutsideReadersAgree(const std::map<std::string, std::vector<uint8_t>>& files) {
    if (!OutsideReadersInstalled()) {
      return;
    }
    const std::string raw = WriteRaw();
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    const d88test::ToolResult fsck =
        d88test::RunTool(FindProgram("fsck.fat"), {"fsck.fat", "-n", raw}, dir_.path());
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    if (files.empty()) {
      // mdir's bare listing calls an empty root "not found"; its plain one
      // says "No files".
      const d88test::ToolResult listing =
          d88test::RunTool(FindProgram("mdir"), {"mdir", "-i", raw, "::"}, dir_.path());
      EXPECT_EQ(listing.status, 0) << listing.err;
      EXPECT_NE(listing.out.find("No files"), std::string::npos) << listing.out;
      return;
    }
    const d88test::ToolResult listing =
        d88test::RunTool(FindProgram("mdir"), {"mdir", "-i", raw, "-/", "-b", "::"}, dir_.path());
    ASSERT_EQ(listing.status, 0) << listing.err;
    size_t listed_count = 0;
    for (const char c : listing.out) {
      listed_count += c == '\n' ? 1 : 0;
    }
    EXPECT_EQ(listed_count, files.size()) << listing.out;
    for (const auto& [path, bytes] : files) {
      EXPECT_NE(listing.out.find("::/" + path + "\n"), std::string::npos)
          << path << " not in mdir's listing";
    }
    const std::string out = dir_.File("mcopy" + std::to_string(++copies_));
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    const d88test::ToolResult copied = d88test::RunTool(
        FindProgram("mcopy"), {"mcopy", "-s", "-n", "-i", raw, "::*", out + "/"}, dir_.path());
    ASSERT_EQ(copied.status, 0) << copied.err;
    for (const auto& [path, bytes] : files) {
      if (path.back() == '/') {
        continue;
      }
      bool exists = false;
      std::string copy = out;
      copy += '/';
      copy += path;
      const std::vector<uint8_t> got = d88test::ReadFile(copy, &exists);
      EXPECT_TRUE(exists) << path << " not copied out by mcopy";
      EXPECT_TRUE(got == bytes) << path << ": mcopy reads other bytes";
    }
  }

  d88test::TempDir dir_;
  int32_t copies_ = 0;
};

class Fat12KindTest : public Fat12WriteTest, public ::testing::WithParamInterface<KindCase> {};

// A fresh disk: the D88 container (media byte, every track at full size),
// the boot sector, FAT heads in both copies, the root all 0x00, the data
// area 0xE5; and the reader names its file system.
TEST_P(Fat12KindTest, FreshDiskHasTheKindsLayout) {
  const KindCase& kind = GetParam();
  const std::string path = dir_.File("fresh.d88");
  FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  const uint8_t name[] = {'B', 'L', 'A', 'N', 'K'};
  ASSERT_EQ(FormatFsImage(kind.kind, name, 5, out).status, FsWriteStatus::OK);
  ASSERT_EQ(std::fclose(out), 0);
  const std::vector<uint8_t> bytes = d88test::ReadFile(path);
  const int32_t tracks = kind.cylinders * 2;
  const size_t track_bytes = size_t(kind.sectors_per_track) * size_t(16 + kind.sector_size);
  ASSERT_EQ(bytes.size(), 0x2B0 + size_t(tracks) * track_bytes);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 16),
            std::string("BLANK\0\0\0\0\0\0\0\0\0\0\0", 16));
  EXPECT_EQ(bytes[0x1A], 0x00);
  EXPECT_EQ(bytes[0x1B], kind.d88_media);
  EXPECT_EQ(ReadLe32(bytes.data() + 0x1C), int32_t(bytes.size()));
  for (int32_t t = 0; t < 164; ++t) {
    const int32_t offset = ReadLe32(bytes.data() + 0x20 + ptrdiff_t(t) * 4);
    EXPECT_EQ(offset, t < tracks ? int32_t(0x2B0 + size_t(t) * track_bytes) : 0) << "track " << t;
  }
  const int32_t fat_end = 1 + 2 * kind.fat_sectors;
  const int32_t data_start = fat_end + kind.root_entries * 32 / kind.sector_size;
  for (int32_t logical = 0; logical < kind.total_sectors; ++logical) {
    const size_t at = 0x2B0 + size_t(logical) * size_t(16 + kind.sector_size);
    const uint8_t* header = bytes.data() + at;
    const int32_t track = logical / kind.sectors_per_track;
    ASSERT_EQ(header[0], track / 2) << logical;
    ASSERT_EQ(header[1], track % 2) << logical;
    ASSERT_EQ(header[2], logical % kind.sectors_per_track + 1) << logical;
    ASSERT_EQ(128 << header[3], kind.sector_size);
    ASSERT_EQ(ReadLe16(header + 4), kind.sectors_per_track);
    ASSERT_EQ(header[6], 0x00);  // MFM
    ASSERT_EQ(header[7], 0x00);
    ASSERT_EQ(header[8], 0x00);
    ASSERT_EQ(ReadLe16(header + 14), kind.sector_size);
    const uint8_t* data = header + 16;
    if (logical == 0) {
      EXPECT_EQ(std::vector<uint8_t>(data, data + 3),
                std::vector<uint8_t>(kind.jump, kind.jump + 3));
      EXPECT_EQ(std::string(data + 3, data + 11), kind.oem);
      EXPECT_EQ(ReadLe16(data + 0x0B), kind.sector_size);
      EXPECT_EQ(data[0x0D], kind.sectors_per_cluster);
      EXPECT_EQ(ReadLe16(data + 0x0E), 1);
      EXPECT_EQ(data[0x10], 2);
      EXPECT_EQ(ReadLe16(data + 0x11), kind.root_entries);
      EXPECT_EQ(ReadLe16(data + 0x13), kind.total_sectors);
      EXPECT_EQ(data[0x15], kind.media);
      EXPECT_EQ(ReadLe16(data + 0x16), kind.fat_sectors);
      EXPECT_EQ(ReadLe16(data + 0x18), kind.sectors_per_track);
      EXPECT_EQ(ReadLe16(data + 0x1A), 2);
      EXPECT_EQ(data[0x26], 0x29);
      EXPECT_EQ(std::string(data + 0x2B, data + 0x36), "NO NAME    ");
      EXPECT_EQ(std::string(data + 0x36, data + 0x3E), "FAT12   ");
      continue;
    }
    const bool fat_head = logical < fat_end && (logical - 1) % kind.fat_sectors == 0;
    for (int32_t i = 0; i < kind.sector_size; ++i) {
      uint8_t expected = logical >= data_start ? 0xE5 : 0x00;
      if (fat_head && i < 3) {
        expected = i == 0 ? kind.media : 0xFF;
      }
      ASSERT_EQ(data[i], expected) << "sector " << logical << " byte " << i;
    }
  }
  Load(path);
  EXPECT_EQ(volume.kind, kind.reads_as);
  EXPECT_EQ(volume.fault_count, 0);
  ListFileSystem(reader, volume);
  EXPECT_EQ(volume.file_count, 0);
  EXPECT_EQ(volume.deleted_count, 0);
}

// Files of the edge sizes (1 byte, a sector and a cluster each side), then
// more until the disk is full, a folder that grows past a cluster; each read
// back byte for byte; all removed, and the same files fit again.
TEST_P(Fat12KindTest, EdgeSizesFillTheDiskAndFitAgainAfterRemoval) {
  Format(GetParam().kind);
  const int32_t sector = volume.layout.sector_size;
  const int32_t cluster = sector * volume.layout.sectors_per_cluster;
  std::map<std::string, std::vector<uint8_t>> files;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> order;
  const int64_t sizes[] = {1, sector - 1, sector, sector + 1, cluster - 1, cluster, cluster + 1, 0};
  int32_t seed = 1;
  for (const int64_t size : sizes) {
    const std::string name = "EDGE" + std::to_string(seed) + ".BIN";
    order.emplace_back(name, Pattern(seed++, int32_t(size)));
  }
  ASSERT_EQ(MakeDirectory("BULK").status, FsWriteStatus::OK);
  order.emplace_back("BULK/", std::vector<uint8_t>());
  // About 40 files in the folder: more than a cluster of its entries on
  // every kind.
  const int32_t bulk_clusters = volume.layout.cluster_count / 48;
  for (int32_t i = 0; i < 40; ++i) {
    order.emplace_back("BULK/F" + std::to_string(i) + ".DAT",
                       Pattern(seed++, bulk_clusters * cluster - i));
  }
  for (const auto& [path, bytes] : order) {
    if (path == "BULK/") {
      continue;
    }
    const size_t slash = path.find('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const FsWriteResult put = Put(folder, name, bytes);
    ASSERT_EQ(put.status, FsWriteStatus::OK) << path << ": " << put.message;
  }
  Reread();
  // The rest of the disk in one file, which then fills it exactly.
  const std::vector<uint8_t> last = Pattern(seed++, FreeClusters() * cluster);
  ASSERT_EQ(Put("", "LAST.BIN", last).status, FsWriteStatus::OK);
  order.emplace_back("LAST.BIN", last);
  const FsWriteResult full = Put("", "ONE.BIN", {1});
  EXPECT_EQ(full.status, FsWriteStatus::NO_ROOM) << full.message;
  for (const auto& [path, bytes] : order) {
    files[path] = bytes;
  }
  Reread();
  EXPECT_EQ(FreeClusters(), 0);
  ExpectHolds(files);
  ExpectOutsideReadersAgree(files);

  // Removed, files first, then the folder: every cluster free again.
  for (auto entry = order.rbegin(); entry != order.rend(); ++entry) {
    const FsWriteResult removed = Remove(entry->first);
    ASSERT_EQ(removed.status, FsWriteStatus::OK) << entry->first << ": " << removed.message;
  }
  Reread();
  ExpectHolds({});
  EXPECT_EQ(FreeClusters(), checked.layout.cluster_count - 2);
  ExpectOutsideReadersAgree({});

  // The same files fit again.
  ASSERT_EQ(MakeDirectory("BULK").status, FsWriteStatus::OK);
  for (const auto& [path, bytes] : order) {
    if (path == "BULK/") {
      continue;
    }
    const size_t slash = path.find('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash);
    const FsWriteResult put =
        Put(folder, slash == std::string::npos ? path : path.substr(slash + 1), bytes);
    ASSERT_EQ(put.status, FsWriteStatus::OK) << path << ": " << put.message;
  }
  Reread();
  EXPECT_EQ(FreeClusters(), 0);
  ExpectHolds(files);
  ExpectOutsideReadersAgree(files);
}

// fsck.fat and mtools read a disk with folders three deep, files replaced
// and removed, as the reader does. Skipped where they are not installed.
TEST_P(Fat12KindTest, OutsideReadersReadWhatWasWritten) {
  if (!OutsideReadersInstalled()) {
    GTEST_SKIP() << "fsck.fat or mtools (mdir, mcopy) is not installed";
  }
  Format(GetParam().kind);
  ASSERT_EQ(MakeDirectory("A").status, FsWriteStatus::OK);
  ASSERT_EQ(MakeDirectory("A/B").status, FsWriteStatus::OK);
  ASSERT_EQ(MakeDirectory("A/B/C").status, FsWriteStatus::OK);
  ASSERT_EQ(Put("A/B/C", "DEEP.TXT", Pattern(1, 3000)).status, FsWriteStatus::OK);
  ASSERT_EQ(Put("A", "KEEP.TXT", Pattern(2, 100)).status, FsWriteStatus::OK);
  ASSERT_EQ(Put("", "GONE.TXT", Pattern(3, 5000)).status, FsWriteStatus::OK);
  ASSERT_EQ(Put("A", "KEEP.TXT", Pattern(4, 7000), true).status, FsWriteStatus::OK);
  ASSERT_EQ(Remove("GONE.TXT").status, FsWriteStatus::OK);
  ASSERT_EQ(Put("", "EMPTY", {}).status, FsWriteStatus::OK);
  const std::map<std::string, std::vector<uint8_t>> files = {
      {"A/", {}},
      {"A/B/", {}},
      {"A/B/C/", {}},
      {"A/B/C/DEEP.TXT", Pattern(1, 3000)},
      {"A/KEEP.TXT", Pattern(4, 7000)},
      {"EMPTY", {}},
  };
  Reread();
  ExpectHolds(files);
  ExpectOutsideReadersAgree(files);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Fat12KindTest, ::testing::ValuesIn(KIND_CASES), KindLabel);

// The 360 KB volume laid out in code: root L5..11, cluster k at L12 + 2(k-2).
Fat12Volume Volume360K() {
  Fat12Volume fat(d88test::Geometry360K());
  fat.WriteBootSector();
  return fat;
}

// A logical sector's data in a D88 file of one disk whose records are all
// 16 + size bytes, in logical order (as format and Fat12Volume lay them out).
size_t SectorAt(int32_t logical, int32_t size) {
  return 0x2B0 + size_t(logical) * size_t(16 + size) + 16;
}

// The logical sectors whose bytes differ; fails if any byte outside the
// sectors' data differs.
std::vector<int32_t> ChangedSectors(const std::vector<uint8_t>& before,
                                    const std::vector<uint8_t>& after, int32_t size) {
  std::vector<int32_t> changed;
  EXPECT_EQ(before.size(), after.size());
  if (before.size() != after.size()) {
    return changed;
  }
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i] == after[i]) {
      continue;
    }
    const bool in_data = i >= 0x2B0 && (i - 0x2B0) % size_t(16 + size) >= 16;
    EXPECT_TRUE(in_data) << "byte " << i << " outside every sector's data changed";
    const int32_t logical = int32_t((i - 0x2B0) / size_t(16 + size));
    if (changed.empty() || changed.back() != logical) {
      changed.push_back(logical);
    }
  }
  return changed;
}

// Only what the change needs: the data, the FAT sector of each copy and the
// directory sector on a put; the entry and the FAT on a removal; nothing of
// the headers, the boot sector or other sectors. Both copies alike.
TEST_F(Fat12WriteTest, OnlyTheSectorsOfTheChangeDiffer) {
  Format(FsFormatKind::FAT12_2D);
  const std::vector<uint8_t> fresh = Saved();
  ASSERT_EQ(Put("", "A.BIN", Pattern(7, 1500)).status, FsWriteStatus::OK);
  const std::vector<uint8_t> put = Saved();
  // FAT copies at L1 and L3, the root at L5, clusters 2 and 3 at L12..15
  // (the last sector of cluster 3 now zeros, not the format's 0xE5).
  EXPECT_EQ(ChangedSectors(fresh, put, 512), (std::vector<int32_t>{1, 3, 5, 12, 13, 14, 15}));
  for (const int32_t s : {0, 1}) {
    EXPECT_TRUE(std::equal(put.begin() + ptrdiff_t(SectorAt(1 + s, 512)),
                           put.begin() + ptrdiff_t(SectorAt(1 + s, 512) + 512),
                           put.begin() + ptrdiff_t(SectorAt(3 + s, 512))))
        << "the FAT copies differ";
  }
  // Cluster 2 -> 3 -> end: 12 bits each after the head F0 FF FF... here FD.
  EXPECT_EQ(std::vector<uint8_t>(put.begin() + ptrdiff_t(SectorAt(1, 512)),
                                 put.begin() + ptrdiff_t(SectorAt(1, 512) + 6)),
            (std::vector<uint8_t>{0xFD, 0xFF, 0xFF, 0x03, 0xF0, 0xFF}));
  const std::vector<uint8_t> tail(put.begin() + ptrdiff_t(SectorAt(14, 512) + 476),
                                  put.begin() + ptrdiff_t(SectorAt(14, 512) + 512));
  EXPECT_EQ(tail, std::vector<uint8_t>(36, 0x00)) << "the last sector is padded with 0x00";
  ASSERT_EQ(Remove("A.BIN").status, FsWriteStatus::OK);
  const std::vector<uint8_t> removed = Saved();
  EXPECT_EQ(ChangedSectors(put, removed, 512), (std::vector<int32_t>{1, 3, 5}));
  EXPECT_EQ(removed[SectorAt(5, 512)], 0xE5);
  for (const int32_t s : {1, 2, 3, 4}) {
    EXPECT_TRUE(std::equal(removed.begin() + ptrdiff_t(SectorAt(s, 512)),
                           removed.begin() + ptrdiff_t(SectorAt(s, 512) + 512),
                           fresh.begin() + ptrdiff_t(SectorAt(s, 512))))
        << "the FAT is not free again";
  }
}

// DOS takes the lowest free cluster, one at a time: a file put after a
// removal fills the hole first and goes on past the files after it.
TEST_F(Fat12WriteTest, LowestFreeClustersAreTaken) {
  Format(FsFormatKind::FAT12_2D);
  const int32_t cluster = 1024;
  ASSERT_EQ(Put("", "A", Pattern(1, 3 * cluster)).status, FsWriteStatus::OK);  // 2, 3, 4
  ASSERT_EQ(Put("", "B", Pattern(2, cluster)).status, FsWriteStatus::OK);      // 5
  ASSERT_EQ(Remove("A").status, FsWriteStatus::OK);
  ASSERT_EQ(Put("", "C", Pattern(3, 2 * cluster)).status, FsWriteStatus::OK);
  ASSERT_EQ(Put("", "D", Pattern(4, 2 * cluster)).status, FsWriteStatus::OK);
  Reread();
  ASSERT_NE(Find("C"), nullptr);
  ASSERT_NE(Find("D"), nullptr);
  EXPECT_EQ(Find("B")->first_cluster, 5);
  EXPECT_EQ(Find("C")->first_cluster, 2);
  EXPECT_EQ(checked.fat[2], 3);
  EXPECT_EQ(checked.fat[3], 0xFFF);
  EXPECT_EQ(Find("D")->first_cluster, 4);
  EXPECT_EQ(checked.fat[4], 6);
  EXPECT_EQ(checked.fat[6], 0xFFF);
  // C took A's first slot, D the slot after B.
  EXPECT_EQ(Find("C")->entry_index, 0);
  EXPECT_EQ(Find("D")->entry_index, 2);
  ExpectHolds(
      {{"B", Pattern(2, cluster)}, {"C", Pattern(3, 2 * cluster)}, {"D", Pattern(4, 2 * cluster)}});
}

// Names are stored as DOS stores them: code page 932, ASCII letters upper
// case, a leading 0xE5 as 0x05; looked up by the name ls shows or in any
// case.
TEST_F(Fat12WriteTest, NamesAreStoredAsDosStoresThem) {
  Format(FsFormatKind::FAT12_2HD);
  // A character whose code page 932 form starts with 0xE5.
  std::string e5_name;
  for (uint32_t code = 0x4E00; code < 0x9FA0 && e5_name.empty(); ++code) {
    const char utf8[] = {char(0xE0 | (code >> 12)), char(0x80 | ((code >> 6) & 0x3F)),
                         char(0x80 | (code & 0x3F))};
    uint8_t out[4];
    if (EncodeCp932(utf8, 3, out, 4) == 2 && out[0] == 0xE5) {
      e5_name.assign(utf8, 3);
    }
  }
  ASSERT_FALSE(e5_name.empty());
  ASSERT_EQ(Put("", "readme.txt", {1}).status, FsWriteStatus::OK);
  ASSERT_EQ(Put("", "\xE6\xBC\xA2\xE5\xAD\x97.dat", {2}).status, FsWriteStatus::OK);  // 漢字
  ASSERT_EQ(Put("", e5_name + "a", {3}).status, FsWriteStatus::OK);
  ASSERT_EQ(Put("", "\xEF\xBD\xB1x", {4}).status, FsWriteStatus::OK);  // half-width katakana A
  Reread();
  const std::vector<uint8_t> bytes = d88test::ReadFile(dir_.File("saved.d88"));
  const uint8_t* root = bytes.data() + SectorAt(5, 1024);
  EXPECT_EQ(std::string(root, root + 11), "README  TXT");
  EXPECT_EQ(root[0x0B], 0x20);
  EXPECT_EQ(std::vector<uint8_t>(root + 32, root + 43),
            (std::vector<uint8_t>{0x8A, 0xBF, 0x8E, 0x9A, ' ', ' ', ' ', ' ', 'D', 'A', 'T'}));
  EXPECT_EQ(root[64], 0x05) << "a leading 0xE5 is stored as 0x05";
  EXPECT_EQ(root[66], 'A');
  EXPECT_EQ(std::vector<uint8_t>(root + 96, root + 98), (std::vector<uint8_t>{0xB1, 'X'}));
  ExpectHolds({{"README.TXT", {1}},
               {"\xE6\xBC\xA2\xE5\xAD\x97.DAT", {2}},
               {e5_name + "A", {3}},
               {"\xEF\xBD\xB1X", {4}}});
  // Found again by what ls shows, and in another case.
  EXPECT_EQ(Put("", "Readme.Txt", {9}).status, FsWriteStatus::NAME_TAKEN);
  EXPECT_EQ(Remove("readme.TXT").status, FsWriteStatus::OK);
  EXPECT_EQ(Remove(e5_name + "A").status, FsWriteStatus::OK);
  Reread();
  ExpectHolds({{"\xE6\xBC\xA2\xE5\xAD\x97.DAT", {2}}, {"\xEF\xBD\xB1X", {4}}});
}

// Human68k names run to 18 + 3 bytes: bytes 8.. of the name at 0x0C, NUL
// padded.
TEST_F(Fat12WriteTest, Human68kNamesRunTo18Bytes) {
  Format(FsFormatKind::FAT12_HUMAN68K);
  ASSERT_EQ(Put("", "longername12345678.txt", Pattern(1, 2000)).status, FsWriteStatus::OK);
  ASSERT_EQ(Put("", "short.x", Pattern(2, 10)).status, FsWriteStatus::OK);
  EXPECT_EQ(Put("", "longername123456789.txt", {1}).status, FsWriteStatus::NAME_INVALID);
  Reread();
  EXPECT_EQ(checked.kind, FsKind::FAT12_HUMAN68K);
  const std::vector<uint8_t> bytes = d88test::ReadFile(dir_.File("saved.d88"));
  const uint8_t* root = bytes.data() + SectorAt(5, 1024);
  EXPECT_EQ(std::string(root, root + 22), std::string("LONGERNATXT\x20"
                                                      "ME12345678",
                                                      22));
  EXPECT_EQ(std::string(root + 32, root + 54),
            std::string("SHORT   X  \x20\0\0\0\0\0\0\0\0\0\0", 22));
  ExpectHolds({{"LONGERNAME12345678.TXT", Pattern(1, 2000)}, {"SHORT.X", Pattern(2, 10)}});
  EXPECT_EQ(Remove("longername12345678.txt").status, FsWriteStatus::OK);
}

// The entry's date in DOS's form: two seconds a step, clamped to 1980..2107,
// none when it is not known.
TEST_F(Fat12WriteTest, DatesAreKeptInDosForm) {
  struct Case {
    const char* name;
    FsDate given;
    FsDate read;
  };
  const FsDate none = {-1, -1, -1, -1, -1, -1};
  const Case cases[] = {
      {"A", Date(2024, 5, 17, 13, 45, 31), Date(2024, 5, 17, 13, 45, 30)},
      {"B", Date(1980, 1, 1, 0, 0, 0), Date(1980, 1, 1, 0, 0, 0)},
      {"C", Date(1970, 6, 1, 12, 0, 0), Date(1980, 1, 1, 0, 0, 0)},
      {"D", Date(2200, 1, 1, 0, 0, 0), Date(2107, 12, 31, 23, 59, 58)},
      {"E", none, none},
  };
  Format(FsFormatKind::FAT12_2D);
  for (const Case& c : cases) {
    ASSERT_EQ(Put("", c.name, {1}, false, c.given).status, FsWriteStatus::OK) << c.name;
  }
  Reread();
  for (const Case& c : cases) {
    const FsFile* file = Find(c.name);
    ASSERT_NE(file, nullptr) << c.name;
    EXPECT_EQ(file->date.year, c.read.year) << c.name;
    EXPECT_EQ(file->date.month, c.read.month) << c.name;
    EXPECT_EQ(file->date.day, c.read.day) << c.name;
    EXPECT_EQ(file->date.hour, c.read.hour) << c.name;
    EXPECT_EQ(file->date.minute, c.read.minute) << c.name;
    EXPECT_EQ(file->date.second, c.read.second) << c.name;
  }
}

// A folder's first cluster holds . (itself) and .. (its parent, 0 for the
// root), dated as the folder; the rest 0x00.
TEST_F(Fat12WriteTest, FoldersStartWithDotAndDotDot) {
  Format(FsFormatKind::FAT12_2D);
  ASSERT_EQ(MakeDirectory("A").status, FsWriteStatus::OK);
  ASSERT_EQ(MakeDirectory("A/B").status, FsWriteStatus::OK);
  EXPECT_EQ(MakeDirectory("A/B").status, FsWriteStatus::NAME_TAKEN);
  Reread();
  ASSERT_NE(Find("A"), nullptr);
  ASSERT_NE(Find("A/B"), nullptr);
  EXPECT_EQ(Find("A")->type, FsFileType::DIRECTORY);
  EXPECT_EQ(Find("A")->first_cluster, 2);
  EXPECT_EQ(Find("A/B")->first_cluster, 3);
  const std::vector<uint8_t> bytes = d88test::ReadFile(dir_.File("saved.d88"));
  for (const int32_t cluster : {2, 3}) {
    const uint8_t* at = bytes.data() + SectorAt(12 + (cluster - 2) * 2, 512);
    EXPECT_EQ(std::string(at, at + 11), ".          ");
    EXPECT_EQ(std::string(at + 32, at + 43), "..         ");
    EXPECT_EQ(at[0x0B], 0x10);
    EXPECT_EQ(at[32 + 0x0B], 0x10);
    EXPECT_EQ(ReadLe16(at + 0x1A), cluster);
    EXPECT_EQ(ReadLe16(at + 32 + 0x1A), cluster == 2 ? 0 : 2);
    EXPECT_EQ(ReadLe16(at + 0x18), (2024 - 1980) << 9 | 5 << 5 | 17);
    // A holds B after its . and ..; B nothing more.
    const std::string third(at + 64, at + 75);
    EXPECT_EQ(third, cluster == 2 ? "B          " : std::string(11, '\0'));
    EXPECT_EQ(std::vector<uint8_t>(at + 96, at + 512), std::vector<uint8_t>(416, 0x00));
    const uint8_t* second = bytes.data() + SectorAt(13 + (cluster - 2) * 2, 512);
    EXPECT_EQ(std::vector<uint8_t>(second, second + 512), std::vector<uint8_t>(512, 0x00));
  }
  ExpectHolds({{"A/", {}}, {"A/B/", {}}});
}

// Folders nest as deep as the reader follows them (16 below the root), and
// no deeper.
TEST_F(Fat12WriteTest, FoldersNestAsDeepAsTheReaderFollows) {
  Format(FsFormatKind::FAT12_2D);
  std::string path;
  std::map<std::string, std::vector<uint8_t>> files;
  for (int32_t depth = 1; depth <= FS_MAX_DEPTH; ++depth) {
    path += (path.empty() ? "" : "/") + std::string("D") + std::to_string(depth);
    ASSERT_EQ(MakeDirectory(path).status, FsWriteStatus::OK) << path;
    files[path + "/"] = {};
  }
  ASSERT_EQ(Put(path, "LAST.TXT", Pattern(1, 10)).status, FsWriteStatus::OK);
  files[path + "/LAST.TXT"] = Pattern(1, 10);
  const FsWriteResult deeper = MakeDirectory(path + "/D17");
  EXPECT_EQ(deeper.status, FsWriteStatus::NOT_SUPPORTED) << deeper.message;
  Reread();
  ExpectHolds(files);
  ExpectOutsideReadersAgree(files);
}

// A replaced file keeps its slot and may take its own old clusters: a file
// as large as the disk's free space and its own replaces it.
TEST_F(Fat12WriteTest, ReplaceReusesTheOldClusters) {
  Format(FsFormatKind::FAT12_2D);
  Reread();
  const int32_t all = FreeClusters() * 1024;
  ASSERT_EQ(Put("", "FIRST", {1}).status, FsWriteStatus::OK);
  ASSERT_EQ(Put("", "BIG", Pattern(1, all - 1024)).status, FsWriteStatus::OK);
  EXPECT_EQ(Put("", "BIG", Pattern(2, all - 1024)).status, FsWriteStatus::NAME_TAKEN);
  ASSERT_EQ(Put("", "BIG", Pattern(2, all - 1024), true).status, FsWriteStatus::OK);
  ASSERT_EQ(Put("", "FIRST", Pattern(3, 5), true).status, FsWriteStatus::OK);
  Reread();
  EXPECT_EQ(Find("BIG")->entry_index, 1);
  ExpectHolds({{"FIRST", Pattern(3, 5)}, {"BIG", Pattern(2, all - 1024)}});
  ExpectOutsideReadersAgree({{"FIRST", Pattern(3, 5)}, {"BIG", Pattern(2, all - 1024)}});
}

// What another system wrote is kept to its rules: the long-name pieces in
// front of a removed entry go with it, a cluster that a broken chain runs
// into is not taken, nor one whose sector is not whole in its record.
TEST_F(Fat12WriteTest, RemovalTakesTheLongNamePiecesInFrontOfTheEntry) {
  Fat12Volume fat = Volume360K();
  fat.PutEntry({}, 0, DirEntry("KEEP", "TXT", 0x20, 0, 0));
  fat.PutEntry({}, 1,
               DirEntry("\x42"
                        "ab",
                        "", 0x0F, 0, 0));
  fat.PutEntry({}, 2,
               DirEntry("\x01"
                        "cd",
                        "", 0x0F, 0, 0));
  fat.WriteChain({2}, Pattern(1, 100));
  fat.PutEntry({}, 3, DirEntry("LONGNA~1", "TXT", 0x20, 2, 100));
  LoadDisk(fat.ToDisk());
  ASSERT_EQ(Remove("LONGNA~1.TXT").status, FsWriteStatus::OK);
  const std::vector<uint8_t> bytes = Saved();
  for (int32_t slot = 1; slot <= 3; ++slot) {
    EXPECT_EQ(bytes[SectorAt(5, 512) + size_t(slot) * 32], 0xE5) << "slot " << slot;
  }
  EXPECT_EQ(bytes[SectorAt(5, 512)], 'K');
  Reread();
  ExpectHolds({{"KEEP.TXT", {}}});
}

TEST_F(Fat12WriteTest, ClusterABrokenChainRunsIntoIsNotTaken) {
  Fat12Volume fat = Volume360K();
  // BROKEN's chain 2 -> 3 runs into cluster 3, which the FAT calls free.
  fat.WriteChain({2}, Pattern(1, 1024));
  fat.SetFat(2, 3);
  fat.PutEntry({}, 0, DirEntry("BROKEN", "", 0x20, 2, 2048));
  // Cluster 4's first sector (L16 = C0 H1 R8) is cut short in its record.
  d88test::Disk disk = fat.ToDisk();
  d88test::CutRecord(disk, 0, 1, 8, 100);
  LoadDisk(disk);
  ASSERT_EQ(Put("", "NEW", Pattern(2, 10)).status, FsWriteStatus::OK);
  Reread();
  ASSERT_NE(Find("NEW"), nullptr);
  EXPECT_EQ(Find("NEW")->first_cluster, 5);
  const FsFile* broken = Find("BROKEN");
  ASSERT_NE(broken, nullptr);
  ASSERT_EQ(broken->fault_count, 1);
  EXPECT_EQ(broken->faults[0].code, FsFaultCode::CHAIN_FREE);
}

// Writes on the other FAT12 volumes the reader detects: a disk without a
// boot sector (its FAT's media byte gives the layout) and Human68k's.
TEST_F(Fat12WriteTest, WritesOnVolumesWithoutABootSector) {
  Fat12Volume fat(d88test::Geometry360K());
  fat.WriteFatHeads();
  LoadDisk(fat.ToDisk());
  ASSERT_EQ(volume.kind, FsKind::FAT12_NOBPB);
  ASSERT_EQ(MakeDirectory("SUB").status, FsWriteStatus::OK);
  ASSERT_EQ(Put("SUB", "A.BIN", Pattern(1, 3000)).status, FsWriteStatus::OK);
  ASSERT_EQ(Put("", "B.BIN", Pattern(2, 30)).status, FsWriteStatus::OK);
  ASSERT_EQ(Remove("B.BIN").status, FsWriteStatus::OK);
  Reread();
  EXPECT_EQ(checked.kind, FsKind::FAT12_NOBPB);
  ExpectHolds({{"SUB/", {}}, {"SUB/A.BIN", Pattern(1, 3000)}});
}

// Each refusal changes nothing: the image's bytes are the same after it.
struct Refusal {
  const char* label;
  // The disk: a fresh fat12-2d one when both are null, else the 360 KB
  // volume laid out in code, changed by `setup`, its records by `records`.
  void (*setup)(Fat12Volume& fat);
  void (*records)(d88test::Disk& disk);
  FsWriteStatus status;
  const char* message;  // a part of the message
  // The refused write, after the setup's writes.
  FsWriteResult (*write)();
  void (*before)();  // writes that succeed first; may be null
};

class Fat12RefusalTest : public Fat12WriteTest, public ::testing::WithParamInterface<Refusal> {};

void PrintTo(const Refusal& refusal, std::ostream* out) {
  *out << refusal.label;
}

std::string RefusalLabel(const ::testing::TestParamInfo<Refusal>& info) {
  return info.param.label;
}

constexpr Refusal REFUSALS[] = {
    {"NameTaken", nullptr, nullptr, FsWriteStatus::NAME_TAKEN, "a file of that name is there",
     [] { return Fat12WriteTest::Put("", "A.TXT", {2}); },
     [] { (void)Fat12WriteTest::Put("", "A.TXT", {1}); }},
    {"NameTakenInAnotherCase", nullptr, nullptr, FsWriteStatus::NAME_TAKEN,
     "a file of that name is there", [] { return Fat12WriteTest::Put("", "a.txt", {2}); },
     [] { (void)Fat12WriteTest::Put("", "A.TXT", {1}); }},
    {"FolderIsNotReplaced", nullptr, nullptr, FsWriteStatus::NAME_TAKEN,
     "a folder of that name is there", [] { return Fat12WriteTest::Put("", "DIR", {2}, true); },
     [] { (void)Fat12WriteTest::MakeDirectory("DIR"); }},
    {"FolderOverAFile", nullptr, nullptr, FsWriteStatus::NAME_TAKEN,
     "a file or folder of that name is there", [] { return Fat12WriteTest::MakeDirectory("A"); },
     [] { (void)Fat12WriteTest::Put("", "A", {1}); }},
    {"NoRoomForTheData", nullptr, nullptr, FsWriteStatus::NO_ROOM,
     "it needs 355 clusters of 1024 bytes and the disk has 354 free",
     [] { return Fat12WriteTest::Put("", "BIG", Pattern(1, 354 * 1024 + 1)); }, nullptr},
    {"NoRoomInTheRoot", nullptr, nullptr, FsWriteStatus::NO_ROOM, "root folder's 112 entries",
     [] { return Fat12WriteTest::Put("", "ONEMORE", {}); },
     [] {
       for (int32_t i = 0; i < 112; ++i) {
         (void)Fat12WriteTest::Put("", "F" + std::to_string(i), {});
       }
     }},
    {"NoFolder", nullptr, nullptr, FsWriteStatus::NOT_FOUND, "no folder NOPE",
     [] { return Fat12WriteTest::Put("NOPE/X", "A", {1}); }, nullptr},
    {"AFileIsNoFolder", nullptr, nullptr, FsWriteStatus::NOT_FOUND, "A.TXT is not a folder",
     [] { return Fat12WriteTest::Put("A.TXT", "B", {1}); },
     [] { (void)Fat12WriteTest::Put("", "A.TXT", {1}); }},
    {"RemoveWhatIsNotThere", nullptr, nullptr, FsWriteStatus::NOT_FOUND, "no such file or folder",
     [] { return Fat12WriteTest::Remove("GHOST"); }, nullptr},
    {"FolderInAMissingFolder", nullptr, nullptr, FsWriteStatus::NOT_FOUND, "no folder NOPE",
     [] { return Fat12WriteTest::MakeDirectory("NOPE/NEW"); }, nullptr},
    {"RemoveAFolderThatHoldsAFile", nullptr, nullptr, FsWriteStatus::NOT_EMPTY,
     "the folder is not empty: it holds 1 entry", [] { return Fat12WriteTest::Remove("DIR"); },
     [] {
       (void)Fat12WriteTest::MakeDirectory("DIR");
       (void)Fat12WriteTest::Put("DIR", "IN", {1});
     }},
    {"FatCopiesDiffer", [](Fat12Volume& fat) { fat.SetFat(5, 0xFFF, 1); }, nullptr,
     FsWriteStatus::VOLUME_FAULT, "fat-copies-differ: FAT copy 2 differs from the first in 1",
     [] { return Fat12WriteTest::Put("", "A", {1}); }, nullptr},
    {"LoopInTheTable",
     [](Fat12Volume& fat) {
       fat.SetFat(10, 11);
       fat.SetFat(11, 10);
     },
     nullptr, FsWriteStatus::VOLUME_FAULT, "chain-loop",
     [] { return Fat12WriteTest::MakeDirectory("A"); }, nullptr},
    {"ChainSharedWithAnotherFile",
     [](Fat12Volume& fat) {
       fat.WriteChain({5, 6}, Pattern(1, 2048));
       fat.PutEntry({}, 0, DirEntry("ONE", "", 0x20, 5, 2048));
       fat.PutEntry({}, 1, DirEntry("TWO", "", 0x20, 6, 1024));
     },
     nullptr, FsWriteStatus::VOLUME_FAULT, "it shares cluster 6 with another file or folder",
     [] { return Fat12WriteTest::Remove("ONE"); }, nullptr},
    {"FolderSharedWithAFile",
     [](Fat12Volume& fat) {
       fat.WriteChain({6}, {});
       fat.PutEntry({}, 0, DirEntry("SUB", "", 0x10, 6, 0));
       fat.PutEntry({}, 1, DirEntry("A", "", 0x20, 6, 1024));
     },
     nullptr, FsWriteStatus::VOLUME_FAULT, "the folder SUB shares cluster 6",
     [] { return Fat12WriteTest::Put("SUB", "B", {1}); }, nullptr},
    {"TrackRunsIntoAnotherTrack", nullptr,
     // Track 2's entry points at track 1's second record (track 1 starts
     // at 0x2B0 + 9 records of 16 + 512 bytes): its walk reads track 1's
     // records as its own.
     [](d88test::Disk& disk) { disk.track_offsets[2] = 0x2B0 + 10 * (16 + 512); },
     FsWriteStatus::VOLUME_FAULT, "the image's records overlap",
     [] { return Fat12WriteTest::Put("", "A", {1}); }, nullptr},
    {"TrackInsideTheDiskHeader", nullptr,
     [](d88test::Disk& disk) { disk.track_offsets[79] = 0x20; }, FsWriteStatus::VOLUME_FAULT,
     "the image's records overlap", [] { return Fat12WriteTest::MakeDirectory("A"); }, nullptr},
    {"FatSectorNotWhole", nullptr,
     // L3, the second copy's first sector.
     [](d88test::Disk& disk) { d88test::CutRecord(disk, 0, 0, 4, 511); },
     FsWriteStatus::SECTOR_UNWRITABLE, "FAT copy 2: sector 3",
     [] { return Fat12WriteTest::Put("", "A", {1}); }, nullptr},
    {"RootSectorMissing", nullptr,
     [](d88test::Disk& disk) { d88test::RemoveRecord(disk, 0, 0, 7); },  // L6
     FsWriteStatus::VOLUME_FAULT, "sector-missing: folder sector 6",
     [] { return Fat12WriteTest::Put("", "A", {1}); }, nullptr},
    {"FolderLoopsBackToTheRoot",
     [](Fat12Volume& fat) { fat.PutEntry({}, 0, DirEntry("LOOP", "", 0x10, 0, 0)); }, nullptr,
     FsWriteStatus::VOLUME_FAULT, "directory-loop: LOOP",
     [] { return Fat12WriteTest::Put("LOOP", "A", {1}); }, nullptr},
};

TEST_P(Fat12RefusalTest, RefusalChangesNothing) {
  const Refusal& refusal = GetParam();
  if (refusal.setup == nullptr && refusal.records == nullptr) {
    Format(FsFormatKind::FAT12_2D);
  } else {
    Fat12Volume fat = Volume360K();
    if (refusal.setup != nullptr) {
      refusal.setup(fat);
    }
    d88test::Disk disk = fat.ToDisk();
    if (refusal.records != nullptr) {
      refusal.records(disk);
    }
    LoadDisk(disk);
  }
  if (refusal.before != nullptr) {
    refusal.before();
  }
  const std::vector<uint8_t> before = Saved();
  const FsWriteResult result = refusal.write();
  EXPECT_EQ(result.status, refusal.status) << result.message;
  EXPECT_NE(std::string(result.message).find(refusal.message), std::string::npos) << result.message;
  EXPECT_TRUE(Saved() == before) << "the refused write changed the image";
}

INSTANTIATE_TEST_SUITE_P(Refusals, Fat12RefusalTest, ::testing::ValuesIn(REFUSALS), RefusalLabel);

// A name the file system cannot hold is refused with the rule it breaks,
// never cut short.
TEST_F(Fat12WriteTest, NamesThatDoNotFitAreRefusedWithTheirRule) {
  struct Case {
    const char* name;
    const char* message;
  };
  const Case cases[] = {
      {"", "a name is needed"},
      {"a.b.c", "fat12 names hold one '.' at most"},
      {"toolongname.txt", "fat12 names are at most 8 + 3 bytes"},
      {"name.text", "fat12 names are at most 8 + 3 bytes"},
      {"\xE6\xBC\xA2\xE5\xAD\x97\xE6\xBC\xA2\xE5\xAD\x97\xE6\xBC\xA2",
       "fat12 names are at most 8 + 3 bytes"},  // 5 kanji, 10 bytes
      {"sp ace", "fat12 names hold no spaces"},
      {"a*b", "fat12 names hold no '*'"},
      {"a+b", "fat12 names hold no '+'"},
      {"a\\b", "fat12 names hold no '\\'"},
      {"tab\t", "fat12 names hold no control characters"},
      {".profile", "fat12 names have a name before the '.'"},
      {"name.", "fat12 names do not end in '.'"},
      {"caf\xC3\xA9", "or holds a character code page 932 lacks"},  // é
      {"bad\xFF", "the name is not UTF-8"},
  };
  Format(FsFormatKind::FAT12_2D);
  const std::vector<uint8_t> before = Saved();
  for (const Case& c : cases) {
    const FsWriteResult result = Put("", c.name, {1});
    EXPECT_EQ(result.status, FsWriteStatus::NAME_INVALID) << c.name;
    EXPECT_NE(std::string(result.message).find(c.message), std::string::npos)
        << c.name << ": " << result.message;
    EXPECT_EQ(MakeDirectory(c.name).status, FsWriteStatus::NAME_INVALID) << c.name;
  }
  EXPECT_TRUE(Saved() == before);
}

// The format's own refusals: a name past 16 bytes, a stream that fails.
TEST_F(Fat12WriteTest, FormatRefusesALongNameAndReportsAFailedStream) {
  FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  const uint8_t name[17] = {};
  EXPECT_EQ(FormatFsImage(FsFormatKind::FAT12_2D, name, 17, full).status,
            FsWriteStatus::NAME_INVALID);
  EXPECT_EQ(FormatFsImage(FsFormatKind::FAT12_2D, name, 16, full).status, FsWriteStatus::IO_ERROR);
  (void)std::fclose(full);
}

}  // namespace
