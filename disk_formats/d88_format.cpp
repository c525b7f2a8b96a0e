/*
 * Moves one disk between a D88 container and a DiskModel, in either direction. Reading clears the
 * model, selects the disk, copies its header bytes and then takes the tracks one at a time: a
 * track's record headers go into `listing`, its raw bytes into `span`, and its records are added
 * to the model from there. What is not carried over goes into `losses`, while an error ends the
 * read with false. Writing runs the steps of D88Writer in order and stops at the first that fails.
 */
#include "d88_format.h"

#include <cstring>

#include "d88_image_writer.h"
#include "format_text.h"

namespace {

// The reader walks no record that starts MAX_TRACK_WALK_BYTES or more into a
// track, 16 bytes a record at least: the listing never holds more.
constexpr int32_t MAX_LISTED = D88File::MAX_TRACK_WALK_BYTES / D88File::SECTOR_HEADER_SIZE + 1;
// A track's records span less than the walk bound plus one last record.
constexpr int32_t MAX_TRACK_SPAN =
    D88File::MAX_TRACK_WALK_BYTES + D88File::SECTOR_HEADER_SIZE + 65535;
// The half-open range 0x10 to 0x1A, between the name and the write-protect byte: 10 bytes that are
// only tested for being zero.
constexpr int32_t HEADER_RESERVED_FROM = D88File::DISK_NAME_SIZE;
constexpr int32_t HEADER_RESERVED_TO = D88File::WRITE_PROTECT_OFFSET;

// Both buffers are shared by all calls and overwritten track by track, so two reads must not run
// at once and no pointer into them is good after its track.
D88Record listing[MAX_LISTED];
uint8_t span[MAX_TRACK_SPAN];

bool AnyNonZero(const uint8_t* bytes, int32_t length) {
  for (int32_t i = 0; i < length; ++i) {
    if (bytes[i] != 0) {
      return true;
    }
  }
  return false;
}

// The records of `track` a read finds into the model; those it does not, from
// a record whose count is 0 on, into `losses`.
bool ReadTrack(D88File& file, int32_t track, DiskModel& model, FormatLosses& losses,
               int32_t* reserved_records, FormatError& error) {
  D88WalkEnd end = D88WalkEnd::NO_TRACK;
  const int32_t listed = file.ReadSectorRecords(track, listing, MAX_LISTED, &end);
  // A lookup gives up at a record whose count is 0: neither it nor any
  // behind it is found.
  int32_t reached = 0;
  // Counts of 3, 3, 0, 3 stop this at 2: the last record is left out with the one before it,
  // though its own count is not 0.
  while (reached < listed && listing[reached].count != 0) {
    ++reached;
  }
  if (reached < listed) {
    const D88Record& first = listing[reached];
    int64_t bytes = 0;
    for (int32_t i = reached; i < listed; ++i) {
      bytes += listing[i].length;
    }
    const int32_t left = listed - reached;
    // The first argument is false for content left out, as here and for a file's other disks; the
    // notes on reserved bytes and cut data pass true.
    losses.Add(false, track, first.c, first.h, first.r, first.n, left, bytes,
               "%d record%s from this one on, whose record count is 0, %s reached by no read; "
               "not converted",
               left, left == 1 ? "" : "s", left == 1 ? "is" : "are");
  }
  // Returns before BeginTrack, so a track with no reachable record is never begun in the model;
  // the loss listed above stands.
  if (reached == 0) {
    return true;
  }
  const int64_t start = listing[0].offset;
  const D88Record& last = listing[reached - 1];
  // From the first record's header to the end of the last one's data. Two records of 256 bytes,
  // with headers at 688 and 960, give 960 + 16 + 256 - 688 = 544.
  const int64_t span_length = last.offset + D88File::SECTOR_HEADER_SIZE + last.length - start;
  // A span outside the buffer's range reads nothing: `held` is then 0 and the loop below adds the
  // records without data.
  const int32_t held = span_length > 0 && span_length <= MAX_TRACK_SPAN
                           ? file.ReadBytes(start, span, int32_t(span_length))
                           : 0;
  if (!model.BeginTrack(track)) {
    return FailFormat(error, "track %d cannot be held", track);
  }
  for (int32_t i = 0; i < reached; ++i) {
    const D88Record& record = listing[i];
    // Where the data starts in `span`, not in the file: 16 for the first record, just behind its
    // header.
    const int64_t data_at = record.offset + D88File::SECTOR_HEADER_SIZE - start;
    int32_t length = record.length;
    if (data_at + length > held) {
      // Only the last record can be cut: the walk read every header after
      // each earlier one's data.
      length = data_at < held ? int32_t(held - data_at) : 0;
      // With 400 bytes held, a record of 256 whose data starts at 288 keeps 112. The record is
      // still added, even when 0 bytes are left.
      losses.Add(true, track, record.c, record.h, record.r, record.n, 1, length,
                 "the file ends inside this record's data: %d of %d bytes kept", length,
                 record.length);
    }
    *reserved_records += AnyNonZero(record.reserved, D88Record::RESERVED_SIZE) ? 1 : 0;
    ModelRecord fields = {};
    fields.c = record.c;
    fields.h = record.h;
    fields.r = record.r;
    fields.n = record.n;
    fields.density = record.density;
    fields.deleted = record.deleted;
    fields.status = record.status;
    // Null when no data is left, since `data_at` may then lie past the bytes held.
    if (!model.AddRecord(fields, length > 0 ? span + data_at : nullptr, length)) {
      return FailFormat(error, "the disk holds more than d88conv holds (%d records, %d MiB)",
                        DiskModel::MAX_RECORDS, DiskModel::MAX_DATA >> MIB_SHIFT);
    }
  }
  return true;
}

}  // namespace

bool ReadD88(D88File& file, int32_t disk, DiskModel& model, FormatLosses& losses,
             FormatError& error) {
  model.Clear();
  const int32_t disks = file.GetDiskCount();
  // Tested apart from the range below, whose message would otherwise name disks 0 to -1.
  if (disks == 0) {
    return FailFormat(error, "the file holds no D88 disk header (%d bytes)",
                      D88File::DISK_HEADER_SIZE);
  }
  if (disk < 0 || disk >= disks) {
    return FailFormat(error, "the file holds %d disk%s (0 to %d), no disk %d", disks,
                      disks == 1 ? "" : "s", disks - 1, disk);
  }
  uint8_t prefix[D88Writer::HEADER_PREFIX_SIZE] = {};
  // The disk is selected before any track is read, as ReadSectorRecords is given only a track
  // number. A short read of the header counts as a failure.
  if (!file.SelectDisk(disk) ||
      file.ReadBytes(file.GetDiskOffset(disk), prefix, sizeof(prefix)) != int32_t(sizeof(prefix))) {
    return FailFormat(error, "disk %d's header cannot be read", disk);
  }
  // A fixed number of bytes, copied without looking for a terminator or adding one.
  std::memcpy(model.name, prefix, DiskModel::NAME_SIZE);
  model.write_protect = prefix[D88File::WRITE_PROTECT_OFFSET];
  model.media = prefix[D88File::MEDIA_TYPE_OFFSET];
  if (disks > 1) {
    losses.Add(false, -1, -1, -1, -1, -1, 0, 0,
               "the file holds %d disks; only disk %d is converted (--disk=N picks another)", disks,
               disk);
  }
  if (AnyNonZero(prefix + HEADER_RESERVED_FROM, HEADER_RESERVED_TO - HEADER_RESERVED_FROM)) {
    losses.Add(true, -1, -1, -1, -1, -1, 0, 0,
               "the header's reserved bytes 0x10..0x19 are not all zero; no format keeps them");
  }
  // Summed over all tracks, so the disk gets one note with a total instead of one for each record.
  int32_t reserved_records = 0;
  for (int32_t track = 0; track < D88File::MAX_TRACKS; ++track) {
    if (!ReadTrack(file, track, model, losses, &reserved_records, error)) {
      return false;
    }
  }
  if (reserved_records > 0) {
    losses.Add(true, -1, -1, -1, -1, -1, reserved_records, 0,
               "%d record%s hold non-zero reserved bytes (header bytes 9..13); no format keeps "
               "them",
               reserved_records, reserved_records == 1 ? "" : "s");
  }
  return true;
}

bool WriteD88(const DiskModel& model, FILE* out, FormatError& error) {
  // Starts as zeros and gets only the name, write-protect and media bytes, so the reserved bytes
  // go out as 0 whatever the source held.
  uint8_t prefix[D88Writer::HEADER_PREFIX_SIZE] = {};
  std::memcpy(prefix, model.name, DiskModel::NAME_SIZE);
  prefix[D88File::WRITE_PROTECT_OFFSET] = model.write_protect;
  prefix[D88File::MEDIA_TYPE_OFFSET] = model.media;
  D88Writer writer;
  // Once `written` is false both loops end, so no writer call follows one that failed.
  bool written = writer.Start(out) && writer.BeginDisk(prefix);
  for (int32_t track = 0; written && track < DiskModel::MAX_TRACKS; ++track) {
    const int32_t count = model.RecordCount(track);
    if (count == 0) {
      continue;
    }
    written = writer.BeginTrack(track);
    for (int32_t index = 0; written && index < count; ++index) {
      const ModelRecord& fields = model.Record(track, index);
      D88Record record = {};
      record.c = fields.c;
      record.h = fields.h;
      record.r = fields.r;
      record.n = fields.n;
      // Taken from the model, not from the file that was read: if 2 of a track's 4 records were
      // kept, both now say 2.
      record.count = uint16_t(count);
      record.density = fields.density;
      record.deleted = fields.deleted;
      record.status = fields.status;
      record.length = uint16_t(fields.length);
      written = writer.WriteRecord(record, model.Data(fields));
    }
  }
  // EndDisk must come before Finish, and neither runs after an earlier failure; `out` then keeps
  // whatever was written so far.
  if (!written || !writer.EndDisk() || !writer.Finish()) {
    return FailFormat(error, "a write failed");
  }
  return true;
}
