// FAT12: MS-DOS and FM Towns disks ("fat12"), X68000 Human68k disks
// ("fat12-human68k"), and disks without a boot sector ("fat12-nobpb",
// LSX-Dodgers on the X1).
//
// Boot sector, C0 H0 R1 (found with N 2, 3, 1, 0 in that order), its BIOS
// parameter block at 0x0B:
//   0x0B  2  bytes a sector (must be 128 << N of the sector it is in)
//   0x0D  1  sectors a cluster (a power of two)
//   0x0E  2  reserved sectors before the first FAT
//   0x10  1  FAT copies
//   0x11  2  root directory entries
//   0x13  2  total sectors
//   0x15  1  media byte (0xF0, 0xF8..0xFF)
//   0x16  2  sectors a FAT copy
//   0x18  2  sectors a track
//   0x1A  2  heads
// No x86 jump is required: FM Towns boot sectors start "IPL4", X68000 ones
// 0x60. Without a sane block, the media byte at the head of C0 H0 R2
// (followed by FF FF) picks a standard geometry.
//
// Volume, in logical sectors (L: track L / spt, C = track / heads, H = track
// % heads, R = L % spt + 1): reserved sectors, the FAT copies, the root
// directory, then the data area, cluster k >= 2 at data + (k - 2) * spc.
//
// FAT: 12 bits a cluster, entry k at byte k * 3 / 2 (low nibble first for an
// even k). 0x000 free, 0x001 bad, 0xFF0..0xFF6 reserved, 0xFF7 a bad
// cluster, 0xFF8..0xFFF the end of a chain, anything else the next cluster.
//
// Directory entry, 32 bytes:
//   0x00  8  name, space padded (0x00: the directory's end, 0xE5 deleted,
//            0x05 stands for a leading 0xE5)
//   0x08  3  extension
//   0x0B  1  attributes: 0x01 read-only, 0x02 hidden, 0x04 system, 0x08
//            volume label, 0x10 subdirectory, 0x20 archive; 0x0F a long-name
//            piece
//   0x0C 10  Human68k: the name goes on here, up to a 0
//   0x16  2  time: hour << 11 | minute << 5 | second / 2
//   0x18  2  date: (year - 1980) << 9 | month << 5 | day
//   0x1A  2  first cluster
//   0x1C  4  size in bytes
#include <cstddef>
#include <cstring>

#include "file_system_parts.h"
#include "little_endian.h"

namespace {

constexpr int32_t BPB_BYTES_PER_SECTOR = 0x0B;
constexpr int32_t BPB_SECTORS_PER_CLUSTER = 0x0D;
constexpr int32_t BPB_RESERVED_SECTORS = 0x0E;
constexpr int32_t BPB_FAT_COUNT = 0x10;
constexpr int32_t BPB_ROOT_ENTRIES = 0x11;
constexpr int32_t BPB_TOTAL_SECTORS = 0x13;
constexpr int32_t BPB_MEDIA = 0x15;
constexpr int32_t BPB_SECTORS_PER_FAT = 0x16;
constexpr int32_t BPB_SECTORS_PER_TRACK = 0x18;
constexpr int32_t BPB_HEADS = 0x1A;
constexpr int32_t BPB_END = 0x1C;
constexpr uint8_t HUMAN68K_BOOT_MARK = 0x60;  // the X68000's first instruction byte

constexpr int32_t ENTRY_SIZE = 32;
constexpr int32_t ENTRY_NAME = 0x00;
constexpr int32_t NAME_SIZE = 8;
constexpr int32_t ENTRY_EXT = 0x08;
constexpr int32_t EXT_SIZE = 3;
constexpr int32_t ENTRY_ATTRIBUTE = 0x0B;
constexpr int32_t ENTRY_NAME_MORE = 0x0C;  // Human68k
constexpr int32_t NAME_MORE_SIZE = 10;
constexpr int32_t ENTRY_TIME = 0x16;
constexpr int32_t ENTRY_DATE = 0x18;
constexpr int32_t ENTRY_CLUSTER = 0x1A;
constexpr int32_t ENTRY_SIZE_FIELD = 0x1C;

constexpr uint8_t NAME_END = 0x00;
constexpr uint8_t NAME_DELETED = 0xE5;
constexpr uint8_t NAME_E5 = 0x05;

constexpr uint8_t ATTR_READ_ONLY = 0x01;
constexpr uint8_t ATTR_HIDDEN = 0x02;
constexpr uint8_t ATTR_SYSTEM = 0x04;
constexpr uint8_t ATTR_VOLUME = 0x08;
constexpr uint8_t ATTR_DIRECTORY = 0x10;
constexpr uint8_t ATTR_ARCHIVE = 0x20;
constexpr uint8_t ATTR_LONG_NAME = 0x0F;

// Media bytes: 0xF0, then 0xF8..0xFF. A FAT copy starts with its media byte
// and FF FF (entries 0 and 1).
constexpr int32_t MEDIA_F0 = 0xF0;
constexpr int32_t MEDIA_FIRST = 0xF8;
constexpr int32_t MEDIA_LAST = 0xFF;
constexpr uint8_t FAT_HEAD_FILL = 0xFF;
constexpr int32_t FAT_HEAD_SIZE = 3;
constexpr int32_t MAX_SECTORS_PER_CLUSTER = 128;
constexpr int32_t MAX_FAT_COPIES = 4;
constexpr int32_t MAX_SECTORS_PER_TRACK = 255;  // R is one byte
constexpr int32_t MAX_HEADS = 2;                // a D88 track index is 2C + H

// A FAT12 entry's bytes: the low nibble of the second byte goes with an
// even cluster, the high one with an odd cluster.
constexpr int32_t LOW_NIBBLE = 0x0F;
constexpr int32_t NIBBLE_BITS = 4;
constexpr int32_t BYTE_BITS = 8;

// The entry's date and time fields.
constexpr int32_t DOS_EPOCH_YEAR = 1980;
constexpr int32_t DATE_YEAR_SHIFT = 9;
constexpr int32_t DATE_MONTH_SHIFT = 5;
constexpr int32_t DATE_MONTH_MASK = 0x0F;
constexpr int32_t DATE_DAY_MASK = 0x1F;
constexpr int32_t TIME_HOUR_SHIFT = 11;
constexpr int32_t TIME_MINUTE_SHIFT = 5;
constexpr int32_t TIME_MINUTE_MASK = 0x3F;
constexpr int32_t TIME_HALF_SECOND_MASK = 0x1F;

constexpr int32_t FAT_FREE = 0x000;
constexpr int32_t FAT_BAD_ONE = 0x001;
constexpr int32_t FAT_RESERVED_FIRST = 0xFF0;
constexpr int32_t FAT_BAD_CLUSTER = 0xFF7;
constexpr int32_t FAT_END_FIRST = 0xFF8;
// Held in volume.fat for an entry that no FAT copy delivered.
constexpr uint16_t FAT_UNREAD = 0xFFFF;
constexpr int32_t FIRST_CLUSTER = 2;
// FAT12 counts at most 4084 clusters; more make it FAT16.
constexpr int32_t MAX_FAT12_CLUSTERS = 4084;
constexpr int32_t MAX_FAT_BYTES = FS_MAX_CLUSTERS * 3 / 2;

// Size codes a boot sector is looked for with, in this order.
constexpr int32_t BOOT_SIZE_CODES[] = {2, 3, 1, 0};
// A bound on the directory sectors a listing reads: far more than any
// floppy holds, reached only when directories share clusters.
constexpr int32_t DIRECTORY_SECTOR_BUDGET = 16384;

// A geometry that a media byte stands for on a disk without a boot sector.
struct StandardGeometry {
  uint8_t media;
  int32_t size_code;
  int32_t sectors_per_track;
  int32_t heads;
  int32_t sectors_per_cluster;
  int32_t fat_sectors;
  int32_t root_entries;
  int32_t total_sectors;
};

// 512-byte sectors are the IBM PC's formats (0xFD is what LSX-Dodgers
// writes); 1024-byte 0xFE is the 1.2 MB 2HD format of the PC-98 and the
// X68000. One reserved sector and two FAT copies on each. The first row
// that matches the media byte, the size code and the sectors found on track
// 0 is taken.
constexpr StandardGeometry STANDARD_GEOMETRIES[] = {
    {0xFD, 2, 9, 2, 2, 2, 112, 720},    // 360 KB
    {0xF9, 2, 15, 2, 1, 7, 224, 2400},  // 1.2 MB
    {0xF9, 2, 9, 2, 2, 3, 112, 1440},   // 720 KB
    {0xFF, 2, 8, 2, 2, 1, 112, 640},    // 320 KB
    {0xFE, 2, 8, 1, 1, 1, 64, 320},     // 160 KB
    {0xFC, 2, 9, 1, 1, 2, 64, 360},     // 180 KB
    {0xFE, 3, 8, 2, 1, 2, 192, 1232},   // 1.2 MB 2HD, 1024-byte sectors
};

bool IsPowerOfTwo(int32_t value) {
  return value > 0 && (value & (value - 1)) == 0;
}

bool IsMediaByte(int32_t media) {
  return media == MEDIA_F0 || (media >= MEDIA_FIRST && media <= MEDIA_LAST);
}

// The layout's derived numbers (root sector, data start, cluster count) from
// its parameter fields; false when they do not make a FAT12 volume.
bool CompleteLayout(FsLayout& layout) {
  const int32_t root_sectors =
      (layout.root_entries * ENTRY_SIZE + layout.sector_size - 1) / layout.sector_size;
  layout.fat_sector = layout.reserved_sectors;
  layout.root_sector = layout.reserved_sectors + layout.fat_copies * layout.fat_sectors;
  layout.first_data_sector = layout.root_sector + root_sectors;
  if (layout.first_data_sector >= layout.total_sectors) {
    return false;
  }
  const int32_t clusters =
      (layout.total_sectors - layout.first_data_sector) / layout.sectors_per_cluster;
  if (clusters < 1 || clusters > MAX_FAT12_CLUSTERS) {
    return false;
  }
  // Entries 0 and 1 stand for the media byte; clusters are 2.. on.
  int32_t entries = clusters + FIRST_CLUSTER;
  const int32_t fat_capacity = layout.fat_sectors * layout.sector_size * 2 / 3;
  if (entries > fat_capacity) {
    entries = fat_capacity;
  }
  if (entries <= FIRST_CLUSTER) {
    return false;
  }
  layout.cluster_count = entries;
  return true;
}

// The parameter block of `sector` (128 << n bytes), when it is sane.
bool ReadParameterBlock(const uint8_t* sector, int32_t n, FsLayout& layout) {
  std::memset(&layout, 0, sizeof layout);
  layout.size_code = n;
  layout.sector_size = ReadLe16(sector + BPB_BYTES_PER_SECTOR);
  layout.sectors_per_cluster = sector[BPB_SECTORS_PER_CLUSTER];
  layout.reserved_sectors = ReadLe16(sector + BPB_RESERVED_SECTORS);
  layout.fat_copies = sector[BPB_FAT_COUNT];
  layout.root_entries = ReadLe16(sector + BPB_ROOT_ENTRIES);
  layout.total_sectors = ReadLe16(sector + BPB_TOTAL_SECTORS);
  layout.media = sector[BPB_MEDIA];
  layout.fat_sectors = ReadLe16(sector + BPB_SECTORS_PER_FAT);
  layout.sectors_per_track = ReadLe16(sector + BPB_SECTORS_PER_TRACK);
  layout.heads = ReadLe16(sector + BPB_HEADS);
  const bool sane =
      layout.sector_size == (D88File::SECTOR_LENGTH_BASE << n) &&
      IsPowerOfTwo(layout.sectors_per_cluster) &&
      layout.sectors_per_cluster <= MAX_SECTORS_PER_CLUSTER && layout.reserved_sectors >= 1 &&
      layout.fat_copies >= 1 && layout.fat_copies <= MAX_FAT_COPIES && layout.root_entries >= 1 &&
      layout.total_sectors >= 1 && IsMediaByte(layout.media) && layout.fat_sectors >= 1 &&
      layout.fat_sectors * layout.sector_size <= 4 * MAX_FAT_BYTES &&
      layout.sectors_per_track >= 1 && layout.sectors_per_track <= MAX_SECTORS_PER_TRACK &&
      layout.heads >= 1 && layout.heads <= MAX_HEADS;
  return sane && CompleteLayout(layout);
}

// A standard geometry for the media byte at the head of C0 H0 R2.
bool ReadMediaGeometry(D88File& file, FsLayout& layout) {
  static uint8_t sector[FS_MAX_SECTOR_SIZE];
  for (const int32_t n : BOOT_SIZE_CODES) {
    const FsSectorId id = {0, 0, 2, n};
    if (ReadFsSector(file, id, sector) != FsSectorRead::WHOLE) {
      continue;
    }
    if (sector[0] < MEDIA_FIRST || sector[1] != FAT_HEAD_FILL || sector[2] != FAT_HEAD_FILL) {
      continue;
    }
    static_assert(FAT_HEAD_SIZE <= D88File::SECTOR_LENGTH_BASE, "the head fits any sector");
    for (const StandardGeometry& row : STANDARD_GEOMETRIES) {
      if (row.media != sector[0] || row.size_code != n) {
        continue;
      }
      // Told apart by the track's last sector: present on this format.
      static uint8_t last[FS_MAX_SECTOR_SIZE];
      const FsSectorId last_id = {0, 0, row.sectors_per_track, n};
      if (ReadFsSector(file, last_id, last) == FsSectorRead::MISSING) {
        continue;
      }
      std::memset(&layout, 0, sizeof layout);
      layout.size_code = n;
      layout.sector_size = D88File::SECTOR_LENGTH_BASE << n;
      layout.sectors_per_track = row.sectors_per_track;
      layout.heads = row.heads;
      layout.sectors_per_cluster = row.sectors_per_cluster;
      layout.reserved_sectors = 1;
      layout.fat_copies = 2;
      layout.fat_sectors = row.fat_sectors;
      layout.root_entries = row.root_entries;
      layout.total_sectors = row.total_sectors;
      layout.media = row.media;
      return CompleteLayout(layout);
    }
  }
  return false;
}

int32_t FatEntry(const uint8_t* fat, int32_t cluster) {
  const int32_t at = cluster + cluster / 2;
  if ((cluster & 1) == 0) {
    return int32_t(fat[at]) | (int32_t(fat[at + 1] & LOW_NIBBLE) << BYTE_BITS);
  }
  return (int32_t(fat[at]) >> NIBBLE_BITS) | (int32_t(fat[at + 1]) << NIBBLE_BITS);
}

// The FAT copies as read: the entries of the one used, built sector by
// sector from the first copy that delivers each sector.
struct FatCopies {
  uint8_t used[MAX_FAT_BYTES + 1];
  uint8_t copy[MAX_FAT_BYTES + 1];
  bool delivered[MAX_FAT_BYTES / D88File::SECTOR_LENGTH_BASE + 1];
  uint8_t sector[FS_MAX_SECTOR_SIZE];
};

FatCopies fat_copies;

// Reads `sectors` sectors of FAT copy `copy` into fat_copies.copy, and each
// sector that no copy before delivered into fat_copies.used. True when every
// sector read whole; a sector missing from the first copy is a disk fault.
bool ReadFatCopy(D88File& file, FsVolume& volume, int32_t copy, int32_t sectors, bool* any) {
  const FsLayout& layout = volume.layout;
  FatCopies& fats = fat_copies;
  std::memset(fats.copy, 0, sizeof fats.copy);
  bool all = true;
  *any = false;
  for (int32_t s = 0; s < sectors; ++s) {
    const int32_t logical = layout.fat_sector + copy * layout.fat_sectors + s;
    const FsSectorId id = LogicalSectorId(layout, logical);
    const FsSectorRead how = ReadFsSector(file, id, fats.sector);
    const int32_t at = s * layout.sector_size;
    const int32_t take =
        at + layout.sector_size > MAX_FAT_BYTES ? MAX_FAT_BYTES - at : layout.sector_size;
    if (take <= 0) {
      break;
    }
    if (how != FsSectorRead::WHOLE) {
      all = false;
      if (copy == 0) {
        AddVolumeFault(volume, MakeSectorFault(how, -1, logical, id));
      }
      continue;
    }
    *any = true;
    std::memcpy(fats.copy + at, fats.sector, size_t(take));
    if (!fats.delivered[s]) {
      std::memcpy(fats.used + at, fats.sector, size_t(take));
      fats.delivered[s] = true;
    }
  }
  return all;
}

// Names a copy that differs from the one used, with how many entries.
void CompareFatCopy(FsVolume& volume, int32_t copy) {
  int32_t differ = 0;
  int32_t first_differing = -1;
  for (int32_t k = 0; k < volume.layout.cluster_count; ++k) {
    if (FatEntry(fat_copies.used, k) != FatEntry(fat_copies.copy, k)) {
      first_differing = first_differing < 0 ? k : first_differing;
      ++differ;
    }
  }
  if (differ > 0) {
    FsFault fault = MakeFault(FsFaultCode::FAT_COPIES_DIFFER, first_differing, differ);
    fault.c = uint8_t(copy);
    AddVolumeFault(volume, fault);
  }
}

// Reads the FAT copies: the first one into volume.fat, sector by sector,
// from a later copy where the first lacks a sector; the others compared
// with it.
void ReadFats(D88File& file, FsVolume& volume) {
  const FsLayout& layout = volume.layout;
  FatCopies& fats = fat_copies;
  const int32_t needed = (layout.cluster_count * 3 + 1) / 2;
  int32_t sectors = (needed + layout.sector_size - 1) / layout.sector_size;
  if (sectors > layout.fat_sectors) {
    sectors = layout.fat_sectors;
  }
  std::memset(fats.used, 0, sizeof fats.used);
  std::memset(fats.delivered, 0, sizeof fats.delivered);
  volume.fat_copies_read = 0;
  for (int32_t copy = 0; copy < layout.fat_copies; ++copy) {
    bool any = false;
    const bool all = ReadFatCopy(file, volume, copy, sectors, &any);
    volume.fat_copies_read += any ? 1 : 0;
    if (copy > 0 && all) {
      CompareFatCopy(volume, copy);
    }
  }
  volume.fat_entries = layout.cluster_count;
  for (int32_t k = 0; k < layout.cluster_count; ++k) {
    const int32_t byte = k + k / 2;
    const bool read = fats.delivered[byte / layout.sector_size] &&
                      fats.delivered[(byte + 1) / layout.sector_size];
    volume.fat[k] = read ? uint16_t(FatEntry(fats.used, k)) : FAT_UNREAD;
  }
}

// One step of a chain: from `cluster` (already in it) to the next.
enum class Step { NEXT, END, FAULT };

Step NextCluster(const FsVolume& volume, int32_t cluster, FsClusterSet& visited, int32_t* next,
                 FsFault* fault) {
  const uint16_t raw = volume.fat[cluster];
  const int32_t value = raw;
  if (raw == FAT_UNREAD) {
    // The FAT sector holding the entry was read from no copy.
    *fault = MakeFault(FsFaultCode::SECTOR_MISSING, cluster, -1);
    return Step::FAULT;
  }
  if (value >= FAT_END_FIRST) {
    return Step::END;
  }
  if (value == FAT_FREE) {
    *fault = MakeFault(FsFaultCode::CHAIN_FREE, cluster, value);
    return Step::FAULT;
  }
  if (value == FAT_BAD_ONE || value == FAT_BAD_CLUSTER) {
    *fault = MakeFault(FsFaultCode::CHAIN_BAD, cluster, value);
    return Step::FAULT;
  }
  if (value >= FAT_RESERVED_FIRST) {
    *fault = MakeFault(FsFaultCode::CHAIN_RESERVED, cluster, value);
    return Step::FAULT;
  }
  if (value >= volume.layout.cluster_count) {
    *fault = MakeFault(FsFaultCode::CHAIN_OUT_OF_RANGE, cluster, value);
    return Step::FAULT;
  }
  if (!InsertCluster(visited, value)) {
    *fault = MakeFault(FsFaultCode::CHAIN_LOOP, cluster, value);
    return Step::FAULT;
  }
  *next = value;
  return Step::NEXT;
}

// Whether `first` can start a chain; otherwise the fault, named on the
// directory entry (cluster -1).
bool StartChain(const FsVolume& volume, int32_t first, FsClusterSet& visited, FsFault* fault) {
  ClearClusterSet(visited);
  if (first < FIRST_CLUSTER || first >= volume.layout.cluster_count) {
    *fault = MakeFault(FsFaultCode::CHAIN_OUT_OF_RANGE, -1, first);
    return false;
  }
  InsertCluster(visited, first);
  return true;
}

// Counts the chain's clusters from `first`, to its end or its fault.
int32_t MeasureChain(const FsVolume& volume, int32_t first, FsFault* fault, bool* faulted) {
  static FsClusterSet visited;
  *faulted = false;
  if (!StartChain(volume, first, visited, fault)) {
    *faulted = true;
    return 0;
  }
  int32_t count = 1;
  int32_t cluster = first;
  for (;;) {
    int32_t next = 0;
    const Step step = NextCluster(volume, cluster, visited, &next, fault);
    if (step == Step::END) {
      return count;
    }
    if (step == Step::FAULT) {
      *faulted = true;
      return count;
    }
    cluster = next;
    ++count;
  }
}

// The size rule: the directory's byte count, cut to it; the chain's faults,
// and a chain too short or too long for the size.
void CheckFileChain(const FsVolume& volume, FsFile& entry) {
  const int64_t cluster_bytes =
      int64_t(volume.layout.sectors_per_cluster) * volume.layout.sector_size;
  if (entry.first_cluster == 0) {
    // No chain: an empty file, or a directory naming the root (a loop,
    // reported where directories are followed).
    if (entry.size > 0) {
      AddFileFault(entry, MakeSizeFault(FsFaultCode::SIZE_PAST_CHAIN, entry.size));
    }
    return;
  }
  FsFault fault = {};
  bool faulted = false;
  const int32_t clusters = MeasureChain(volume, entry.first_cluster, &fault, &faulted);
  if (faulted) {
    AddFileFault(entry, fault);
  }
  if (entry.type == FsFileType::DIRECTORY) {
    return;
  }
  const int64_t needed = (entry.size + cluster_bytes - 1) / cluster_bytes;
  if (clusters < needed && !faulted) {
    AddFileFault(entry, MakeSizeFault(FsFaultCode::SIZE_PAST_CHAIN, entry.size));
  } else if (clusters > needed) {
    AddFileFault(entry, MakeSizeFault(FsFaultCode::CHAIN_PAST_SIZE, entry.size));
  }
}

// The listing's walk over the directory tree, depth first, without
// recursion: one level a directory on the path.
struct DirectoryLevel {
  int32_t directory;      // its entry in volume.files; -1 for the root and a folder not listed
  int32_t first_cluster;  // 0 for the root
  int32_t cluster;        // the cluster being read (subdirectories)
  int32_t sector;         // root: 0..root sectors - 1; else within the cluster
  int32_t entry;          // the next entry within the sector
  int32_t index;          // the next entry's place in the directory
  int32_t listed;         // its entries listed so far
  // Where an entry of it that is not listed is counted: -1 nowhere yet (it
  // is listed while there is room), else the level whose folder went past
  // its bound, or DISK_BOUND. A folder not listed counts all it holds
  // where its own entry was counted.
  int32_t dropped_to;
  int32_t dropped;  // entries counted here: of this folder, and below, past its bound
  bool root;
  bool ended;  // past the first unused entry
  bool done;
  FsClusterSet visited;
};

constexpr int32_t DISK_BOUND = -2;

struct Lister {
  D88File* file;
  FsVolume* volume;
  bool human68k;
  DirectoryLevel levels[FS_MAX_DEPTH + 1];
  int32_t depth;
  int32_t sectors_read;
  uint8_t sector[FS_MAX_SECTOR_SIZE];
};

Lister lister;

// The logical sector the level reads now, or -1 when the directory is done
// (a fault is added to the directory's entry).
int32_t LevelSector(Lister& state, DirectoryLevel& level) {
  const FsLayout& layout = state.volume->layout;
  if (level.root) {
    const int32_t root_sectors = layout.first_data_sector - layout.root_sector;
    return level.sector < root_sectors ? layout.root_sector + level.sector : -1;
  }
  if (level.sector >= layout.sectors_per_cluster) {
    int32_t next = 0;
    FsFault fault = {};
    const Step step = NextCluster(*state.volume, level.cluster, level.visited, &next, &fault);
    if (step != Step::NEXT) {
      // The directory entry already carries the chain's fault.
      return -1;
    }
    level.cluster = next;
    level.sector = 0;
  }
  return layout.first_data_sector + (level.cluster - FIRST_CLUSTER) * layout.sectors_per_cluster +
         level.sector;
}

bool IsDotEntry(const uint8_t* entry) {
  static const uint8_t DOT[NAME_SIZE + EXT_SIZE] = {'.', ' ', ' ', ' ', ' ', ' ',
                                                    ' ', ' ', ' ', ' ', ' '};
  static const uint8_t DOTDOT[NAME_SIZE + EXT_SIZE] = {'.', '.', ' ', ' ', ' ', ' ',
                                                       ' ', ' ', ' ', ' ', ' '};
  return std::memcmp(entry, DOT, sizeof DOT) == 0 || std::memcmp(entry, DOTDOT, sizeof DOTDOT) == 0;
}

bool OnPath(const Lister& state, int32_t cluster) {
  for (int32_t i = 0; i <= state.depth; ++i) {
    if (state.levels[i].first_cluster == cluster) {
      return true;
    }
  }
  return false;
}

void SetDate(FsFile& file, int32_t date, int32_t time) {
  constexpr int32_t MAX_MONTH = 12;
  constexpr int32_t MAX_DAY = 31;
  constexpr int32_t MAX_HOUR = 23;
  constexpr int32_t MAX_MINUTE = 59;
  constexpr int32_t MAX_SECOND = 59;
  if (date == 0) {
    return;
  }
  const int32_t month = (date >> DATE_MONTH_SHIFT) & DATE_MONTH_MASK;
  const int32_t day = date & DATE_DAY_MASK;
  const int32_t hour = time >> TIME_HOUR_SHIFT;
  const int32_t minute = (time >> TIME_MINUTE_SHIFT) & TIME_MINUTE_MASK;
  const int32_t second = (time & TIME_HALF_SECOND_MASK) * 2;
  file.date.year = int16_t(DOS_EPOCH_YEAR + (date >> DATE_YEAR_SHIFT));
  file.date.month = int8_t(month >= 1 && month <= MAX_MONTH ? month : -1);
  file.date.day = int8_t(day >= 1 && day <= MAX_DAY ? day : -1);
  file.date.hour = int8_t(hour <= MAX_HOUR ? hour : -1);
  file.date.minute = int8_t(minute <= MAX_MINUTE ? minute : -1);
  file.date.second = int8_t(second <= MAX_SECOND ? second : -1);
}

uint32_t MapAttributes(uint8_t raw) {
  uint32_t bits = 0;
  bits |= (raw & ATTR_READ_ONLY) != 0 ? FS_READ_ONLY : 0;
  bits |= (raw & ATTR_HIDDEN) != 0 ? FS_HIDDEN : 0;
  bits |= (raw & ATTR_SYSTEM) != 0 ? FS_SYSTEM : 0;
  bits |= (raw & ATTR_ARCHIVE) != 0 ? FS_ARCHIVE : 0;
  return bits;
}

// The root's volume label: its first label entry, the 11 bytes of name and
// extension as one name.
void NoteLabel(FsVolume& volume, const uint8_t* raw) {
  if (volume.has_label) {
    return;
  }
  static FsFile label;
  ClearFsFile(label, volume.kind);
  SetFsFileName(label, raw + ENTRY_NAME, NAME_SIZE + EXT_SIZE, nullptr, 0);
  static_assert(sizeof label.name == sizeof volume.label, "a label is a name");
  std::memcpy(volume.label, label.name, sizeof volume.label);
  volume.has_label = true;
}

// Whether a 32-byte entry is one to list: not the end mark (which it
// notes), a long-name piece, a deleted entry (counted), a formatter's fill
// past the end, the volume label (noted), or a subdirectory's . and ..
bool IsListed(Lister& state, const uint8_t* raw) {
  DirectoryLevel& level = state.levels[state.depth];
  const uint8_t first = raw[ENTRY_NAME];
  const uint8_t attribute = raw[ENTRY_ATTRIBUTE];
  if (first == NAME_END) {
    level.ended = true;
    return false;
  }
  if ((attribute & ATTR_LONG_NAME) == ATTR_LONG_NAME) {
    return false;
  }
  if (first == NAME_DELETED) {
    ++state.volume->deleted_count;
    return false;
  }
  if (level.ended) {
    // Past the end mark a formatter's fill is no entry.
    bool uniform = true;
    for (int32_t i = 1; i < ENTRY_SIZE && uniform; ++i) {
      uniform = raw[i] == raw[0];
    }
    if (uniform) {
      return false;
    }
  }
  if ((attribute & ATTR_VOLUME) != 0 && (attribute & ATTR_DIRECTORY) == 0) {
    if (level.root && !level.ended) {
      NoteLabel(*state.volume, raw);
    }
    return false;
  }
  return level.root || !IsDotEntry(raw);
}

// The entry's name: 8 bytes (a leading 0x05 standing for 0xE5), on Human68k
// up to 10 more, then the extension.
void SetEntryName(const Lister& state, const uint8_t* raw, FsFile& entry) {
  uint8_t name[NAME_SIZE + NAME_MORE_SIZE];
  std::memcpy(name, raw + ENTRY_NAME, NAME_SIZE);
  if (name[0] == NAME_E5) {
    name[0] = NAME_DELETED;
  }
  int32_t name_length = NAME_SIZE;
  if (state.human68k) {
    const uint8_t* more = raw + ENTRY_NAME_MORE;
    while (name_length - NAME_SIZE < NAME_MORE_SIZE && more[name_length - NAME_SIZE] != 0) {
      name[name_length] = more[name_length - NAME_SIZE];
      ++name_length;
    }
  }
  SetFsFileName(entry, name, name_length, raw + ENTRY_EXT, EXT_SIZE);
}

// Whether the walk goes down into the directory that starts at `first`
// now: entry `self` of the files, or -1 for one not listed (which is
// walked only to count what it holds into `dropped_to`); otherwise why
// not, on the entry.
bool Descend(Lister& state, int32_t self, int32_t first, int32_t dropped_to) {
  FsVolume& volume = *state.volume;
  FsFile* entry = self >= 0 ? &volume.files[self] : nullptr;
  if (first < FIRST_CLUSTER || first >= volume.layout.cluster_count) {
    if (first == 0 && entry != nullptr) {
      // Cluster 0 stands for the root, which is on every path.
      AddFileFault(*entry, MakeFault(FsFaultCode::DIRECTORY_LOOP, 0, 0));
    }
    return false;
  }
  if (OnPath(state, first)) {
    if (entry != nullptr) {
      AddFileFault(*entry, MakeFault(FsFaultCode::DIRECTORY_LOOP, first, -1));
    }
    return false;
  }
  if (state.depth >= FS_MAX_DEPTH) {
    if (entry != nullptr) {
      AddFileFault(*entry, MakeFault(FsFaultCode::DIRECTORY_TOO_DEEP, first, FS_MAX_DEPTH));
    }
    return false;
  }
  DirectoryLevel& below = state.levels[state.depth + 1];
  std::memset(&below, 0, sizeof below);
  below.directory = self;
  below.first_cluster = first;
  below.cluster = first;
  below.dropped_to = dropped_to;
  InsertCluster(below.visited, below.cluster);
  ++state.depth;
  return true;
}

// Counts an entry of the level on top that is not listed where its
// `dropped_to` says; DISK_BOUND when the disk's table is full.
void CountDropped(Lister& state, int32_t dropped_to) {
  if (dropped_to == DISK_BOUND) {
    // AddFsFile counted it already.
    return;
  }
  ++state.levels[dropped_to].dropped;
  ++state.volume->files_dropped;
}

// One 32-byte entry of the directory on top of the walk. Returns true when
// it is a subdirectory to follow now.
bool ListEntry(Lister& state, const uint8_t* raw, int32_t index) {
  if (!IsListed(state, raw)) {
    return false;
  }
  FsVolume& volume = *state.volume;
  DirectoryLevel& level = state.levels[state.depth];
  const uint8_t attribute = raw[ENTRY_ATTRIBUTE];
  const bool is_directory = (attribute & ATTR_DIRECTORY) != 0;
  if (level.dropped_to < 0 && level.listed >= FS_MAX_FOLDER_ENTRIES) {
    level.dropped_to = state.depth;
  }
  // In a folder dropped for the disk's bound, AddFsFile counts each entry.
  FsFile* entry =
      level.dropped_to < 0 || level.dropped_to == DISK_BOUND ? AddFsFile(volume) : nullptr;
  if (entry == nullptr) {
    // Past a bound: counted, and a folder's entries with it.
    const int32_t dropped_to = level.dropped_to < 0 ? DISK_BOUND : level.dropped_to;
    CountDropped(state, dropped_to);
    return is_directory && Descend(state, -1, ReadLe16(raw + ENTRY_CLUSTER), dropped_to);
  }
  ++level.listed;
  SetEntryName(state, raw, *entry);
  entry->parent = level.directory;
  entry->depth = state.depth;
  entry->entry_index = index;
  entry->raw_attribute = attribute;
  entry->attributes = MapAttributes(attribute);
  entry->type = is_directory ? FsFileType::DIRECTORY : FsFileType::PLAIN;
  entry->first_cluster = ReadLe16(raw + ENTRY_CLUSTER);
  const uint32_t size = uint32_t(ReadLe32(raw + ENTRY_SIZE_FIELD));
  entry->size = is_directory ? 0 : int64_t(size);
  SetDate(*entry, ReadLe16(raw + ENTRY_DATE), ReadLe16(raw + ENTRY_TIME));
  if (level.ended) {
    AddFileFault(*entry, MakeFault(FsFaultCode::AFTER_UNUSED_ENTRY, -1, index));
  }
  CheckFileChain(volume, *entry);
  return is_directory && Descend(state, volume.file_count - 1, entry->first_cluster, -1);
}

// A directory is done: what went past its bound is named on the disk.
void EndLevel(Lister& state, const DirectoryLevel& level) {
  if (level.dropped > 0) {
    AddBoundFault(*state.volume,
                  MakeFault(FsFaultCode::TOO_MANY_ENTRIES, level.first_cluster, level.dropped));
  }
}

void ListTree(Lister& state) {
  FsVolume& volume = *state.volume;
  const int32_t entries_per_sector = volume.layout.sector_size / ENTRY_SIZE;
  while (state.depth >= 0) {
    DirectoryLevel& level = state.levels[state.depth];
    if (level.done) {
      EndLevel(state, level);
      --state.depth;
      continue;
    }
    const int32_t logical = LevelSector(state, level);
    if (logical < 0) {
      level.done = true;
      continue;
    }
    if (state.sectors_read >= DIRECTORY_SECTOR_BUDGET) {
      AddBoundFault(volume, MakeFault(FsFaultCode::LISTING_BOUND, -1, state.sectors_read));
      // What the levels on the path counted past their bounds is named still.
      for (; state.depth >= 0; --state.depth) {
        EndLevel(state, state.levels[state.depth]);
      }
      return;
    }
    ++state.sectors_read;
    const FsSectorId id = LogicalSectorId(volume.layout, logical);
    const FsSectorRead how = ReadFsSector(*state.file, id, state.sector);
    if (how != FsSectorRead::WHOLE) {
      // The rest of the directory cannot be reached.
      const FsFault fault = MakeSectorFault(how, level.root ? -1 : level.cluster, logical, id);
      if (level.root) {
        AddVolumeFault(volume, fault);
      } else if (level.directory >= 0) {
        AddFileFault(volume.files[level.directory], fault);
      }
      level.done = true;
      continue;
    }
    bool descended = false;
    while (level.entry < entries_per_sector && !descended) {
      const uint8_t* raw = state.sector + ptrdiff_t(level.entry) * ENTRY_SIZE;
      const int32_t index = level.index;
      ++level.entry;
      ++level.index;
      descended = ListEntry(state, raw, index);
    }
    if (level.entry >= entries_per_sector) {
      level.entry = 0;
      ++level.sector;
    }
  }
}

// Hands the chain's clusters on until its end, its fault or `visit` says stop.
void WalkChain(const FsVolume& volume, int32_t first, FsClusterVisit visit, void* context) {
  static FsClusterSet visited;
  FsFault fault = {};
  if (!StartChain(volume, first, visited, &fault)) {
    return;
  }
  int32_t cluster = first;
  while (visit(context, cluster)) {
    int32_t next = 0;
    if (NextCluster(volume, cluster, visited, &next, &fault) != Step::NEXT) {
      return;
    }
    cluster = next;
  }
}

}  // namespace

bool DetectFat12(D88File& file, FsVolume& volume) {
  static uint8_t sector[FS_MAX_SECTOR_SIZE];
  for (const int32_t n : BOOT_SIZE_CODES) {
    const FsSectorId id = {0, 0, 1, n};
    if (ReadFsSector(file, id, sector) != FsSectorRead::WHOLE) {
      continue;
    }
    static_assert(BPB_END <= D88File::SECTOR_LENGTH_BASE, "the block fits the smallest sector");
    FsLayout layout;
    if (ReadParameterBlock(sector, n, layout)) {
      volume.kind = sector[0] == HUMAN68K_BOOT_MARK ? FsKind::FAT12_HUMAN68K : FsKind::FAT12;
      volume.layout = layout;
      ReadFats(file, volume);
      return true;
    }
  }
  FsLayout layout;
  if (!ReadMediaGeometry(file, layout)) {
    return false;
  }
  volume.kind = FsKind::FAT12_NOBPB;
  volume.layout = layout;
  ReadFats(file, volume);
  return true;
}

void ListFat12(D88File& file, FsVolume& volume) {
  Lister& state = lister;
  state.file = &file;
  state.volume = &volume;
  state.human68k = volume.kind == FsKind::FAT12_HUMAN68K;
  state.depth = 0;
  state.sectors_read = 0;
  std::memset(&state.levels[0], 0, sizeof state.levels[0]);
  state.levels[0].directory = -1;
  state.levels[0].dropped_to = -1;
  state.levels[0].root = true;
  ListTree(state);
  volume.free_bytes = FreeClusterBytes(volume, FAT_FREE, FIRST_CLUSTER);
}

void WalkFat12Chain(const FsVolume& volume, int32_t first, FsClusterVisit visit, void* context) {
  WalkChain(volume, first, visit, context);
}

void ReadFat12(D88File& file, const FsVolume& volume, const FsFile& entry, FsOutput& out) {
  static uint8_t sector[FS_MAX_SECTOR_SIZE];
  static FsClusterSet visited;
  const FsLayout& layout = volume.layout;
  FsFault fault = {};
  if (!StartChain(volume, entry.first_cluster, visited, &fault)) {
    SetReadFault(out, fault);
    return;
  }
  int32_t cluster = entry.first_cluster;
  for (;;) {
    const int32_t base =
        layout.first_data_sector + (cluster - FIRST_CLUSTER) * layout.sectors_per_cluster;
    for (int32_t s = 0; s < layout.sectors_per_cluster; ++s) {
      const FsSectorId id = LogicalSectorId(layout, base + s);
      const FsSectorRead how = ReadFsSector(file, id, sector);
      if (how != FsSectorRead::WHOLE) {
        SetReadFault(out, MakeSectorFault(how, cluster, base + s, id));
        return;
      }
      if (!Deliver(out, sector, layout.sector_size)) {
        return;
      }
    }
    int32_t next = 0;
    const Step step = NextCluster(volume, cluster, visited, &next, &fault);
    if (step == Step::END) {
      return;  // short of the size: ReadFsFile says so
    }
    if (step == Step::FAULT) {
      SetReadFault(out, fault);
      return;
    }
    cluster = next;
  }
}
