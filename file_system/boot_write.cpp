// Writing a file as the boot sector, C0 H0 R1, of any kind of disk: the
// record that the reader finds first on track 0 with that ID (on FAT12 the
// one with the volume's sector size), which the file must fit; the bytes
// after the file are 0x00.
//
// Some sectors are the file system's as well as the boot program's:
//   FAT12     the boot sector holds the parameter block the disk is read by:
//             bytes 0x0B..0x23 (the DOS 3.31 block) keep the disk's, as
//             mformat -B keeps the geometry, and so do 0x24..0x3D where the
//             disk has the DOS 4 extended block (signature 0x29 at 0x26:
//             the drive, the serial number, the label and the file system's
//             name, which DOS and fsck.fat read), and byte 0 must keep the disk
//             what it is (0x60, the X68000's first instruction, makes it
//             read as Human68k)
//   NEC FAT8  C0 H0 R1 is cluster 0's first sector (but on 2HD, whose C0 H0
//             is FM): refused while a file holds the cluster, and the
//             cluster is marked reserved (0xFE), as on a system disk
//   others    C0 H0 R1 is the system's (Hu-BASIC's IPL sector, F-BASIC's
//             boot sector, an IPL record) or nobody's
#include <cstring>

#include "basic_write_common.h"
#include "d88_file.h"

namespace {

constexpr int32_t MAX_SIZE_CODE = 6;
constexpr int32_t MAX_TRACK_RECORDS = 256;
constexpr int32_t BLOCK_FIRST = 0x0B;
constexpr int32_t BLOCK_END = 0x24;
constexpr int32_t EXTENDED_SIGNATURE_AT = 0x26;
constexpr uint8_t EXTENDED_SIGNATURE = 0x29;
constexpr int32_t EXTENDED_END = 0x3E;
constexpr uint8_t HUMAN68K_BOOT_MARK = 0x60;

bool IsFat12(FsKind kind) {
  return kind == FsKind::FAT12 || kind == FsKind::FAT12_HUMAN68K || kind == FsKind::FAT12_NOBPB;
}

bool IsNecFat8(FsKind kind) {
  return kind == FsKind::N88_2D || kind == FsKind::N88_2DD || kind == FsKind::N88_2HD ||
         kind == FsKind::NEC_1D;
}

// N of the first record on track 0 with ID C0 H0 R1, as ReadSector looks
// it up (a record whose count is 0 ends the lookup); -1 when none.
int32_t BootSizeCode(D88File& file) {
  static D88Record records[MAX_TRACK_RECORDS];
  const int32_t count = file.ReadSectorRecords(0, records, MAX_TRACK_RECORDS, nullptr);
  for (int32_t i = 0; i < count; ++i) {
    if (records[i].count == 0) {
      return -1;
    }
    if (records[i].c == 0 && records[i].h == 0 && records[i].r == 1) {
      return records[i].n;
    }
  }
  return -1;
}

}  // namespace

FsWriteResult WriteBootSector(FsImage& image, const FsVolume& volume, const uint8_t* data,
                              int64_t size) {
  const int32_t n = IsFat12(volume.kind) ? volume.layout.size_code : BootSizeCode(*image.file());
  if (n < 0 || n > MAX_SIZE_CODE) {
    return MakeWriteResult(FsWriteStatus::SECTOR_UNWRITABLE, "the disk has no sector C0 H0 R1");
  }
  const FsSectorId id = {0, 0, 1, n};
  const int32_t length = D88File::SECTOR_LENGTH_BASE << n;
  if (size > length) {
    return WriteResultF(FsWriteStatus::TOO_LARGE,
                        "the boot sector C0 H0 R1 holds %d bytes; the file has %lld", length,
                        static_cast<long long>(size));
  }
  if (!image.CanWrite(id)) {
    return WriteResultF(FsWriteStatus::SECTOR_UNWRITABLE,
                        "the record of C0 H0 R1 does not hold its %d bytes", length);
  }
  static uint8_t sector[FS_MAX_SECTOR_SIZE];
  static uint8_t old[FS_MAX_SECTOR_SIZE];
  std::memset(sector, 0, size_t(length));
  if (size > 0) {
    std::memcpy(sector, data, size_t(size));
  }
  if (IsFat12(volume.kind)) {
    (void)image.ReadSector(id, old);
    const int32_t kept_end =
        old[EXTENDED_SIGNATURE_AT] == EXTENDED_SIGNATURE ? EXTENDED_END : BLOCK_END;
    std::memcpy(sector + BLOCK_FIRST, old + BLOCK_FIRST, size_t(kept_end - BLOCK_FIRST));
    const bool human68k = sector[0] == HUMAN68K_BOOT_MARK;
    if (volume.kind == FsKind::FAT12_HUMAN68K && !human68k) {
      return MakeWriteResult(FsWriteStatus::BAD_ARGUMENT,
                             "fat12-human68k boot sectors start with 0x60, by which the disk "
                             "reads as Human68k");
    }
    if (volume.kind == FsKind::FAT12 && human68k) {
      return MakeWriteResult(FsWriteStatus::BAD_ARGUMENT,
                             "a boot sector starting with 0x60 would make this fat12 disk read as "
                             "Human68k");
    }
  }
  const bool claims_cluster = IsNecFat8(volume.kind) && n == volume.layout.size_code;
  if (claims_cluster) {
    const FsWriteResult check = ClaimNecBootCluster(image, volume, false);
    if (check.status != FsWriteStatus::OK) {
      return check;
    }
  }
  (void)image.WriteSector(id, sector);
  if (claims_cluster) {
    return ClaimNecBootCluster(image, volume, true);
  }
  return MakeWriteResult(FsWriteStatus::OK, "");
}
