#include "fs_image.h"

#include <cstring>

#include "d88_image_writer.h"
#include "file_system_parts.h"

namespace {

// N of the largest sector the file systems read or write (8 KiB).
constexpr int32_t MAX_SIZE_CODE = 6;

bool IdInRange(const FsSectorId& id) {
  return id.n >= 0 && id.n <= MAX_SIZE_CODE && id.c >= 0 && id.h >= 0 &&
         id.c * 2 + id.h < D88File::MAX_TRACKS;
}

}  // namespace

FsImage::FsImage() noexcept
    : file_(nullptr),
      size_(0),
      listed_disk_(-1),
      listed_disk_offset_(0),
      listed_track_(-1),
      listed_track_offset_(0),
      record_count_(0) {
  // records_ and bytes_ are left as they are: Load fills what it holds
  // before anything reads it, and zeroing 16 MiB here would cost every run
  // of a tool that has an FsImage in static storage (already zero) the
  // time and the resident memory of all of it.
}

bool FsImage::Load(D88File& file) {
  Clear();
  const int64_t size = file.ReadFileSize();
  if (size < 0 || size > MAX_BYTES) {
    return false;
  }
  if (size > 0 && file.ReadBytes(0, bytes_, int32_t(size)) != int32_t(size)) {
    return false;
  }
  file_ = &file;
  size_ = int32_t(size);
  return true;
}

void FsImage::Clear() {
  file_ = nullptr;
  size_ = 0;
  listed_disk_ = -1;
  listed_track_ = -1;
  record_count_ = 0;
}

void FsImage::ListTrack(int32_t track) {
  const int32_t disk = file_->GetCurrentDisk();
  const int32_t disk_offset = file_->GetDiskOffset(disk);
  const int32_t track_offset = file_->GetTrackOffset(track);
  if (listed_disk_ == disk && listed_disk_offset_ == disk_offset && listed_track_ == track &&
      listed_track_offset_ == track_offset) {
    return;
  }
  listed_disk_ = disk;
  listed_disk_offset_ = disk_offset;
  listed_track_ = track;
  listed_track_offset_ = track_offset;
  record_count_ = file_->ReadSectorRecords(track, records_, MAX_TRACK_RECORDS, nullptr);
}

bool FsImage::Find(const FsSectorId& id, int64_t* data_at, int32_t* length) {
  if (file_ == nullptr || !IdInRange(id)) {
    return false;
  }
  ListTrack(id.c * 2 + id.h);
  // ReadSector's rule: the first record with the ID, in record order; a
  // record whose count is 0 ends the lookup.
  for (int32_t i = 0; i < record_count_; ++i) {
    const D88Record& record = records_[i];
    if (record.count == 0) {
      return false;
    }
    if (record.c == id.c && record.h == id.h && record.r == id.r && record.n == id.n) {
      *data_at = record.offset + D88File::SECTOR_HEADER_SIZE;
      *length = record.length;
      return true;
    }
  }
  return false;
}

FsSectorRead FsImage::ReadSector(const FsSectorId& id, uint8_t* buffer) {
  if (file_ == nullptr || !IdInRange(id)) {
    return FsSectorRead::MISSING;
  }
  const int32_t nominal = D88File::SECTOR_LENGTH_BASE << id.n;
  int64_t data_at = 0;
  int32_t length = 0;
  if (Find(id, &data_at, &length) && length > 0 && data_at + length <= size_) {
    const int32_t size = length < nominal ? length : nominal;
    std::memset(buffer, 0, size_t(nominal));
    std::memcpy(buffer, bytes_ + data_at, size_t(size));
    return size == nominal ? FsSectorRead::WHOLE : FsSectorRead::SHORT;
  }
  // Not held whole (a record the file cuts, or one past the listing's room):
  // never written here, so the file still has its bytes.
  return ReadFsSector(*file_, id, buffer);
}

bool FsImage::CanWrite(const FsSectorId& id) {
  int64_t data_at = 0;
  int32_t length = 0;
  if (!Find(id, &data_at, &length)) {
    return false;
  }
  const int32_t nominal = D88File::SECTOR_LENGTH_BASE << id.n;
  return length == nominal && data_at + nominal <= size_;
}

bool FsImage::WriteSector(const FsSectorId& id, const uint8_t* data) {
  int64_t data_at = 0;
  int32_t length = 0;
  if (data == nullptr || !Find(id, &data_at, &length)) {
    return false;
  }
  const int32_t nominal = D88File::SECTOR_LENGTH_BASE << id.n;
  if (length != nominal || data_at + nominal > size_) {
    return false;
  }
  std::memcpy(bytes_ + data_at, data, size_t(nominal));
  return true;
}

bool FsImage::Save(FILE* out) {
  if (file_ == nullptr || out == nullptr) {
    return false;
  }
  static D88Writer writer;
  // The image as held, disks and all: nothing is laid out anew.
  constexpr int32_t CHUNK = 1 << 20;
  bool ok = writer.Start(out);
  for (int32_t at = 0; ok && at < size_; at += CHUNK) {
    const int32_t length = size_ - at < CHUNK ? size_ - at : CHUNK;
    ok = writer.WriteBytes(bytes_ + at, length);
  }
  return writer.Finish() && ok;
}
