// Writers of the NEC FAT8 family, Hu-BASIC, F-BASIC, the X1 IPL record, the
// boot sector and the blank disks: the dispatch to each file system's
// writer, and the blank disks themselves.
//
// A blank disk: every sector 0x00, no file system, of 256-byte sectors,
// media by the table of the D88 header:
//   blank-2d   40 x 2 x 16  media 0x00
//   blank-2hd  77 x 2 x 26  media 0x20
// what an X1 IPL record and its program are written on.
#include <cstring>

#include "basic_write_common.h"
#include "fs_write_parts.h"

namespace {

constexpr int32_t SIZE_CODE = 1;

constexpr FreshGeometry BLANK_2D = {40, 2, 16, SIZE_CODE, false, 0x00};
constexpr FreshGeometry BLANK_2HD = {77, 2, 26, SIZE_CODE, false, 0x20};

void BlankSector(const void* /*context*/, int32_t /*c*/, int32_t /*h*/, int32_t /*r*/,
                 uint8_t* sector, int32_t length) {
  std::memset(sector, 0, size_t(length));
}

FsWriteResult NoFileSystem(const FsVolume& volume) {
  return WriteResultF(FsWriteStatus::NOT_SUPPORTED, "%s disks hold no file system",
                      FsKindName(volume.kind));
}

}  // namespace

FsWriteResult FormatBasic(FsFormatKind kind, const uint8_t* name, int32_t name_length, FILE* out) {
  switch (kind) {
    case FsFormatKind::N88_2D:
    case FsFormatKind::N88_2DD:
    case FsFormatKind::N88_2HD:
    case FsFormatKind::NEC_1D:
      return FormatNecFat8(kind, name, name_length, out);
    case FsFormatKind::HU_BASIC_2D:
      return FormatHuBasic(name, name_length, out);
    case FsFormatKind::F_BASIC_2D:
      return FormatFBasic(name, name_length, out);
    case FsFormatKind::BLANK_2D:
      return WriteFreshDisk(BLANK_2D, name, name_length, BlankSector, nullptr, out);
    case FsFormatKind::BLANK_2HD:
      return WriteFreshDisk(BLANK_2HD, name, name_length, BlankSector, nullptr, out);
    default:
      return MakeWriteResult(FsWriteStatus::BAD_ARGUMENT, "no such kind of disk");
  }
}

FsWriteResult PutBasic(FsImage& image, const FsVolume& volume, const FsPutRequest& request,
                       const uint8_t* data, int64_t size) {
  if (!image.loaded()) {
    return MakeWriteResult(FsWriteStatus::BAD_ARGUMENT, "no image");
  }
  const char* folder = request.directory;
  if (folder != nullptr && folder[0] != '\0' && std::strcmp(folder, "/") != 0) {
    return WriteResultF(FsWriteStatus::NOT_FOUND, "%s: %s disks have no folders", folder,
                        FsKindName(volume.kind));
  }
  switch (volume.kind) {
    case FsKind::N88_2D:
    case FsKind::N88_2DD:
    case FsKind::N88_2HD:
    case FsKind::NEC_1D:
      return PutNecFat8(image, volume, request, data, size);
    case FsKind::HU_BASIC_2D:
      return PutHuBasic(image, volume, request, data, size);
    case FsKind::F_BASIC_2D:
      return PutFBasic(image, volume, request, data, size);
    default:
      return NoFileSystem(volume);
  }
}

FsWriteResult RemoveBasic(FsImage& image, const FsVolume& volume, const char* path) {
  if (!image.loaded()) {
    return MakeWriteResult(FsWriteStatus::BAD_ARGUMENT, "no image");
  }
  switch (volume.kind) {
    case FsKind::N88_2D:
    case FsKind::N88_2DD:
    case FsKind::N88_2HD:
    case FsKind::NEC_1D:
      return RemoveNecFat8(image, volume, path);
    case FsKind::HU_BASIC_2D:
      return RemoveHuBasic(image, volume, path);
    case FsKind::F_BASIC_2D:
      return RemoveFBasic(image, volume, path);
    default:
      return NoFileSystem(volume);
  }
}

FsWriteResult WriteBoot(FsImage& image, const FsVolume& volume, const FsBootRequest& request,
                        const uint8_t* data, int64_t size) {
  if (!image.loaded()) {
    return MakeWriteResult(FsWriteStatus::BAD_ARGUMENT, "no image");
  }
  if (request.x1_ipl) {
    return WriteX1Ipl(image, volume, request, data, size);
  }
  // A boot sector is loaded where the machine's ROM loads it.
  if (request.load_address != -1 || request.exec_address != -1) {
    return MakeWriteResult(FsWriteStatus::BAD_ARGUMENT,
                           "load and exec addresses are for an X1 IPL record (--ipl=x1)");
  }
  return WriteBootSector(image, volume, data, size);
}
