// A D88 image as the file-system writers change it: the file on disk, read
// through its D88File, with the sectors written kept apart in memory, and
// written back whole, the file's bytes streamed with the written sectors
// in their places. A change writes only the data bytes of the sectors it
// names; everything else (other disks, the headers, every record's ID,
// flags and status, the write-protect byte, bytes between and after disks)
// stays as the file holds it. Memory grows with what is written, not with
// the image.
//
// Sectors are found as the reader finds them: by the ID C/H/R/N on track
// index 2C+H of the disk the D88File has selected, the first record that
// ReadSector would deliver. So the sector written here is the one every
// reader then reads. Only a record that holds its whole nominal 128 << N
// bytes is written: a short record's neighbours would otherwise be
// overwritten, and a track cannot grow in place.
//
// The D88File stays open on the same file, unchanged, while the image is
// used: record headers never change here, so its listings of the file's
// tracks hold for the written image too. Fixed storage, no heap, nothing
// printed.
//
// An FsImage holds up to MAX_BYTES of written sectors within itself (the
// pages of it that a change touches): define it at namespace scope or as a
// function's static (`static FsImage image;`), never on the stack nor inside
// an object that lives there. One serves a whole program: Load replaces what
// it held.
#pragma once

#include <cstdint>
#include <cstdio>

#include "d88_file.h"
#include "file_system.h"

class FsImage {
 public:
  // The largest file served, and the most bytes of sectors written: a 2HD
  // disk is 1.3 MB, the largest D88 file of real disks a few of them.
  static constexpr int32_t MAX_BYTES = 16 << 20;
  // Sectors written (each kept once, however often it is written): every
  // sector of a few 2HD disks.
  static constexpr int32_t MAX_WRITTEN = 1 << 16;
  // Records of one track listed at a time; a sector past them is not found.
  static constexpr int32_t MAX_TRACK_RECORDS = 256;

  D88FILE_API FsImage() noexcept;

  FsImage(const FsImage&) = delete;
  FsImage& operator=(const FsImage&) = delete;

  // Serves the file `file` has open, with nothing written yet; its selected
  // disk is the one sectors are found on (select another on `file` to change
  // it). False, serving nothing, when there is no stream or the file is
  // larger than MAX_BYTES.
  D88FILE_API bool Load(D88File& file);

  // Drops what is held.
  D88FILE_API void Clear();

  bool loaded() const { return file_ != nullptr; }
  // The file's size, which writes never change.
  int32_t size() const { return size_; }
  D88File* file() const { return file_; }

  // Copies `length` bytes of the image as it would be saved now, from file
  // offset `offset` on, into `out`; returns how many (fewer where the file
  // ends, 0 for a range outside it).
  D88FILE_API int32_t CopyBytes(int64_t offset, uint8_t* out, int32_t length);

  // The sector with ID `id` into `buffer` (128 << N bytes, N at most 6), as
  // ReadFsSector reads it from the file, with what was written here since:
  // WHOLE, SHORT (the bytes the record lacks are zero) or MISSING.
  D88FILE_API FsSectorRead ReadSector(const FsSectorId& id, uint8_t* buffer);

  // Whether the sector with ID `id` can be written: found, and its record
  // holds its nominal 128 << N bytes within the file.
  D88FILE_API bool CanWrite(const FsSectorId& id);

  // Writes 128 << N bytes of `data` over the sector's data; false, changing
  // nothing, when it cannot be written (CanWrite).
  D88FILE_API bool WriteSector(const FsSectorId& id, const uint8_t* data);

  // Writes the image to `out` with D88Writer: the file's bytes with every
  // sector written in its place; false when a read or a write fails.
  D88FILE_API bool Save(FILE* out);

 private:
  // The file offset of the data of the record ReadSector finds for `id`,
  // and its length; false when none is found.
  bool Find(const FsSectorId& id, int64_t* data_at, int32_t* length);
  void ListTrack(int32_t track);
  // The written sector whose data starts at `data_at`: its index in
  // written_, or -1; `slot` gets where it is, or would go, in the index.
  int32_t FindWritten(int64_t data_at, int32_t* slot) const;
  // Copies the bytes of written sectors that fall in [offset, offset +
  // length) over `out`, which holds the file's bytes of that range.
  void ApplyWritten(int64_t offset, uint8_t* out, int32_t length) const;

  // A sector written: where its data lies in the file, and in pool_.
  struct Written {
    int64_t data_at;
    int32_t length;
    int32_t pool_at;
  };
  // The index of written_ by data offset: open addressing, a slot in use
  // when its stamp is this load's.
  static constexpr int32_t INDEX_SLOTS = 2 * MAX_WRITTEN;

  D88File* file_;
  int32_t size_;
  // The track listed last, told apart by disk and offsets (see D88TrackCopy).
  int32_t listed_disk_;
  int32_t listed_disk_offset_;
  int32_t listed_track_;
  int32_t listed_track_offset_;
  int32_t record_count_;
  D88Record records_[MAX_TRACK_RECORDS];
  uint32_t stamp_;  // this load's; 0 is no load's
  int32_t written_count_;
  int32_t pool_used_;
  uint32_t slot_stamps_[INDEX_SLOTS];
  int32_t slot_written_[INDEX_SLOTS];
  Written written_[MAX_WRITTEN];
  // Saving: the written sectors in file order.
  int32_t order_[MAX_WRITTEN];
  uint8_t pool_[MAX_BYTES];
};
