// One track of a D88File held in memory, so that the lookups of a track
// cost one walk and one read of it, not a walk (and a seek) each: the
// listing ReadSectorRecords gives, which holds the records ReadSector would
// walk, and their bytes read with ReadBytes. A lookup answers exactly what
// D88File::ReadSector would: the first record with the ID among those the
// lookup walks, which ends at a record whose count is 0. One that the copy
// cannot answer exactly (a listing cut by its room, bytes that did not come)
// goes to ReadSector itself.
//
// Internal to the project's own code (the file systems, the chain walk): not
// installed, not exported. Fixed storage; keep it in static storage, not on
// the stack.
#pragma once

#include <cstdint>

#include "d88_file.h"

class D88TrackCopy {
 public:
  static constexpr int32_t MAX_RECORDS = 128;
  static constexpr int32_t MAX_BYTES = 32768;

  // Drops what is held. Call it wherever the reader may since have been
  // opened on another image: a track is told apart by its reader, disk and
  // offsets, which another image may share.
  void Forget() { file_ = nullptr; }

  // What file.ReadSector(track, c, h, r, n, buffer, length) gives, from the
  // copy of `track` of the selected disk, which this holds from then on.
  int32_t ReadSector(D88File& file, int32_t track, int32_t c, int32_t h, int32_t r, int32_t n,
                     uint8_t* buffer, int32_t length);

 private:
  // Holds `track` of the selected disk of `file`, if not held already.
  void Hold(D88File& file, int32_t track);

  const D88File* file_ = nullptr;  // null: nothing held
  int32_t disk_ = 0;
  int32_t disk_offset_ = 0;
  int32_t track_ = 0;
  int32_t track_offset_ = 0;
  int32_t record_count_ = 0;
  // ReadSectorRecords ran out of room: records may follow.
  bool listing_full_ = false;
  // bytes_ holds the records' span, from first_offset_, as far as it came.
  bool bytes_read_ = false;
  int64_t first_offset_ = 0;
  int32_t bytes_held_ = 0;
  D88Record records_[MAX_RECORDS] = {};
  uint8_t bytes_[MAX_BYTES] = {};
};
