/*
 * Checks the arguments of each public write and hands it to the FAT12 writers or to those for the
 * other file systems. The writes that change an image first run one shared layout check, which
 * gathers the byte ranges of records and disk headers, sorts them and looks for overlaps. A failed
 * check is returned as it stands, before a writer has touched the image. Formatting skips that
 * check, since it sends a new disk to a stream and has no image to harm.
 */
#include "fs_write.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "fs_write_parts.h"

namespace {

// Indexed by the enum's value, so the order must follow FsFormatKind. A name left out would leave
// a null pointer at the end, which FindFsFormatKind would pass to strcmp.
constexpr const char* FORMAT_KIND_NAMES[FS_FORMAT_KIND_COUNT] = {
    "fat12-2hd",      "fat12-2hd-1440", "fat12-2dd-720", "fat12-2dd-640", "fat12-2d",
    "fat12-human68k", "n88-2d",         "n88-2dd",       "n88-2hd",       "nec-1d",
    "hu-basic-2d",    "f-basic-2d",     "blank-2d",      "blank-2hd",
};

// FsPutType has no count of its own, so a new type needs this number and the list below extended
// together.
constexpr int32_t PUT_TYPE_COUNT = 4;
constexpr const char* PUT_TYPE_NAMES[PUT_TYPE_COUNT] = {"data", "ascii", "basic", "machine"};

// A range test on the enum's values, 0 to 5. A FAT12 kind added with a value outside that range
// would go to FormatBasic.
bool IsFat12Format(FsFormatKind kind) {
  return int32_t(kind) >= int32_t(FsFormatKind::FAT12_2HD) &&
         int32_t(kind) <= int32_t(FsFormatKind::FAT12_HUMAN68K);
}

bool IsFat12Volume(const FsVolume& volume) {
  return volume.kind == FsKind::FAT12 || volume.kind == FsKind::FAT12_HUMAN68K ||
         volume.kind == FsKind::FAT12_NOBPB;
}

// A run of the image's bytes that a record of the selected disk holds (its
// header and data), or a disk's header.
struct Extent {
  int64_t start;
  // One past the last byte, so ranges that merely touch do not overlap.
  int64_t end;
  int32_t track;  // -1 for a disk's header
  // The record's own C and H lead back to the track it was listed under.
  bool reachable;
};

// Room for the worst case, a full list from every track plus a header for each disk, so the
// filling loops need no bounds check.
constexpr int32_t MAX_EXTENTS =
    D88File::MAX_TRACKS * FsImage::MAX_TRACK_RECORDS + D88File::MAX_DISKS;
// Static storage refilled by each check, so two checks must not run at the same time.
Extent extents[MAX_EXTENTS];
D88Record track_records[FsImage::MAX_TRACK_RECORDS];

}  // namespace

FsWriteResult CheckWritableLayout(FsImage& image) {
  if (!image.loaded() || image.file() == nullptr || image.file()->GetCurrentDisk() < 0) {
    return MakeWriteResult(FsWriteStatus::BAD_ARGUMENT, "no image held");
  }
  D88File& file = *image.file();
  int32_t count = 0;
  for (int32_t disk = 0; disk < file.GetDiskCount(); ++disk) {
    const int64_t at = file.GetDiskOffset(disk);
    extents[count++] = {at, at + D88File::DISK_HEADER_SIZE, -1, false};
  }
  for (int32_t track = 0; track < D88File::MAX_TRACKS; ++track) {
    const int32_t offset = file.GetTrackOffset(track);
    bool shared = offset == 0;
    for (int32_t earlier = 0; earlier < track && !shared; ++earlier) {
      // Two entries naming one run of records: a record is found through
      // the one its C and H give, never through both.
      shared = file.GetTrackOffset(earlier) == offset;
    }
    // Listing the same run twice would make each record overlap its own copy, and a usable image
    // would be refused.
    if (shared) {
      continue;
    }
    const int32_t listed =
        file.ReadSectorRecords(track, track_records, FsImage::MAX_TRACK_RECORDS, nullptr);
    for (int32_t i = 0; i < listed; ++i) {
      const D88Record& record = track_records[i];
      // With C = 18 and H = 1 the sum is 37, so the record is reachable only if it was listed
      // under track 37.
      extents[count++] = {record.offset,
                          record.offset + D88File::SECTOR_HEADER_SIZE + record.length, track,
                          record.c * 2 + record.h == track};
    }
  }
  std::sort(extents, extents + count,
            [](const Extent& a, const Extent& b) { return a.start < b.start; });
  // A record a write may change must share no byte with anything else: a
  // header (a disk's or a record's) written over would move what follows.
  int64_t reach = -1;
  // Index of the range that ends furthest so far, which need not be the previous one. After
  // 0..1000 and 100..200, a range starting at 500 must still be compared with the first.
  int32_t last = -1;
  for (int32_t i = 0; i < count; ++i) {
    const Extent& extent = extents[i];
    // Two unreachable records may overlap, since no lookup leads a write to either. For ranges
    // 1000..1272 and 1200..1472, 1200 is below the reach of 1272, so the image is refused if
    // either is reachable.
    if (last >= 0 && extent.start < reach &&
        (extent.reachable || extents[last].reachable || extent.track < 0)) {
      char message[FS_WRITE_MESSAGE_SIZE];
      (void)std::snprintf(message, sizeof message,
                          "the image's records overlap at file offset %lld: writing one would "
                          "change another",
                          static_cast<long long>(extent.start));
      return MakeWriteResult(FsWriteStatus::VOLUME_FAULT, message);
    }
    if (extent.end > reach) {
      reach = extent.end;
      last = i;
    }
  }
  return MakeWriteResult(FsWriteStatus::OK, "");
}

// Copies the message into the result, so callers may pass a local buffer. Text beyond 255 bytes is
// cut, and null becomes "".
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

// The match is exact, including case, and `kind` is written only on success.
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
  // Must come before the dispatch, which would send an out-of-range value to FormatBasic.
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

// Defined by its qualified name because the declaration sits in an inline namespace. An
// unqualified definition here would create a second, global function.
FsWriteResult d88file_1_3::PutFsFile(FsImage& image, const FsVolume& volume,
                                     const FsPutRequest& request, const uint8_t* data,
                                     int64_t size) {
  // Null data with size 0 passes as an empty file.
  if (data == nullptr && size != 0) {
    return MakeWriteResult(FsWriteStatus::BAD_ARGUMENT, "no data");
  }
  const FsWriteResult layout = CheckWritableLayout(image);
  if (layout.status != FsWriteStatus::OK) {
    return layout;
  }
  return IsFat12Volume(volume) ? PutFat12(image, volume, request, data, size)
                               : PutBasic(image, volume, request, data, size);
}

FsWriteResult d88file_1_3::RemoveFsFile(FsImage& image, const FsVolume& volume, const char* path) {
  if (path == nullptr || path[0] == '\0') {
    return MakeWriteResult(FsWriteStatus::NOT_FOUND, "no path given");
  }
  const FsWriteResult layout = CheckWritableLayout(image);
  if (layout.status != FsWriteStatus::OK) {
    return layout;
  }
  return IsFat12Volume(volume) ? RemoveFat12(image, volume, path)
                               : RemoveBasic(image, volume, path);
}

FsWriteResult d88file_1_3::MakeFsDirectory(FsImage& image, const FsVolume& volume, const char* path,
                                           const FsDate& date) {
  // Tested before the path, so a volume without folders gives NOT_SUPPORTED even when the path is
  // empty.
  if (!IsFat12Volume(volume)) {
    char message[FS_WRITE_MESSAGE_SIZE];
    (void)std::snprintf(message, sizeof(message), "%s has no folders", FsKindName(volume.kind));
    return MakeWriteResult(FsWriteStatus::NOT_SUPPORTED, message);
  }
  if (path == nullptr || path[0] == '\0') {
    return MakeWriteResult(FsWriteStatus::NAME_INVALID, "no path given");
  }
  const FsWriteResult layout = CheckWritableLayout(image);
  if (layout.status != FsWriteStatus::OK) {
    return layout;
  }
  return MakeFat12Directory(image, volume, path, date);
}

FsWriteResult d88file_1_3::WriteFsBoot(FsImage& image, const FsVolume& volume,
                                       const FsBootRequest& request, const uint8_t* data,
                                       int64_t size) {
  if (data == nullptr && size != 0) {
    return MakeWriteResult(FsWriteStatus::BAD_ARGUMENT, "no data");
  }
  const FsWriteResult layout = CheckWritableLayout(image);
  if (layout.status != FsWriteStatus::OK) {
    return layout;
  }
  // Not split by volume kind, because WriteBoot serves every kind of disk.
  return WriteBoot(image, volume, request, data, size);
}
