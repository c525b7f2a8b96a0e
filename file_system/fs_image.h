// A D88 image held in memory for the file-system writers: every byte of the
// file, read once, changed in place a sector at a time, and written back
// whole. A change writes only the data bytes of the sectors it names;
// everything else (other disks, the headers, every record's ID, flags and
// status, the write-protect byte, bytes between and after disks) stays as
// the file held it.
//
// Sectors are found as the reader finds them: by the ID C/H/R/N on track
// index 2C+H of the disk the D88File has selected, the first record that
// ReadSector would deliver. So the sector written here is the one every
// reader then reads. Only a record that holds its whole nominal 128 << N
// bytes is written: a short record's neighbours would otherwise be
// overwritten, and a track cannot grow in place.
//
// The D88File stays open on the same file while the image is used: record
// headers never change here, so its listings of the file's tracks hold for
// the bytes in memory too. Fixed storage, no heap, nothing printed.
//
// An FsImage holds MAX_BYTES (16 MiB) within itself: define it at namespace
// scope or as a function's static (`static FsImage image;`), never on the
// stack nor inside an object that lives there. One serves a whole program:
// Load replaces what it held.
#pragma once

#include <cstdint>
#include <cstdio>

#include "d88_file.h"
#include "file_system.h"

class FsImage {
 public:
  // The largest file held: a 2HD disk is 1.3 MB, the largest D88 file of
  // real disks a few of them.
  static constexpr int32_t MAX_BYTES = 16 << 20;
  // Records of one track listed at a time; a sector past them is not found.
  static constexpr int32_t MAX_TRACK_RECORDS = 256;

  D88FILE_API FsImage() noexcept;

  FsImage(const FsImage&) = delete;
  FsImage& operator=(const FsImage&) = delete;

  // Holds every byte of the file `file` has open; its selected disk is the
  // one sectors are found on (select another on `file` to change it). False
  // with nothing held when there is no stream, the file is larger than
  // MAX_BYTES, or it cannot be read whole.
  D88FILE_API bool Load(D88File& file);

  // Drops what is held.
  D88FILE_API void Clear();

  bool loaded() const { return file_ != nullptr; }
  int32_t size() const { return size_; }
  const uint8_t* bytes() const { return bytes_; }
  D88File* file() const { return file_; }

  // The sector with ID `id` into `buffer` (128 << N bytes, N at most 6), as
  // ReadFsSector reads it from the file, but from the bytes held: WHOLE,
  // SHORT (the bytes not held are zero) or MISSING.
  D88FILE_API FsSectorRead ReadSector(const FsSectorId& id, uint8_t* buffer);

  // Whether the sector with ID `id` can be written: found, and its record
  // holds its nominal 128 << N bytes within the file.
  D88FILE_API bool CanWrite(const FsSectorId& id);

  // Writes 128 << N bytes of `data` over the sector's data; false, changing
  // nothing, when it cannot be written (CanWrite).
  D88FILE_API bool WriteSector(const FsSectorId& id, const uint8_t* data);

  // Writes every byte held to `out` with D88Writer, as held; false when a
  // write fails.
  D88FILE_API bool Save(FILE* out);

 private:
  // The file offset of the data of the record ReadSector finds for `id`,
  // and its length; false when none is found.
  bool Find(const FsSectorId& id, int64_t* data_at, int32_t* length);
  void ListTrack(int32_t track);

  D88File* file_;
  int32_t size_;
  // The track listed last, told apart by disk and offsets (see D88TrackCopy).
  int32_t listed_disk_;
  int32_t listed_disk_offset_;
  int32_t listed_track_;
  int32_t listed_track_offset_;
  int32_t record_count_;
  D88Record records_[MAX_TRACK_RECORDS];
  uint8_t bytes_[MAX_BYTES];
};
