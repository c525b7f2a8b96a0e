// Writing the Sharp X1's Hu-BASIC 2D file system ("hu-basic-2d").
//
// A fresh disk: 40 x 2 x 16 sectors of 256 bytes, media 0x00, every byte
// 0xFF but
//   L14  C0 H0 R15  the FAT: 01 8F (the system's clusters 0 and 1), 0x00 for
//                   the free clusters 2..79, 0x8F for bytes 80..127 (as the
//                   cross-development writer leaves them), 0x00 from 128
//   L15  C0 H0 R16  0x00
// The directory (L16..31, C0 H1) and the IPL sector (L0) stay 0xFF.
//
// A file: whole tracks, the lowest free cluster first from 2 upward; each
// FAT value links to the next cluster, the last holds 0x80 + the sectors it
// uses - 1. The entry (32 bytes): the attribute (0x01 BIN for machine code
// and binary data, 0x02 BAS, 0x04 ASC), name 13 and extension 3 space
// padded, 0x20 (no password), the size, the load and exec addresses (0 but
// for machine code), the date in BCD, 0x00, the first cluster (u16). A
// text ends with 0x1A, which its size counts; the bytes after the content
// up to the sector's end are 0x00.
#include <cstring>

#include "basic_write_common.h"
#include "little_endian.h"
#include "x1_layout.h"

namespace {

constexpr int32_t CYLINDERS = 40;
constexpr uint8_t MEDIA_2D = 0x00;
constexpr uint8_t FILL = 0xFF;
constexpr int32_t FAT_R = FAT_SECTOR + 1;        // L14
constexpr int32_t AFTER_FAT_R = FAT_SECTOR + 2;  // L15
constexpr uint8_t FAT_PAST_DISK = 0x8F;
constexpr int32_t FAT_PAST_DISK_END = 128;  // bytes 80..127

void FreshSector(const void* /*context*/, int32_t c, int32_t h, int32_t r, uint8_t* sector,
                 int32_t length) {
  std::memset(sector, FILL, size_t(length));
  if (c != 0 || h != 0) {
    return;
  }
  if (r == AFTER_FAT_R) {
    std::memset(sector, 0, size_t(length));
  } else if (r == FAT_R) {
    std::memset(sector, FAT_FREE, size_t(length));
    sector[0] = FAT0_SYSTEM;
    sector[1] = FAT1_SYSTEM;
    std::memset(sector + CLUSTER_COUNT, FAT_PAST_DISK, size_t(FAT_PAST_DISK_END - CLUSTER_COUNT));
  }
}

const ByteFatFormat FORMAT = {
    {"hu-basic-2d", NAME_BYTES, EXT_BYTES},
    HU_BASIC_RULES,
    1,
    0,
    FAT_FREE,
    FAT_END_FIRST - 1,
    ENTRY_BYTES,
    DIRECTORY_SECTORS,
    NAME_OFFSET,
    EXT_OFFSET,
    CLUSTER_LOW_OFFSET,
    2,
    CLUSTER_HIGH_OFFSET,
    ATTR_DIRECTORY,
};

ByteFatVolume held;

FsWriteResult Open(FsImage& image, const FsVolume& volume) {
  if (volume.kind != FsKind::HU_BASIC_2D) {
    return MakeWriteResult(FsWriteStatus::NOT_SUPPORTED, "not a Hu-BASIC volume");
  }
  return OpenByteFatVolume(image, volume, FORMAT, held);
}

}  // namespace

FsWriteResult FormatHuBasic(const uint8_t* name, int32_t name_length, FILE* out) {
  const FreshGeometry geometry = {CYLINDERS, HEADS, SECTORS_PER_TRACK, SIZE_CODE, false, MEDIA_2D};
  return WriteFreshDisk(geometry, name, name_length, FreshSector, nullptr, out);
}

FsWriteResult PutHuBasic(FsImage& image, const FsVolume& volume, const FsPutRequest& request,
                         const uint8_t* data, int64_t size) {
  FsWriteResult result = Open(image, volume);
  if (result.status != FsWriteStatus::OK) {
    return result;
  }
  const char* kind = FORMAT.names.kind;
  static uint8_t entry[ENTRY_BYTES];
  BytePut put;
  if (!StartBytePut(FORMAT.names, request, data, size, entry, put, &result) ||
      !AddressesOnlyForMachine(request, &result)) {
    return result;
  }
  int32_t load = 0;
  int32_t exec = 0;
  if (!TakeLoadAndExec(request.load_address, request.exec_address, &load, &exec, &result)) {
    return result;
  }
  std::memset(entry, 0, sizeof entry);
  if (!EncodeHuDate(request.date, entry + DATE_OFFSET)) {
    return MakeWriteResult(FsWriteStatus::BAD_ARGUMENT, "no such date");
  }
  switch (request.type) {
    case FsPutType::DATA:
    case FsPutType::MACHINE:
      entry[ATTRIBUTE_OFFSET] = ATTR_BIN;
      break;
    case FsPutType::ASCII:
      entry[ATTRIBUTE_OFFSET] = ATTR_ASC;
      if (!EndText(kind, put.bytes, &result)) {
        return result;
      }
      break;
    case FsPutType::BASIC:
      entry[ATTRIBUTE_OFFSET] = ATTR_BAS;
      break;
    default:
      return MakeWriteResult(FsWriteStatus::BAD_ARGUMENT, "no such file type");
  }
  if (put.bytes.Total() > MAX_SIZE) {
    return WriteResultF(FsWriteStatus::TOO_LARGE,
                        "%s files are at most %d bytes (the size field is 16 bits)", kind,
                        MAX_SIZE);
  }
  std::memcpy(entry + NAME_OFFSET, put.raw_name, NAME_BYTES + EXT_BYTES);
  entry[PASSWORD_OFFSET] = NO_PASSWORD;
  WriteLe16(entry + SIZE_OFFSET, uint16_t(put.bytes.Total()));
  WriteLe16(entry + LOAD_OFFSET, uint16_t(load));
  WriteLe16(entry + EXEC_OFFSET, uint16_t(exec));
  TakeAscending(put, FIRST_DATA_CLUSTER, CLUSTER_COUNT);
  return PutByteFatFile(image, held, put);
}

FsWriteResult RemoveHuBasic(FsImage& image, const FsVolume& volume, const char* path) {
  const FsWriteResult result = Open(image, volume);
  if (result.status != FsWriteStatus::OK) {
    return result;
  }
  return RemoveByteFatFile(image, held, path);
}
