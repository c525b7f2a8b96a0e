// FAT12: a fresh disk of each layout `format` makes, written track by track
// with D88Writer (nothing held but one track).
//
// Logical sectors, in the order the reader numbers them (track L / spt,
// C = track / heads, H = track % heads, R = L % spt + 1):
//   L0                   boot sector: a jump, an 8-byte OEM name, the
//                        parameter block at 0x0B (fat12.cpp maps it), DOS 4's
//                        extension of it (0x26: 0x29, serial number 0, label
//                        "NO NAME    ", "FAT12   "), an endless loop where the
//                        jump lands (0x3E), the rest 0
//   L1 .. L1+2F-1        the FAT copies: media byte, FF FF, then 0x00
//   then root entries/32 sectors of root directory, all 0x00
//   then the data area, cluster 2 on, every byte 0xE5
//
// | kind           | bytes | sec/clus | root | total | media | sec/FAT | spt | cyl | D88 |
// | fat12-2hd      | 1024  | 1        | 192  | 1232  | 0xFE  | 2       | 8   | 77  | 0x20 |
// | fat12-2hd-1440 | 512   | 1        | 224  | 2880  | 0xF0  | 9       | 18  | 80  | 0x20 |
// | fat12-2dd-720  | 512   | 2        | 112  | 1440  | 0xF9  | 3       | 9   | 80  | 0x10 |
// | fat12-2dd-640  | 512   | 2        | 112  | 1280  | 0xFB  | 2       | 8   | 80  | 0x10 |
// | fat12-2d       | 512   | 2        | 112  | 720   | 0xFD  | 2       | 9   | 40  | 0x00 |
// | fat12-human68k | as fat12-2hd, with the X68000's boot sector                    |
// One reserved sector, two FAT copies and two heads on each.
//
// The bytes before the block are each system's: an x86 jump EB 3C 90 and
// "D88FS   " on the DOS kinds (PC-98, FM Towns' DOS, the IBM PC formats);
// EB FE 90 "LD      " on the 360 KB disk, as LSX-Dodgers writes it; the
// 68000's bra.s 60 3C, 0x90, "X68IPL30" on Human68k. Where the jump lands
// (0x3E) the boot sector holds an endless loop (EB FE, or 60 FE on the
// X68000): a fresh disk starts no system.
#include <cstring>

#include "d88_image_writer.h"
#include "fs_write_parts.h"
#include "little_endian.h"

namespace {

struct FormatLayout {
  FsFormatKind kind;
  int32_t size_code;
  int32_t sectors_per_cluster;
  int32_t root_entries;
  int32_t total_sectors;
  uint8_t media;
  int32_t fat_sectors;
  int32_t sectors_per_track;
  int32_t cylinders;
  uint8_t d88_media;
};

constexpr int32_t HEADS = 2;
constexpr int32_t RESERVED_SECTORS = 1;
constexpr int32_t FAT_COPIES = 2;
constexpr uint8_t D88_MEDIA_2D = 0x00;
constexpr uint8_t D88_MEDIA_2DD = 0x10;
constexpr uint8_t D88_MEDIA_2HD = 0x20;

constexpr FormatLayout LAYOUTS[] = {
    {FsFormatKind::FAT12_2HD, 3, 1, 192, 1232, 0xFE, 2, 8, 77, D88_MEDIA_2HD},
    {FsFormatKind::FAT12_2HD_1440, 2, 1, 224, 2880, 0xF0, 9, 18, 80, D88_MEDIA_2HD},
    {FsFormatKind::FAT12_2DD_720, 2, 2, 112, 1440, 0xF9, 3, 9, 80, D88_MEDIA_2DD},
    {FsFormatKind::FAT12_2DD_640, 2, 2, 112, 1280, 0xFB, 2, 8, 80, D88_MEDIA_2DD},
    {FsFormatKind::FAT12_2D, 2, 2, 112, 720, 0xFD, 2, 9, 40, D88_MEDIA_2D},
    {FsFormatKind::FAT12_HUMAN68K, 3, 1, 192, 1232, 0xFE, 2, 8, 77, D88_MEDIA_2HD},
};

// The parameter block's fields (fat12.cpp reads them).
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
// DOS 4's extension of the block: a signature, a serial number, a label and
// the file system's name. Without it fsck.fat finds the label unreadable.
constexpr int32_t BPB_SIGNATURE = 0x26;
constexpr uint8_t EXTENDED_SIGNATURE = 0x29;
constexpr int32_t BPB_LABEL = 0x2B;
constexpr int32_t BPB_TYPE = 0x36;
constexpr char NO_LABEL[] = "NO NAME    ";
constexpr char FAT12_TYPE[] = "FAT12   ";

// The first bytes of each system's boot sector, up to the block: the jump
// (three bytes) and the OEM name (eight).
constexpr int32_t BOOT_HEAD_SIZE = 11;
constexpr uint8_t DOS_HEAD[BOOT_HEAD_SIZE] = {0xEB, 0x3C, 0x90, 'D', '8', '8',
                                              'F',  'S',  ' ',  ' ', ' '};
constexpr uint8_t LSX_HEAD[BOOT_HEAD_SIZE] = {0xEB, 0xFE, 0x90, 'L', 'D', ' ',
                                              ' ',  ' ',  ' ',  ' ', ' '};
constexpr uint8_t HUMAN68K_HEAD[BOOT_HEAD_SIZE] = {0x60, 0x3C, 0x90, 'X', '6', '8',
                                                   'I',  'P',  'L',  '3', '0'};
// Where both jumps land (0x02 + 0x3C), and the endless loop written there:
// x86 jmp $, 68000 bra.s *.
constexpr int32_t BOOT_CODE = 0x3E;
constexpr uint8_t X86_LOOP[2] = {0xEB, 0xFE};
constexpr uint8_t M68K_LOOP[2] = {0x60, 0xFE};

constexpr uint8_t FAT_HEAD_FILL = 0xFF;
constexpr uint8_t DATA_FILL = 0xE5;
constexpr int32_t ENTRY_SIZE = 32;

constexpr int32_t MAX_SECTOR_SIZE = 1024;

// The sector being written.
uint8_t sector_data[MAX_SECTOR_SIZE];

const FormatLayout* FindLayout(FsFormatKind kind) {
  for (const FormatLayout& layout : LAYOUTS) {
    if (layout.kind == kind) {
      return &layout;
    }
  }
  return nullptr;
}

void FillBootSector(const FormatLayout& layout, uint8_t* sector) {
  const bool human68k = layout.kind == FsFormatKind::FAT12_HUMAN68K;
  const bool lsx = layout.kind == FsFormatKind::FAT12_2D;
  const uint8_t* head = human68k ? HUMAN68K_HEAD : lsx ? LSX_HEAD : DOS_HEAD;
  std::memcpy(sector, head, BOOT_HEAD_SIZE);
  WriteLe16(sector + BPB_BYTES_PER_SECTOR, D88File::SECTOR_LENGTH_BASE << layout.size_code);
  sector[BPB_SECTORS_PER_CLUSTER] = uint8_t(layout.sectors_per_cluster);
  WriteLe16(sector + BPB_RESERVED_SECTORS, RESERVED_SECTORS);
  sector[BPB_FAT_COUNT] = uint8_t(FAT_COPIES);
  WriteLe16(sector + BPB_ROOT_ENTRIES, layout.root_entries);
  WriteLe16(sector + BPB_TOTAL_SECTORS, layout.total_sectors);
  sector[BPB_MEDIA] = layout.media;
  WriteLe16(sector + BPB_SECTORS_PER_FAT, layout.fat_sectors);
  WriteLe16(sector + BPB_SECTORS_PER_TRACK, layout.sectors_per_track);
  WriteLe16(sector + BPB_HEADS, HEADS);
  sector[BPB_SIGNATURE] = EXTENDED_SIGNATURE;
  std::memcpy(sector + BPB_LABEL, NO_LABEL, sizeof NO_LABEL - 1);
  std::memcpy(sector + BPB_TYPE, FAT12_TYPE, sizeof FAT12_TYPE - 1);
  std::memcpy(sector + BOOT_CODE, human68k ? M68K_LOOP : X86_LOOP, sizeof X86_LOOP);
}

// Logical sector `logical`'s bytes on a fresh disk.
void FillSector(const FormatLayout& layout, int32_t logical, uint8_t* sector) {
  const int32_t size = D88File::SECTOR_LENGTH_BASE << layout.size_code;
  const int32_t fat_end = RESERVED_SECTORS + FAT_COPIES * layout.fat_sectors;
  const int32_t root_sectors = layout.root_entries * ENTRY_SIZE / size;
  const int32_t data_start = fat_end + root_sectors;
  std::memset(sector, logical >= data_start ? DATA_FILL : 0, size_t(size));
  if (logical == 0) {
    FillBootSector(layout, sector);
  } else if (logical < fat_end && (logical - RESERVED_SECTORS) % layout.fat_sectors == 0) {
    sector[0] = layout.media;
    sector[1] = FAT_HEAD_FILL;
    sector[2] = FAT_HEAD_FILL;
  }
}

}  // namespace

FsWriteResult FormatFat12(FsFormatKind kind, const uint8_t* name, int32_t name_length, FILE* out) {
  const FormatLayout* found = FindLayout(kind);
  if (found == nullptr) {
    return MakeWriteResult(FsWriteStatus::BAD_ARGUMENT, "no such kind of disk");
  }
  const FormatLayout& layout = *found;
  static D88Writer writer;
  uint8_t prefix[D88Writer::HEADER_PREFIX_SIZE] = {};
  if (name_length > 0) {
    std::memcpy(prefix, name, size_t(name_length));
  }
  prefix[D88File::MEDIA_TYPE_OFFSET] = layout.d88_media;
  bool ok = writer.Start(out) && writer.BeginDisk(prefix);
  const int32_t size = D88File::SECTOR_LENGTH_BASE << layout.size_code;
  for (int32_t track = 0; ok && track < layout.cylinders * HEADS; ++track) {
    ok = writer.BeginTrack(track);
    for (int32_t s = 0; ok && s < layout.sectors_per_track; ++s) {
      FillSector(layout, track * layout.sectors_per_track + s, sector_data);
      D88Record record = {};
      record.c = uint8_t(track / HEADS);
      record.h = uint8_t(track % HEADS);
      record.r = uint8_t(s + 1);
      record.n = uint8_t(layout.size_code);
      record.count = uint16_t(layout.sectors_per_track);
      record.length = uint16_t(size);
      ok = writer.WriteRecord(record, sector_data);
    }
  }
  ok = writer.EndDisk() && ok;
  ok = writer.Finish() && ok;
  if (!ok) {
    return MakeWriteResult(FsWriteStatus::IO_ERROR, "the image could not be written");
  }
  return MakeWriteResult(FsWriteStatus::OK, "");
}
