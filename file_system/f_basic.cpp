// The Fujitsu FM-7's F-BASIC 2D file system ("f-basic-2d").
//
// 256-byte sectors, 16 a track, 80 tracks; logical sector L is track index
// L / 16, R = L % 16 + 1. Tracks 0..3 are the system's:
//   L0      C0 H0 R1         the boot sector
//   L2      C0 H0 R3         the ID sector ("S")
//   L32     C1 H0 R1         the FAT: cluster c at byte 5 + c, 152 clusters
//   L35-63  C1 H0 R4-16,     the directory: 232 entries of 32 bytes
//           C1 H1 R1-16
// A cluster is 8 sectors: cluster c is on track index 4 + c / 2, sectors
// (c % 2) * 8 + 1.. + 7, logical sector 64 + 8c.
//
// FAT value v:
//   0x00..0xBF  the next cluster (152 and past: out of range)
//   0xC0..0xC7  the last cluster, of which v - 0xBF sectors are used
//   0xFE        reserved
//   0xFF        free
//   else        bad
//
// Directory entry, 32 bytes:
//   0   8  name, space padded; first byte 0xFF unused, 0x00 deleted
//   8   3  0 (no extension)
//  11   1  type: 0 BASIC, 1 data, 2 machine language
//  12   1  0x00 binary, 0xFF ASCII
//  13   1  0x00 sequential, 0xFF random access
//  14   1  first cluster
// The directory keeps no byte count: a file is its chain's sectors. An ASCII
// file's content ends before its first 0x1A. A machine-language file is
// blocks of 00, u16 BE length, u16 BE address and the data, closed by
// FF 00 00 and the u16 BE exec address; its content ends there. Either is
// followed by a 0x1A, and the last cluster's count gives just the sectors
// that hold the content and that mark.
#include <cstddef>

#include "basic_common.h"
#include "file_system_parts.h"

namespace {

constexpr int32_t SIZE_CODE = 1;
constexpr int32_t SECTOR_BYTES = 256;
constexpr int32_t SECTORS_PER_TRACK = 16;
constexpr int32_t HEADS = 2;
constexpr int32_t SECTORS_PER_CLUSTER = 8;
constexpr int32_t CLUSTER_COUNT = 152;
constexpr int32_t FIRST_DATA_SECTOR = 64;
constexpr int32_t ID_SECTOR = 2;
constexpr int32_t FAT_SECTOR = 32;
constexpr int32_t FAT_OFFSET = 5;
constexpr int32_t DIRECTORY_SECTOR = 35;
constexpr int32_t DIRECTORY_SECTORS = 29;
constexpr int32_t ENTRY_BYTES = 32;
constexpr int32_t ENTRIES_PER_SECTOR = SECTOR_BYTES / ENTRY_BYTES;
constexpr int32_t TOTAL_SECTORS = 1280;
// A damaged FAT may hold a few values of no meaning and still be one.
constexpr int32_t MAX_BAD_FAT_VALUES = 4;

constexpr int32_t FAT_FREE = 0xFF;
constexpr int32_t FAT_RESERVED = 0xFE;
constexpr int32_t FAT_END_FIRST = 0xC0;
constexpr int32_t FAT_END_LAST = 0xC7;
constexpr ByteFatRules RULES = {FAT_FREE,     FAT_RESERVED,  FAT_END_FIRST,
                                FAT_END_LAST, FAT_END_FIRST, 0};

constexpr int32_t NAME_BYTES = 8;
constexpr int32_t TYPE_OFFSET = 11;
constexpr int32_t ASCII_OFFSET = 12;
constexpr int32_t RANDOM_OFFSET = 13;
constexpr int32_t FIRST_CLUSTER_OFFSET = 14;
constexpr uint8_t UNUSED_ENTRY = 0xFF;
constexpr uint8_t DELETED_ENTRY = 0x00;
constexpr uint8_t TYPE_BASIC = 0;
constexpr uint8_t TYPE_DATA = 1;
constexpr uint8_t TYPE_MACHINE = 2;
constexpr uint8_t FLAG_SET = 0xFF;

FsLayout MakeLayout() {
  FsLayout layout = {};
  layout.size_code = SIZE_CODE;
  layout.sector_size = SECTOR_BYTES;
  layout.sectors_per_track = SECTORS_PER_TRACK;
  layout.heads = HEADS;
  layout.sectors_per_cluster = SECTORS_PER_CLUSTER;
  layout.cluster_count = CLUSTER_COUNT;
  layout.first_data_sector = FIRST_DATA_SECTOR;
  layout.reserved_sectors = FIRST_DATA_SECTOR;
  layout.fat_sector = FAT_SECTOR;
  layout.fat_sectors = 1;
  layout.fat_copies = 1;
  layout.root_sector = DIRECTORY_SECTOR;
  layout.root_entries = DIRECTORY_SECTORS * ENTRIES_PER_SECTOR;
  layout.total_sectors = TOTAL_SECTORS;
  layout.media = -1;
  return layout;
}

FsFileType TypeOf(uint8_t type, bool ascii) {
  switch (type) {
    case TYPE_BASIC:
      return ascii ? FsFileType::ASCII : FsFileType::BASIC;
    case TYPE_DATA:
      return ascii ? FsFileType::ASCII : FsFileType::DATA;
    case TYPE_MACHINE:
      return FsFileType::MACHINE;
    default:
      return FsFileType::DATA;
  }
}

// Whether the entries before the directory's first unused one all have a
// type F-BASIC writes; `listed` counts them. A lost directory sector holds
// none.
bool DirectoryTypesValid(D88File& file, const FsLayout& layout, int32_t* listed) {
  static uint8_t sector[SECTOR_BYTES];
  *listed = 0;
  for (int32_t s = 0; s < DIRECTORY_SECTORS; ++s) {
    if (ReadFsSector(file, LogicalSectorId(layout, DIRECTORY_SECTOR + s), sector) !=
        FsSectorRead::WHOLE) {
      continue;
    }
    for (int32_t e = 0; e < ENTRIES_PER_SECTOR; ++e) {
      const uint8_t* raw = sector + std::ptrdiff_t(e) * ENTRY_BYTES;
      if (raw[0] == UNUSED_ENTRY) {
        return true;
      }
      if (raw[0] == DELETED_ENTRY) {
        continue;
      }
      if (raw[TYPE_OFFSET] > TYPE_MACHINE) {
        return false;
      }
      ++*listed;
    }
  }
  return true;
}

// The entry's size, its logical size where its content says where it ends,
// and whether the FAT's last-cluster count agrees with that end.
void SizeEntry(D88File& file, const FsVolume& volume, bool ascii, FsFile& entry) {
  static ContentScan scan;
  const int32_t faults_before = entry.fault_count;
  const int32_t sectors = ChainSectors(volume, RULES, entry.first_cluster, entry);
  const bool chain_whole = entry.fault_count == faults_before;
  entry.size = int64_t(sectors) * SECTOR_BYTES;
  ScanFsFile(file, volume, entry, scan);
  if (entry.type == FsFileType::MACHINE) {
    if (!scan.blocks_broken && scan.blocks_end >= 0) {
      entry.logical_size = scan.blocks_end;
      entry.load_address = scan.first_address;
      entry.exec_address = scan.exec_address;
    }
  } else if (ascii && scan.first_eof >= 0) {
    entry.logical_size = scan.first_eof;
  }
  // The content and the 0x1A after it fill just the sectors the FAT gives
  // the file; a broken chain gives no count to compare.
  if (entry.logical_size >= 0 && chain_whole) {
    const int64_t needed = (entry.logical_size + 1 + SECTOR_BYTES - 1) / SECTOR_BYTES;
    if (needed != sectors) {
      AddFileFault(entry, MakeFault(FsFaultCode::EOF_SECTORS_MISMATCH, -1, int32_t(needed)));
    }
  }
}

}  // namespace

bool DetectFBasic(D88File& file, FsVolume& volume) {
  static uint8_t fat[SECTOR_BYTES];
  static uint8_t id_sector[SECTOR_BYTES];
  const FsLayout layout = MakeLayout();
  if (ReadFsSector(file, LogicalSectorId(layout, FAT_SECTOR), fat) != FsSectorRead::WHOLE) {
    return false;
  }
  int32_t bad = 0;
  for (int32_t cluster = 0; cluster < CLUSTER_COUNT; ++cluster) {
    const ByteFatValue kind = ClassifyByteFat(RULES, layout, fat[FAT_OFFSET + cluster]);
    if (kind == ByteFatValue::BAD || kind == ByteFatValue::OUT_OF_RANGE) {
      ++bad;
    }
  }
  int32_t listed = 0;
  if (bad > MAX_BAD_FAT_VALUES || !DirectoryTypesValid(file, layout, &listed)) {
    return false;
  }
  // An empty directory says little: the disk must carry the ID sector, and
  // a FAT of one fill byte is a blank disk's, not a formatted one's.
  if (listed == 0 &&
      (ReadFsSector(file, LogicalSectorId(layout, ID_SECTOR), id_sector) != FsSectorRead::WHOLE ||
       IsUniform(fat, SECTOR_BYTES))) {
    return false;
  }
  volume.kind = FsKind::F_BASIC_2D;
  volume.layout = layout;
  volume.fat_entries = CLUSTER_COUNT;
  volume.fat_copies_read = 1;
  for (int32_t cluster = 0; cluster < CLUSTER_COUNT; ++cluster) {
    volume.fat[cluster] = fat[FAT_OFFSET + cluster];
  }
  return true;
}

void ListFBasic(D88File& file, FsVolume& volume) {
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
    SetFsFileName(*entry, raw, NAME_BYTES, nullptr, 0);
    const bool ascii = raw[ASCII_OFFSET] == FLAG_SET;
    entry->raw_attribute = raw[TYPE_OFFSET];
    entry->type = TypeOf(raw[TYPE_OFFSET], ascii);
    if (raw[RANDOM_OFFSET] == FLAG_SET) {
      entry->attributes |= FS_RANDOM_ACCESS;
    }
    FlagAfterUnused(*entry, after_unused);
    entry->first_cluster = raw[FIRST_CLUSTER_OFFSET];
    SizeEntry(file, volume, ascii, *entry);
  }
  volume.free_bytes = FreeClusterBytes(volume, FAT_FREE, 0);
}

void WalkFBasicChain(const FsVolume& volume, int32_t first, FsClusterVisit visit, void* context) {
  WalkByteFatChain(volume, RULES, first, visit, context);
}

void ReadFBasic(D88File& file, const FsVolume& volume, const FsFile& entry, FsOutput& out) {
  ReadByteFatChain(file, volume, RULES, entry.first_cluster, true, out);
}
