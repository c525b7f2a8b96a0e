// One floppy disk in memory, as the image formats read into it and write
// from it: D88 is the hub, so every conversion is one format read into a
// DiskModel and another written from it.
//
// A disk is its tracks, by track index 2C + H (0..163, as in D88), each a
// list of sector records in the order they stand on the track. A record
// keeps what a floppy controller reports of a sector: the ID (C, H, R, N as
// recorded, which need not match the track's place), the density it was
// written in, a deleted-data mark, the FDC status of the read, and the data
// bytes, whose length need not be the nominal 128 << N. The disk keeps the
// D88 header's facts: the name bytes, the write-protect flag and the media
// byte.
//
// Fixed storage, no heap, nothing printed. A DiskModel is large (MAX_DATA
// bytes of sector data): keep it in static storage.
#pragma once

#include <cstdint>

// D88's values for a record's flags, which the model keeps as they are.
constexpr uint8_t MODEL_DENSITY_MFM = 0x00;
constexpr uint8_t MODEL_DENSITY_FM = 0x40;
constexpr uint8_t MODEL_DELETED = 0x10;
constexpr uint8_t MODEL_STATUS_OK = 0x00;
constexpr uint8_t MODEL_STATUS_ID_CRC = 0xA0;        // the ID field's CRC is bad
constexpr uint8_t MODEL_STATUS_DATA_CRC = 0xB0;      // the data field's CRC is bad
constexpr uint8_t MODEL_STATUS_NO_ADDRESS = 0xE0;    // no ID address mark
constexpr uint8_t MODEL_STATUS_NO_DATA_MARK = 0xF0;  // an ID with no data field after it

struct ModelRecord {
  uint8_t c;
  uint8_t h;
  uint8_t r;
  uint8_t n;
  uint8_t density;  // MODEL_DENSITY_MFM or MODEL_DENSITY_FM (D88's byte as stored)
  uint8_t deleted;  // 0x00, or MODEL_DELETED (D88's byte as stored)
  uint8_t status;   // D88's FDC status byte as stored
  int32_t length;   // data bytes held
  int32_t data_at;  // where they are in the model's data (set by AddRecord)
};

class DiskModel {
 public:
  static constexpr int32_t MAX_TRACKS = 164;
  static constexpr int32_t NAME_SIZE = 16;
  // More records than any real disk holds (an 8 KiB HFE revolution holds at
  // most about 70 of the smallest sectors a track).
  static constexpr int32_t MAX_RECORDS = 32768;
  // Sector data of every track: a 2HD disk holds 1.4 MB.
  static constexpr int32_t MAX_DATA = 8 << 20;

  DiskModel() noexcept { Clear(); }
  DiskModel(const DiskModel&) = delete;
  DiskModel& operator=(const DiskModel&) = delete;

  // No tracks, no records, an empty name, not write-protected, media 0x00.
  void Clear();

  // The disk's facts, as a D88 header holds them.
  uint8_t name[NAME_SIZE];  // NUL-padded
  uint8_t write_protect;    // 0x00, or 0x10 when protected
  uint8_t media;            // 0x00 2D, 0x10 2DD, 0x20 2HD, 0x30 1D, 0x40 1DD

  // Starts track `track` (0..163): it is present, with no records yet, and
  // records added next are its own. False for an index outside 0..163 or a
  // track begun before.
  bool BeginTrack(int32_t track);

  // Adds a record to the track begun last: `fields` (its data_at is set
  // here) and `length` bytes of `data` (null: that many zero bytes). False,
  // adding nothing, when no track is begun, `length` is negative or past
  // 65535 (a D88 record's length field), or the model is full.
  bool AddRecord(const ModelRecord& fields, const uint8_t* data, int32_t length);

  bool TrackPresent(int32_t track) const {
    return track >= 0 && track < MAX_TRACKS && tracks_[track].present;
  }
  // Records of `track`, 0 for an absent one or an index outside 0..163.
  int32_t RecordCount(int32_t track) const {
    return TrackPresent(track) ? tracks_[track].count : 0;
  }
  // Record `index` (0..RecordCount - 1) of `track`, in track order.
  const ModelRecord& Record(int32_t track, int32_t index) const {
    return records_[tracks_[track].first + index];
  }
  // A record's data bytes (record.length of them).
  const uint8_t* Data(const ModelRecord& record) const { return data_ + record.data_at; }
  uint8_t* MutableData(const ModelRecord& record) { return data_ + record.data_at; }

  // One more than the highest cylinder with a present track (track / 2);
  // 0 when no track is present.
  int32_t Cylinders() const;
  // 2 when any present track has an odd index, else 1; 0 when none is.
  int32_t Heads() const;
  int32_t TotalRecords() const { return record_count_; }
  int32_t DataUsed() const { return data_used_; }

 private:
  struct Track {
    bool present;
    int32_t first;  // in records_
    int32_t count;
  };

  int32_t current_;  // the track begun last, -1 when none
  int32_t record_count_;
  int32_t data_used_;
  Track tracks_[MAX_TRACKS];
  ModelRecord records_[MAX_RECORDS];
  uint8_t data_[MAX_DATA];
};
