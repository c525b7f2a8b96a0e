#include "fs_write.h"

#include <cstdio>
#include <cstring>

#include "fs_write_parts.h"

namespace {

constexpr const char* FORMAT_KIND_NAMES[FS_FORMAT_KIND_COUNT] = {
    "fat12-2hd",      "fat12-2hd-1440", "fat12-2dd-720", "fat12-2dd-640", "fat12-2d",
    "fat12-human68k", "n88-2d",         "n88-2dd",       "n88-2hd",       "nec-1d",
    "hu-basic-2d",    "f-basic-2d",     "blank-2d",      "blank-2hd",
};

constexpr int32_t PUT_TYPE_COUNT = 4;
constexpr const char* PUT_TYPE_NAMES[PUT_TYPE_COUNT] = {"data", "ascii", "basic", "machine"};

bool IsFat12Format(FsFormatKind kind) {
  return int32_t(kind) >= int32_t(FsFormatKind::FAT12_2HD) &&
         int32_t(kind) <= int32_t(FsFormatKind::FAT12_HUMAN68K);
}

bool IsFat12Volume(const FsVolume& volume) {
  return volume.kind == FsKind::FAT12 || volume.kind == FsKind::FAT12_HUMAN68K ||
         volume.kind == FsKind::FAT12_NOBPB;
}

}  // namespace

FsWriteResult MakeWriteResult(FsWriteStatus status, const char* message) {
  FsWriteResult result = {};
  result.status = status;
  (void)std::snprintf(result.message, sizeof(result.message), "%s",
                      message != nullptr ? message : "");
  return result;
}

const char* FsFormatKindName(FsFormatKind kind) {
  const int32_t index = int32_t(kind);
  return index >= 0 && index < FS_FORMAT_KIND_COUNT ? FORMAT_KIND_NAMES[index] : "?";
}

bool FindFsFormatKind(const char* name, FsFormatKind* kind) {
  if (name == nullptr || kind == nullptr) {
    return false;
  }
  for (int32_t index = 0; index < FS_FORMAT_KIND_COUNT; ++index) {
    if (std::strcmp(name, FORMAT_KIND_NAMES[index]) == 0) {
      *kind = FsFormatKind(index);
      return true;
    }
  }
  return false;
}

const char* FsPutTypeName(FsPutType type) {
  const int32_t index = int32_t(type);
  return index >= 0 && index < PUT_TYPE_COUNT ? PUT_TYPE_NAMES[index] : "?";
}

FsWriteResult FormatFsImage(FsFormatKind kind, const uint8_t* name, int32_t name_length,
                            FILE* out) {
  if (int32_t(kind) < 0 || int32_t(kind) >= FS_FORMAT_KIND_COUNT) {
    return MakeWriteResult(FsWriteStatus::BAD_ARGUMENT, "no such kind of disk");
  }
  if (name_length < 0 || name_length > D88File::DISK_NAME_SIZE ||
      (name == nullptr && name_length != 0)) {
    return MakeWriteResult(FsWriteStatus::NAME_INVALID, "disk names are at most 16 bytes");
  }
  return IsFat12Format(kind) ? FormatFat12(kind, name, name_length, out)
                             : FormatBasic(kind, name, name_length, out);
}

FsWriteResult d88file_1_3::PutFsFile(FsImage& image, const FsVolume& volume,
                                     const FsPutRequest& request, const uint8_t* data,
                                     int64_t size) {
  if (data == nullptr && size != 0) {
    return MakeWriteResult(FsWriteStatus::BAD_ARGUMENT, "no data");
  }
  return IsFat12Volume(volume) ? PutFat12(image, volume, request, data, size)
                               : PutBasic(image, volume, request, data, size);
}

FsWriteResult d88file_1_3::RemoveFsFile(FsImage& image, const FsVolume& volume, const char* path) {
  if (path == nullptr || path[0] == '\0') {
    return MakeWriteResult(FsWriteStatus::NOT_FOUND, "no path given");
  }
  return IsFat12Volume(volume) ? RemoveFat12(image, volume, path)
                               : RemoveBasic(image, volume, path);
}

FsWriteResult d88file_1_3::MakeFsDirectory(FsImage& image, const FsVolume& volume, const char* path,
                                           const FsDate& date) {
  if (!IsFat12Volume(volume)) {
    char message[FS_WRITE_MESSAGE_SIZE];
    (void)std::snprintf(message, sizeof(message), "%s has no folders", FsKindName(volume.kind));
    return MakeWriteResult(FsWriteStatus::NOT_SUPPORTED, message);
  }
  if (path == nullptr || path[0] == '\0') {
    return MakeWriteResult(FsWriteStatus::NAME_INVALID, "no path given");
  }
  return MakeFat12Directory(image, volume, path, date);
}

FsWriteResult d88file_1_3::WriteFsBoot(FsImage& image, const FsVolume& volume,
                                       const FsBootRequest& request, const uint8_t* data,
                                       int64_t size) {
  if (data == nullptr && size != 0) {
    return MakeWriteResult(FsWriteStatus::BAD_ARGUMENT, "no data");
  }
  return WriteBoot(image, volume, request, data, size);
}
