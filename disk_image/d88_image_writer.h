// Writes D88 floppy-disk image files: disks, their tracks and sector
// records, laid out as d88_file.h maps them.
//
// The writer streams to a FILE* that the caller owns and opened for binary
// writing. A disk's header is written first with its size and track table
// zero; EndDisk seeks back to fill both in, then returns to the end. Each
// record header is written from a D88Record as given (its count included),
// every multi-byte field with WriteLe16/WriteLe32. Between disks, bytes may
// be written as they are (a disk copied whole, bytes after the last disk).
//
// Storage is inside the object; nothing is allocated and nothing printed.
// The first failure (a write, a seek, a call out of order, an offset past
// the int32 range) makes that call and every later one return false, so a
// caller may check only at the end. With a null stream the writer only
// counts: positions, offsets and sizes come out as they would, nothing is
// written.
#pragma once

#include <cstdint>
#include <cstdio>

#include "d88_file.h"

class D88Writer {
 public:
  // The bytes of a disk header before its size field that BeginDisk takes:
  // the name, the reserved bytes, the write-protect and media bytes.
  static constexpr int32_t HEADER_PREFIX_SIZE = D88File::DISK_SIZE_OFFSET;

  D88FILE_API D88Writer() noexcept;

  // Starts a file on `out` (null: count only). The file's offset 0 is where
  // the stream stands now. Resets every earlier state.
  D88FILE_API bool Start(FILE* out);

  // Bytes outside any disk, as they are.
  D88FILE_API bool WriteBytes(const uint8_t* bytes, int32_t length);

  // Starts a disk at the current position: `prefix` holds its header's first
  // HEADER_PREFIX_SIZE bytes. Every track starts absent.
  D88FILE_API bool BeginDisk(const uint8_t* prefix);

  // Track `track` (0..163) of the disk starts at the current position; the
  // records written next are its own. A track begun twice, or outside
  // 0..163, fails.
  D88FILE_API bool BeginTrack(int32_t track);

  // Track `track` starts where the earlier track `from`, begun already,
  // starts: both entries name one run of records.
  D88FILE_API bool ShareTrack(int32_t track, int32_t from);

  // A record of the current track: its 16-byte header from `record` (the
  // offset is not written), then `record.length` bytes of `data`.
  D88FILE_API bool WriteRecord(const D88Record& record, const uint8_t* data);

  // Bytes of the current track as they are (a blank track's zeros).
  D88FILE_API bool WriteTrackBytes(const uint8_t* bytes, int32_t length);

  // Ends the disk: its size field becomes its length from its header to the
  // current position, and its track table the tracks begun.
  D88FILE_API bool EndDisk();

  // Ends the file: no disk may be open; flushes the stream.
  D88FILE_API bool Finish();

  // Bytes written so far (counted with a null stream).
  int64_t GetPosition() const { return position_; }
  // The disk being written: where its header is, and track `track`'s table
  // entry so far (0 for an absent track or an index outside 0..163).
  int64_t GetDiskStart() const { return disk_start_; }
  int32_t GetTrackOffset(int32_t track) const {
    return in_disk_ && track >= 0 && track < D88File::MAX_TRACKS ? track_table_[track] : 0;
  }
  bool Failed() const { return failed_; }

 private:
  bool Put(const uint8_t* bytes, int32_t length);
  bool Fail();

  FILE* out_;
  int64_t base_;      // the stream's position when Start was called
  int64_t position_;  // bytes written since
  int64_t disk_start_;
  bool in_disk_;
  bool in_track_;
  bool failed_;
  int32_t track_table_[D88File::MAX_TRACKS];
};
