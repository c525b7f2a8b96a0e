// Writing the Fujitsu FM-7's F-BASIC 2D file system ("f-basic-2d").
//
// A fresh disk: 40 x 2 x 16 sectors of 256 bytes, media 0x00, every byte
// 0xFF but
//   L2   C0 H0 R3  the ID sector: "S  ", then 0x00
//   L32  C1 H0 R1  the FAT: byte 0 0x00, bytes 1..4 0xFF, then 0xFF (free)
//                  for clusters 0..151 at bytes 5..156, 0xFF after them
// The boot sector (L0) and the directory (L35..63) stay 0xFF.
//
// A file: consecutive clusters of 8 sectors, the lowest free one first from
// 0 upward; each FAT value links to the next cluster, the last holds 0xC0 +
// the sectors it uses - 1. The entry (32 bytes): name 8 bytes space padded,
// 0x00 x 3, the type (0 BASIC, 1 data, 2 machine language), 0x00 binary or
// 0xFF ASCII, 0x00 (sequential), the first cluster, 0x00, then 16 bytes
// 0xFF. A text is a BASIC program saved as text (type 0, ASCII), as LOAD
// reads it, ended with 0x1A; machine code is one block, 00, u16 BE length,
// u16 BE load address, the code, closed by FF 00 00, the u16 BE exec
// address and 0x1A. The bytes after the content up to the sector's end are
// 0x00, and the last cluster's count covers just the sectors it fills.
#include <cstring>

#include "basic_write_common.h"
#include "f_basic_layout.h"

namespace {

constexpr int32_t CYLINDERS = 40;
constexpr uint8_t MEDIA_2D = 0x00;
constexpr uint8_t FILL = 0xFF;
constexpr int32_t ID_R = ID_SECTOR + 1;  // C0 H0
constexpr int32_t FAT_C = FAT_SECTOR / SECTORS_PER_TRACK / HEADS;
constexpr int32_t FAT_R = FAT_SECTOR % SECTORS_PER_TRACK + 1;  // C1 H0
constexpr uint8_t ID_MARK[] = {'S', ' ', ' '};

constexpr uint8_t FAT_HEAD = 0x00;

constexpr int32_t TAIL_OFFSET = 16;
constexpr uint8_t ENTRY_TAIL = 0xFF;

// Machine code: 00, length, address; the code; FF 00 00, exec; 0x1A.
constexpr uint8_t BLOCK_DATA = 0x00;
constexpr uint8_t BLOCK_END = 0xFF;
constexpr int32_t BLOCK_HEAD_BYTES = 5;
constexpr int32_t BLOCK_TAIL_BYTES = 6;
constexpr int32_t MAX_ADDRESS = 0xFFFF;
constexpr int32_t BYTE_BITS = 8;
constexpr uint8_t BYTE_MASK = 0xFF;

void FreshSector(const void* /*context*/, int32_t c, int32_t h, int32_t r, uint8_t* sector,
                 int32_t length) {
  std::memset(sector, FILL, size_t(length));
  if (c == 0 && h == 0 && r == ID_R) {
    std::memset(sector, 0, size_t(length));
    std::memcpy(sector, ID_MARK, sizeof ID_MARK);
  } else if (c == FAT_C && h == 0 && r == FAT_R) {
    sector[0] = FAT_HEAD;
  }
}

const ByteFatFormat FORMAT = {
    {"f-basic-2d", NAME_BYTES, 0},
    F_BASIC_RULES,
    1,
    FAT_OFFSET,
    FAT_FREE,
    FAT_END_FIRST - 1,
    ENTRY_BYTES,
    DIRECTORY_SECTORS,
    0,
    0,
    FIRST_CLUSTER_OFFSET,
    1,
    -1,
    0,
};

ByteFatVolume held;

FsWriteResult Open(FsImage& image, const FsVolume& volume) {
  if (volume.kind != FsKind::F_BASIC_2D) {
    return MakeWriteResult(FsWriteStatus::NOT_SUPPORTED, "not an F-BASIC volume");
  }
  return OpenByteFatVolume(image, volume, FORMAT, held);
}

void WriteBe16(uint8_t* at, int32_t value) {
  at[0] = uint8_t((value >> BYTE_BITS) & BYTE_MASK);
  at[1] = uint8_t(value & BYTE_MASK);
}

}  // namespace

FsWriteResult FormatFBasic(const uint8_t* name, int32_t name_length, FILE* out) {
  const FreshGeometry geometry = {CYLINDERS, HEADS, SECTORS_PER_TRACK, SIZE_CODE, false, MEDIA_2D};
  return WriteFreshDisk(geometry, name, name_length, FreshSector, nullptr, out);
}

FsWriteResult PutFBasic(FsImage& image, const FsVolume& volume, const FsPutRequest& request,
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
  std::memset(entry, 0, sizeof entry);
  std::memset(entry + TAIL_OFFSET, ENTRY_TAIL, size_t(ENTRY_BYTES - TAIL_OFFSET));
  std::memcpy(entry, put.raw_name, NAME_BYTES);
  switch (request.type) {
    case FsPutType::DATA:
      entry[TYPE_OFFSET] = TYPE_DATA;
      break;
    case FsPutType::ASCII:
      entry[TYPE_OFFSET] = TYPE_BASIC;
      entry[ASCII_OFFSET] = FLAG_SET;
      if (!EndText(kind, put.bytes, &result)) {
        return result;
      }
      break;
    case FsPutType::BASIC:
      entry[TYPE_OFFSET] = TYPE_BASIC;
      break;
    case FsPutType::MACHINE: {
      entry[TYPE_OFFSET] = TYPE_MACHINE;
      int32_t load = 0;
      int32_t exec = 0;
      if (!TakeLoadAndExec(request.load_address, request.exec_address, &load, &exec, &result)) {
        return result;
      }
      if (size < 1 || size > MAX_ADDRESS || load + size - 1 > MAX_ADDRESS) {
        return WriteResultF(FsWriteStatus::TOO_LARGE,
                            "a machine-language block holds 1 to 0x%X bytes from its load "
                            "address 0x%04X",
                            load == 0 ? MAX_ADDRESS : MAX_ADDRESS + 1 - load, load);
      }
      uint8_t* head = put.bytes.head;
      head[0] = BLOCK_DATA;
      WriteBe16(head + 1, int32_t(size));
      WriteBe16(head + 3, load);
      put.bytes.head_length = BLOCK_HEAD_BYTES;
      uint8_t* tail = put.bytes.tail;
      tail[0] = BLOCK_END;
      tail[1] = 0;
      tail[2] = 0;
      WriteBe16(tail + 3, exec);
      tail[BLOCK_TAIL_BYTES - 1] = TEXT_END;
      put.bytes.tail_length = BLOCK_TAIL_BYTES;
      break;
    }
    default:
      return MakeWriteResult(FsWriteStatus::BAD_ARGUMENT, "no such file type");
  }
  TakeAscending(put, 0, CLUSTER_COUNT);
  return PutByteFatFile(image, held, put);
}

FsWriteResult RemoveFBasic(FsImage& image, const FsVolume& volume, const char* path) {
  const FsWriteResult result = Open(image, volume);
  if (result.status != FsWriteStatus::OK) {
    return result;
  }
  return RemoveByteFatFile(image, held, path);
}
