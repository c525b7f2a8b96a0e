// The Sharp X1's IPL record: the boot program of an X1 disk ("x1-ipl" when
// it is all the disk holds; beside a file system, the disk's boot program).
//
// C0 H0 R1 with N = 1 (256 bytes; on LSX-Dodgers disks beside 512-byte
// FAT12 sectors, told apart by N), its first 32 bytes laid out as a
// Hu-BASIC directory entry:
//   0   1  attribute: 0x01 bootable
//   1  13  name, space padded
//  14   3  extension, space padded (mostly "Sys")
//  18   2  size (u16 LE)
//  20   2  load address
//  22   2  exec address
//  24   5  date, as Hu-BASIC writes it
//  30   2  first logical sector of the program (not a cluster)
// The program is `size` bytes from that sector on, in logical order: sector
// L is track index L / 16, R = L % 16 + 1 (26 sectors a track on 2HD media).
#include "basic_common.h"
#include "file_system_parts.h"
#include "little_endian.h"
#include "x1_layout.h"

namespace {

constexpr uint8_t FIRST_TEXT_BYTE = 0x20;
constexpr uint8_t DELETE_BYTE = 0x7F;

}  // namespace

FsLayout IplLayout(const D88File& file) {
  FsLayout layout = {};
  layout.size_code = SIZE_CODE;
  layout.sector_size = SECTOR_BYTES;
  layout.sectors_per_track =
      file.GetMediaType() == MEDIA_2HD ? SECTORS_PER_TRACK_2HD : SECTORS_PER_TRACK;
  layout.heads = HEADS;
  layout.media = -1;
  return layout;
}

bool FindX1Ipl(D88File& file, FsVolume& volume) {
  static uint8_t record[SECTOR_BYTES];
  static ContentScan scan;
  const FsSectorId id = {0, 0, 1, SIZE_CODE};
  if (ReadFsSector(file, id, record) != FsSectorRead::WHOLE || record[0] != ATTR_BOOTABLE) {
    return false;
  }
  // The name and extension are text: a boot sector of machine code that
  // happens to start with 0x01 holds control bytes there.
  for (int32_t i = NAME_OFFSET; i < EXT_OFFSET + EXT_BYTES; ++i) {
    if (record[i] < FIRST_TEXT_BYTE || record[i] == DELETE_BYTE) {
      return false;
    }
  }
  const int32_t size = ReadLe16(record + SIZE_OFFSET);
  if (size == 0) {
    return false;
  }
  FsFile& boot = volume.boot;
  ClearFsFile(boot, FsKind::X1_IPL);
  boot.type = FsFileType::BOOT;
  boot.raw_attribute = record[0];
  SetFsFileName(boot, record + NAME_OFFSET, NAME_BYTES, record + EXT_OFFSET, EXT_BYTES);
  boot.size = size;
  boot.load_address = ReadLe16(record + LOAD_OFFSET);
  boot.exec_address = ReadLe16(record + EXEC_OFFSET);
  boot.date = ReadHuDate(record + DATE_OFFSET);
  boot.first_cluster = ReadLe16(record + FIRST_SECTOR_OFFSET);
  volume.has_boot = true;
  // Whether the program's sectors are all there, as the listing shows it.
  ScanFsFile(file, volume, boot, scan);
  return true;
}

void ReadX1Ipl(D88File& file, const FsVolume& /*volume*/, const FsFile& entry, FsOutput& out) {
  static uint8_t sector[SECTOR_BYTES];
  const FsLayout layout = IplLayout(file);
  const int64_t sectors = (entry.size + SECTOR_BYTES - 1) / SECTOR_BYTES;
  for (int64_t i = 0; i < sectors; ++i) {
    // The first sector is a u16 and the size at most 64 KiB: no overflow.
    const int32_t logical = entry.first_cluster + int32_t(i);
    const FsSectorId id = LogicalSectorId(layout, logical);
    const FsSectorRead how = ReadFsSector(file, id, sector);
    if (how != FsSectorRead::WHOLE) {
      SetReadFault(out, MakeSectorFault(how, -1, logical, id));
      return;
    }
    if (!Deliver(out, sector, SECTOR_BYTES)) {
      return;
    }
  }
}
