/*
 * Builds a disk image in one forward pass, going back just once per disk. Everything written goes
 * through one helper that advances a running position, and track offsets and disk sizes are
 * differences between that position and the disk's start. Two flags, disk open and track open,
 * decide which calls are accepted: start, then for each disk begin it, begin tracks, write records
 * and end it, and finally finish. A sticky failure flag, cleared by a new start, refuses all
 * further writing.
 */
#include "d88_image_writer.h"

#include <climits>
#include <cstddef>
#include <cstring>

#include "little_endian.h"

namespace {

constexpr int32_t TRACK_ENTRY_SIZE = 4;
// The size field and the track table follow one another: one write fills
// both in.
constexpr int32_t SIZE_AND_TABLE_SIZE = D88File::DISK_HEADER_SIZE - D88File::DISK_SIZE_OFFSET;
static_assert(D88File::TRACK_TABLE_OFFSET == D88File::DISK_SIZE_OFFSET + TRACK_ENTRY_SIZE,
              "the track table follows the size field");

// Zeros for the header's size and table until EndDisk, written from here.
constexpr uint8_t ZEROS[SIZE_AND_TABLE_SIZE] = {};

}  // namespace

D88Writer::D88Writer() noexcept
    : out_(nullptr),
      base_(0),
      position_(0),
      disk_start_(0),
      in_disk_(false),
      in_track_(false),
      failed_(false),
      track_table_() {}

// Returns false so that a caller can set the sticky flag and leave in one statement.
bool D88Writer::Fail() {
  failed_ = true;
  return false;
}

bool D88Writer::Start(FILE* out) {
  out_ = out;
  base_ = 0;
  position_ = 0;
  disk_start_ = 0;
  in_disk_ = false;
  in_track_ = false;
  failed_ = false;
  std::memset(track_table_, 0, sizeof(track_table_));
  if (out_ == nullptr) {
    return true;
  }
  // EndDisk seeks back into the disk's header: a stream that cannot tell
  // where it stands cannot be written this way.
  const long at = std::ftell(out_);
  if (at < 0) {
    return Fail();
  }
  // Positions count from 0 at this point, so EndDisk adds base_ back to get real stream positions.
  base_ = at;
  return true;
}

bool D88Writer::Put(const uint8_t* bytes, int32_t length) {
  // A null pointer is accepted with length 0, so a record without data needs no buffer.
  if (failed_ || length < 0 || (length > 0 && bytes == nullptr)) {
    return Fail();
  }
  if (out_ != nullptr && length > 0 &&
      std::fwrite(bytes, 1, size_t(length), out_) != size_t(length)) {
    return Fail();
  }
  // Advances only after a complete write, or with no stream at all, which keeps counted offsets
  // equal to written ones.
  position_ += length;
  return true;
}

bool D88Writer::WriteBytes(const uint8_t* bytes, int32_t length) {
  if (in_disk_) {
    return Fail();
  }
  return Put(bytes, length);
}

bool D88Writer::BeginDisk(const uint8_t* prefix) {
  if (failed_ || in_disk_ || prefix == nullptr) {
    return Fail();
  }
  disk_start_ = position_;
  std::memset(track_table_, 0, sizeof(track_table_));
  // 28 prefix bytes plus 660 zeros make the 688-byte header, so the first track can start at
  // offset 688 at the earliest.
  if (!Put(prefix, HEADER_PREFIX_SIZE) || !Put(ZEROS, SIZE_AND_TABLE_SIZE)) {
    return false;
  }
  in_disk_ = true;
  in_track_ = false;
  return true;
}

bool D88Writer::BeginTrack(int32_t track) {
  // A nonzero entry means the track is taken; since the header precedes all tracks, no real offset
  // is 0.
  if (failed_ || !in_disk_ || track < 0 || track >= D88File::MAX_TRACKS ||
      track_table_[track] != 0) {
    return Fail();
  }
  // An offset is an int32 counted from the disk's header.
  const int64_t offset = position_ - disk_start_;
  if (offset > INT32_MAX) {
    return Fail();
  }
  track_table_[track] = int32_t(offset);
  in_track_ = true;
  return true;
}

bool D88Writer::ShareTrack(int32_t track, int32_t from) {
  if (failed_ || !in_disk_ || track < 0 || track >= D88File::MAX_TRACKS || from < 0 ||
      from >= D88File::MAX_TRACKS || track_table_[track] != 0 || track_table_[from] == 0) {
    return Fail();
  }
  // The current track is unchanged: records written next still follow the track begun last.
  track_table_[track] = track_table_[from];
  return true;
}

bool D88Writer::WriteRecord(const D88Record& record, const uint8_t* data) {
  if (failed_ || !in_track_) {
    return Fail();
  }
  uint8_t header[D88File::SECTOR_HEADER_SIZE] = {};
  header[D88File::ID_C] = record.c;
  header[D88File::ID_H] = record.h;
  header[D88File::ID_R] = record.r;
  header[D88File::ID_N] = record.n;
  WriteLe16(header + D88File::RECORD_COUNT_OFFSET, record.count);
  header[D88File::DENSITY_OFFSET] = record.density;
  header[D88File::DELETED_OFFSET] = record.deleted;
  header[D88File::STATUS_OFFSET] = record.status;
  std::memcpy(header + D88File::RESERVED_OFFSET, record.reserved, sizeof(record.reserved));
  WriteLe16(header + D88File::DATA_LENGTH_OFFSET, record.length);
  return Put(header, D88File::SECTOR_HEADER_SIZE) && Put(data, record.length);
}

bool D88Writer::WriteTrackBytes(const uint8_t* bytes, int32_t length) {
  if (failed_ || !in_track_) {
    return Fail();
  }
  return Put(bytes, length);
}

bool D88Writer::EndDisk() {
  if (failed_ || !in_disk_) {
    return Fail();
  }
  // A disk with one track of one 256-byte record gives 688 + 16 + 256 = 960.
  const int64_t size = position_ - disk_start_;
  if (size > INT32_MAX) {
    return Fail();
  }
  in_disk_ = false;
  in_track_ = false;
  if (out_ == nullptr) {
    return true;
  }
  uint8_t fields[SIZE_AND_TABLE_SIZE];
  WriteLe32(fields, int32_t(size));
  for (int32_t i = 0; i < D88File::MAX_TRACKS; ++i) {
    // Slot 0 holds the size, so track i goes to slot i + 1.
    WriteLe32(fields + std::ptrdiff_t(TRACK_ENTRY_SIZE) * (i + 1), track_table_[i]);
  }
  const int64_t fields_at = base_ + disk_start_ + D88File::DISK_SIZE_OFFSET;
  const int64_t end = base_ + position_;
  // Checking the end is enough for both casts to long, as the fields lie before it.
  if (end > LONG_MAX || std::fseek(out_, long(fields_at), SEEK_SET) != 0 ||
      std::fwrite(fields, 1, sizeof(fields), out_) != sizeof(fields) ||
      std::fseek(out_, long(end), SEEK_SET) != 0) {
    return Fail();
  }
  return true;
}

bool D88Writer::Finish() {
  if (failed_ || in_disk_) {
    return Fail();
  }
  if (out_ != nullptr && std::fflush(out_) != 0) {
    return Fail();
  }
  return true;
}
