/*
 * Fills and measures a DiskModel held in fixed arrays. The order of calls is Clear, BeginTrack,
 * then AddRecord: records and their data are appended to arrays that the tracks share, and a track
 * keeps only its first index and its count.
 */
#include "disk_model.h"

#include <cstring>

namespace {

// The largest data length a D88 record's 16-bit field can state.
constexpr int32_t MAX_RECORD_LENGTH = 65535;

}  // namespace

void DiskModel::Clear() {
  std::memset(name, 0, sizeof(name));
  write_protect = 0;
  media = 0;
  current_ = -1;
  record_count_ = 0;
  data_used_ = 0;
  for (Track& track : tracks_) {
    track = Track{false, 0, 0};
  }
}

bool DiskModel::BeginTrack(int32_t track) {
  if (track < 0 || track >= MAX_TRACKS || tracks_[track].present) {
    return false;
  }
  // A track's records must be contiguous, since Record() adds an index to `first`; that is why a
  // track cannot be reopened once begun.
  tracks_[track] = Track{true, record_count_, 0};
  current_ = track;
  return true;
}

bool DiskModel::AddRecord(const ModelRecord& fields, const uint8_t* data, int32_t length) {
  if (current_ < 0 || length < 0 || length > MAX_RECORD_LENGTH || record_count_ >= MAX_RECORDS ||
      length > MAX_DATA - data_used_) {
    return false;
  }
  ModelRecord& record = records_[record_count_];
  record = fields;
  record.length = length;
  record.data_at = data_used_;
  if (data != nullptr) {
    std::memcpy(data_ + data_used_, data, size_t(length));
  } else {
    // Clear leaves old bytes in `data_`, so the zeros must be written here.
    std::memset(data_ + data_used_, 0, size_t(length));
  }
  data_used_ += length;
  ++record_count_;
  ++tracks_[current_].count;
  return true;
}

int32_t DiskModel::Cylinders() const {
  for (int32_t track = MAX_TRACKS - 1; track >= 0; --track) {
    if (tracks_[track].present) {
      return track / 2 + 1;
    }
  }
  return 0;
}

int32_t DiskModel::Heads() const {
  int32_t heads = 0;
  for (int32_t track = 0; track < MAX_TRACKS; ++track) {
    if (tracks_[track].present) {
      // An odd index is head 1 and settles the answer at 2; a later even track keeps it.
      heads = (track & 1) != 0 ? 2 : (heads == 0 ? 1 : heads);
    }
  }
  return heads;
}
