// The file-system layer on FAT12 volumes built in code: detection, the
// listing, the bytes of each file, and what broken chains, sectors and
// directories do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "d88_file.h"
#include "d88_writer.h"
#include "file_system.h"
#include "fs_images.h"
#include "tool_run.h"

namespace {

using d88test::DirEntry;
using d88test::Disk;
using d88test::Fat12Geometry;
using d88test::Fat12Volume;
using d88test::Pattern;

FsVolume volume;  // large: static

class Fat12Test : public ::testing::Test {
 protected:
  // Writes the disk, opens it and detects and lists its file system.
  FsKind Load(const Disk& disk) {
    const std::string path = dir_.File("image.d88");
    EXPECT_TRUE(d88test::WriteFile(path, d88test::BuildImage({disk})));
    EXPECT_TRUE(reader_.Open(path.c_str()));
    EXPECT_TRUE(reader_.SelectDisk(0));
    const FsKind kind = DetectFileSystem(reader_, volume);
    ListFileSystem(reader_, volume);
    return kind;
  }

  // The listed file whose path is `path`; null when there is none.
  static const FsFile* Find(const std::string& path) {
    char out[FS_MAX_PATH_SIZE];
    for (int32_t i = 0; i < volume.file_count; ++i) {
      if (FormatFsPath(volume, i, out, int32_t(sizeof out)) >= 0 && path == out) {
        return &volume.files[i];
      }
    }
    return nullptr;
  }

  static std::vector<std::string> Paths() {
    std::vector<std::string> paths;
    char out[FS_MAX_PATH_SIZE];
    for (int32_t i = 0; i < volume.file_count; ++i) {
      EXPECT_GE(FormatFsPath(volume, i, out, int32_t(sizeof out)), 0);
      paths.emplace_back(out);
    }
    return paths;
  }

  // The bytes a read of `entry` gives, with its result.
  std::vector<uint8_t> Read(const FsFile& entry, FsReadResult* result, int64_t limit = -1) {
    static uint8_t buffer[1 << 20];
    *result = ReadFsFileToBuffer(reader_, volume, entry, limit, buffer, int32_t(sizeof buffer));
    return std::vector<uint8_t>(buffer, buffer + result->bytes);
  }

  d88test::TempDir dir_;
  D88File reader_;
};

bool HasFault(const FsFile& entry, FsFaultCode code, int32_t cluster) {
  for (int32_t i = 0; i < entry.fault_count; ++i) {
    if (entry.faults[i].code == code && entry.faults[i].cluster == cluster) {
      return true;
    }
  }
  return false;
}

std::vector<uint8_t> Head(const std::vector<uint8_t>& bytes, size_t length) {
  return std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(length));
}

// A 360 KB volume with a few files in the root and a subdirectory holding
// two more (one in a directory below it).
Fat12Volume SampleVolume(const std::vector<uint8_t>& boot_head = {0xEB, 0x3C, 0x90}) {
  Fat12Volume v(d88test::Geometry360K());
  v.WriteBootSector(boot_head);
  // READ.ME: 1500 bytes over clusters 2, 3 (1024 bytes each).
  v.WriteChain({2, 3}, Pattern(1, 1500));
  v.PutEntry({}, 0,
             DirEntry("READ", "ME", 0x20, 2, 1500, uint16_t((46 << 9) | (12 << 5) | 18),
                      uint16_t((23 << 11) | (59 << 5) | 29)));
  // EMPTY: no cluster.
  v.PutEntry({}, 1, DirEntry("EMPTY", "", 0x01, 0, 0));
  // GAMES: a subdirectory in cluster 4.
  v.WriteChain({4}, {});
  v.PutEntry({}, 2, DirEntry("GAMES", "", 0x10, 4, 0));
  v.PutEntry({4}, 0, DirEntry(".", "", 0x10, 4, 0));
  v.PutEntry({4}, 1, DirEntry("..", "", 0x10, 0, 0));
  // GAMES/ROGUE.EXE: 3000 bytes, clusters 7, 5, 6 (out of order).
  v.WriteChain({7, 5, 6}, Pattern(2, 3000));
  v.PutEntry({4}, 2, DirEntry("ROGUE", "EXE", 0x20, 7, 3000));
  // GAMES/SAVE/SLOT1.DAT in cluster 9, SAVE in cluster 8.
  v.WriteChain({8}, {});
  v.PutEntry({4}, 3, DirEntry("SAVE", "", 0x10, 8, 0));
  v.PutEntry({8}, 0, DirEntry(".", "", 0x10, 8, 0));
  v.PutEntry({8}, 1, DirEntry("..", "", 0x10, 4, 0));
  v.WriteChain({9}, Pattern(3, 10));
  v.PutEntry({8}, 2, DirEntry("SLOT1", "DAT", 0x00, 9, 10));
  return v;
}

TEST_F(Fat12Test, ListsRootAndSubdirectoriesDepthFirstWithTheirBytes) {
  ASSERT_EQ(Load(SampleVolume().ToDisk()), FsKind::FAT12);
  EXPECT_EQ(Paths(), (std::vector<std::string>{"READ.ME", "EMPTY", "GAMES", "GAMES/ROGUE.EXE",
                                               "GAMES/SAVE", "GAMES/SAVE/SLOT1.DAT"}));
  struct Row {
    const char* path;
    int32_t seed;
    int64_t size;
    int32_t first_cluster;
  };
  const Row rows[] = {{"READ.ME", 1, 1500, 2},
                      {"EMPTY", 0, 0, 0},
                      {"GAMES/ROGUE.EXE", 2, 3000, 7},
                      {"GAMES/SAVE/SLOT1.DAT", 3, 10, 9}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const FsFile* entry = Find(row.path);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->type, FsFileType::PLAIN);
    EXPECT_EQ(entry->size, row.size);
    EXPECT_EQ(entry->logical_size, -1);
    EXPECT_EQ(entry->first_cluster, row.first_cluster);
    EXPECT_EQ(entry->fault_count, 0);
    FsReadResult result;
    EXPECT_EQ(Read(*entry, &result), Pattern(row.seed, int32_t(row.size)));
    EXPECT_TRUE(result.whole);
    EXPECT_FALSE(result.has_fault);
  }
  const FsFile* games = Find("GAMES");
  ASSERT_NE(games, nullptr);
  EXPECT_EQ(games->type, FsFileType::DIRECTORY);
  EXPECT_EQ(Find("GAMES/SAVE")->depth, 1);
  EXPECT_EQ(Find("GAMES/SAVE/SLOT1.DAT")->depth, 2);
  EXPECT_EQ(volume.fault_count, 0);
  EXPECT_EQ(volume.deleted_count, 0);
}

TEST_F(Fat12Test, EntryKeepsDateAttributesAndRawName) {
  ASSERT_EQ(Load(SampleVolume().ToDisk()), FsKind::FAT12);
  const FsFile* entry = Find("READ.ME");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->date.year, 2026);
  EXPECT_EQ(entry->date.month, 12);
  EXPECT_EQ(entry->date.day, 18);
  EXPECT_EQ(entry->date.hour, 23);
  EXPECT_EQ(entry->date.minute, 59);
  EXPECT_EQ(entry->date.second, 58);
  EXPECT_EQ(entry->attributes, FS_ARCHIVE);
  EXPECT_EQ(entry->raw_attribute, 0x20);
  EXPECT_EQ(
      std::string(reinterpret_cast<const char*>(entry->raw_name), size_t(entry->raw_name_length)),
      "READ    ME ");
  EXPECT_EQ(entry->raw_ext_length, 3);
  EXPECT_EQ(Find("EMPTY")->attributes, FS_READ_ONLY);
  EXPECT_EQ(Find("EMPTY")->date.year, -1);
}

// The three FAT12 kinds and the kinds of disks without a file system, each
// from the marks the detection goes by.
TEST_F(Fat12Test, DetectionTellsEachKindByItsMarks) {
  struct Row {
    const char* what;
    Disk disk;
    FsKind kind;
  };
  std::vector<Row> rows;
  rows.push_back({"x86 jump", SampleVolume().ToDisk(), FsKind::FAT12});
  rows.push_back({"FM Towns IPL4", SampleVolume({'I', 'P', 'L', '4'}).ToDisk(), FsKind::FAT12});
  rows.push_back({"no jump at all", SampleVolume({0, 0, 0}).ToDisk(), FsKind::FAT12});
  rows.push_back({"X68000", SampleVolume({0x60, 0x3C}).ToDisk(), FsKind::FAT12_HUMAN68K});
  {
    Fat12Volume v(d88test::Geometry360K());
    v.WriteFatHeads();  // no boot sector: R1 all zeros
    rows.push_back({"media byte 0xFD, no block", v.ToDisk(), FsKind::FAT12_NOBPB});
  }
  {
    Fat12Volume v(d88test::Geometry360K());
    v.WriteBootSector();
    v.Sector(0)[0x0B] = 0x00;  // 256 bytes a sector in a 512-byte sector: not sane
    v.Sector(0)[0x0C] = 0x01;
    rows.push_back({"bytes a sector not the record's", v.ToDisk(), FsKind::FAT12_NOBPB});
  }
  {
    Fat12Volume v(d88test::Geometry360K());
    v.WriteBootSector();
    v.Sector(0)[0x0D] = 3;                              // sectors a cluster not a power of two
    v.Sector(v.geometry().reserved_sectors)[0] = 0xF0;  // and no media byte to fall back on
    v.Sector(v.geometry().reserved_sectors + v.geometry().fat_sectors)[0] = 0xF0;
    rows.push_back({"insane block, no media byte", v.ToDisk(), FsKind::CUSTOM_BOOT});
  }
  {
    Fat12Volume v(d88test::Geometry360K());
    rows.push_back({"every sector zero", v.ToDisk(), FsKind::BLANK});
  }
  {
    Disk disk;
    rows.push_back({"no tracks", disk, FsKind::NONE});
  }
  {
    // A boot record of code cut short by its record's length: still the
    // disk's boot program, which then does not read whole.
    Fat12Volume v(d88test::Geometry360K());
    v.Sector(0)[0] = 0xC3;
    v.Sector(5)[0] = 0x01;  // and the disk is not blank
    Disk disk = v.ToDisk();
    d88test::CutRecord(disk, 0, 0, 1, 100);
    rows.push_back({"boot record cut short", disk, FsKind::CUSTOM_BOOT});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(Load(row.disk), row.kind) << FsKindName(volume.kind);
    // A disk with no file system lists no file; its boot sector, when it
    // holds code, is its boot program.
    if (row.kind == FsKind::CUSTOM_BOOT) {
      EXPECT_EQ(volume.file_count, 0);
      ASSERT_TRUE(volume.has_boot);
      EXPECT_STREQ(volume.boot.name, "boot");
      EXPECT_EQ(volume.boot.type, FsFileType::BOOT);
      EXPECT_EQ(volume.boot.size, 512);
      FsReadResult result;
      const std::vector<uint8_t> bytes = Read(volume.boot, &result);
      const bool cut = std::string(row.what) == "boot record cut short";
      EXPECT_EQ(result.whole, !cut);
      EXPECT_EQ(bytes.size(), cut ? 0U : 512U);
      if (cut) {
        EXPECT_EQ(result.fault.code, FsFaultCode::SECTOR_SHORT);
      }
    } else if (row.kind == FsKind::BLANK || row.kind == FsKind::NONE) {
      EXPECT_EQ(volume.file_count, 0);
      EXPECT_FALSE(volume.has_boot);
    }
  }
}

// Telling a blank disk reads its sectors, each a lookup that walks its
// track: past 8192 sectors, more than a real disk holds, the disk is no
// blank one, whatever the rest hold.
// Records filed on a track their IDs do not name are no sectors the file
// systems could read: the survey does not look them up, so that they do
// not count against its bound.
TEST_F(Fat12Test, BlankSurveyLooksUpOnlySectorsOnTheirOwnTrack) {
  Disk disk;
  for (int32_t track = 0; track < D88File::MAX_TRACKS; ++track) {
    for (int32_t r = 1; r <= 60; ++r) {
      d88test::Record record;
      // The last 20 carry the ID of the track after.
      const int32_t filed = r <= 40 ? track : track + 1;
      record.c = uint8_t(filed / 2);
      record.h = uint8_t(filed % 2);
      record.r = uint8_t(r);
      record.n = 0;
      record.data.assign(128, 0xE5);
      disk.tracks[track].push_back(record);
    }
  }
  // 164 x 40 = 6560 sectors on their own tracks, 9840 records in all.
  EXPECT_EQ(Load(disk), FsKind::BLANK);
}

TEST_F(Fat12Test, BlankNeedsNoMoreSectorsThanARealDiskHolds) {
  for (const int32_t per_track : {48, 52}) {
    SCOPED_TRACE(per_track);
    Disk disk;
    for (int32_t track = 0; track < D88File::MAX_TRACKS; ++track) {
      for (int32_t r = 1; r <= per_track; ++r) {
        d88test::Record record;
        record.c = uint8_t(track / 2);
        record.h = uint8_t(track % 2);
        record.r = uint8_t(r);
        record.n = 0;
        record.data.assign(128, 0xE5);
        disk.tracks[track].push_back(record);
      }
    }
    // 164 x 48 = 7872 sectors is within the bound, 164 x 52 = 8528 past it.
    EXPECT_EQ(Load(disk), per_track == 48 ? FsKind::BLANK : FsKind::NONE);
  }
}

TEST_F(Fat12Test, NoBlockGeometryComesFromTheMediaByte) {
  Fat12Volume v(d88test::Geometry360K());
  v.WriteFatHeads();
  v.WriteChain({2, 3, 4}, Pattern(9, 2100));
  v.PutEntry({}, 0, DirEntry("LSX", "SYS", 0x00, 2, 2100));
  Disk disk = v.ToDisk();
  // LSX-Dodgers writes the X1's 256-byte IPL records beside the 512-byte
  // sectors; lookups tell them apart by N.
  disk.tracks[0].insert(disk.tracks[0].begin(), d88test::MakeRecord(0, 0, 1, 1, 256, 77));
  ASSERT_EQ(Load(disk), FsKind::FAT12_NOBPB);
  EXPECT_EQ(volume.layout.sectors_per_cluster, 2);
  EXPECT_EQ(volume.layout.root_entries, 112);
  const FsFile* entry = Find("LSX.SYS");
  ASSERT_NE(entry, nullptr);
  FsReadResult result;
  EXPECT_EQ(Read(*entry, &result), Pattern(9, 2100));
  EXPECT_TRUE(result.whole);
}

// Each geometry a media byte stands for on a disk without a boot sector,
// as the formats are: a disk of it, no block, reads whole, its first and its
// last cluster and its root's last entry among what it holds.
TEST_F(Fat12Test, EveryStandardGeometryReadsWholeWithoutABlock) {
  struct Row {
    const char* what;
    Fat12Geometry geometry;
  };
  auto geometry = [](int32_t size_code, int32_t spt, int32_t heads, int32_t spc, int32_t fat,
                     int32_t root, int32_t total, uint8_t media) {
    Fat12Geometry g;
    g.size_code = size_code;
    g.sectors_per_track = spt;
    g.heads = heads;
    g.sectors_per_cluster = spc;
    g.fat_sectors = fat;
    g.root_entries = root;
    g.total_sectors = total;
    g.media = media;
    return g;
  };
  const Row rows[] = {
      {"360 KB (LSX-Dodgers)", geometry(2, 9, 2, 2, 2, 112, 720, 0xFD)},
      {"1.2 MB", geometry(2, 15, 2, 1, 7, 224, 2400, 0xF9)},
      {"720 KB", geometry(2, 9, 2, 2, 3, 112, 1440, 0xF9)},
      {"320 KB", geometry(2, 8, 2, 2, 1, 112, 640, 0xFF)},
      {"160 KB", geometry(2, 8, 1, 1, 1, 64, 320, 0xFE)},
      {"180 KB", geometry(2, 9, 1, 1, 2, 64, 360, 0xFC)},
      {"1.2 MB 2HD of 1024-byte sectors", geometry(3, 8, 2, 1, 2, 192, 1232, 0xFE)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Fat12Geometry& g = row.geometry;
    Fat12Volume v(g);
    v.WriteFatHeads();
    const int32_t last = (g.total_sectors - v.FirstDataSector()) / g.sectors_per_cluster + 1;
    // FIRST: clusters 2..9, crossing tracks and sides; LAST: the last one.
    std::vector<int32_t> first;
    for (int32_t c = 2; c < 10; ++c) {
      first.push_back(c);
    }
    const int32_t first_size = 8 * v.ClusterSize() - 7;
    v.WriteChain(first, Pattern(11, first_size));
    v.PutEntry({}, 0, DirEntry("FIRST", "BIN", 0x20, 2, uint32_t(first_size)));
    v.WriteChain({last}, Pattern(12, v.ClusterSize()));
    v.PutEntry({}, g.root_entries - 1,
               DirEntry("LAST", "BIN", 0x20, last, uint32_t(v.ClusterSize())));
    ASSERT_EQ(Load(v.ToDisk()), FsKind::FAT12_NOBPB);
    EXPECT_EQ(volume.layout.sector_size, 128 << g.size_code);
    EXPECT_EQ(volume.layout.sectors_per_track, g.sectors_per_track);
    EXPECT_EQ(volume.layout.heads, g.heads);
    EXPECT_EQ(volume.layout.cluster_count, last + 1);
    EXPECT_EQ(volume.fault_count, 0);
    EXPECT_EQ(Paths(), (std::vector<std::string>{"FIRST.BIN", "LAST.BIN"}));
    const FsFile* first_file = Find("FIRST.BIN");
    const FsFile* last_file = Find("LAST.BIN");
    ASSERT_NE(first_file, nullptr);
    ASSERT_NE(last_file, nullptr);
    FsReadResult result;
    EXPECT_EQ(Read(*first_file, &result), Pattern(11, first_size));
    EXPECT_TRUE(result.whole);
    EXPECT_EQ(Read(*last_file, &result), Pattern(12, v.ClusterSize()));
    EXPECT_TRUE(result.whole);
    // Every cluster but the nine the files take is free.
    EXPECT_EQ(volume.free_bytes, int64_t(last - 1 - 9) * v.ClusterSize());
  }
}

TEST_F(Fat12Test, Human68kNamesGoOnPastEightBytes) {
  Fat12Volume v = SampleVolume({0x60, 0x3C});
  std::vector<uint8_t> entry = DirEntry("LONGNAME", "X", 0x20, 10, 5);
  const char more[] = "PART2";
  std::memcpy(&entry[0x0C], more, 5);
  v.WriteChain({10}, Pattern(4, 5));
  v.PutEntry({}, 3, entry);
  ASSERT_EQ(Load(v.ToDisk()), FsKind::FAT12_HUMAN68K);
  const FsFile* file = Find("LONGNAMEPART2.X");
  ASSERT_NE(file, nullptr);
  FsReadResult result;
  EXPECT_EQ(Read(*file, &result), Pattern(4, 5));
  EXPECT_TRUE(result.whole);
}

TEST_F(Fat12Test, DosDisksIgnoreTheBytesAfterTheName) {
  Fat12Volume v = SampleVolume();
  std::vector<uint8_t> entry = DirEntry("SHORT", "TXT", 0x20, 10, 5);
  entry[0x0D] = 'Z';  // creation time on later DOS: no part of the name
  v.WriteChain({10}, Pattern(4, 5));
  v.PutEntry({}, 3, entry);
  ASSERT_EQ(Load(v.ToDisk()), FsKind::FAT12);
  EXPECT_NE(Find("SHORT.TXT"), nullptr);
}

// A chain that breaks: each kind of fault names the cluster whose entry
// holds it; the bytes before it are kept and the read is not whole.
TEST_F(Fat12Test, BrokenChainsEndAtTheirFault) {
  struct Row {
    const char* what;
    int32_t value;  // FAT[3] instead of a link to 4
    FsFaultCode code;
  };
  const Row rows[] = {
      {"loop back to the first cluster", 2, FsFaultCode::CHAIN_LOOP},
      {"loop to itself", 3, FsFaultCode::CHAIN_LOOP},
      {"link out of range", 0xFE0, FsFaultCode::CHAIN_OUT_OF_RANGE},
      {"free entry", 0x000, FsFaultCode::CHAIN_FREE},
      {"reserved entry", 0xFF3, FsFaultCode::CHAIN_RESERVED},
      {"bad cluster", 0xFF7, FsFaultCode::CHAIN_BAD},
      {"value 1", 0x001, FsFaultCode::CHAIN_BAD},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Fat12Volume v = SampleVolume();
    v.WriteChain({2, 3, 4}, Pattern(5, 2500));
    v.SetFat(3, row.value);
    v.PutEntry({}, 0, DirEntry("BROKEN", "", 0x20, 2, 2500));
    v.Sector(v.RootSector())[size_t(2) * 32] = 0xE5;  // GAMES deleted: cluster 4 is the file's
    ASSERT_EQ(Load(v.ToDisk()), FsKind::FAT12);
    const FsFile* entry = Find("BROKEN");
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(HasFault(*entry, row.code, 3));
    EXPECT_EQ(entry->faults[0].value, row.value);
    FsReadResult result;
    const std::vector<uint8_t> bytes = Read(*entry, &result);
    EXPECT_EQ(bytes, Head(Pattern(5, 2500), 2048));
    EXPECT_FALSE(result.whole);
    ASSERT_TRUE(result.has_fault);
    EXPECT_EQ(result.fault.code, row.code);
    EXPECT_EQ(result.fault.cluster, 3);
  }
}

TEST_F(Fat12Test, FirstClusterOutOfRangeIsNamedOnTheEntry) {
  Fat12Volume v = SampleVolume();
  v.PutEntry({}, 0, DirEntry("FAR", "", 0x20, 4000, 100));
  ASSERT_EQ(Load(v.ToDisk()), FsKind::FAT12);
  const FsFile* entry = Find("FAR");
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(HasFault(*entry, FsFaultCode::CHAIN_OUT_OF_RANGE, -1));
  FsReadResult result;
  EXPECT_TRUE(Read(*entry, &result).empty());
  EXPECT_FALSE(result.whole);
}

// A sector of the file that is missing, or cut short by the end of its
// record: the file ends before it.
TEST_F(Fat12Test, MissingAndShortSectorsEndTheFile) {
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "short" : "missing");
    Fat12Volume v = SampleVolume();
    // READ.ME's second cluster, 3: its first sector holds bytes 1024..1499.
    const int32_t sector = v.ClusterSector(3);
    const d88test::SectorAddress at = d88test::LogicalAddress(v.geometry(), sector);
    Disk disk = v.ToDisk();
    if (cut) {
      d88test::CutRecord(disk, at.c, at.h, at.r, 100);
    } else {
      d88test::RemoveRecord(disk, at.c, at.h, at.r);
    }
    ASSERT_EQ(Load(disk), FsKind::FAT12);
    const FsFile* entry = Find("READ.ME");
    ASSERT_NE(entry, nullptr);
    FsReadResult result;
    EXPECT_EQ(Read(*entry, &result), Head(Pattern(1, 1500), 1024));
    EXPECT_FALSE(result.whole);
    ASSERT_TRUE(result.has_fault);
    EXPECT_EQ(result.fault.code, cut ? FsFaultCode::SECTOR_SHORT : FsFaultCode::SECTOR_MISSING);
    EXPECT_EQ(result.fault.cluster, 3);
    EXPECT_EQ(result.fault.value, sector);
    EXPECT_EQ(result.fault.c, at.c);
    EXPECT_EQ(result.fault.h, at.h);
    EXPECT_EQ(result.fault.r, at.r);
  }
}

// The size rule: the directory's byte count, cut to it. A chain longer than
// the size needs is reported and read whole; one shorter is reported and
// read as far as it goes.
TEST_F(Fat12Test, SizeIsTheDirectoryCount) {
  struct Row {
    uint32_t size;
    int32_t clusters;
    FsFaultCode fault;  // FAULTS_DROPPED: none expected
    bool whole;
  };
  const Row rows[] = {
      {1, 1, FsFaultCode::FAULTS_DROPPED, true},      {2048, 2, FsFaultCode::FAULTS_DROPPED, true},
      {2049, 3, FsFaultCode::FAULTS_DROPPED, true},   {100, 3, FsFaultCode::CHAIN_PAST_SIZE, true},
      {5000, 2, FsFaultCode::SIZE_PAST_CHAIN, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    Fat12Volume v = SampleVolume();
    std::vector<int32_t> chain;
    chain.reserve(size_t(row.clusters));
    for (int32_t i = 0; i < row.clusters; ++i) {
      chain.push_back(20 + i);
    }
    v.WriteChain(chain, Pattern(6, 1024 * row.clusters));
    v.PutEntry({}, 0, DirEntry("SIZED", "", 0x20, 20, row.size));
    ASSERT_EQ(Load(v.ToDisk()), FsKind::FAT12);
    const FsFile* entry = Find("SIZED");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->size, int64_t(row.size));
    if (row.fault == FsFaultCode::FAULTS_DROPPED) {
      EXPECT_EQ(entry->fault_count, 0);
    } else {
      EXPECT_TRUE(HasFault(*entry, row.fault, -1));
    }
    FsReadResult result;
    const std::vector<uint8_t> bytes = Read(*entry, &result);
    const size_t expected = row.whole ? row.size : size_t(1024 * row.clusters);
    EXPECT_EQ(bytes, Head(Pattern(6, 1024 * row.clusters + int32_t(row.size)), expected));
    EXPECT_EQ(result.whole, row.whole);
  }
}

TEST_F(Fat12Test, DisagreeingFatCopiesUseTheFirstAndCountTheDifference) {
  Fat12Volume v = SampleVolume();
  // The second copy has lost READ.ME's link and two more entries.
  v.SetFat(2, 0x000, 1);
  v.SetFat(30, 0x123, 1);
  v.SetFat(31, 0x456, 1);
  ASSERT_EQ(Load(v.ToDisk()), FsKind::FAT12);
  ASSERT_EQ(volume.fault_count, 1);
  EXPECT_EQ(volume.faults[0].code, FsFaultCode::FAT_COPIES_DIFFER);
  EXPECT_EQ(volume.faults[0].value, 3);
  EXPECT_EQ(volume.faults[0].cluster, 2);
  EXPECT_EQ(volume.faults[0].c, 1);
  const FsFile* entry = Find("READ.ME");
  ASSERT_NE(entry, nullptr);
  FsReadResult result;
  EXPECT_EQ(Read(*entry, &result), Pattern(1, 1500));
  EXPECT_TRUE(result.whole);
}

TEST_F(Fat12Test, MissingFatSectorIsTakenFromTheNextCopy) {
  Fat12Volume v = SampleVolume();
  const d88test::SectorAddress fat = d88test::LogicalAddress(v.geometry(), 1);
  Disk disk = v.ToDisk();
  d88test::RemoveRecord(disk, fat.c, fat.h, fat.r);
  ASSERT_EQ(Load(disk), FsKind::FAT12);
  ASSERT_GE(volume.fault_count, 1);
  EXPECT_EQ(volume.faults[0].code, FsFaultCode::SECTOR_MISSING);
  FsReadResult result;
  EXPECT_EQ(Read(*Find("GAMES/ROGUE.EXE"), &result), Pattern(2, 3000));
  EXPECT_TRUE(result.whole);
}

TEST_F(Fat12Test, EntriesAfterTheEndMarkAreListedAndFlagged) {
  Fat12Volume v = SampleVolume();
  v.PutEntry({}, 3, DirEntry("OLD", "", 0xFF, 0, 0));
  v.Sector(v.RootSector())[size_t(3) * 32] = 0x00;  // an end mark before it
  v.PutEntry({}, 4, DirEntry("LATE", "TXT", 0x20, 10, 3));
  v.WriteChain({10}, Pattern(8, 3));
  // A deleted entry, a long-name piece and a volume label: none listed.
  v.PutEntry({}, 5, DirEntry("\xE5GONE", "", 0x20, 0, 0));
  v.PutEntry({}, 6, DirEntry("LFN", "", 0x0F, 0, 0));
  v.PutEntry({}, 7, DirEntry("LABEL", "", 0x08, 0, 0));
  // Formatter's fill past the end: no entry.
  std::vector<uint8_t> fill(32, 0xF6);
  v.PutEntry({}, 8, fill);
  v.PutEntry({}, 9,
             DirEntry("\x05"
                      "E5",
                      "", 0x20, 0, 0));
  ASSERT_EQ(Load(v.ToDisk()), FsKind::FAT12);
  const FsFile* late = Find("LATE.TXT");
  ASSERT_NE(late, nullptr);
  EXPECT_TRUE(HasFault(*late, FsFaultCode::AFTER_UNUSED_ENTRY, -1));
  EXPECT_FALSE(HasFault(*Find("READ.ME"), FsFaultCode::AFTER_UNUSED_ENTRY, -1));
  FsReadResult result;
  EXPECT_EQ(Read(*late, &result), Pattern(8, 3));
  EXPECT_EQ(volume.deleted_count, 1);
  std::vector<std::string> paths = Paths();
  EXPECT_EQ(paths.size(), 8U) << ::testing::PrintToString(paths);
  // 0x05 stands for a leading 0xE5, a lead byte of code page 932.
  const FsFile& last = volume.files[volume.file_count - 1];
  EXPECT_EQ(last.raw_name[0], 0xE5);
  EXPECT_EQ(last.raw_name[1], 'E');
}

TEST_F(Fat12Test, DirectoryLoopsAreNotFollowed) {
  Fat12Volume v = SampleVolume();
  // GAMES/SAVE/BACK points at GAMES again; GAMES/ROOT at the root.
  v.PutEntry({8}, 3, DirEntry("BACK", "", 0x10, 4, 0));
  v.PutEntry({4}, 4, DirEntry("ROOT", "", 0x10, 0, 0));
  // GAMES's own chain links to itself after its cluster: the walk ends.
  v.SetFat(4, 4);
  ASSERT_EQ(Load(v.ToDisk()), FsKind::FAT12);
  const FsFile* back = Find("GAMES/SAVE/BACK");
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(HasFault(*back, FsFaultCode::DIRECTORY_LOOP, 4));
  const FsFile* root = Find("GAMES/ROOT");
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(HasFault(*root, FsFaultCode::DIRECTORY_LOOP, 0));
  EXPECT_TRUE(HasFault(*Find("GAMES"), FsFaultCode::CHAIN_LOOP, 4));
  EXPECT_EQ(volume.file_count, 8);
}

// A folder entry that names a folder on its own path is listed with a
// directory-loop fault and not followed; one that names a folder elsewhere
// is followed, its chain cross-linked with that folder's.
TEST_F(Fat12Test, FolderTreeFollowsNoFolderOnItsOwnPath) {
  struct Row {
    const char* what;
    std::vector<int32_t> folder;  // the folder the entry is put in (clusters)
    int32_t target;               // the cluster it names
    const char* path;
    std::vector<std::string> paths;  // below the sample's own
    FsFaultCode fault;               // FAULTS_DROPPED: none
    int32_t fault_cluster;
  };
  const std::vector<std::string> sample = {"READ.ME",         "EMPTY",      "GAMES",
                                           "GAMES/ROGUE.EXE", "GAMES/SAVE", "GAMES/SAVE/SLOT1.DAT"};
  const std::vector<Row> rows = {
      {"itself", {4}, 4, "GAMES/SELF", {"GAMES/SELF"}, FsFaultCode::DIRECTORY_LOOP, 4},
      {"its parent",
       {8},
       4,
       "GAMES/SAVE/SELF",
       {"GAMES/SAVE/SELF"},
       FsFaultCode::DIRECTORY_LOOP,
       4},
      {"its own folder, deeper",
       {8},
       8,
       "GAMES/SAVE/SELF",
       {"GAMES/SAVE/SELF"},
       FsFaultCode::DIRECTORY_LOOP,
       8},
      {"the root", {8}, 0, "GAMES/SAVE/SELF", {"GAMES/SAVE/SELF"}, FsFaultCode::DIRECTORY_LOOP, 0},
      {"a folder elsewhere",
       {},
       8,
       "SELF",
       {"SELF", "SELF/SLOT1.DAT"},
       FsFaultCode::CROSS_LINKED,
       8},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Fat12Volume v = SampleVolume();
    // After the folder's own entries: slot 4 in GAMES, 3 in SAVE, 3 in the root.
    const int32_t slot = row.folder.empty() ? 3 : row.folder[0] == 4 ? 4 : 3;
    v.PutEntry(row.folder, slot, DirEntry("SELF", "", 0x10, row.target, 0));
    ASSERT_EQ(Load(v.ToDisk()), FsKind::FAT12);
    // Each folder's new last entry comes after the whole sample's tree.
    std::vector<std::string> want = sample;
    want.insert(want.end(), row.paths.begin(), row.paths.end());
    EXPECT_EQ(Paths(), want);
    const FsFile* self = Find(row.path);
    ASSERT_NE(self, nullptr);
    ASSERT_EQ(self->fault_count, 1);
    EXPECT_EQ(self->faults[0].code, row.fault);
    EXPECT_EQ(self->faults[0].cluster, row.fault_cluster);
  }
}

TEST_F(Fat12Test, DirectoriesDeeperThanTheBoundAreNotFollowed) {
  Fat12Volume v = SampleVolume();
  // A chain of directories D, each in its own cluster, 20 deep.
  int32_t parent_cluster = 0;
  for (int32_t level = 0; level < 20; ++level) {
    const int32_t cluster = 100 + level;
    v.WriteChain({cluster}, {});
    const std::vector<int32_t> parent =
        parent_cluster == 0 ? std::vector<int32_t>{} : std::vector<int32_t>{parent_cluster};
    v.PutEntry(parent, parent_cluster == 0 ? 5 : 0, DirEntry("D", "", 0x10, cluster, 0));
    parent_cluster = cluster;
  }
  ASSERT_EQ(Load(v.ToDisk()), FsKind::FAT12);
  int32_t deepest = 0;
  for (int32_t i = 0; i < volume.file_count; ++i) {
    deepest = std::max(deepest, volume.files[i].depth);
  }
  EXPECT_EQ(deepest, FS_MAX_DEPTH);
  std::string path = "D";
  for (int32_t i = 0; i < FS_MAX_DEPTH; ++i) {
    path += "/D";
  }
  const FsFile* last = Find(path);
  ASSERT_NE(last, nullptr);
  EXPECT_TRUE(HasFault(*last, FsFaultCode::DIRECTORY_TOO_DEEP, 100 + FS_MAX_DEPTH));
}

// The root's label entry is the volume's label; what the FAT marks free is
// what the disk has free, as mdir counts it.
TEST_F(Fat12Test, VolumeLabelAndFreeBytesAreTheRootsAndTheFats) {
  struct Row {
    const char* what;
    std::vector<int32_t> folder;  // where the label entry goes
    int32_t slot;
    std::string name;
    std::string ext;
    bool end_before;    // an end mark before it
    const char* label;  // null: none
    bool second;        // another label entry after it
  };
  const std::vector<Row> rows = {
      {"in the root", {}, 3, "MY DISK", "", false, "MY DISK", false},
      {"over name and extension", {}, 3, "GAMES DI", "SK1", false, "GAMES DISK1", false},
      {"in code page 932",
       {},
       3,
       "\x83\x51\x81\x5B\x83\x80",
       "",
       false,
       "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0",
       false},
      {"past the end mark", {}, 4, "LATE", "", true, nullptr, false},
      {"in a subdirectory", {4}, 4, "SUB", "", false, nullptr, false},
      {"the first of two", {}, 3, "FIRST", "", false, "FIRST", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Fat12Volume v = SampleVolume();
    if (row.end_before) {
      v.Sector(v.RootSector())[size_t(3) * 32] = 0x00;
    }
    v.PutEntry(row.folder, row.slot, DirEntry(row.name, row.ext, 0x08, 0, 0));
    if (row.second) {
      v.PutEntry({}, row.slot + 1, DirEntry("SECOND", "", 0x08, 0, 0));
    }
    ASSERT_EQ(Load(v.ToDisk()), FsKind::FAT12);
    EXPECT_EQ(volume.has_label, row.label != nullptr);
    EXPECT_STREQ(volume.label, row.label == nullptr ? "" : row.label);
    EXPECT_EQ(volume.file_count, 6);
  }
  // The sample takes clusters 2..9 of the 354 of a 360 KB disk.
  Fat12Volume v = SampleVolume();
  ASSERT_EQ(Load(v.ToDisk()), FsKind::FAT12);
  EXPECT_EQ(volume.free_bytes, int64_t(354 - 8) * 1024);
  v.SetFat(300, 0xFF7);  // a bad cluster is not free
  v.SetFat(355, 0xFFF);  // nor is the last one, taken
  ASSERT_EQ(Load(v.ToDisk()), FsKind::FAT12);
  EXPECT_EQ(volume.free_bytes, int64_t(354 - 10) * 1024);
}

// Two chains that meet: each file names the other, at the first cluster
// they share; a folder's chain counts as a file's.
TEST_F(Fat12Test, CrossLinkedChainsNameEachOther) {
  Fat12Volume v = SampleVolume();
  // JOIN: 20 -> 6, into ROGUE.EXE's 7 -> 5 -> 6. INTO: GAMES's cluster.
  v.WriteChain({20, 6}, Pattern(13, 1500));
  v.WriteChain({7, 5, 6}, Pattern(2, 3000));
  v.PutEntry({}, 3, DirEntry("JOIN", "", 0x20, 20, 1500));
  v.PutEntry({}, 4, DirEntry("INTO", "", 0x20, 4, 10));
  ASSERT_EQ(Load(v.ToDisk()), FsKind::FAT12);
  const std::vector<std::string> paths = Paths();
  auto index = [&](const std::string& path) {
    return int32_t(std::find(paths.begin(), paths.end(), path) - paths.begin());
  };
  struct Expected {
    const char* path;
    int32_t cluster;
    const char* other;
  };
  const Expected expected[] = {
      {"GAMES", 4, "INTO"},
      {"GAMES/ROGUE.EXE", 6, "JOIN"},
      {"JOIN", 6, "GAMES/ROGUE.EXE"},
      {"INTO", 4, "GAMES"},
  };
  for (const Expected& want : expected) {
    SCOPED_TRACE(want.path);
    const FsFile* entry = Find(want.path);
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->fault_count, 1);
    EXPECT_EQ(entry->faults[0].code, FsFaultCode::CROSS_LINKED);
    EXPECT_EQ(entry->faults[0].cluster, want.cluster);
    EXPECT_EQ(entry->faults[0].value, index(want.other));
    // The read is what the chain holds, cross-linked or not.
    FsReadResult result;
    Read(*entry, &result);
    EXPECT_TRUE(result.whole);
  }
  EXPECT_EQ(Find("READ.ME")->fault_count, 0);
  EXPECT_EQ(Find("GAMES/SAVE/SLOT1.DAT")->fault_count, 0);
}

// More entries than a folder lists (2048), and than a disk lists (16384):
// the rest are counted, a folder among them with all it holds, and named
// on the disk as too-many-entries.
TEST_F(Fat12Test, EntriesPastTheBoundsAreCountedAndNamed) {
  {
    SCOPED_TRACE("the root");
    Fat12Geometry g = d88test::Geometry1200K();
    g.root_entries = 2112;
    Fat12Volume v(g);
    v.WriteBootSector();
    for (int32_t i = 0; i < 2050; ++i) {
      v.PutEntry({}, i, DirEntry("F" + std::to_string(i), "", 0x20, 0, 0));
    }
    // The 2051st, a folder holding 3 files: 2 + 1 + 3 not listed.
    v.WriteChain({2}, {});
    v.PutEntry({}, 2050, DirEntry("DIR", "", 0x10, 2, 0));
    for (int32_t i = 0; i < 3; ++i) {
      v.PutEntry({2}, i, DirEntry("IN" + std::to_string(i), "", 0x20, 0, 0));
    }
    ASSERT_EQ(Load(v.ToDisk()), FsKind::FAT12);
    EXPECT_EQ(volume.file_count, FS_MAX_FOLDER_ENTRIES);
    EXPECT_EQ(volume.files_dropped, 6);
    EXPECT_STREQ(volume.files[FS_MAX_FOLDER_ENTRIES - 1].name, "F2047");
    ASSERT_EQ(volume.fault_count, 1);
    EXPECT_EQ(volume.faults[0].code, FsFaultCode::TOO_MANY_ENTRIES);
    EXPECT_EQ(volume.faults[0].cluster, 0);
    EXPECT_EQ(volume.faults[0].value, 6);
  }
  {
    SCOPED_TRACE("a disk");
    // Nine folders of 2000 files, the last with a folder of 10 more: 18020
    // entries, 16384 listed.
    Fat12Volume v(d88test::Geometry1200K());
    v.WriteBootSector();
    int32_t next = 2;
    auto folder = [&](int32_t entries) {
      std::vector<int32_t> clusters(size_t((entries * 32 + 511) / 512));
      for (int32_t& cluster : clusters) {
        cluster = next++;
      }
      v.WriteChain(clusters, {});
      return clusters;
    };
    std::vector<int32_t> last;
    for (int32_t d = 0; d < 9; ++d) {
      const std::vector<int32_t> clusters = folder(2001);
      v.PutEntry({}, d, DirEntry("D" + std::to_string(d), "", 0x10, clusters[0], 0));
      for (int32_t i = 0; i < 2000; ++i) {
        v.PutEntry(clusters, i, DirEntry("F" + std::to_string(i), "", 0x20, 0, 0));
      }
      last = clusters;
    }
    const std::vector<int32_t> sub = folder(10);
    v.PutEntry(last, 2000, DirEntry("SUB", "", 0x10, sub[0], 0));
    for (int32_t i = 0; i < 10; ++i) {
      v.PutEntry(sub, i, DirEntry("S" + std::to_string(i), "", 0x20, 0, 0));
    }
    ASSERT_EQ(Load(v.ToDisk()), FsKind::FAT12);
    EXPECT_EQ(volume.file_count, FS_MAX_FILES);
    EXPECT_EQ(volume.files_dropped, 18020 - FS_MAX_FILES);
    char path[FS_MAX_PATH_SIZE];
    ASSERT_GT(FormatFsPath(volume, FS_MAX_FILES - 1, path, int32_t(sizeof path)), 0);
    EXPECT_STREQ(path, "D8/F374");
    ASSERT_EQ(volume.fault_count, 1);
    EXPECT_EQ(volume.faults[0].code, FsFaultCode::TOO_MANY_ENTRIES);
    EXPECT_EQ(volume.faults[0].cluster, -1);
    EXPECT_EQ(volume.faults[0].value, 18020 - FS_MAX_FILES);
  }
}

// Names that would leave the folder they are written to, that no file name
// may hold, that Windows would take for a device or strip, or that would
// pass for an escape, are written as %XX: two names stay two paths.
TEST_F(Fat12Test, NamesThatCannotBeFileNamesAreEscaped) {
  struct Row {
    std::string name;
    std::string ext;
    const char* path;
    bool escaped;
  };
  const std::vector<Row> rows = {
      {"A/B", "", "A%2FB", true},
      {"A\\B", "C:D", "A%5CB.C%3AD", true},
      {"TAB\tX", "", "TAB%09X", true},
      {"Q?*<>|\"", "", "Q%3F%2A%3C%3E%7C%22", true},
      {".", "", "%2E", true},
      {"..", "", "%2E%2E", true},
      {" ", "", "%20", true},
      {"PLAIN", "TXT", "PLAIN.TXT", false},
      {"A B", "C", "A B.C", false},
      {"100%", "", "100%25", true},
      {"A%2FB", "", "A%252FB", true},
      // Windows' device names, with or without an extension, in any case.
      {"CON", "", "%43ON", true},
      {"con", "TXT", "%63on.TXT", true},
      {"AUX", "", "%41UX", true},
      {"NUL", "C", "%4EUL.C", true},
      {"PRN", "", "%50RN", true},
      {"COM1", "", "%43OM1", true},
      {"lpt9", "DAT", "%6Cpt9.DAT", true},
      {"COM0", "", "COM0", false},
      {"LPT", "", "LPT", false},
      {"CONS", "", "CONS", false},
      {"ACON", "", "ACON", false},
      // Trailing dots and spaces, which Windows strips: the whole run.
      {"A.", "", "A%2E", true},
      {"A", ". .", "A%2E%2E%20%2E", true},
      {"A.B", "", "A.B", false},
      // Code page 932: a trail byte 0x5C is part of its character.
      {"\x83\x5C\x83\x74\x83\x67", "\x83\x51", "\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88.\xE3\x82\xB2",
       false},
      {"\xB1\xB2", "TXT", "\xEF\xBD\xB1\xEF\xBD\xB2.TXT", false},
      // A lead byte before a byte that is no trail, and bytes that start
      // no character, keep their bytes.
      {"\x83/", "", "%83%2F", true},
      {"\xFD\x80", "", "%FD%80", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    Fat12Volume v = SampleVolume();
    v.PutEntry({}, 0, DirEntry(row.name, row.ext, 0x20, 2, 1500));
    ASSERT_EQ(Load(v.ToDisk()), FsKind::FAT12);
    const FsFile* entry = Find(row.path);
    ASSERT_NE(entry, nullptr) << ::testing::PrintToString(Paths());
    EXPECT_EQ(entry->escaped, row.escaped);
  }
}

TEST_F(Fat12Test, ReadsIntoASmallBufferStopWithinIt) {
  ASSERT_EQ(Load(SampleVolume().ToDisk()), FsKind::FAT12);
  const FsFile* entry = Find("GAMES/ROGUE.EXE");
  ASSERT_NE(entry, nullptr);
  uint8_t buffer[1000 + 16];
  std::memset(buffer, 0xAA, sizeof buffer);
  const FsReadResult result = ReadFsFileToBuffer(reader_, volume, *entry, -1, buffer, 1000);
  EXPECT_TRUE(result.stopped);
  EXPECT_FALSE(result.whole);
  EXPECT_EQ(result.bytes, 1000);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 1000), Pattern(2, 1000));
  for (size_t i = 1000; i < sizeof buffer; ++i) {
    ASSERT_EQ(buffer[i], 0xAA) << i;
  }
  // A limit within the buffer reads that far, whole.
  const FsReadResult cut = ReadFsFileToBuffer(reader_, volume, *entry, 700, buffer, 1000);
  EXPECT_TRUE(cut.whole);
  EXPECT_EQ(cut.bytes, 700);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 700), Pattern(2, 700));
}

// An image cut at many lengths: detection, listing and every read stay
// within bounds and agree with each other.
TEST_F(Fat12Test, TruncatedImagesStaySane) {
  const std::vector<uint8_t> whole = d88test::BuildImage({SampleVolume().ToDisk()});
  for (size_t length = 0; length <= whole.size(); length += 997) {
    SCOPED_TRACE(length);
    const std::string path = dir_.File("cut.d88");
    ASSERT_TRUE(d88test::WriteFile(path, Head(whole, length)));
    if (!reader_.Open(path.c_str()) || !reader_.SelectDisk(0)) {
      continue;
    }
    DetectFileSystem(reader_, volume);
    ListFileSystem(reader_, volume);
    ASSERT_LE(volume.file_count, FS_MAX_FILES);
    for (int32_t i = 0; i < volume.file_count; ++i) {
      FsReadResult result;
      const std::vector<uint8_t> bytes = Read(volume.files[i], &result);
      ASSERT_LE(result.bytes, volume.files[i].size);
      ASSERT_EQ(result.whole, result.bytes == volume.files[i].size);
    }
  }
}

}  // namespace
