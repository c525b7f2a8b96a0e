// Writing the Sharp X1's IPL record and its program, on a blank disk or on
// one that holds an IPL record and nothing else ("x1-ipl").
//
// C0 H0 R1 (N = 1), as the cross-development builders write it:
//   0   1  0x01 (bootable)
//   1  13  the program's name, space padded
//  14   3  "Sys"
//  17   1  0x20
//  18   2  size (u16 LE)
//  20   2  load address (0 when not given)
//  22   2  exec address (the load address when not given)
//  24   5  date and time: zeros
//  30   2  the program's first logical sector: 1
//  32 224  0x00
// The program follows from logical sector 1 on, in logical order (16
// sectors a track, 26 on 2HD media, as the reader takes them), the bytes
// after it up to its last sector's end 0x00. The program is written first,
// the record last; sectors past the program keep what they held.
#include <cstring>

#include "basic_write_common.h"
#include "file_system_parts.h"
#include "little_endian.h"
#include "x1_layout.h"

namespace {

constexpr uint8_t EXTENSION[] = {'S', 'y', 's'};
constexpr int32_t FIRST_SECTOR = 1;

}  // namespace

FsWriteResult WriteX1Ipl(FsImage& image, const FsVolume& volume, const FsBootRequest& request,
                         const uint8_t* data, int64_t size) {
  if (volume.kind != FsKind::BLANK && volume.kind != FsKind::X1_IPL) {
    return WriteResultF(FsWriteStatus::NOT_SUPPORTED,
                        "an X1 IPL record goes on a blank disk or an x1-ipl disk; this one holds "
                        "%s",
                        FsKindName(volume.kind));
  }
  if (request.name == nullptr || request.name[0] == '\0') {
    return MakeWriteResult(FsWriteStatus::NAME_INVALID, "an X1 IPL record needs a name");
  }
  static const NameRules RULES = {"X1 IPL", NAME_BYTES, 0};
  uint8_t raw[MAX_RAW_NAME_BYTES];
  FsWriteResult result = MakeWriteResult(FsWriteStatus::OK, "");
  if (!EncodeName(RULES, request.name, raw, &result)) {
    return result;
  }
  if (size < 1) {
    return MakeWriteResult(FsWriteStatus::BAD_ARGUMENT,
                           "an X1 IPL program holds at least one byte");
  }
  if (size > MAX_SIZE) {
    return WriteResultF(FsWriteStatus::TOO_LARGE,
                        "X1 IPL programs are at most %lld bytes (the size field is 16 bits)",
                        static_cast<long long>(MAX_SIZE));
  }
  int32_t load = 0;
  int32_t exec = 0;
  if (!TakeLoadAndExec(request.load_address, request.exec_address, &load, &exec, &result)) {
    return result;
  }

  const FsLayout layout = IplLayout(*image.file());
  const FsSectorId record_id = {0, 0, 1, SIZE_CODE};
  if (!image.CanWrite(record_id)) {
    return MakeWriteResult(FsWriteStatus::SECTOR_UNWRITABLE,
                           "the disk holds no 256-byte sector C0 H0 R1 for the IPL record");
  }
  const int32_t sectors = int32_t((size + SECTOR_BYTES - 1) / SECTOR_BYTES);
  for (int32_t i = 0; i < sectors; ++i) {
    const FsSectorId id = LogicalSectorId(layout, FIRST_SECTOR + i);
    if (!image.CanWrite(id)) {
      return WriteResultF(FsWriteStatus::SECTOR_UNWRITABLE,
                          "the program needs logical sector %d (%s), which the disk does not "
                          "hold whole",
                          FIRST_SECTOR + i, NameSector(id).text);
    }
  }

  static uint8_t sector[SECTOR_BYTES];
  for (int32_t i = 0; i < sectors; ++i) {
    const int64_t at = int64_t(i) * SECTOR_BYTES;
    const int64_t left = size - at;
    const int32_t length = left < SECTOR_BYTES ? int32_t(left) : SECTOR_BYTES;
    std::memset(sector, 0, sizeof sector);
    std::memcpy(sector, data + at, size_t(length));
    (void)image.WriteSector(LogicalSectorId(layout, FIRST_SECTOR + i), sector);
  }
  std::memset(sector, 0, sizeof sector);
  sector[0] = ATTR_BOOTABLE;
  std::memcpy(sector + NAME_OFFSET, raw, NAME_BYTES);
  std::memcpy(sector + EXT_OFFSET, EXTENSION, sizeof EXTENSION);
  sector[PASSWORD_OFFSET] = NO_PASSWORD;
  WriteLe16(sector + SIZE_OFFSET, uint16_t(size));
  WriteLe16(sector + LOAD_OFFSET, uint16_t(load));
  WriteLe16(sector + EXEC_OFFSET, uint16_t(exec));
  WriteLe16(sector + FIRST_SECTOR_OFFSET, uint16_t(FIRST_SECTOR));
  (void)image.WriteSector(record_id, sector);
  return result;
}
