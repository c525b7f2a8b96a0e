// The NEC FAT8 family: N88-BASIC 2D ("n88-2d"), 2DD ("n88-2dd"), 2HD
// ("n88-2hd") and the one-sided layout of N-BASIC and N66 ("nec-1d").
//
// 256-byte sectors. Cluster c is sectors_per_cluster sectors from logical
// sector c * sectors_per_cluster (logical sector L: track L / spt, C = track
// / heads, H = track % heads, R = L % spt + 1):
//   layout  C x H x spt   cluster       clusters  system track (its clusters)
//   2D      40 x 2 x 16   8 sectors     160       C18 H1 (74, 75)
//   1D      C  x 1 x 16   8 sectors     2 x C     C18 H0 (36, 37)
//   2DD     80 x 2 x 16   a track (16)  160       C40 H0 (80)
//   2HD     77 x 2 x 26   a track (26)  154       C35 H0 (70)
// On the system track: the directory in R1..12 (2HD: R1..22), the ID sector
// in R13 (R23), three FAT copies in R14..16 (R24..26), one byte a cluster
// at the offset of its number. The system track's clusters are 0xFE, and so
// are clusters 0..7 on a system disk (the DISK BASIC itself). A layout is
// the disk's when a FAT copy marks them so and its system track holds no
// sector past the layout's last.
//
// FAT value v:
//   0x00..0x9F  the next cluster (at or past the cluster count: out of range)
//   0xC1..0xC0+spc  the last cluster, of which v - 0xC0 sectors are used
//   0xFE        reserved
//   0xFF        free
//   else        bad
//
// Directory entry, 16 bytes:
//   0   6  name, space padded; first byte 0xFF unused, 0x00 deleted
//   6   3  extension, space padded
//   9   1  attribute: 0x80 tokenised BASIC, 0x01 machine language (BSAVE),
//          neither ASCII; 0x10 write-protected, 0x20 encrypted (SAVE ,P),
//          0x40 verify
//  10   1  first cluster
//  11   5  reserved (0xFF)
// The directory keeps no byte count: a file is its chain's sectors. An
// ASCII file's content ends before its first 0x1A; a machine-language file
// begins with its load and end addresses (u16 LE each).
#include "basic_common.h"
#include "file_system_parts.h"
#include "little_endian.h"

namespace {

constexpr int32_t SIZE_CODE = 1;  // 256-byte sectors
constexpr int32_t SECTOR_BYTES = 256;
constexpr int32_t ENTRY_BYTES = 16;
constexpr int32_t ENTRIES_PER_SECTOR = SECTOR_BYTES / ENTRY_BYTES;
constexpr int32_t NAME_OFFSET = 0;
constexpr int32_t NAME_BYTES = 6;
constexpr int32_t EXT_OFFSET = 6;
constexpr int32_t EXT_BYTES = 3;
constexpr int32_t ATTRIBUTE_OFFSET = 9;
constexpr int32_t FIRST_CLUSTER_OFFSET = 10;

constexpr uint8_t ATTR_MACHINE = 0x01;
constexpr uint8_t ATTR_WRITE_PROTECTED = 0x10;
constexpr uint8_t ATTR_ENCRYPTED = 0x20;
constexpr uint8_t ATTR_VERIFY = 0x40;
constexpr uint8_t ATTR_BASIC = 0x80;

constexpr int32_t FAT_COPIES = 3;
constexpr uint8_t FAT_RESERVED = 0xFE;
constexpr uint8_t FAT_FREE = 0xFF;
constexpr int32_t FAT_END_BASE = 0xC0;
constexpr int32_t FAT_LINK_LIMIT = 0xA0;
// A 1D disk has two clusters a cylinder, on as many cylinders as the image
// holds, 80 at most.
constexpr int32_t MAX_1D_CYLINDERS = 80;
constexpr int32_t CLUSTERS_PER_1D_CYLINDER = 2;
// A machine-language file's header: load and end address.
constexpr int32_t MACHINE_HEADER_BYTES = 4;

struct NecGeometry {
  int32_t heads;
  int32_t sectors_per_track;
  int32_t sectors_per_cluster;
  int32_t cluster_count;  // 0: counted from the image (1D)
  int32_t system_cylinder;
  int32_t system_head;
  int32_t directory_sectors;  // R1..
  int32_t first_fat_sector;   // R of the first copy
};

constexpr NecGeometry GEOMETRY_2D = {2, 16, 8, 160, 18, 1, 12, 14};
constexpr NecGeometry GEOMETRY_1D = {1, 16, 8, 0, 18, 0, 12, 14};
constexpr NecGeometry GEOMETRY_2DD = {2, 16, 16, 160, 40, 0, 12, 14};
constexpr NecGeometry GEOMETRY_2HD = {2, 26, 26, 154, 35, 0, 22, 24};

const NecGeometry* GeometryOf(FsKind kind) {
  switch (kind) {
    case FsKind::N88_2D:
      return &GEOMETRY_2D;
    case FsKind::N88_2DD:
      return &GEOMETRY_2DD;
    case FsKind::N88_2HD:
      return &GEOMETRY_2HD;
    case FsKind::NEC_1D:
      return &GEOMETRY_1D;
    default:
      return nullptr;
  }
}

ByteFatRules RulesOf(const FsLayout& layout) {
  return ByteFatRules{FAT_FREE,         FAT_RESERVED,
                      FAT_END_BASE + 1, FAT_END_BASE + layout.sectors_per_cluster,
                      FAT_LINK_LIMIT,   0};
}

// Cylinders of a 1D disk: up to the last one whose track (index 2C) the
// image holds, so that a missing track inside the disk does not shorten it.
int32_t CylindersOf1D(D88File& file) {
  int32_t cylinders = 0;
  for (int32_t c = 0; c < MAX_1D_CYLINDERS; ++c) {
    if (file.GetTrackOffset(2 * c) != 0) {
      cylinders = c + 1;
    }
  }
  return cylinders;
}

// Whether a FAT sector marks the system track's clusters reserved. One of a
// single fill byte throughout is a blank sector's, not a FAT.
bool MarksSystemTrack(const uint8_t* fat, int32_t first_system, int32_t last_system) {
  if (IsUniform(fat, SECTOR_BYTES)) {
    return false;
  }
  for (int32_t cluster = first_system; cluster <= last_system; ++cluster) {
    if (fat[cluster] != FAT_RESERVED) {
      return false;
    }
  }
  return true;
}

// The type and attribute bits of an entry's attribute byte.
void DescribeEntry(uint8_t attribute, FsFile& entry) {
  entry.raw_attribute = attribute;
  if ((attribute & ATTR_BASIC) != 0) {
    entry.type = FsFileType::BASIC;
  } else if ((attribute & ATTR_MACHINE) != 0) {
    entry.type = FsFileType::MACHINE;
  } else {
    entry.type = FsFileType::ASCII;
  }
  if ((attribute & ATTR_WRITE_PROTECTED) != 0) {
    entry.attributes |= FS_WRITE_PROTECTED;
  }
  if ((attribute & ATTR_ENCRYPTED) != 0) {
    entry.attributes |= FS_ENCRYPTED;
  }
  if ((attribute & ATTR_VERIFY) != 0) {
    entry.attributes |= FS_VERIFY;
  }
}

// The FAT copies as read: `used` is the one the volume takes.
struct FatCopies {
  uint8_t bytes[FAT_COPIES][SECTOR_BYTES];
  FsSectorRead read[FAT_COPIES];
  int32_t used;
};

// Names each copy that is lost or differs from the one used.
void CompareCopies(const FatCopies& copies, FsVolume& volume) {
  const FsLayout& layout = volume.layout;
  volume.fat_copies_read = 0;
  for (int32_t copy = 0; copy < FAT_COPIES; ++copy) {
    if (copies.read[copy] != FsSectorRead::WHOLE) {
      // A copy lost or cut short is damage worth naming, though another
      // copy serves.
      const FsSectorId id = LogicalSectorId(layout, layout.fat_sector + copy);
      AddVolumeFault(volume, MakeSectorFault(copies.read[copy], -1, layout.fat_sector + copy, id));
      continue;
    }
    ++volume.fat_copies_read;
    int32_t differ = 0;
    int32_t first = -1;
    for (int32_t cluster = 0; cluster < layout.cluster_count; ++cluster) {
      if (copies.bytes[copy][cluster] != copies.bytes[copies.used][cluster]) {
        first = first < 0 ? cluster : first;
        ++differ;
      }
    }
    if (differ > 0) {
      FsFault fault = MakeFault(FsFaultCode::FAT_COPIES_DIFFER, first, differ);
      fault.c = uint8_t(copy);
      AddVolumeFault(volume, fault);
    }
  }
}

}  // namespace

bool DetectNecFat8(D88File& file, FsKind kind, FsVolume& volume) {
  const NecGeometry* geometry = GeometryOf(kind);
  if (geometry == nullptr) {
    return false;
  }
  FsLayout layout = {};
  layout.size_code = SIZE_CODE;
  layout.sector_size = SECTOR_BYTES;
  layout.sectors_per_track = geometry->sectors_per_track;
  layout.heads = geometry->heads;
  layout.sectors_per_cluster = geometry->sectors_per_cluster;
  layout.cluster_count = geometry->cluster_count;
  if (kind == FsKind::NEC_1D) {
    layout.cluster_count = CylindersOf1D(file) * CLUSTERS_PER_1D_CYLINDER;
  }
  const int32_t system_track = geometry->system_cylinder * geometry->heads + geometry->system_head;
  const int32_t system_sector = system_track * geometry->sectors_per_track;
  // The system track's clusters, which every copy must mark reserved.
  const int32_t first_system = system_sector / geometry->sectors_per_cluster;
  const int32_t last_system =
      (system_sector + geometry->sectors_per_track - 1) / geometry->sectors_per_cluster;
  if (last_system >= layout.cluster_count) {
    return false;
  }
  // A system track of more sectors than the layout's is another layout's:
  // a 2HD disk's C40 H0 and C18 H1 hold 26, and a file's data there can
  // carry the 0xFE marks of a 2DD or 2D FAT at the right bytes.
  static uint8_t past[SECTOR_BYTES];
  const FsSectorId past_id = {geometry->system_cylinder, geometry->system_head,
                              geometry->sectors_per_track + 1, SIZE_CODE};
  if (ReadFsSector(file, past_id, past) != FsSectorRead::MISSING) {
    return false;
  }
  layout.fat_sector = system_sector + geometry->first_fat_sector - 1;
  layout.fat_sectors = 1;
  layout.fat_copies = FAT_COPIES;
  layout.root_sector = system_sector;
  layout.root_entries = geometry->directory_sectors * ENTRIES_PER_SECTOR;
  layout.total_sectors = layout.cluster_count * geometry->sectors_per_cluster;
  layout.media = -1;

  // The copies in order; the first that marks the system track is used.
  static FatCopies copies;
  copies.used = -1;
  for (int32_t copy = 0; copy < FAT_COPIES; ++copy) {
    const FsSectorId id = LogicalSectorId(layout, layout.fat_sector + copy);
    copies.read[copy] = ReadFsSector(file, id, copies.bytes[copy]);
    if (copies.read[copy] != FsSectorRead::WHOLE || copies.used >= 0) {
      continue;
    }
    if (MarksSystemTrack(copies.bytes[copy], first_system, last_system)) {
      copies.used = copy;
    }
  }
  if (copies.used < 0) {
    return false;
  }
  volume.kind = kind;
  volume.layout = layout;
  volume.fat_entries = layout.cluster_count;
  for (int32_t cluster = 0; cluster < layout.cluster_count; ++cluster) {
    volume.fat[cluster] = copies.bytes[copies.used][cluster];
  }
  CompareCopies(copies, volume);
  return true;
}

void ListNecFat8(D88File& file, FsVolume& volume) {
  static ContentScan scan;
  const FsLayout& layout = volume.layout;
  const ByteFatRules rules = RulesOf(layout);
  DirectoryWalk walk(file, volume, layout.root_sector, layout.root_entries / ENTRIES_PER_SECTOR,
                     ENTRY_BYTES);
  int32_t index = 0;
  bool after_unused = false;
  for (const uint8_t* raw = walk.Next(&index, &after_unused); raw != nullptr;
       raw = walk.Next(&index, &after_unused)) {
    FsFile* entry = AddFsFile(volume);
    if (entry == nullptr) {
      continue;
    }
    entry->entry_index = index;
    SetFsFileName(*entry, raw + NAME_OFFSET, NAME_BYTES, raw + EXT_OFFSET, EXT_BYTES);
    DescribeEntry(raw[ATTRIBUTE_OFFSET], *entry);
    FlagAfterUnused(*entry, after_unused);
    entry->first_cluster = raw[FIRST_CLUSTER_OFFSET];
    entry->size =
        int64_t(ChainSectors(volume, rules, entry->first_cluster, *entry)) * layout.sector_size;
    ScanFsFile(file, volume, *entry, scan);
    if (entry->type == FsFileType::ASCII && scan.first_eof >= 0) {
      entry->logical_size = scan.first_eof;
    }
    if (entry->type == FsFileType::MACHINE && scan.head_length >= MACHINE_HEADER_BYTES) {
      entry->load_address = ReadLe16(scan.head);
      entry->end_address = ReadLe16(scan.head + 2);
    }
  }
  volume.free_bytes = FreeClusterBytes(volume, FAT_FREE, 0);
}

bool NecClusterReserved(const FsVolume& volume, int32_t cluster) {
  return cluster >= 0 && cluster < volume.fat_entries && cluster < FS_MAX_CLUSTERS &&
         volume.fat[cluster] == FAT_RESERVED;
}

void WalkNecFat8Chain(const FsVolume& volume, int32_t first, FsClusterVisit visit, void* context) {
  WalkByteFatChain(volume, RulesOf(volume.layout), first, visit, context);
}

void ReadNecFat8(D88File& file, const FsVolume& volume, const FsFile& entry, FsOutput& out) {
  ReadByteFatChain(file, volume, RulesOf(volume.layout), entry.first_cluster, true, out);
}
