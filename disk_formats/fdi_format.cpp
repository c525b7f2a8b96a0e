/*
 * Recognises, reads and writes FDI images: a header of 32-bit little-endian fields, then sectors
 * of one size. Reading parses the header into an FdiHeader, checks it against itself and the file,
 * and passes the sector bytes to ReadUniformTracks. Writing and loss listing both start from
 * ChooseRawGeometry, so the losses describe the layout that would be written. All three number
 * sectors from one.
 */
#include "fdi_format.h"

#include <cstdint>
#include <cstring>

#include "little_endian.h"

namespace {

constexpr int32_t RESERVED_OFFSET = 0x00;
constexpr int32_t TYPE_OFFSET = 0x04;
constexpr int32_t HEADER_SIZE_OFFSET = 0x08;
constexpr int32_t DATA_SIZE_OFFSET = 0x0C;
constexpr int32_t SECTOR_SIZE_OFFSET = 0x10;
constexpr int32_t SECTORS_OFFSET = 0x14;
constexpr int32_t HEADS_OFFSET = 0x18;
constexpr int32_t CYLINDERS_OFFSET = 0x1C;

constexpr uint32_t TYPE_2HD = 0x90;
constexpr uint32_t TYPE_144 = 0x30;
constexpr uint32_t TYPE_2DD = 0x10;
constexpr uint32_t TYPE_2D = 0x50;
constexpr int32_t SECTORS_OF_144 = 18;
constexpr uint8_t MEDIA_2HD = 0x20;
constexpr uint8_t MEDIA_2DD = 0x10;

uint32_t Field(const uint8_t* bytes, int32_t offset) {
  return uint32_t(ReadLe32(bytes + offset));
}

struct FdiHeader {
  uint32_t header_size;
  uint32_t data_size;
  RawGeometry geometry;
};

// Reads through offset 0x1F, so callers first check that FDI_FIELDS_SIZE bytes are there.
FdiHeader ParseHeader(const uint8_t* bytes) {
  FdiHeader header = {};
  header.header_size = Field(bytes, HEADER_SIZE_OFFSET);
  header.data_size = Field(bytes, DATA_SIZE_OFFSET);
  // Fields past the int32 range hold no geometry: they fail the checks.
  const auto narrow = [](uint32_t value) {
    return value > uint32_t(INT32_MAX) ? -1 : int32_t(value);
  };
  header.geometry.size = narrow(Field(bytes, SECTOR_SIZE_OFFSET));
  header.geometry.sectors = narrow(Field(bytes, SECTORS_OFFSET));
  header.geometry.heads = narrow(Field(bytes, HEADS_OFFSET));
  header.geometry.cylinders = narrow(Field(bytes, CYLINDERS_OFFSET));
  return header;
}

}  // namespace

// `size` counts the bytes held in `bytes`, which may be only the file's head. No signature is
// tested, so the fields must agree with each other: 77 cylinders, 2 heads and 8 sectors of 1024
// bytes need a data size of 1,261,568. The type field is not consulted.
bool LooksLikeFdi(const uint8_t* bytes, int64_t size, int64_t file_size) {
  if (size < FDI_FIELDS_SIZE || Field(bytes, RESERVED_OFFSET) != 0) {
    return false;
  }
  const FdiHeader header = ParseHeader(bytes);
  // A file cut short is still an FDI: the reader says where it ends.
  (void)file_size;
  return header.header_size >= uint32_t(FDI_FIELDS_SIZE) && RawGeometryValid(header.geometry) &&
         int64_t(header.data_size) == RawImageBytes(header.geometry);
}

// Eighteen sectors a track split the 2HD media into two types. A geometry whose media is neither
// 2HD nor 2DD gets TYPE_2D.
uint32_t FdiTypeOfGeometry(const RawGeometry& geometry) {
  if (MediaOfGeometry(geometry) == MEDIA_2HD) {
    return geometry.sectors == SECTORS_OF_144 ? TYPE_144 : TYPE_2HD;
  }
  return MediaOfGeometry(geometry) == MEDIA_2DD ? TYPE_2DD : TYPE_2D;
}

bool ReadFdi(const uint8_t* bytes, int64_t size, DiskModel& model, FormatLosses& losses,
             FormatError& error) {
  if (size < FDI_FIELDS_SIZE) {
    return FailFormat(error, "a cut header: %lld of the %d bytes of an FDI header's fields",
                      static_cast<long long>(size), FDI_FIELDS_SIZE);
  }
  const FdiHeader header = ParseHeader(bytes);
  // The checks build on each other: header size against the fields, then against the file, then
  // the geometry, then the data size computed from it. Only after them may `header_size` serve as
  // an offset into `bytes`.
  if (header.header_size < uint32_t(FDI_FIELDS_SIZE)) {
    return FailFormat(error, "a header size of %u bytes, less than its own %d bytes of fields",
                      header.header_size, FDI_FIELDS_SIZE);
  }
  if (int64_t(header.header_size) > size) {
    return FailFormat(error, "a cut header: %lld of %u bytes", static_cast<long long>(size),
                      header.header_size);
  }
  const RawGeometry& geometry = header.geometry;
  if (!RawGeometryValid(geometry)) {
    return FailFormat(error,
                      "a geometry of %d cylinders, %d heads, %d sectors of %d bytes, outside "
                      "what an FDI image holds",
                      geometry.cylinders, geometry.heads, geometry.sectors, geometry.size);
  }
  if (int64_t(header.data_size) != RawImageBytes(geometry)) {
    return FailFormat(error, "a data size of %u bytes, but %d x %d x %d x %d is %lld",
                      header.data_size, geometry.cylinders, geometry.heads, geometry.sectors,
                      geometry.size, static_cast<long long>(RawImageBytes(geometry)));
  }
  // Summed in 64 bits, as two 32-bit fields could wrap to a small end that seems to lie within the
  // file.
  const int64_t data_end = int64_t(header.header_size) + header.data_size;
  if (data_end > size) {
    return FailFormat(error, "the file ends inside the sectors: %lld of %lld bytes",
                      static_cast<long long>(size), static_cast<long long>(data_end));
  }
  const UniformLayout layout = {geometry, SectorNumbering::FROM_ONE};
  // Exactly `data_size` bytes are handed on, so the tail of a longer file does not reach the
  // tracks.
  if (!ReadUniformTracks(bytes + header.header_size, header.data_size, layout, nullptr, model,
                         error)) {
    return false;
  }
  // Added as a loss and not a note, so it counts as blocking. With a 4096-byte header and
  // 1,261,568 bytes of sectors the data ends at 1,265,664; a file of 1,265,920 bytes then loses
  // 256.
  if (data_end < size) {
    losses.Add(false, -1, -1, -1, -1, -1, 0, size - data_end,
               "%lld bytes after the sectors the header names are not read",
               static_cast<long long>(size - data_end));
  }
  return true;
}

bool WriteFdi(const DiskModel& model, FILE* out, FormatError& error) {
  RawGeometry geometry = {};
  if (!ChooseRawGeometry(model, &geometry)) {
    return FailFormat(
        error,
        "the disk holds no layout of an FDI image: no sector of 128 to 8192 bytes, or "
        "more than 8 MiB of sectors in all");
  }
  // Zeroed so that the reserved field is 0, as LooksLikeFdi demands, and the bytes past the fields
  // are too.
  uint8_t header[FDI_HEADER_SIZE] = {};
  WriteLe32(header + TYPE_OFFSET, int32_t(FdiTypeOfGeometry(geometry)));
  WriteLe32(header + HEADER_SIZE_OFFSET, FDI_HEADER_SIZE);
  // The cast to 32 bits relies on ChooseRawGeometry having refused more than 8 MiB of sectors, as
  // the message above says.
  WriteLe32(header + DATA_SIZE_OFFSET, int32_t(RawImageBytes(geometry)));
  WriteLe32(header + SECTOR_SIZE_OFFSET, geometry.size);
  WriteLe32(header + SECTORS_OFFSET, geometry.sectors);
  WriteLe32(header + HEADS_OFFSET, geometry.heads);
  WriteLe32(header + CYLINDERS_OFFSET, geometry.cylinders);
  if (std::fwrite(header, 1, sizeof(header), out) != sizeof(header)) {
    return FailFormat(error, "a write failed");
  }
  const UniformLayout layout = {geometry, SectorNumbering::FROM_ONE};
  return WriteUniformTracks(model, layout, nullptr, out, error);
}

void ListFdiLosses(const DiskModel& model, FormatLosses& losses) {
  RawGeometry geometry = {};
  // The refusal WriteFdi would give, told in advance as one blocking loss for the whole disk,
  // covering the model's full count of records and data bytes.
  if (!ChooseRawGeometry(model, &geometry)) {
    losses.Add(false, -1, -1, -1, -1, -1, model.TotalRecords(), model.DataUsed(),
               "the disk holds no layout of an FDI image: no sector of 128 to 8192 bytes, or "
               "more than 8 MiB of sectors in all");
    return;
  }
  const UniformLayout layout = {geometry, SectorNumbering::FROM_ONE};
  ListUniformLosses(model, layout, "FDI images", losses);
}
