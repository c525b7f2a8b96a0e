// The Sharp X1's Hu-BASIC 2D file system ("hu-basic-2d").
//
// 256-byte sectors, 16 a track, 80 tracks; logical sector L is track index
// L / 16, R = L % 16 + 1. A cluster is a whole track: cluster c = track c.
//   L0      C0 H0 R1      the IPL record (x1_ipl.cpp)
//   L14     C0 H0 R15     the FAT: one byte a cluster, clusters 0..79
//   L16-31  C0 H1 R1-16   the directory: 128 entries of 32 bytes
// Clusters 0 and 1 are the system's: FAT[0] = 0x01, FAT[1] = 0x8F on every
// disk, which is how the file system is known.
//
// FAT value v:
//   0x00        free
//   0x01..0x7F  the next cluster (0x50 and past: out of range; 0x01 leads
//               into the system's cluster 1, which no file may hold)
//   0x80..0x8F  the last cluster, of which (v & 0x0F) + 1 sectors are used
//   else        bad
//
// Directory entry, 32 bytes:
//   0   1  attribute: 0x01 BIN, 0x02 BAS (tokenised), 0x04 ASC, 0x80 a
//          subdirectory; 0x10 hidden, 0x40 read-only; 0x00 deleted,
//          0xFF unused
//   1  13  name, space padded
//  14   3  extension, space padded
//  17   1  password, 0x20 none
//  18   2  size (u16 LE)
//  20   2  load address
//  22   2  exec address
//  24   5  date: BCD year, month << 4 | weekday, BCD day, BCD hour, BCD minute
//  29   1  first cluster, high byte
//  30   2  first cluster, low 16 bits
// A BIN or BAS file is cut to its size; an ASC file is its chain's sectors,
// its content ending before its first 0x1A. Subdirectories are listed, not
// followed.
#include "basic_common.h"
#include "file_system_parts.h"
#include "little_endian.h"

namespace {

constexpr int32_t SIZE_CODE = 1;
constexpr int32_t SECTOR_BYTES = 256;
constexpr int32_t SECTORS_PER_TRACK = 16;
constexpr int32_t HEADS = 2;
constexpr int32_t CLUSTER_COUNT = 80;
constexpr int32_t FAT_SECTOR = 14;
constexpr int32_t DIRECTORY_SECTOR = 16;
constexpr int32_t DIRECTORY_SECTORS = 16;
constexpr int32_t ENTRY_BYTES = 32;
constexpr int32_t ENTRIES_PER_SECTOR = SECTOR_BYTES / ENTRY_BYTES;

constexpr uint8_t FAT0_SYSTEM = 0x01;
constexpr uint8_t FAT1_SYSTEM = 0x8F;
constexpr int32_t FAT_FREE = 0x00;
constexpr int32_t FAT_END_FIRST = 0x80;
constexpr int32_t FAT_END_LAST = 0x8F;
constexpr int32_t FAT_LINK_LIMIT = 0x80;
constexpr int32_t FIRST_DATA_CLUSTER = 2;
constexpr ByteFatRules RULES = {FAT_FREE,          -1, FAT_END_FIRST, FAT_END_LAST, FAT_LINK_LIMIT,
                                FIRST_DATA_CLUSTER};

constexpr int32_t ATTRIBUTE_OFFSET = 0;
constexpr int32_t NAME_OFFSET = 1;
constexpr int32_t NAME_BYTES = 13;
constexpr int32_t EXT_OFFSET = 14;
constexpr int32_t EXT_BYTES = 3;
constexpr int32_t PASSWORD_OFFSET = 17;
constexpr int32_t SIZE_OFFSET = 18;
constexpr int32_t LOAD_OFFSET = 20;
constexpr int32_t EXEC_OFFSET = 22;
constexpr int32_t DATE_OFFSET = 24;
constexpr int32_t CLUSTER_HIGH_OFFSET = 29;
constexpr int32_t CLUSTER_LOW_OFFSET = 30;
constexpr int32_t CLUSTER_HIGH_SHIFT = 16;

constexpr uint8_t ATTR_BIN = 0x01;
constexpr uint8_t ATTR_BAS = 0x02;
constexpr uint8_t ATTR_ASC = 0x04;
constexpr uint8_t ATTR_HIDDEN = 0x10;
constexpr uint8_t ATTR_READ_ONLY = 0x40;
constexpr uint8_t ATTR_DIRECTORY = 0x80;
constexpr uint8_t NO_PASSWORD = 0x20;

FsFileType TypeOf(uint8_t attribute) {
  if ((attribute & ATTR_DIRECTORY) != 0) {
    return FsFileType::DIRECTORY;
  }
  if ((attribute & ATTR_BIN) != 0) {
    return FsFileType::MACHINE;
  }
  if ((attribute & ATTR_BAS) != 0) {
    return FsFileType::BASIC;
  }
  if ((attribute & ATTR_ASC) != 0) {
    return FsFileType::ASCII;
  }
  return FsFileType::DATA;
}

// BIN, BAS and the rest keep their byte count in the entry; an ASC file is
// its chain.
bool IsCutToSize(FsFileType type) {
  return type != FsFileType::ASCII && type != FsFileType::DIRECTORY;
}

// Sets the entry's size and the size faults by the rule of its type.
void SizeEntry(const FsVolume& volume, FsFile& entry, int32_t recorded) {
  const int32_t faults_before = entry.fault_count;
  const int32_t sectors = ChainSectors(volume, RULES, entry.first_cluster, entry);
  const bool chain_whole = entry.fault_count == faults_before;
  const int64_t chain_bytes = int64_t(sectors) * SECTOR_BYTES;
  if (!IsCutToSize(entry.type)) {
    entry.size = chain_bytes;
    return;
  }
  entry.size = recorded;
  // Even an empty file holds its first sector.
  const int64_t needed = recorded == 0 ? 1 : (int64_t(recorded) + SECTOR_BYTES - 1) / SECTOR_BYTES;
  if (recorded > chain_bytes) {
    AddFileFault(entry, MakeSizeFault(FsFaultCode::SIZE_PAST_CHAIN, recorded));
  } else if (chain_whole && sectors > needed) {
    // A broken chain's length says nothing of what its writer allocated.
    AddFileFault(entry, MakeSizeFault(FsFaultCode::CHAIN_PAST_SIZE, recorded));
  }
}

// What the entry's bytes say, but its size: name, type, attributes, date,
// first cluster, and a BIN file's addresses.
void DescribeEntry(const uint8_t* raw, FsFile& entry) {
  SetFsFileName(entry, raw + NAME_OFFSET, NAME_BYTES, raw + EXT_OFFSET, EXT_BYTES);
  const uint8_t attribute = raw[ATTRIBUTE_OFFSET];
  entry.raw_attribute = attribute;
  entry.type = TypeOf(attribute);
  if ((attribute & ATTR_HIDDEN) != 0) {
    entry.attributes |= FS_HIDDEN;
  }
  if ((attribute & ATTR_READ_ONLY) != 0) {
    entry.attributes |= FS_READ_ONLY;
  }
  if (raw[PASSWORD_OFFSET] != NO_PASSWORD) {
    entry.attributes |= FS_PASSWORD;
  }
  entry.date = ReadHuDate(raw + DATE_OFFSET);
  entry.first_cluster = int32_t(uint32_t(raw[CLUSTER_HIGH_OFFSET]) << CLUSTER_HIGH_SHIFT) |
                        ReadLe16(raw + CLUSTER_LOW_OFFSET);
  if (entry.type == FsFileType::MACHINE) {
    entry.load_address = ReadLe16(raw + LOAD_OFFSET);
    entry.exec_address = ReadLe16(raw + EXEC_OFFSET);
  }
}

}  // namespace

bool DetectHuBasic(D88File& file, FsVolume& volume) {
  static uint8_t fat[SECTOR_BYTES];
  FsLayout layout = {};
  layout.size_code = SIZE_CODE;
  layout.sector_size = SECTOR_BYTES;
  layout.sectors_per_track = SECTORS_PER_TRACK;
  layout.heads = HEADS;
  layout.sectors_per_cluster = SECTORS_PER_TRACK;
  layout.cluster_count = CLUSTER_COUNT;
  layout.fat_sector = FAT_SECTOR;
  layout.fat_sectors = 1;
  layout.fat_copies = 1;
  layout.root_sector = DIRECTORY_SECTOR;
  layout.root_entries = DIRECTORY_SECTORS * ENTRIES_PER_SECTOR;
  layout.total_sectors = CLUSTER_COUNT * SECTORS_PER_TRACK;
  layout.media = -1;
  if (ReadFsSector(file, LogicalSectorId(layout, FAT_SECTOR), fat) != FsSectorRead::WHOLE ||
      fat[0] != FAT0_SYSTEM || fat[1] != FAT1_SYSTEM) {
    return false;
  }
  volume.kind = FsKind::HU_BASIC_2D;
  volume.layout = layout;
  volume.fat_entries = CLUSTER_COUNT;
  volume.fat_copies_read = 1;
  for (int32_t cluster = 0; cluster < CLUSTER_COUNT; ++cluster) {
    volume.fat[cluster] = fat[cluster];
  }
  return true;
}

void ListHuBasic(D88File& file, FsVolume& volume) {
  static ContentScan scan;
  DirectoryWalk walk(file, volume, DIRECTORY_SECTOR, DIRECTORY_SECTORS, ENTRY_BYTES);
  int32_t index = 0;
  bool after_unused = false;
  for (const uint8_t* raw = walk.Next(&index, &after_unused); raw != nullptr;
       raw = walk.Next(&index, &after_unused)) {
    FsFile* entry = AddFsFile(volume);
    if (entry == nullptr) {
      continue;
    }
    entry->entry_index = index;
    DescribeEntry(raw, *entry);
    FlagAfterUnused(*entry, after_unused);
    if (entry->type == FsFileType::DIRECTORY) {
      continue;  // listed, not followed: it holds no bytes of its own here
    }
    SizeEntry(volume, *entry, ReadLe16(raw + SIZE_OFFSET));
    ScanFsFile(file, volume, *entry, scan);
    if (entry->type == FsFileType::ASCII && scan.first_eof >= 0) {
      entry->logical_size = scan.first_eof;
    }
  }
  volume.free_bytes = FreeClusterBytes(volume, FAT_FREE, FIRST_DATA_CLUSTER);
}

void WalkHuBasicChain(const FsVolume& volume, int32_t first, FsClusterVisit visit, void* context) {
  WalkByteFatChain(volume, RULES, first, visit, context);
}

void ReadHuBasic(D88File& file, const FsVolume& volume, const FsFile& entry, FsOutput& out) {
  if (entry.type == FsFileType::DIRECTORY) {
    return;
  }
  ReadByteFatChain(file, volume, RULES, entry.first_cluster, !IsCutToSize(entry.type), out);
}
