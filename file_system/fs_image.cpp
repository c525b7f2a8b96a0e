#include "fs_image.h"

#include <algorithm>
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
      record_count_(0),
      stamp_(0),
      written_count_(0),
      pool_used_(0) {
  // The tables are left as they are: a slot counts only with this load's
  // stamp, and a written sector's bytes only once written, so that an
  // FsImage in static storage (zero already) costs no time and no resident
  // memory for the room it does not use.
}

bool FsImage::Load(D88File& file) {
  Clear();
  const int64_t size = file.ReadFileSize();
  if (size < 0 || size > MAX_BYTES) {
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
  written_count_ = 0;
  pool_used_ = 0;
  // A new stamp empties the index at once; after 2^32 loads the slots are
  // cleared for real.
  if (++stamp_ == 0) {
    std::memset(slot_stamps_, 0, sizeof(slot_stamps_));
    stamp_ = 1;
  }
}

int32_t FsImage::FindWritten(int64_t data_at, int32_t* slot) const {
  // Fibonacci hashing of the offset, then the slots after it in turn.
  constexpr uint64_t GOLDEN = 0x9E3779B97F4A7C15ULL;
  constexpr int32_t HASH_BITS = 64;
  constexpr int32_t HASH_SHIFT = 47;  // the hash's bits less the index's 17
  static_assert(INDEX_SLOTS == 1 << (HASH_BITS - HASH_SHIFT), "the hash spans the index");
  int32_t at = int32_t((uint64_t(data_at) * GOLDEN) >> HASH_SHIFT);
  for (int32_t probe = 0; probe < INDEX_SLOTS; ++probe) {
    if (slot_stamps_[at] != stamp_) {
      *slot = at;
      return -1;
    }
    const int32_t index = slot_written_[at];
    if (written_[index].data_at == data_at) {
      *slot = at;
      return index;
    }
    at = (at + 1) & (INDEX_SLOTS - 1);
  }
  *slot = -1;  // never: the index has twice the slots of the sectors kept
  return -1;
}

void FsImage::ApplyWritten(int64_t offset, uint8_t* out, int32_t length) const {
  for (int32_t i = 0; i < written_count_; ++i) {
    const Written& sector = written_[i];
    const int64_t from = sector.data_at > offset ? sector.data_at : offset;
    const int64_t end = sector.data_at + sector.length;
    const int64_t to = end < offset + length ? end : offset + length;
    if (from < to) {
      std::memcpy(out + (from - offset), pool_ + sector.pool_at + (from - sector.data_at),
                  size_t(to - from));
    }
  }
}

int32_t FsImage::CopyBytes(int64_t offset, uint8_t* out, int32_t length) {
  if (file_ == nullptr || out == nullptr || length <= 0 || offset < 0 || offset >= size_) {
    return 0;
  }
  const int32_t got = file_->ReadBytes(offset, out, length);
  if (got > 0) {
    ApplyWritten(offset, out, got);
  }
  return got;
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
  if (Find(id, &data_at, &length) && length == nominal && data_at + length <= size_) {
    int32_t slot = 0;
    const int32_t index = FindWritten(data_at, &slot);
    if (index >= 0) {
      std::memcpy(buffer, pool_ + written_[index].pool_at, size_t(nominal));
      return FsSectorRead::WHOLE;
    }
  }
  // Never written here: the file has its bytes, read by the reader's rules.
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
  int32_t slot = 0;
  int32_t index = FindWritten(data_at, &slot);
  if (index < 0) {
    if (slot < 0 || written_count_ >= MAX_WRITTEN || nominal > MAX_BYTES - pool_used_) {
      return false;
    }
    index = written_count_++;
    written_[index] = Written{data_at, nominal, pool_used_};
    pool_used_ += nominal;
    slot_stamps_[slot] = stamp_;
    slot_written_[slot] = index;
  }
  std::memcpy(pool_ + written_[index].pool_at, data, size_t(nominal));
  return true;
}

bool FsImage::Save(FILE* out) {
  if (file_ == nullptr || out == nullptr) {
    return false;
  }
  for (int32_t i = 0; i < written_count_; ++i) {
    order_[i] = i;
  }
  std::sort(order_, order_ + written_count_,
            [this](int32_t a, int32_t b) { return written_[a].data_at < written_[b].data_at; });
  // The file as it is, disks and all, nothing laid out anew: a chunk at a
  // time, with the written sectors that fall in it copied over it.
  constexpr int32_t CHUNK = 1 << 16;
  static uint8_t chunk[CHUNK];
  static D88Writer writer;
  bool ok = writer.Start(out);
  int32_t next = 0;  // in order_: the first sector not wholly before the chunk
  for (int32_t at = 0; ok && at < size_; at += CHUNK) {
    const int32_t length = size_ - at < CHUNK ? size_ - at : CHUNK;
    ok = file_->ReadBytes(at, chunk, length) == length;
    for (int32_t i = next; ok && i < written_count_; ++i) {
      const Written& sector = written_[order_[i]];
      if (sector.data_at >= at + length) {
        break;
      }
      const int64_t from = sector.data_at > at ? sector.data_at : at;
      const int64_t end = sector.data_at + sector.length;
      const int64_t to = end < at + length ? end : at + length;
      std::memcpy(chunk + (from - at), pool_ + sector.pool_at + (from - sector.data_at),
                  size_t(to - from));
      if (end <= at + length) {
        next = i + 1;
      }
    }
    ok = ok && writer.WriteBytes(chunk, length);
  }
  return writer.Finish() && ok;
}
