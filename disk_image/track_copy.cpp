/*
 * Answers sector lookups from a remembered track. A lookup first has Hold compare reader, disk,
 * track and both offsets with what is kept, and only a difference causes a new listing and read.
 * It then goes through the listing in order and copies the matching sector out of the buffer.
 * Lookups that the listing or the buffer cannot settle are passed to the reader.
 */
#include "track_copy.h"

#include <cstring>

void D88TrackCopy::Hold(D88File& file, int32_t track) {
  const int32_t disk = file.GetCurrentDisk();
  const int32_t disk_offset = file.GetDiskOffset(disk);
  const int32_t track_offset = file.GetTrackOffset(track);
  if (file_ == &file && disk_ == disk && disk_offset_ == disk_offset && track_ == track &&
      track_offset_ == track_offset) {
    return;
  }
  file_ = &file;
  disk_ = disk;
  disk_offset_ = disk_offset;
  track_ = track;
  track_offset_ = track_offset;
  D88WalkEnd end = D88WalkEnd::NO_TRACK;
  record_count_ = file.ReadSectorRecords(track, records_, MAX_RECORDS, &end);
  listing_full_ = end == D88WalkEnd::FULL;
  bytes_read_ = false;
  first_offset_ = 0;
  bytes_held_ = 0;
  // The key fields are already set, so a track without records is remembered too and the next
  // lookup on it costs no new walk.
  if (record_count_ == 0) {
    return;
  }
  // The records lie one after another from the track's start.
  const D88Record& last = records_[record_count_ - 1];
  first_offset_ = records_[0].offset;
  // Runs from the first record's header to the end of the last one's data: offsets 1000 and 1272
  // with a last length of 256 give 528 bytes plus one header.
  const int64_t span =
      last.offset + D88File::SECTOR_HEADER_SIZE + int64_t(last.length) - first_offset_;
  if (span <= MAX_BYTES) {
    bytes_read_ = true;
    bytes_held_ = file.ReadBytes(first_offset_, bytes_, int32_t(span));
  }
}

int32_t D88TrackCopy::ReadSector(D88File& file, int32_t track, int32_t c, int32_t h, int32_t r,
                                 int32_t n, uint8_t* buffer, int32_t length) {
  if (buffer == nullptr || length <= 0) {
    return 0;
  }
  Hold(file, track);
  for (int32_t i = 0; i < record_count_; ++i) {
    const D88Record& record = records_[i];
    if (record.count == 0) {
      return 0;
    }
    if (record.c != c || record.h != h || record.r != r || record.n != n) {
      continue;
    }
    const int32_t size = record.length < length ? record.length : length;
    const int64_t start = record.offset + D88File::SECTOR_HEADER_SIZE - first_offset_;
    if (bytes_read_ && start + size <= bytes_held_) {
      std::memcpy(buffer, bytes_ + start, size_t(size));
      return size;
    }
    // Not held whole: the file may still give it, or end inside it.
    return file.ReadSector(track, c, h, r, n, buffer, length);
  }
  // No such record among those walked; a listing out of room may not show
  // them all.
  return listing_full_ ? file.ReadSector(track, c, h, r, n, buffer, length) : 0;
}
