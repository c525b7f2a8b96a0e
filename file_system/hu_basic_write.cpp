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

namespace {

constexpr int32_t SIZE_CODE = 1;
constexpr int32_t CYLINDERS = 40;
constexpr int32_t HEADS = 2;
constexpr int32_t SECTORS_PER_TRACK = 16;
constexpr uint8_t MEDIA_2D = 0x00;
constexpr uint8_t FILL = 0xFF;
constexpr int32_t FAT_R = 15;        // L14
constexpr int32_t AFTER_FAT_R = 16;  // L15

constexpr int32_t CLUSTER_COUNT = 80;
constexpr int32_t FIRST_DATA_CLUSTER = 2;
constexpr uint8_t FAT0_SYSTEM = 0x01;
constexpr uint8_t FAT1_SYSTEM = 0x8F;
constexpr uint8_t FAT_FREE = 0x00;
constexpr uint8_t FAT_PAST_DISK = 0x8F;
constexpr int32_t FAT_PAST_DISK_END = 128;  // bytes 80..127
constexpr int32_t FAT_END_FIRST = 0x80;
constexpr int32_t FAT_END_LAST = 0x8F;
constexpr int32_t FAT_LINK_LIMIT = 0x80;

constexpr int32_t ENTRY_BYTES = 32;
constexpr int32_t DIRECTORY_SECTORS = 16;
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
constexpr int32_t CLUSTER_OFFSET = 30;
constexpr uint8_t NO_PASSWORD = 0x20;
constexpr int32_t MAX_SIZE = 0xFFFF;

constexpr uint8_t ATTR_BIN = 0x01;
constexpr uint8_t ATTR_BAS = 0x02;
constexpr uint8_t ATTR_ASC = 0x04;
constexpr uint8_t ATTR_DIRECTORY = 0x80;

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
    {FAT_FREE, -1, FAT_END_FIRST, FAT_END_LAST, FAT_LINK_LIMIT, FIRST_DATA_CLUSTER},
    1,
    0,
    FAT_FREE,
    FAT_END_FIRST - 1,
    ENTRY_BYTES,
    DIRECTORY_SECTORS,
    NAME_OFFSET,
    EXT_OFFSET,
    CLUSTER_OFFSET,
    2,
    CLUSTER_HIGH_OFFSET,
    ATTR_DIRECTORY,
};

ByteFatVolume held;

FsWriteResult Open(FsImage& image, const FsVolume& volume) {
  if (volume.kind != FsKind::HU_BASIC_2D) {
    return MakeWriteResult(FsWriteStatus::NOT_SUPPORTED, "not a Hu-BASIC volume");
  }
  FsWriteResult refusal = MakeWriteResult(FsWriteStatus::OK, "");
  (void)OpenByteFatVolume(image, volume, FORMAT, held, &refusal);
  return refusal;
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
  uint8_t raw[MAX_RAW_NAME_BYTES];
  if (!EncodeName(FORMAT.names, request.name, raw, &result)) {
    return result;
  }
  const bool machine = request.type == FsPutType::MACHINE;
  if (!machine && (request.load_address != -1 || request.exec_address != -1)) {
    return MakeWriteResult(FsWriteStatus::BAD_ARGUMENT,
                           "load and exec addresses are for machine code (--type=machine)");
  }
  int32_t load = 0;
  int32_t exec = 0;
  if (!TakeAddress(request.load_address, 0, &load) ||
      !TakeAddress(request.exec_address, load, &exec)) {
    return MakeWriteResult(FsWriteStatus::BAD_ARGUMENT, "addresses are 0..0xFFFF");
  }
  static uint8_t entry[ENTRY_BYTES];
  std::memset(entry, 0, sizeof entry);
  if (!EncodeHuDate(request.date, entry + DATE_OFFSET)) {
    return MakeWriteResult(FsWriteStatus::BAD_ARGUMENT, "no such date");
  }
  BytePut put = {};
  put.raw_name = raw;
  put.entry = entry;
  put.replace = request.replace;
  SetFileData(put.bytes, data, size);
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
  std::memcpy(entry + NAME_OFFSET, raw, NAME_BYTES + EXT_BYTES);
  entry[PASSWORD_OFFSET] = NO_PASSWORD;
  WriteLe16(entry + SIZE_OFFSET, uint16_t(put.bytes.Total()));
  WriteLe16(entry + LOAD_OFFSET, uint16_t(load));
  WriteLe16(entry + EXEC_OFFSET, uint16_t(exec));
  static int32_t order[CLUSTER_COUNT];
  int32_t count = 0;
  for (int32_t cluster = FIRST_DATA_CLUSTER; cluster < CLUSTER_COUNT; ++cluster) {
    order[count++] = cluster;
  }
  put.order = order;
  put.order_count = count;
  return PutByteFatFile(image, held, put);
}

FsWriteResult RemoveHuBasic(FsImage& image, const FsVolume& volume, const char* path) {
  const FsWriteResult result = Open(image, volume);
  if (result.status != FsWriteStatus::OK) {
    return result;
  }
  return RemoveByteFatFile(image, held, path);
}
