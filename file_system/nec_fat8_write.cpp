// Writing the NEC FAT8 family: N88-BASIC 2D ("n88-2d"), 2DD ("n88-2dd"),
// 2HD ("n88-2hd") and the one-sided layout of N-BASIC and N66 ("nec-1d").
//
// A fresh disk, 256-byte sectors, every byte 0xFF but the system track's:
//   kind     C x H x spt  cluster  clusters  system track  FAT bytes past them  media
//   n88-2d   40 x 2 x 16  8        160       C18 H1        0x00                 0x00
//   nec-1d   40 x 1 x 16  8        80        C18 H0        0xFF                 0x00
//   n88-2dd  80 x 2 x 16  16       160       C40 H0        0x00                 0x10
//   n88-2hd  77 x 2 x 26  26       154       C35 H0        0x00                 0x20
// nec-1d: 40 cylinders (N-BASIC's formats have 35 or 40), the tracks at the
// even indices 0, 2, ... 78, media 0x00: so the one-sided disk seen holds
// them. Not the header table's 0x30 for 1D, with which MAME takes the
// tracks to sit at 0, 1, 2 ... 39 and misplaces every cylinder but 0.
// n88-2hd's C0 H0 is 26 sectors of 128 bytes in FM, which no cluster of
// 256-byte sectors can use, so its cluster 0 is reserved too.
// On the system track: R1..12 (2HD: R1..22) the directory, 0xFF; R13 (R23)
// the ID sector, 0x00 on a data disk; R14..16 (R24..26) three FAT copies:
// 0xFF (free) for each cluster, 0xFE for the system track's.
//
// A file: its clusters taken nearest the system track, track by track
// outward, the track below before the one above (n88-2d: 72, 73, 76, 77,
// 70, 71, 78, ...), in ascending order within a track; each FAT value links
// to the next cluster, the last holds 0xC0 + the sectors it uses. The entry
// (16 bytes): name 6 and extension 3 space padded, the attribute (0x80
// tokenised BASIC, 0x01 machine language, 0x00 text or data), the first
// cluster, five bytes 0xFF. The bytes after the content up to the sector's
// end are 0x00; a text ends with 0x1A; a machine-language file starts with
// its load address and its end address (the last byte's, load + size - 1),
// u16 LE each.
#include <cstring>

#include "basic_write_common.h"
#include "little_endian.h"

namespace {

constexpr int32_t SIZE_CODE = 1;
constexpr int32_t SECTOR_BYTES = 256;
constexpr int32_t ENTRY_BYTES = 16;
constexpr int32_t NAME_BYTES = 6;
constexpr int32_t EXT_BYTES = 3;
constexpr int32_t NAME_OFFSET = 0;
constexpr int32_t EXT_OFFSET = 6;
constexpr int32_t ATTRIBUTE_OFFSET = 9;
constexpr int32_t FIRST_CLUSTER_OFFSET = 10;
constexpr uint8_t ENTRY_TAIL = 0xFF;

constexpr uint8_t ATTR_DATA = 0x00;
constexpr uint8_t ATTR_MACHINE = 0x01;
constexpr uint8_t ATTR_BASIC = 0x80;

constexpr int32_t FAT_COPIES = 3;
constexpr uint8_t FAT_FREE = 0xFF;
constexpr uint8_t FAT_RESERVED = 0xFE;
constexpr int32_t FAT_END_BASE = 0xC0;
constexpr int32_t FAT_LINK_LIMIT = 0xA0;
constexpr uint8_t FILL = 0xFF;
constexpr uint8_t ID_FILL = 0x00;
constexpr int32_t MACHINE_HEAD_BYTES = 4;
constexpr int32_t MAX_ADDRESS = 0xFFFF;

struct NecKind {
  FsFormatKind format;
  FsKind kind;
  const char* name;
  int32_t cylinders;
  int32_t heads;
  int32_t sectors_per_track;
  int32_t sectors_per_cluster;
  int32_t system_cylinder;
  int32_t system_head;
  int32_t directory_sectors;  // R1..; the ID sector follows, then the FAT copies
  uint8_t fat_tail;           // the FAT bytes past the last cluster
  bool fm_track0;
  uint8_t media;
};

constexpr int32_t NEC_KINDS = 4;
constexpr NecKind KINDS[NEC_KINDS] = {
    {FsFormatKind::N88_2D, FsKind::N88_2D, "n88-2d", 40, 2, 16, 8, 18, 1, 12, 0x00, false, 0x00},
    {FsFormatKind::N88_2DD, FsKind::N88_2DD, "n88-2dd", 80, 2, 16, 16, 40, 0, 12, 0x00, false,
     0x10},
    {FsFormatKind::N88_2HD, FsKind::N88_2HD, "n88-2hd", 77, 2, 26, 26, 35, 0, 22, 0x00, true, 0x20},
    {FsFormatKind::NEC_1D, FsKind::NEC_1D, "nec-1d", 40, 1, 16, 8, 18, 0, 12, 0xFF, false, 0x00},
};

const NecKind* KindOf(FsFormatKind format) {
  for (const NecKind& kind : KINDS) {
    if (kind.format == format) {
      return &kind;
    }
  }
  return nullptr;
}

const NecKind* KindOf(FsKind fs) {
  for (const NecKind& kind : KINDS) {
    if (kind.kind == fs) {
      return &kind;
    }
  }
  return nullptr;
}

int32_t SystemTrack(const NecKind& kind) {
  return kind.system_cylinder * kind.heads + kind.system_head;
}

// The fresh FAT sector: free clusters, the system track's reserved, and
// on 2HD cluster 0, whose track holds no 256-byte sectors.
void FreshFat(const NecKind& kind, uint8_t* fat) {
  const int32_t tracks = kind.cylinders * kind.heads;
  const int32_t clusters = tracks * kind.sectors_per_track / kind.sectors_per_cluster;
  const int32_t system_first =
      SystemTrack(kind) * kind.sectors_per_track / kind.sectors_per_cluster;
  const int32_t system_last =
      ((SystemTrack(kind) + 1) * kind.sectors_per_track - 1) / kind.sectors_per_cluster;
  for (int32_t i = 0; i < SECTOR_BYTES; ++i) {
    fat[i] = i < clusters ? FAT_FREE : kind.fat_tail;
  }
  for (int32_t cluster = system_first; cluster <= system_last; ++cluster) {
    fat[cluster] = FAT_RESERVED;
  }
  if (kind.fm_track0) {
    fat[0] = FAT_RESERVED;
  }
}

void FreshSector(const void* context, int32_t c, int32_t h, int32_t r, uint8_t* sector,
                 int32_t length) {
  const NecKind& kind = *static_cast<const NecKind*>(context);
  const int32_t id_sector = kind.directory_sectors + 1;
  std::memset(sector, FILL, size_t(length));
  if (c * kind.heads + h != SystemTrack(kind) || r <= kind.directory_sectors) {
    return;
  }
  if (r == id_sector) {
    std::memset(sector, ID_FILL, size_t(length));
    return;
  }
  FreshFat(kind, sector);
}

ByteFatFormat FormatOf(const NecKind& kind, const FsLayout& layout) {
  ByteFatFormat format = {};
  format.names = {kind.name, NAME_BYTES, EXT_BYTES};
  format.rules = {FAT_FREE,         FAT_RESERVED,
                  FAT_END_BASE + 1, FAT_END_BASE + layout.sectors_per_cluster,
                  FAT_LINK_LIMIT,   0};
  format.fat_copies = FAT_COPIES;
  format.fat_offset = 0;
  format.free_value = FAT_FREE;
  format.end_base = FAT_END_BASE;
  format.entry_bytes = ENTRY_BYTES;
  format.directory_sectors = kind.directory_sectors;
  format.name_offset = NAME_OFFSET;
  format.ext_offset = EXT_OFFSET;
  format.cluster_offset = FIRST_CLUSTER_OFFSET;
  format.cluster_bytes = 1;
  format.cluster_high_offset = -1;
  format.folder_bits = 0;
  return format;
}

// The order clusters are taken in: by the distance of their track from the
// system track, the track below first, ascending within a track.
int32_t AllocationOrder(const FsLayout& layout, int32_t* order) {
  const int32_t spc = layout.sectors_per_cluster;
  const int32_t spt = layout.sectors_per_track;
  const int32_t tracks = (layout.cluster_count * spc + spt - 1) / spt;
  const int32_t system = layout.root_sector / spt;
  int32_t count = 0;
  for (int32_t distance = 1; distance <= tracks; ++distance) {
    const int32_t sides[2] = {system - distance, system + distance};
    for (const int32_t track : sides) {
      if (track < 0 || track >= tracks) {
        continue;
      }
      for (int32_t cluster = track * spt / spc;
           cluster < (track + 1) * spt / spc && cluster < layout.cluster_count; ++cluster) {
        order[count++] = cluster;
      }
    }
  }
  return count;
}

FsWriteResult Open(FsImage& image, const FsVolume& volume, ByteFatFormat& format,
                   ByteFatVolume& held) {
  const NecKind* kind = KindOf(volume.kind);
  if (kind == nullptr) {
    return MakeWriteResult(FsWriteStatus::NOT_SUPPORTED, "not an NEC FAT8 volume");
  }
  format = FormatOf(*kind, volume.layout);
  FsWriteResult refusal = MakeWriteResult(FsWriteStatus::OK, "");
  (void)OpenByteFatVolume(image, volume, format, held, &refusal);
  return refusal;
}

ByteFatFormat format;
ByteFatVolume held;

}  // namespace

FsWriteResult FormatNecFat8(FsFormatKind format_kind, const uint8_t* name, int32_t name_length,
                            FILE* out) {
  const NecKind* kind = KindOf(format_kind);
  if (kind == nullptr) {
    return MakeWriteResult(FsWriteStatus::BAD_ARGUMENT, "not an NEC FAT8 kind");
  }
  const FreshGeometry geometry = {kind->cylinders, kind->heads,     kind->sectors_per_track,
                                  SIZE_CODE,       kind->fm_track0, kind->media};
  return WriteFreshDisk(geometry, name, name_length, FreshSector, kind, out);
}

FsWriteResult PutNecFat8(FsImage& image, const FsVolume& volume, const FsPutRequest& request,
                         const uint8_t* data, int64_t size) {
  FsWriteResult result = Open(image, volume, format, held);
  if (result.status != FsWriteStatus::OK) {
    return result;
  }
  const char* kind = format.names.kind;
  uint8_t raw[MAX_RAW_NAME_BYTES];
  if (!EncodeName(format.names, request.name, raw, &result)) {
    return result;
  }
  if (request.exec_address != -1) {
    return WriteResultF(FsWriteStatus::BAD_ARGUMENT,
                        "%s keeps no exec address: a machine-language file holds its load and "
                        "end address",
                        kind);
  }
  if (request.type != FsPutType::MACHINE && request.load_address != -1) {
    return WriteResultF(FsWriteStatus::BAD_ARGUMENT,
                        "a load address is for a machine-language file (--type=machine)");
  }
  // The five bytes after the first cluster stay 0xFF.
  static uint8_t entry[ENTRY_BYTES];
  std::memset(entry, ENTRY_TAIL, sizeof entry);
  std::memcpy(entry + NAME_OFFSET, raw, NAME_BYTES + EXT_BYTES);
  BytePut put = {};
  put.raw_name = raw;
  put.entry = entry;
  put.replace = request.replace;
  SetFileData(put.bytes, data, size);
  switch (request.type) {
    case FsPutType::DATA:
      entry[ATTRIBUTE_OFFSET] = ATTR_DATA;
      break;
    case FsPutType::ASCII:
      entry[ATTRIBUTE_OFFSET] = ATTR_DATA;
      if (!EndText(kind, put.bytes, &result)) {
        return result;
      }
      break;
    case FsPutType::BASIC:
      entry[ATTRIBUTE_OFFSET] = ATTR_BASIC;
      break;
    case FsPutType::MACHINE: {
      entry[ATTRIBUTE_OFFSET] = ATTR_MACHINE;
      int32_t load = 0;
      if (!TakeAddress(request.load_address, 0, &load)) {
        return WriteResultF(FsWriteStatus::BAD_ARGUMENT, "load addresses are 0..0xFFFF");
      }
      if (size < 1 || load + size - 1 > MAX_ADDRESS) {
        return WriteResultF(FsWriteStatus::TOO_LARGE,
                            "a machine-language file holds 1 to 0x%X bytes from its load address "
                            "0x%04X",
                            MAX_ADDRESS + 1 - load, load);
      }
      put.bytes.head_length = MACHINE_HEAD_BYTES;
      WriteLe16(put.bytes.head, uint16_t(load));
      WriteLe16(put.bytes.head + 2, uint16_t(load + size - 1));
      break;
    }
    default:
      return MakeWriteResult(FsWriteStatus::BAD_ARGUMENT, "no such file type");
  }
  static int32_t order[MAX_BYTE_FAT_CLUSTERS];
  put.order = order;
  put.order_count = AllocationOrder(held.layout, order);
  return PutByteFatFile(image, held, put);
}

FsWriteResult RemoveNecFat8(FsImage& image, const FsVolume& volume, const char* path) {
  const FsWriteResult result = Open(image, volume, format, held);
  if (result.status != FsWriteStatus::OK) {
    return result;
  }
  return RemoveByteFatFile(image, held, path);
}

FsWriteResult ClaimNecBootCluster(FsImage& image, const FsVolume& volume, bool write) {
  const FsWriteResult result = Open(image, volume, format, held);
  if (result.status != FsWriteStatus::OK) {
    return result;
  }
  // C0 H0 R1 is logical sector 0: cluster 0's first sector.
  constexpr int32_t BOOT_CLUSTER = 0;
  const uint8_t value = held.fat[BOOT_CLUSTER];
  if (held.owner[BOOT_CLUSTER] >= 0) {
    char name[FS_NAME_SIZE];
    EntryName(held, held.owner[BOOT_CLUSTER], name, FS_NAME_SIZE);
    return WriteResultF(FsWriteStatus::IN_USE, "C0 H0 R1 is in cluster 0, which %s uses", name);
  }
  if (value != FAT_FREE && value != FAT_RESERVED) {
    return WriteResultF(FsWriteStatus::IN_USE,
                        "C0 H0 R1 is in cluster 0, which the FAT gives to a file (0x%02X)", value);
  }
  if (write && value == FAT_FREE) {
    held.fat[BOOT_CLUSTER] = FAT_RESERVED;
    WriteByteFats(image, held);
  }
  return result;
}
